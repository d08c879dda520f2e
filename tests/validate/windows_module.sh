#!/bin/sh
# `quillmere validate` on the Windows build's files, through its
# quillmere-validate.exe under Wine, in a Wine folder of the test's own: our
# module passes, a module that hangs is stopped, and an installed tree
# checks its own Quillmere.svp. Skipped (77) when the Windows build or Wine
# is not there.
#   windows_module.sh QUILLMERE WIN32_BUILD_DIR CACHE_DIR CMAKE BUILD_DIR
quillmere=$1
win32=$2
export XDG_CACHE_HOME=$3
cmake=$4
build=$5
run="sh $(dirname "$0")/run_validate.sh"

for file in Quillmere.svp quillmere-validate.exe tests/validate/broken-hanger.dll; do
  if [ ! -f "$win32/$file" ]; then
    echo "windows_module: skipped: no $win32/$file (build the win32-release preset)"
    exit 77
  fi
done
if ! command -v wine >/dev/null; then
  echo "windows_module: skipped: no wine"
  exit 77
fi
# validate finds the checker in the Windows build beside its own; a build
# folder elsewhere names it.
here=$(cd "$(dirname "$quillmere")/.." && pwd)
if [ "$here/win32-release" != "$(cd "$win32" && pwd)" ]; then
  export QUILLMERE_VALIDATE_EXE="$win32/quillmere-validate.exe"
fi

$run 0 "^validate: 30 checks, all passed" "$quillmere" validate "$win32/Quillmere.svp" || exit 1
$run 1 "FAIL  record-unchanged-by-calls .*did not finish within 2 s" \
  --also "FAIL  long-run .*not run: the module hung" \
  --also "^quillmere: .*broken-hanger.dll: 26 of 30 checks failed$" \
  "$quillmere" validate --timeout 2 "$win32/tests/validate/broken-hanger.dll" || exit 1

# A module cut short says what is wrong with it, not just Windows' error
# number; and on Wine's first use, in a folder of its own, none of Wine's
# notes about making that folder reach the output.
fresh=$(mktemp -d)
head -c 20000 "$win32/Quillmere.svp" >"$fresh/cut.svp"
output=$(XDG_CACHE_HOME=$fresh/cache $run 1 \
  "FAIL  loads .*truncated: 20000 bytes, and its sections run to byte" \
  --also "^validate: setting up Wine" "$quillmere" validate "$fresh/cut.svp")
status=$?
rm -rf "$fresh"
printf '%s\n' "$output"
[ "$status" -eq 0 ] || exit 1
if printf '%s\n' "$output" | grep -q "^wine: "; then
  echo "windows_module: Wine's own lines reached the output" >&2
  exit 1
fi

# Installed, the program finds the checker beside the module in share/.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || exit 1
unset QUILLMERE_VALIDATE_EXE
$run 0 "^validate: 30 checks, all passed" \
  "$prefix/bin/quillmere" validate "$prefix/share/quillmere/Quillmere.svp" || exit 1
