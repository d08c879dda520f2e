#!/bin/sh
# `quillmere validate` on a module whose render call never returns: the lines
# of the checks before the hang are out while the hung check still runs, and
# killing quillmere then takes the hung child process with it.
#   hang_streams.sh QUILLMERE MODULE
quillmere=$1
module=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "hang_streams: $*" >&2
  cat "$work/out" >&2
  exit 1
}

# The children of a process, from /proc (the command name has no spaces).
children() {
  awk -v parent="$1" '$4 == parent { print $1 }' /proc/[0-9]*/stat 2>/dev/null
}

# Gone, or a zombie waiting for whoever reaps orphans.
gone() {
  [ ! -e "/proc/$1/stat" ] || awk '{ exit $3 == "Z" ? 0 : 1 }' "/proc/$1/stat" 2>/dev/null
}

"$quillmere" validate --timeout 120 "$module" >"$work/out" 2>&1 &
pid=$!
tries=0
until grep -q "^pass  record-fields" "$work/out"; do
  tries=$((tries + 1))
  [ "$tries" -le 300 ] || fail "no line for record-fields within 30 s"
  kill -0 "$pid" 2>/dev/null || fail "quillmere ended before the hung check's time was up"
  sleep 0.1
done
child=
tries=0
while [ -z "$child" ]; do
  child=$(children "$pid")
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || fail "no child process is running the hung check"
  sleep 0.1
done
kill -KILL "$pid"
wait "$pid" 2>/dev/null
tries=0
until gone "$child"; do
  tries=$((tries + 1))
  [ "$tries" -le 50 ] || fail "the hung check's process $child outlived quillmere"
  sleep 0.1
done
echo "hang_streams: the passed checks were out during the hang, and the child ended with quillmere"
