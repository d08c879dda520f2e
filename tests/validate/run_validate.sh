#!/bin/sh
# Runs a command and checks its exit code and that its output (stdout and
# stderr together) matches a pattern.
#   run_validate.sh EXPECTED_STATUS PATTERN COMMAND [ARG...]
expected=$1
pattern=$2
shift 2
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne "$expected" ]; then
  echo "run_validate: exit status $status, expected $expected" >&2
  exit 1
fi
if ! printf '%s\n' "$output" | grep -q -- "$pattern"; then
  echo "run_validate: no line matches: $pattern" >&2
  exit 1
fi
