#!/bin/sh
# `quillmere validate` on a module that starts a process in its first render
# call and never ends it: once validate is done, none of those processes is
# left, whether each check ran in a child process or all in validate's own.
#   module_processes.sh QUILLMERE FORKER_MODULE
quillmere=$1
module=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Gone, a zombie waiting for whoever reaps orphans, or its number taken by
# another process: the module's have this run's QUILLMERE_FORKER_LOG.
gone() { # gone PID LOG
  [ ! -e "/proc/$1/stat" ] || awk '{ exit $3 == "Z" ? 0 : 1 }' "/proc/$1/stat" 2>/dev/null ||
    ! tr '\0' '\n' <"/proc/$1/environ" 2>/dev/null | grep -qxF "QUILLMERE_FORKER_LOG=$2"
}

for mode in isolated in-process; do
  flag=
  [ "$mode" = in-process ] && flag=--in-process
  log=$work/$mode.pids
  QUILLMERE_FORKER_LOG=$log "$quillmere" validate $flag "$module" >"$work/out" 2>&1
  status=$?
  if [ "$status" -ne 0 ] || ! grep -q "all passed" "$work/out"; then
    cat "$work/out" >&2
    echo "module_processes ($mode): validate ended with status $status" >&2
    exit 1
  fi
  [ -s "$log" ] || { echo "module_processes ($mode): the module started nothing" >&2; exit 1; }
  left=
  for pid in $(cat "$log"); do
    gone "$pid" "$log" || left="$left $pid"
  done
  if [ -n "$left" ]; then
    kill -9 $left 2>/dev/null
    echo "module_processes ($mode): $(wc -l <"$log") started, still running:$left" >&2
    exit 1
  fi
  echo "module_processes ($mode): $(wc -l <"$log") started, none left"
done
