#!/bin/sh
# Runs a command and checks its exit code and that its output (stdout and
# stderr together) matches a pattern, and each further pattern given with
# --also.
#   run_validate.sh EXPECTED_STATUS PATTERN [--also PATTERN]... COMMAND [ARG...]
expected=$1
patterns=$2
shift 2
while [ "${1-}" = "--also" ]; do
  patterns="$patterns
$2"
  shift 2
done
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne "$expected" ]; then
  echo "run_validate: exit status $status, expected $expected" >&2
  exit 1
fi
printf '%s\n' "$patterns" | while IFS= read -r pattern; do
  if ! printf '%s\n' "$output" | grep -q -- "$pattern"; then
    echo "run_validate: no line matches: $pattern" >&2
    exit 1
  fi
done || exit 1
