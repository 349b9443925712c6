#!/usr/bin/env bash
# The build's version source: the commit of a checkout, marked when tracked
# files are modified; none for sources without git or unpacked inside some
# other repository; the file is left alone when its text stays the same.
#
#   version_script_test.sh CMAKE SCRIPT
set -uo pipefail
cmake=$1
script=$2
. "$(dirname "$0")/check_helpers.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
output=$work/values.cpp

commit_written() {
  "$cmake" -DSOURCE_DIR="$1" -DOUTPUT="$output" -DVERSION=9.8.7 -P "$script" || fail "the script failed for $1"
  grep -q 'kProjectVersion\[\] = "9.8.7"' "$output" || fail "the version is not written for $1"
  sed -n 's/.*kBuildCommit\[\] = "\(.*\)";/\1/p' "$output"
}

mkdir "$work/tarball"
expect_equal "sources without git" "" "$(commit_written "$work/tarball")"

repo=$work/repo
git init -q "$repo"
echo one > "$repo/tracked"
git -C "$repo" add tracked
git -C "$repo" -c user.name=t -c user.email=t@t commit -q -m one
head=$(git -C "$repo" rev-parse --short=12 HEAD)
expect_equal "a clean checkout" "$head" "$(commit_written "$repo")"

touch -d @946684800 "$output"
commit_written "$repo" > /dev/null
expect_equal "an unchanged text leaves the file alone" 946684800 "$(stat -c %Y "$output")"

echo two > "$repo/tracked"
expect_equal "modified tracked files" "$head-modified" "$(commit_written "$repo")"
git -C "$repo" checkout -q tracked
echo new > "$repo/untracked"
expect_equal "an untracked file does not count" "$head" "$(commit_written "$repo")"

mkdir "$repo/unpacked"
expect_equal "sources unpacked inside another repository" "" "$(commit_written "$repo/unpacked")"

finish
