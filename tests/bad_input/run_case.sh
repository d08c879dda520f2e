#!/usr/bin/env bash
# One case of the table of bad inputs, run against the real program:
#   run_case.sh QUILLMERE CASE
# Each case makes its input in a fresh folder, runs `quillmere render`, and
# checks the exit code (2 for a command line that cannot be right, 1 for a
# file that cannot be used, 128 + the signal for an interruption), that the message is one
# line that says what is wrong, and that nothing broken is left under the
# output's name or beside it. Inputs that are odd but are audio must render.
# Exit 77 tells ctest the case was skipped, with the reason printed.
set -uo pipefail

quillmere=$1
case_name=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-bad-input.XXXXXX")
mounted=""
cleanup() {
  if [ -n "$mounted" ]; then
    umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

# Small and quick: the cases are about what reaches the program, not speed.
fast=(--size 64x64 --preset ultrafast)

fail() {
  echo "FAIL [$case_name]: $*" >&2
  if [ -f stderr.txt ]; then
    echo "--- quillmere said:" >&2
    cat stderr.txt >&2
  fi
  exit 1
}

skip() {
  echo "SKIP [$case_name]: $*"
  exit 77
}

tone() { # tone FILE SECONDS [ffmpeg output options...]
  local file=$1 seconds=$2
  shift 2
  ffmpeg -v error -y -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=$seconds" "$@" \
    "$file" || fail "ffmpeg could not make $file"
}

# Runs quillmere with the given arguments; sets status, leaves stderr.txt.
run() {
  timeout 120 "$quillmere" "$@" >stdout.txt 2>stderr.txt
  status=$?
  if [ "$status" -eq 124 ]; then
    fail "quillmere did not finish within 120 s"
  fi
}

# Nothing but finished files in the output's folder: no partial file under
# a temporary name.
no_leftovers() { # no_leftovers FOLDER
  local stray
  stray=$(find "$1" -maxdepth 1 -name '.*part*' -print -quit 2>/dev/null)
  [ -z "$stray" ] || fail "a partial file was left behind: $stray"
}

# The partial files of out.mp4: .out.mp4.part-XXXXXX.mp4, XXXXXX random.
partial_files() {
  find . -maxdepth 1 -name '.out.mp4.part-??????.mp4' -print
}

# Waits until a render in the background is under way: its partial file has
# frames in it.
wait_for_partial_file() {
  for _ in $(seq 100); do
    [ -n "$(find . -maxdepth 1 -name '.out.mp4.part-??????.mp4' -size +1k -print -quit)" ] && break
    sleep 0.1
  done
  sleep 0.5
}

# Starts quillmere in the background, its output in stdout.txt and
# stderr.txt; sets pid. Signalled cases run it without timeout(1), which
# passes a signal on twice (to its child, then to its whole group).
start_in_background() {
  "$quillmere" "$@" >stdout.txt 2>stderr.txt &
  pid=$!
}

# Whether the job in the background still runs (a zombie has ended). The
# state is read once: the shell may reap the job at any moment, and a file
# that vanished between two looks must read as ended, not as running.
running() {
  local state
  state=$(awk '/^State:/ { print $2; exit }' "/proc/$pid/status" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Waits until the job in the background watches for the stopping signals:
# it blocks them then (SIGINT is bit 1 of the mask); before, a signal
# just kills it, as it would any program.
wait_for_watch() {
  local mask
  for _ in $(seq 600); do
    mask=$(awk '/^SigBlk:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    [ -n "$mask" ] && [ $((0x$mask & 2)) -ne 0 ] && return 0
    running || fail "the job ended before it watched for signals"
    sleep 0.1
  done
  fail "the job did not watch for signals within 60 s"
}

# Waits at most SECONDS for the job in the background to end; sets status.
wait_for_end() { # wait_for_end SECONDS WHAT-FAILED
  for _ in $(seq $(($1 * 10))); do
    running || break
    sleep 0.1
  done
  if running; then
    kill -9 "$pid"
    wait "$pid" 2>/dev/null
    fail "$2"
  fi
  wait "$pid"
  status=$?
}

# The message: exactly one line, from the program, matching the pattern.
# Into a file, progress is a line every five seconds, which a slow machine
# reaches; it is not a message.
one_line_message() { # one_line_message PATTERN
  grep -v '^quillmere: progress ' stderr.txt >message.txt
  [ "$(wc -l <message.txt)" -eq 1 ] || fail "expected a one-line message"
  grep -q '^quillmere: ' message.txt || fail "the message does not start with 'quillmere: '"
  grep -qiE -- "$1" message.txt || fail "the message does not match /$1/"
}

# A failed render: the exit code, a clear message, and no file under the
# output name.
expect_failure() { # expect_failure CODE PATTERN OUTPUT -- ARGS...
  local code=$1 pattern=$2 output=$3
  shift 4
  run "$@"
  [ "$status" -eq "$code" ] || fail "exit code $status, expected $code"
  one_line_message "$pattern"
  [ ! -e "$output" ] || fail "$output exists after a failed render"
  no_leftovers "$(dirname "$output")"
}

# A complete video: ffprobe reads every frame it holds, and there is at
# least one.
expect_complete_video() { # expect_complete_video FILE [FRAMES]
  local frames
  frames=$(ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=nb_read_frames -of csv=p=0 "$1" 2>/dev/null) ||
    fail "ffprobe cannot read $1"
  [ -n "$frames" ] && [ "$frames" -ge 1 ] || fail "$1 holds no video frames"
  if [ $# -ge 2 ] && [ "$frames" -ne "$2" ]; then
    fail "$1 holds $frames frames, the message said $2"
  fi
}

expect_render() { # expect_render INPUT [ARGS...]
  local input=$1
  shift
  run render "$input" -o out.mp4 "${fast[@]}" "$@"
  [ "$status" -eq 0 ] || fail "exit code $status, expected the file to render"
  expect_complete_video out.mp4
  no_leftovers .
}

as_root() { [ "$(id -u)" -eq 0 ]; }

case $case_name in
# --- inputs that are not audio ----------------------------------------------
random-bytes-as-mp3)
  head -c 4096 /dev/urandom >noise.mp3
  expect_failure 1 'noise\.mp3: ' out.mp4 -- render noise.mp3 -o out.mp4 "${fast[@]}"
  ;;
flac-header-only)
  tone whole.flac 1 -c:a flac
  head -c 60 whole.flac >header.flac
  expect_failure 1 'header\.flac: ' out.mp4 -- render header.flac -o out.mp4 "${fast[@]}"
  ;;
# --- damaged audio: what is there plays, as players do -----------------------
truncated-mp3)
  tone whole.mp3 2 -c:a libmp3lame
  head -c $(($(stat -c %s whole.mp3) / 2)) whole.mp3 >cut.mp3
  expect_render cut.mp3
  ;;
truncated-flac)
  tone whole.flac 2 -c:a flac
  head -c $(($(stat -c %s whole.flac) / 2)) whole.flac >cut.flac
  expect_render cut.flac
  ;;
# --- odd but valid audio: all must render ------------------------------------
rate-8k) tone in.wav 1 -ar 8000 && expect_render in.wav ;;
rate-192k) tone in.wav 1 -ar 192000 && expect_render in.wav ;;
unsigned-8-bit) tone in.wav 1 -c:a pcm_u8 && expect_render in.wav ;;
float-32) tone in.wav 1 -c:a pcm_f32le && expect_render in.wav ;;
float-64) tone in.wav 1 -c:a pcm_f64le && expect_render in.wav ;;
float-beyond-full-scale)
  tone in.wav 1 -c:a pcm_f32le -af volume=18dB
  expect_render in.wav
  ;;
