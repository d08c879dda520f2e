#!/usr/bin/env bash
# render-batch as a Slurm job array, on a real one-node cluster that this
# test starts in a temporary folder (tests/batch/slurm_cluster.sh) and stops.
#
#   slurm_test.sh QUILLMERE SOURCE_DIR
#
# 1. A manifest of generated songs, one of them not audio, submitted through
#    scripts/slurm-render as three tasks: every good output equals
#    `quillmere render` of its input byte for byte, and the broken line is
#    reported and fails its own task alone.
# 2. The manifest grows by four songs; one task is cancelled in the middle
#    of a long one. Submitted again, the array renders what the cancelled
#    task left and nothing else.
#
# Exit 77 (skipped) only where Slurm cannot run at all.
set -euo pipefail
quillmere=$(realpath "$1")
source_dir=$(realpath "$2")
. "$source_dir/tests/batch/slurm_cluster.sh"

why=$(slurm_cluster_missing)
if [ -n "$why" ]; then
  echo "skipped: $why"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-slurm.XXXXXX")
finish() {
  local status=$?
  slurm_cluster_stop
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    echo "--- what the tasks said:"
    tail -n 5 "$work"/out/logs/*.log 2>/dev/null || true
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

# The array's tasks: shard K's state and exit code, once the job is over.
task_exit() { # JOB K
  scontrol -o show job "$1" | grep -E "ArrayTaskId=$2 " | grep -oE 'ExitCode=[0-9]+:[0-9]+' |
    cut -d= -f2
}

submit() {
  QUILLMERE=$quillmere "$source_dir/scripts/slurm-render" --tasks 3 --cpus-per-task 1 \
    "$work/songs.csv" "$work/out" --size 64x48
}

# What a line's report says about it: "LINE:STATUS" for each line.
statuses() { # K
  sed -E 's/^\{"line":([0-9]+),.*"status":"([a-z]+)".*/\1:\2/' \
    "$work/out/render-batch.$1-of-3.jsonl" | tr '\n' ' '
}

same_as_render() { # INPUT OUTPUT [OPTIONS...]
  local input=$1 output=$2
  shift 2
  "$quillmere" render "$work/$input" -o "$work/alone.${output##*.}" --force --threads 4 \
    --size 64x48 "$@" >/dev/null 2>&1 &&
    cmp -s "$work/alone.${output##*.}" "$work/out/$output"
}

stamp() { stat -c '%i %y' "$work/out/$1"; }

slurm_cluster_start "$work/slurm" 4

# Line i (from 0) is shard i mod 3's: the broken song, line 4, is shard 1's.
cd "$work"
song a.wav 1 220
song b.flac 1.5 330
song c.wav 1 440
song d.wav 0.5 550
head -c 6000 /dev/urandom >broken.wav
song e.wav 1 660
cat >songs.csv <<'EOF'
input,output,options
a.wav,a.mp4,
b.flac,sub/b.mkv,--fps 25
c.wav,,
d.wav,,
broken.wav,,
e.wav,,
EOF

echo "# 1: three tasks, one broken song"
job=$(submit)
slurm_wait_for 120 slurm_no_jobs || {
  echo "the first array did not end within 120 s"
  exit 1
}
check "task 0 succeeded" test "$(task_exit "$job" 0)" = "0:0"
check "task 1, the broken song's, failed" test "$(task_exit "$job" 1)" = "1:0"
check "task 2 succeeded" test "$(task_exit "$job" 2)" = "0:0"
check "shard 0 rendered its lines" test "$(statuses 0)" = "2:rendered 5:rendered "
check "shard 1 reported the broken song" test "$(statuses 1)" = "3:rendered 6:failed "
check "shard 2 rendered its lines" test "$(statuses 2)" = "4:rendered 7:rendered "
check "the broken song's error is in its task's log" \
  grep -q "broken.wav -> broken.mp4: failed: .*not an audio file" "$work"/out/logs/render-batch-"${job}"_1.log
check "a.mp4 equals render's" same_as_render a.wav a.mp4
check "sub/b.mkv equals render's" same_as_render b.flac sub/b.mkv --fps 25
for name in c d e; do
  check "$name.mp4 equals render's" same_as_render "$name.wav" "$name.mp4"
done
before=""
for name in a.mp4 sub/b.mkv c.mp4 d.mp4 e.mp4; do
  before+="$(stamp "$name") "
done

echo "# 2: a task cancelled in the middle of a song, and the array again"
song long.wav 60 250
song f.wav 0.5 770
song g.wav 0.5 880
song h.wav 0.5 990
# Lines 6 .. 9 go to shards 0, 1, 2, 0: shard 0 renders the long song, then h.
printf 'long.wav,,\nf.wav,,\ng.wav,,\nh.wav,,\n' >>songs.csv
job=$(submit)
# The partial file, .long.mp4.part-XXXXXX.mp4, shows the render under way.
long_started() { compgen -G "$work/out/.long.mp4.part-*.mp4" >/dev/null; }
slurm_wait_for 120 long_started || {
  echo "task 0 never started the long song"
  exit 1
}
scancel "${job}_0"
slurm_wait_for 120 slurm_no_jobs || {
  echo "the second array did not end within 120 s"
  exit 1
}
long_absent() { [ ! -e "$work/out/long.mp4" ] && ! long_started; }
check "the cancelled task left no long.mp4, whole or partial" long_absent
check "the cancelled task reported the song it stopped" test "$(statuses 0)" \
  = "2:done 5:done 8:interrupted "
check "the other tasks rendered only their new songs" \
  test "$(statuses 1) $(statuses 2)" = "3:done 6:failed 9:rendered  4:done 7:done 10:rendered "
job=$(submit)
slurm_wait_for 120 slurm_no_jobs || {
  echo "the third array did not end within 120 s"
  exit 1
}
check "again, shard 0 rendered what its cancelled task left" test "$(statuses 0)" \
  = "2:done 5:done 8:rendered 11:rendered "
check "again, shards 1 and 2 rendered nothing" \
  test "$(statuses 1) $(statuses 2)" = "3:done 6:failed 9:done  4:done 7:done 10:done "
check "task 0 succeeded this time" test "$(task_exit "$job" 0)" = "0:0"
after=""
for name in a.mp4 sub/b.mkv c.mp4 d.mp4 e.mp4; do
  after+="$(stamp "$name") "
done
check "the first outputs were not written again" test "$before" = "$after"
check "long.mp4 equals render's" same_as_render long.wav long.mp4
check "h.mp4 equals render's" same_as_render h.wav h.mp4

echo "slurm: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
