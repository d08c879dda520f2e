#!/usr/bin/env bash
# render-batch stopped from outside, one case a run:
#   signal_cases.sh QUILLMERE CASE
#   kill-9        the batch killed outright mid-song: its song's render goes
#                 with it, and a run straight after takes the shard over
#   term-in-check SIGTERM while the song's written file is being checked for
#                 flashes (--limit-flashes): nothing is written for that song
# Each case makes a 20 s song in a temporary folder and renders it at a
# small size (about 1.5 s, a third of a second of it the check).
set -uo pipefail
quillmere=$1
case_name=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/batch-signal.XXXXXX")
batch=""
cleanup() {
  if [ -n "$batch" ]; then kill -9 "$batch" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  tail -n 20 "$work/log" 2>/dev/null
  exit 1
}
cd "$work" || exit 1
ffmpeg -v error -f lavfi -i "sine=f=220:d=20" -ac 2 long.wav || exit 1
echo long.wav >list.txt

# --limit-flashes: the check then reads the written file back, as it must
# to guarantee that the file passes.
args=(list.txt -o out --size 320x240 --jobs 1 --limit-flashes)
start_batch() {
  "$quillmere" render-batch "${args[@]}" >log 2>&1 &
  batch=$!
}
# The song's render: the batch's child process.
song_process() { cat "/proc/$batch/task/$batch/children" 2>/dev/null | awk '{print $1}'; }
wait_for() { # TENTHS COMMAND...: until the command succeeds, 10 ms apart
  local tries=$(($1 * 10))
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.01
  done
}
partial_started() { compgen -G "out/.long.mp4.part-*" >/dev/null; }
# The check reads the partial file back: a descriptor of the song's process
# on it, open for reading only (the encoder's wrote, the lock's reads and
# writes).
checking() {
  local child fd target flags
  child=$(song_process)
  [ -n "$child" ] || return 1
  for fd in /proc/"$child"/fd/*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    case "$target" in
    */out/.long.mp4.part-*)
      flags=$(awk '/^flags:/ {print $2}' "/proc/$child/fdinfo/${fd##*/}" 2>/dev/null)
      [ -n "$flags" ] && [ $((8#$flags & 3)) -eq 0 ] && return 0
      ;;
    esac
  done
  return 1
}

[ -r /proc/self/task/$$/children ] || {
  echo "skipped: /proc gives no children of a process here"
  exit 77
}
case "$case_name" in
kill-9)
  start_batch
  wait_for 300 partial_started || fail "the song's render never started"
  child=$(song_process)
  [ -n "$child" ] || fail "no process renders the song"
  kill -9 "$batch"
  wait "$batch" 2>/dev/null
  batch=""
  gone() { ! kill -0 "$child" 2>/dev/null; }
  wait_for 50 gone || fail "the song's render ran on after the batch was killed"
  "$quillmere" render-batch "${args[@]}" >log 2>&1 ||
    fail "a run straight after could not take the shard over"
  grep -q '"status":"rendered"' out/render-batch.0-of-1.jsonl || fail "the song was not rendered"
  ! compgen -G "out/.long.mp4.part-*" >/dev/null || fail "a partial file is left"
  ;;
term-in-check)
  start_batch
  wait_for 300 checking || fail "the flash check of the song was never seen"
  kill -TERM "$batch"
  wait "$batch"
  status=$?
  batch=""
  [ "$status" -eq 143 ] || fail "the batch ended with $status, not 143"
  grep -q "interrupted while checking .* for flashes; nothing written" log ||
    fail "the log does not say the check was interrupted"
  [ ! -e out/long.mp4 ] && [ ! -e out/.long.mp4.done ] ||
    fail "an output or a record is left for the song the signal stopped"
  "$quillmere" render-batch "${args[@]}" >log 2>&1 ||
    fail "the next run failed"
  grep -q '"status":"rendered"' out/render-batch.0-of-1.jsonl ||
    fail "the next run did not render the song again"
  ;;
*)
  echo "no case $case_name"
  exit 2
  ;;
esac
echo "ok: $case_name"
