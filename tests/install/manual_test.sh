#!/usr/bin/env bash
# The manual page of stbupgrade: well formed, and it documents every command,
# every flag and every exit code that the program itself lists.
#
#   manual_test.sh PROGRAM MANUAL_PAGE [OTHER_MANUAL_PAGE...]
set -uo pipefail
program=$1
page=$2
shift 2
. "$(dirname "$0")/check_helpers.sh"

for file in "$page" "$@"; do
  warnings=$(groff -man -ww -z "$file" 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$file") is not clean roff: $warnings"
  grep -q '@[A-Z_]*@' "$file" && fail "$(basename "$file") holds an unreplaced @VARIABLE@"
done

text=$(MANWIDTH=200 man -l "$page" 2> /dev/null)
[ -n "$text" ] || fail "man renders nothing for $page"

# The commands come from the program's help: the first words of the lines
# under its "Subcommands:" heading, up to the next blank line.
commands=$("$program" --help | awk 'tolower($0) ~ /^subcommands:/ {on = 1; next} on && !NF {on = 0} on {print $1}')
[ -n "$commands" ] || fail "stbupgrade --help lists no commands"
for command in $commands; do
  grep -qE "^ {7}$command( |$)" <<< "$text" || fail "command '$command' has no entry in the manual"
  for flag in $(flags_in_help "$program" "$command"); do
    grep -qF -- "$flag" <<< "$text" || fail "flag $flag of '$command' is not in the manual"
  done
done
grep -qF -- "--version" <<< "$text" || fail "--version is not in the manual"

# Exit codes: the program's help names them; the manual lists each one.
codes=$("$program" --help | tr '\n' ' ' | sed -n 's/.*Exit codes: *//p' | grep -oE '(^|; )[0-9]+' | grep -oE '[0-9]+')
[ -n "$codes" ] || fail "stbupgrade --help names no exit codes"
exit_section=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<< "$text")
for code in $codes; do
  grep -qE "^ {7}$code( |$)" <<< "$exit_section" || fail "exit code $code is not under EXIT STATUS"
done

# The order in which the settings file is looked for; the tilde is text here.
# shellcheck disable=SC2088
for place in "--settings" "beside the program" "XDG_CONFIG_HOME/stbupgrade/Upgrade.ini" \
  "~/.config/stbupgrade/Upgrade.ini"; do
  grep -qF -- "$place" <<< "$text" || fail "the settings order does not mention '$place'"
done

finish