float-not-a-number)
  # One sample that is not a number, in an otherwise ordinary float file.
  python3 - <<'PY' || fail "python3 could not write the file"
import math, struct
samples = [0.3 * math.sin(i * 0.05) for i in range(44100)]
samples[1000] = float("nan")
data = b"".join(struct.pack("<f", s) for s in samples)
fmt = struct.pack("<HHIIHH", 3, 1, 44100, 44100 * 4, 4, 32)
with open("nan.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
    f.write(b"data" + struct.pack("<I", len(data)) + data)
PY
  expect_render nan.wav
  ;;
channels-change-mid-stream)
  # Two MP3 streams end to end, stereo then mono: each frame says what it
  # holds, and players follow.
  tone stereo.mp3 0.5 -ac 2 -c:a libmp3lame -write_xing 0 -id3v2_version 0
  tone mono.mp3 0.5 -ac 1 -c:a libmp3lame -write_xing 0 -id3v2_version 0
  cat stereo.mp3 mono.mp3 >joined.mp3
  expect_render joined.mp3
  ;;
absurd-sample-rate)
  # A 16-byte header claiming 486 MHz before 800 samples of 8-bit audio.
  python3 - <<'PY' || fail "python3 could not write the file"
import math, struct
data = bytes(128 + int(100 * math.sin(i * 0.1)) for i in range(800))
fmt = struct.pack("<HHIIHH", 1, 1, 486481728, 8000, 1, 8)
with open("fast.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
    f.write(b"data" + struct.pack("<I", len(data)) + data)
PY
  run render fast.wav -o out.mp4 "${fast[@]}"
  if [ "$status" -eq 0 ]; then
    expect_complete_video out.mp4
  else
    [ "$status" -eq 1 ] || fail "exit code $status, expected 0 or 1"
    one_line_message 'fast\.wav'
    [ ! -e out.mp4 ] || fail "out.mp4 exists after a failed render"
  fi
  no_leftovers .
  ;;
lying-rate-one-hertz)
  # A quarter of a megabyte of 16-bit sound whose header says 1 Hz: taken at
  # its word, a day and a half of audio, each sample made 44,100 of ours.
  python3 - <<'PY' || fail "python3 could not write the file"
