#!/bin/sh
# Files saved by the Windows build, under Wine with the system's profile-string
# functions, must load the same on the native build with our own INI layer,
# and the other way round.
#   cross_build_check.sh NATIVE_TOOL WIN32_BUILD_DIR
# Exit status 77 (skipped) when the Windows build has not been built.
set -eu
native_tool=$1
win32_dir=$2
windows_tool=$win32_dir/tests/settings/settings_tool.exe
wine_run=$win32_dir/wine-run
if [ ! -x "$wine_run" ] || [ ! -f "$windows_tool" ]; then
  echo "no Windows build of settings_tool in $win32_dir"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/from-windows" "$work/from-native"

# Wine sees the Unix root as drive Z:.
"$wine_run" "$windows_tool" save "Z:$work/from-windows"
"$native_tool" check "$work/from-windows"
"$native_tool" save "$work/from-native"
"$wine_run" "$windows_tool" check "Z:$work/from-native"
echo "both builds read each other's files"
