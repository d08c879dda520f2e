#!/usr/bin/env bash
# A catalogue on a three-node Slurm cluster (tests/batch/slurm_nodes.sh)
# survives the faults of a real one, each in turn while shard 0's long song
# renders (the song is stopped with SIGSTOP once its partial file is there,
# so that the fault lands mid-song however fast the machine renders it):
#   1. shard 0's node dies: its slurmd and tasks are SIGKILLed;
#   2. shard 0's task is SIGKILLed on a node that stays up;
#   3. the controller is restarted;
#   4. shard 0's node is cut off the network, then joined again.
# After each, the array finishes (through Slurm's requeue), every output
# equals `quillmere render` of its line byte for byte, each has one record
# and no partial file is left, the shards' reports hold every line once,
# done or rendered, and the broken song's line fails alone. For the lost
# node, the seconds from its loss to its shard running again are printed.
#
#   slurm_node_loss_test.sh QUILLMERE SOURCE_DIR
#
# Exit 77 (skipped), with the reason, where the cluster cannot run.
set -euo pipefail
quillmere=$(realpath "$1")
source_dir=$(realpath "$2")
. "$source_dir/tests/batch/slurm_nodes.sh"

why=$(slurm_nodes_missing)
if [ -n "$why" ]; then
  echo "skipped: $why"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-nodes.XXXXXX")
out=""
finish() {
  local status=$?
  slurm_nodes_stop
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    echo "--- what the tasks said:"
    tail -n 8 "$out"/logs/*.log 2>/dev/null || true
    echo "--- the cluster's logs:"
    tail -n 15 "$work"/slurm/log/*.log 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'exit 143' TERM INT HUP

passes=0
failures=0
check() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
    passes=$((passes + 1))
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

song() { # FILE SECONDS HZ
  ffmpeg -v error -y -f lavfi \
    -i "aevalsrc=0.6*sin(2*PI*$3*t)*(0.5+0.5*sin(2*PI*2*t))|0.4*sin(2*PI*$3*1.5*t):s=44100:d=$2" \
    "$1"
}

# Line i (from 0) is shard i mod 3's: each shard starts with a long song,
# and the broken one is shard 2's.
cd "$work"
song long0.wav 180 250
song long1.wav 30 260
song long2.wav 30 270
song a.wav 1 440
song b.wav 1 550
head -c 6000 /dev/urandom >broken.wav
song c.wav 1 660
cat >songs.csv <<'EOF'
input,output,options
long0.wav,,
long1.wav,,--fps 25
long2.wav,,
a.wav,,
b.wav,b.mkv,
broken.wav,,
c.wav,,
EOF
outputs=(long0.mp4 long1.mp4 long2.mp4 a.mp4 b.mkv c.mp4)
size=(--size 64x48)

# What each line renders alone, once: the outputs of every case must equal it.
mkdir alone
while IFS=, read -r input output options; do
  [ "$input" != input ] && [ "$input" != broken.wav ] || continue
  output=${output:-${input%.wav}.mp4}
  # shellcheck disable=SC2086
  "$quillmere" render "$input" -o "alone/$output" --threads 4 "${size[@]}" $options \
    >/dev/null 2>&1 &
done <songs.csv
wait

slurm_nodes_start "$work/slurm"

submit() { # FOLDER
  QUILLMERE=$quillmere in_hub "$source_dir/scripts/slurm-render" --tasks 3 --cpus-per-task 1 \
    "$work/songs.csv" "$1" "${size[@]}"
}

# The process writing shard 0's long song: the one holding the lock on its
# partial file (/proc/locks names it by the file's inode) and the file open.
song_process() {
  local part inode pid fd
  for part in "$out"/.long0.mp4.part-*; do
    inode=$(stat -c %i "$part" 2>/dev/null) || continue
    while read -r pid; do
      for fd in "/proc/$pid/fd/"*; do
        if [ "$fd" -ef "$part" ]; then
          echo "$pid"
          return
        fi
      done
    done < <(awk -v inode="$inode" \
      '$2 == "FLOCK" { n = split($6, id, ":"); if (id[n] == inode) print $5 }' /proc/locks)
  done
}

# Stops shard 0's long song where it is, so that each fault lands mid-song
# however fast the song renders, and names the song's process, its
# render-batch and its node. Returns 1 until the song is under way, 2 when
# it ended before it could be stopped.
hold_song() {
  local pid parent n
  pid=$(song_process)
  [ -n "$pid" ] || return 1
  kill -STOP "$pid" 2>/dev/null || return 2
  parent=$(sed -E 's/.*\) . ([0-9]+) .*/\1/' "/proc/$pid/stat" 2>/dev/null) || parent=""
  # Stopped with its partial file still its own: the song is not over.
  if [ -n "$parent" ] && [ "$(song_process)" = "$pid" ]; then
    for n in $(seq 1 $SLURM_NODES); do
      if [ "/proc/$pid/ns/net" -ef "/proc/${SLURM_NODE_PID[$n]}/ns/net" ]; then
        song=$pid batch=$parent node=node$n
        return 0
      fi
    done
  fi
  kill -CONT "$pid" 2>/dev/null || true
  return 2
}