import math, struct
data = b"".join(struct.pack("<h", int(8000 * math.sin(i * 0.1))) for i in range(132000))
fmt = struct.pack("<HHIIHH", 1, 1, 1, 2, 2, 16)
with open("slow.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
    f.write(b"data" + struct.pack("<I", len(data)) + data)
PY
  expect_failure 1 'slow\.wav: .*1 Hz.*damaged header' out.mp4 -- render slow.wav -o out.mp4 "${fast[@]}"
  ;;
shorter-than-one-frame)
  tone blip.wav 0.005
  expect_render blip.wav
  grep -q '^Wrote out\.mp4: 1 frame,' stdout.txt || fail "the report does not say '1 frame'"
  ;;
# --- outputs that cannot be written ------------------------------------------
output-under-a-file)
  tone in.wav 1
  expect_failure 1 'in\.wav/out\.mp4: ' in.wav/out.mp4 -- render in.wav -o in.wav/out.mp4 "${fast[@]}"
  ;;
output-folder-read-only)
  tone in.wav 1
  mkdir locked
  if as_root; then
    # Permissions do not stop root; a read-only file system does.
    mount -t tmpfs -o ro,size=1m tmpfs locked 2>/dev/null || skip "cannot mount a read-only tmpfs"
    mounted=$work/locked
    expect_failure 1 'locked/out\.mp4: ' locked/out.mp4 -- render in.wav -o locked/out.mp4 "${fast[@]}"
  else
    chmod 555 locked
    expect_failure 1 'locked/out\.mp4: ' locked/out.mp4 -- render in.wav -o locked/out.mp4 "${fast[@]}"
  fi
  ;;
disk-full)
  as_root || skip "mounting a small tmpfs needs root"
  tone in.wav 20
  mkdir small
  mount -t tmpfs -o size=64k tmpfs small 2>/dev/null || skip "cannot mount a tmpfs"
  mounted=$work/small
  run render in.wav -o small/out.mp4 --size 320x240 --preset ultrafast
  [ "$status" -eq 1 ] || fail "exit code $status, expected 1"
  one_line_message '^quillmere: small/out\.mp4: .*space'
  [ ! -e small/out.mp4 ] || fail "small/out.mp4 exists after the disk filled up"
  [ -z "$(ls -A small)" ] || fail "the full disk still holds: $(ls -A small)"
  ;;
interrupted-int | interrupted-term | interrupted-hup | interrupted-quit)
  # Ctrl-C, a kill, a closed terminal and Ctrl-\ all keep the frames so far
  # as a whole, shorter video and exit with 128 + the signal's number.
  signal=${case_name#interrupted-}
  signal=${signal^^}
  tone in.wav 30
  start_in_background render in.wav -o out.mp4 --size 640x480
  wait_for_watch
  wait_for_partial_file
  kill "-$signal" "$pid"
  wait_for_end 120 "the job did not end within 120 s of SIG$signal"
  expected=$((128 + $(kill -l "$signal")))
  [ "$status" -eq "$expected" ] || fail "exit code $status, expected $expected (SIG$signal)"
  one_line_message 'interrupted'
  no_leftovers .
  if [ -e out.mp4 ]; then
    # What was kept must be a whole file, with the frames the message names.
    frames=$(grep -oE '\(([0-9]+) frames?\)' stderr.txt | grep -oE '[0-9]+')
    expect_complete_video out.mp4 $frames
  fi
  ;;
killed-outright)
  # kill -9 leaves the partial file; the next render of the same output
  # takes it over instead of leaving it beside a second one.
  tone in.wav 30
  "$quillmere" render in.wav -o out.mp4 --size 640x480 >/dev/null 2>&1 &
  pid=$!
  wait_for_partial_file
  kill -9 "$pid"
  wait "$pid" 2>/dev/null
  [ -n "$(partial_files)" ] || fail "kill -9 left no partial file; the case shows nothing"
  expect_render in.wav --duration 1
  no_leftovers .
  ;;
