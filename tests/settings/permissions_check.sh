#!/bin/sh
# The cases of files and folders we may not read or write skip themselves
# for a user whom permissions do not bind. When the tests run as root, this
# runs those cases again as an ordinary user.
#   permissions_check.sh TESTS [FILTER]
# FILTER: the GoogleTest filter of those cases, SettingsFileTest.* unless
# given. Exit status 77 (skipped) when there is no need or no way to do so.
set -u
tests=$1
filter=${2:-'SettingsFileTest.*'}
if [ "$(id -u)" != 0 ]; then
  echo "not root: the cases run in $tests itself"
  exit 77
fi
as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
if ! command -v setpriv >/dev/null || ! $as_nobody test -x "$tests"; then
  echo "cannot run $tests as an ordinary user"
  exit 77
fi
work=$(mktemp -d)
chmod 0777 "$work"
trap 'rm -rf "$work"' EXIT
TMPDIR=$work $as_nobody "$tests" --gtest_filter="$filter" --gtest_brief=1
