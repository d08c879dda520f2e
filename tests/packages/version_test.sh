#!/usr/bin/env bash
# version_test.sh VERSION_CMAKE: the version cmake/version.cmake makes of a
# checkout's history, in a throwaway repository, and that Debian sorts the
# versions of later commits after earlier ones.
set -u
script=$(realpath "${1:?usage: version_test.sh VERSION_CMAKE}")
repo=$(mktemp -d)
trap 'rm -rf "$repo"' EXIT
version() { cmake -DSOURCE_DIR="$repo" -DFALLBACK=0.1.0 -DPRINT=ON -P "$script"; }
commit() {
  echo "$1" >>"$repo/file"
  git -C "$repo" add file && git -C "$repo" -c user.name=t -c user.email=t@t commit -qm "$1"
}
hash() { git -C "$repo" rev-parse --short=7 HEAD; }
passed=0 failed=0
expect() { # expect WHAT GOT WANTED
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else
    echo "FAIL  $1: '$2', expected '$3'"; failed=$((failed + 1)); fi
}

expect "no git at all" "$(version)" "0.1.0"
git -C "$repo" init -q
commit one
first=$(version)
expect "no tag yet" "$first" "0.1.0+1.g$(hash)"
echo change >>"$repo/file"
expect "uncommitted changes" "$(version)" "0.1.0+1.g$(hash).dirty"
git -C "$repo" checkout -q -- file
git -C "$repo" tag v0.2.0
tagged=$(version)
expect "at a tag" "$tagged" "0.2.0"
commit two
commit three
later=$(version)
expect "two commits after a tag" "$later" "0.2.0+2.g$(hash)"
for pair in "$first $tagged" "$tagged $later"; do
  read -r older newer <<<"$pair"
  dpkg --compare-versions "$newer" gt "$older"
  expect "$newer sorts after $older" $? 0
done
echo "version: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