same-output-twice)
  # A second render of an output that one is writing now refuses, and
  # leaves the first one's partial file alone.
  tone in.wav 30
  "$quillmere" render in.wav -o out.mp4 --size 640x480 >/dev/null 2>&1 &
  pid=$!
  wait_for_partial_file
  run render in.wav -o out.mp4 "${fast[@]}"
  [ "$status" -eq 1 ] || fail "exit code $status, expected 1"
  one_line_message 'out\.mp4: another job is writing it'
  [ -n "$(partial_files)" ] || fail "the running render's partial file was removed"
  kill -INT "$pid"
  wait "$pid"
  [ -e out.mp4 ] || fail "the first render kept nothing"
  no_leftovers .
  ;;
interrupted-twice-unwritten-fifo | interrupted-twice-hung-module)
  # A job stuck where it never reaches a frame's end: opening a FIFO that no
  # one writes, or in a module's render call that never returns. The first
  # signal cannot stop it there; the second ends it at once, and a partial
  # file it had begun is left for the next render, which clears it away.
  tone in.wav 1
  if [ "$case_name" = interrupted-twice-unwritten-fifo ]; then
    mkfifo silent.wav
    args=(silent.wav)
  else
    hanger=$(dirname "$quillmere")/tests/validate/broken-hanger.so
    [ -f "$hanger" ] || skip "no $hanger"
    args=(in.wav --module "$hanger" --module-timeout 600)
  fi
  start_in_background render "${args[@]}" -o out.mp4 "${fast[@]}"
  wait_for_watch
  if [ "$case_name" = interrupted-twice-hung-module ]; then
    for _ in $(seq 100); do
      [ -n "$(partial_files)" ] && break
      sleep 0.1
    done
    [ -n "$(partial_files)" ] || fail "the render never began its partial file"
  fi
  sleep 0.5
  kill -INT "$pid"
  sleep 1
  running || fail "the first signal stopped a job that cannot reach a frame's end; the case shows nothing"
  kill -TERM "$pid"
  wait_for_end 5 "a second signal did not end the job within 5 s"
  [ "$status" -eq $((128 + 15)) ] || fail "exit code $status, expected 143 (the second signal, SIGTERM)"
  one_line_message 'interrupted again \(SIGTERM\): stopped at once'
  [ ! -e out.mp4 ] || fail "out.mp4 exists after a job stopped at once"
  if [ "$case_name" = interrupted-twice-hung-module ]; then
    [ -n "$(partial_files)" ] || fail "the partial file is gone"
    grep -q "the partial file $(partial_files | sed 's|^\./||') is left" stderr.txt ||
      fail "the message does not name the partial file left"
    expect_render in.wav
  fi
  no_leftovers .
  ;;
module-hangs)
  # A render call that never returns is a hang, as validate reports it:
  # the render fails after the time given and leaves nothing.
  tone in.wav 1
  hanger=$(dirname "$quillmere")/tests/validate/broken-hanger.so
  [ -f "$hanger" ] || skip "no $hanger"
  expect_failure 1 'broken-hanger\.so: the module.s render call did not return within 2 s' out.mp4 \
    -- render in.wav -o out.mp4 --module "$hanger" --module-timeout 2 "${fast[@]}"
  ;;
stopped-in-a-module-call)
  # A job stopped (Ctrl-Z, SIGSTOP) for longer than --module-timeout, in a
  # module's call, has not hung: the bound counts only the time it ran. The
  # hanger's call is a sure place to stop it, and still a hang afterwards.
  # The bound leaves a loaded machine seconds to stop it early in the call.
  tone in.wav 1
  hanger=$(dirname "$quillmere")/tests/validate/broken-hanger.so
  [ -f "$hanger" ] || skip "no $hanger"
  start_in_background render in.wav -o out.mp4 --module "$hanger" --module-timeout 4 "${fast[@]}"
  wait_for_watch
  for _ in $(seq 100); do
    [ -n "$(partial_files)" ] && break
    sleep 0.1
  done
  sleep 0.3
  kill -STOP "$pid"
  sleep 6
  kill -CONT "$pid"
  sleep 0.5
  running || fail "a job stopped for longer than --module-timeout was taken for a hung one"
  wait_for_end 60 "the hang was not reported within 60 s"
  [ "$status" -eq 1 ] || fail "exit code $status, expected 1"
  one_line_message 'the module.s render call did not return within 4 s'
  no_leftovers .
  ;;
