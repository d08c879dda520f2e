#!/usr/bin/env bash
# completion_test.sh COMPLETION: what the written bash completion offers
# for a table of command lines, in a folder with two files and a folder.
set -u
completion=${1:?usage: completion_test.sh COMPLETION}
# shellcheck source=/dev/null
source "$completion" || exit 1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" && touch track.wav trance.flac && mkdir tree

# The words typed, the word being completed last (empty: after a space) |
# what is offered, sorted.
cases=(
  "ren|render render-batch"
  "--v|--version"
  "render --fi|--fit"
  "render --fit c|cover"
  "snapshot x --gain |auto passages track"
  "render --audio f|flac"
  "render --format w|webm"
  "render-batch x --container m|mkv mov mp4"
  "render --crf |"
  "render --fps |"
  "render tr|track.wav trance.flac tree"
  "render x -o tra|track.wav trance.flac"
  "validate --windows-checker tre|tree"
  "play --ful|--fullscreen"
)
passed=0 failed=0
for case in "${cases[@]}"; do
  typed=${case%%|*} expected=${case#*|}
  read -r -a words <<<"$typed"
  [[ $typed == *" " ]] && words+=("")
  COMP_WORDS=(quillmere "${words[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quillmere
  got=$(printf '%s\n' "${COMPREPLY[@]}" | grep . | LC_ALL=C sort | tr '\n' ' ')
  got=${got% }
  if [ "$got" = "$expected" ]; then
    passed=$((passed + 1))
  else
    echo "FAIL  quillmere $typed<TAB>: offered '$got', expected '$expected'"
    failed=$((failed + 1))
  fi
done
echo "completion: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