# Waits until shard 0's song is held, polling often: on a fast machine the
# song takes a second or two.
catch_song() {
  local deadline=$((SECONDS + 60)) held
  while [ "$SECONDS" -lt "$deadline" ]; do
    held=0
    hold_song || held=$?
    case $held in
    0) return 0 ;;
    2)
      echo "  shard 0's song ended before it could be stopped"
      return 1
      ;;
    esac
    sleep 0.05
  done
  return 1
}

array_over() { slurm_no_jobs_in_hub; }

# Task K has been started again (it may have run its course already).
restarted() { # JOB K
  in_hub scontrol -o show job "$1_$2" |
    grep -qE 'JobState=(RUNNING|COMPLETING|COMPLETED|FAILED) .*Restarts=[1-9]'
}

# The outputs of a case: each equal to its line's own render, with its
# record, no partial files; every line reported once in all; the broken
# song failed and nothing else.
check_outputs() { # CASE
  local name same=true records=true
  for name in "${outputs[@]}"; do
    cmp -s "alone/$name" "$out/$name" || {
      same=false
      echo "  $name differs from its render alone"
    }
    [ "$(find "$out" -maxdepth 1 -name ".$name.done" | wc -l)" -eq 1 ] || records=false
  done
  check "$1: every output equals its line's render" $same
  check "$1: one record per output" test "$records" = true -a \
    "$(find "$out" -maxdepth 1 -name '.*.done' | wc -l)" -eq "${#outputs[@]}"
  check "$1: no partial file left" test -z "$(find "$out" -name '*.part-*')"
  local lines
  lines=$(sed -E 's/^\{"line":([0-9]+),.*"status":"([a-z]+)".*/\1:\2/' \
    "$out"/render-batch.*-of-3.jsonl | sed -E 's/:(done|rendered)$/:ok/' | sort -n | tr '\n' ' ')
  check "$1: the reports hold every line once" \
    test "$lines" = "2:ok 3:ok 4:ok 5:ok 6:ok 7:failed 8:ok "
  check "$1: only the broken song's task failed" test "$(task_exits)" = "0:0 0:0 1:0"
}

# How each task of the array ended, its last run.
task_exits() {
  local k
  for k in 0 1 2; do
    in_hub scontrol -o show job "${job}_$k" | grep -oE 'ExitCode=[0-9]+:[0-9]+' | cut -d= -f2
  done | tr '\n' ' ' | sed 's/ $//'
}

# Waits for the array to end and for every node to be back and idle.
settle() { # CASE
  check "$1: the array finished" slurm_nodes_wait 150 array_over
  slurm_nodes_wait 60 slurm_nodes_idle || echo "  the nodes did not all come back idle"
}

run_case() { # NUMBER NAME FAULT
  out="$work/out$1"
  echo "# $1: $2"
  job=$(submit "$out")
  if ! catch_song; then
    echo "FAILED: $1: shard 0's long song was not caught under way"
    failures=$((failures + 1))
    return
  fi
  "$3"
  settle "$1"
  check_outputs "$1"
}

lost_at=0
# How long after the loss shard 0 was started again, on another node.
regained() {
  if slurm_nodes_wait 150 restarted "$job" 0; then
    local info start
    info=$(in_hub scontrol -o show job "${job}_0")
    start=$(date -d "$(grep -oE 'StartTime=[^ ]+' <<<"$info" | cut -d= -f2)" +%s)
    echo "measured: shard 0 ran again on $(grep -oE 'BatchHost=[^ ]+' <<<"$info" | cut -d= -f2)" \
      "$((start - lost_at)) s after $node was lost"
  else
    echo "  shard 0 was not started again within 150 s"
  fi
}

# The held song dies with its node.
kill_node() {
  lost_at=$(date +%s)
  slurm_node_kill "${node#node}"
  regained
  slurm_node_slurmd "${node#node}"
}

# The task's render-batch, not the song's process: that one goes with it.
kill_task() {
  if tr '\0' ' ' <"/proc/$batch/cmdline" 2>/dev/null | grep -q "^$quillmere render-batch"; then
    kill -KILL "$batch" 2>/dev/null || echo "  shard 0's render-batch was gone before it was killed"
  else
    echo "  shard 0's song was not run by a render-batch"
  fi
}

# The song goes on once the controller is back.
restart_controller() {
  slurm_ctld_restart
  kill -CONT "$song" 2>/dev/null || true
}

# The song cut off stays held (as a long song's run would still be going),
# so that its run still holds the shard when the shard starts again
# elsewhere and waits for it; the song goes on when the link comes back.
cut_node() {
  lost_at=$(date +%s)
  slurm_node_link "${node#node}" down
  regained
  slurm_nodes_wait 60 grep -q "still holds it; waiting for it to end" \
    "$out/logs/render-batch-${job}_0.log" || true
  slurm_node_link "${node#node}" up
  kill -CONT "$song" 2>/dev/null || true
}

run_case 1 "shard 0's node killed" kill_node
run_case 2 "shard 0's task killed on a node that stays up" kill_task
check "2: the killed task asked to be requeued" \
  grep -q "render-batch was killed; requeueing this task" "$work/out2/logs/render-batch-${job}_0.log"
run_case 3 "the controller restarted" restart_controller
run_case 4 "shard 0's node cut off the network, then joined again" cut_node
check "4: the shard's run elsewhere waited for the one cut off" \
  grep -q "still holds it; waiting for it to end" "$work/out4/logs/render-batch-${job}_0.log"

echo "slurm nodes: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