fifo-with-a-writer)
  # A FIFO gives its bytes once: they are kept, and --gain auto's measuring
  # pass, the frames and the sound all read them. The frames are those of
  # the file itself, and the video carries the sound.
  tone in.wav 2
  mkfifo stream.wav
  cat in.wav >stream.wav &
  run render stream.wav -o stream.raw --raw-frames --size 64x64
  [ "$status" -eq 0 ] || fail "exit code $status, expected the FIFO to render"
  run render in.wav -o file.raw --raw-frames --size 64x64
  [ "$status" -eq 0 ] || fail "exit code $status rendering the file itself"
  [ -s file.raw ] && cmp -s stream.raw file.raw || fail "the FIFO's frames are not the file's"
  cat in.wav >stream.wav &
  expect_render stream.wav
  [ "$(ffprobe -v error -select_streams a -show_entries stream=codec_type -of csv=p=0 out.mp4)" = audio ] ||
    fail "the FIFO's video carries no sound"
  no_leftovers .
  ;;
planted-partial-names)
  # Anyone who can write in the output's folder can plant names there: a
  # link under the partial file's name as it once was, links, a FIFO and a
  # file of another user's under names of its pattern. None is followed,
  # waited on, written or removed, and the render's own file is new.
  tone in.wav 1
  echo "the user's own file" >victim
  chmod 600 victim
  ln -s victim .out.mp4.part.mp4
  ln -s victim .out.mp4.part-AAAAAA.mp4
  ln -s /nonexistent .out.mp4.part-BBBBBB.mp4
  mkfifo .out.mp4.part-CCCCCC.mp4
  planted=4
  if as_root; then
    echo "nobody's" >.out.mp4.part-DDDDDD.mp4
    chown nobody .out.mp4.part-DDDDDD.mp4
    planted=5
  fi
  run render in.wav -o out.mp4 "${fast[@]}"
  [ "$status" -eq 0 ] || fail "exit code $status, expected the file to render"
  expect_complete_video out.mp4
  [ "$(cat victim)" = "the user's own file" ] || fail "the linked file was written"
  [ "$(stat -c %a victim)" = 600 ] || fail "the linked file's mode changed"
  [ ! -L out.mp4 ] && [ "$(stat -c %u out.mp4)" = "$(id -u)" ] || fail "out.mp4 is not a new file"
  [ "$(find . -maxdepth 1 -name '.out.mp4.part*' | wc -l)" -eq "$planted" ] ||
    fail "the planted names changed: $(ls -A)"
  if as_root; then
    [ "$(cat .out.mp4.part-DDDDDD.mp4)" = "nobody's" ] || fail "another user's file was written"
  fi
  ;;
# --- check-flashes on videos made elsewhere ----------------------------------
check-flashes-tiny-videos)
  # A 2x2 video, narrower than one block of the scaler's SIMD, and a video of
  # one frame.
  ffmpeg -v error -y -f lavfi -i testsrc=d=2:s=2x2 -pix_fmt yuv420p tiny.mkv ||
    fail "ffmpeg could not make tiny.mkv"
  ffmpeg -v error -y -f lavfi -i testsrc=d=0.04:s=64x48:r=25 one.mkv ||
    fail "ffmpeg could not make one.mkv"
  run check-flashes tiny.mkv
  [ "$status" -eq 0 ] || fail "exit code $status, expected the check to pass"
  grep -q '^tiny\.mkv: 50 frames, 2x2$' stdout.txt || fail "no count of tiny.mkv's frames"
  run check-flashes one.mkv
  [ "$status" -eq 0 ] || fail "exit code $status, expected the check to pass"
  grep -q '^one\.mkv: 1 frame, 64x48$' stdout.txt || fail "the count does not say '1 frame'"
  ;;
# --- settings files ----------------------------------------------------------
settings-binary)
  # Renders with the default switches, and says the file was not one.
  tone in.wav 1
  head -c 8192 /dev/urandom >settings.ini
  expect_render in.wav --settings settings.ini
  grep -q 'warning: .*settings\.ini: no \[.*\] section' stderr.txt ||
    fail "no warning that settings.ini has no section for the module"
  ;;
settings-huge)
  tone in.wav 1
  # 32 MB of keys in a section the module does not read.
  awk 'BEGIN { print "[elsewhere]"; for (i = 0; i < 1500000; ++i) printf "key%d=value%d\n", i, i }' \
    >settings.ini
  expect_failure 1 'settings\.ini: .*too large' out.mp4 -- render in.wav -o out.mp4 \
    --settings settings.ini "${fast[@]}"
  ;;
*)
  echo "no such case: $case_name" >&2
  exit 1
  ;;
esac
echo "ok [$case_name]"
