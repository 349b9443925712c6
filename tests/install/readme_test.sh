#!/usr/bin/env bash
# The README an installed system gets: the one written for the installed
# programs, with the documents it points to beside it, and nothing that only
# a source tree or a build folder has.
#
#   readme_test.sh CMAKE BUILD_DIR PROGRAM
set -uo pipefail
cmake=$1
build=$2
program=$3
. "$(dirname "$0")/check_helpers.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

DESTDIR="$work/root" "$cmake" --install "$build" --prefix /usr > "$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; finish; }
doc="$work/root/usr/share/doc/stbupgrade"
readme="$doc/README.md"
[ -f "$readme" ] || { fail "no README.md in /usr/share/doc/stbupgrade"; finish; }

# Nothing of the source tree or the build.
for word in "scripts/" "build/" "cmake " ".ci/" "--preset" "apt-get" "dpkg -i"; do
  grep -qF -- "$word" "$readme" && fail "the installed README mentions '$word'"
done

# Every file it links or names beside it is installed.
for link in $(grep -oE '\]\([^)]+\)' "$readme" | sed 's/^](//; s/)$//') \
  $(grep -oE 'docs/[a-z0-9./-]+\.(md|png)' "$readme"); do
  [ -f "$doc/$link" ] || fail "the README points to $link, which is not installed"
done

# Every command it shows is one the program has, with flags that command knows.
commands=$("$program" --help | awk 'tolower($0) ~ /^subcommands:/ {on = 1; next} on && !NF {on = 0} on {print $1}')
while read -r command rest; do
  grep -qx "$command" <<< "$commands" || { fail "the README shows 'stbupgrade $command', no such command"; continue; }
  known=$(flags_in_help "$program" "$command")
  for flag in $(grep -oE -- '--[a-z][a-z0-9-]*' <<< "$rest"); do
    grep -qx -- "$flag" <<< "$known" || fail "the README shows 'stbupgrade $command $flag', no such flag"
  done
done < <(grep -oE 'stbupgrade [a-z]+[^`#]*' "$readme" | sed 's/^stbupgrade //')

finish
