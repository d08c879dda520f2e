#!/usr/bin/env bash
# A catalogue on a three-node Slurm cluster (tests/batch/slurm_nodes.sh)
# survives the faults of a real one, each in turn while shard 0's long song
# renders:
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

# The node task K runs on, once it runs.
task_node() { # JOB K
  in_hub squeue -h -t running -j "$1_$2" -o %N 2>/dev/null
}

# Shard 0's long song under way: its partial file is there.
long_started() { compgen -G "$out/.long0.mp4.part-*" >/dev/null; }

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
  if ! slurm_nodes_wait 60 long_started; then
    echo "FAILED: $1: shard 0 never started its long song"
    failures=$((failures + 1))
    return
  fi
  node=$(task_node "$job" 0)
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

kill_node() {
  lost_at=$(date +%s)
  slurm_node_kill "${node#node}"
  regained
  slurm_node_slurmd "${node#node}"
}

# The task's render-batch (not the process it forks for the song).
kill_task() {
  local pid parent
  for pid in $(slurm_node_pids "${node#node}"); do
    parent=$(awk '{print $4}' "/proc/$pid/stat" 2>/dev/null) || continue
    if is_batch "$pid" && ! is_batch "$parent"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}
is_batch() { tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -q "^$quillmere render-batch"; }

restart_controller() { slurm_ctld_restart; }

# The task cut off stalls with its link (as a long song's run would still
# be going), so that it still holds its shard when the shard starts again
# elsewhere; it goes on when the link comes back.
cut_node() {
  local renders
  renders=$(for pid in $(slurm_node_pids "${node#node}"); do
    if is_batch "$pid"; then echo "$pid"; fi
  done)
  lost_at=$(date +%s)
  slurm_node_link "${node#node}" down
  # shellcheck disable=SC2086
  [ -z "$renders" ] || kill -STOP $renders 2>/dev/null || true
  regained
  sleep 2
  slurm_node_link "${node#node}" up
  # shellcheck disable=SC2086
  kill -CONT $renders 2>/dev/null || true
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
