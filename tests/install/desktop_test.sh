#!/usr/bin/env bash
# The wizard's menu entry: a valid desktop entry that starts the installed
# program and names the icon that is installed beside it.
#
#   desktop_test.sh DESKTOP_FILE ICON_SVG GUI_PROGRAM
set -uo pipefail
entry=$1
icon=$2
program=$3
. "$(dirname "$0")/check_helpers.sh"

value_of() { sed -n "s/^$1=//p" "$entry"; }

expect_equal "Type" "Application" "$(value_of Type)"
expect_equal "Exec" "$(basename "$program")" "$(value_of Exec)"
expect_equal "Icon" "$(basename "$icon" .svg)" "$(value_of Icon)"
expect_equal "Terminal" "false" "$(value_of Terminal)"
[ "$(basename "$entry" .desktop)" = "$(basename "$program")" ] ||
  fail "the entry's file name must match the program, which names itself after it"
[ -n "$(value_of Name)" ] || fail "no Name"
if command -v desktop-file-validate > /dev/null; then
  report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
  [ -z "$report" ] || fail "desktop-file-validate: $report"
fi

# The drawing is a well-formed SVG square that rsvg-convert can render.
grep -q '<svg ' "$icon" || fail "the icon is not an SVG"
if command -v rsvg-convert > /dev/null; then
  size=$(rsvg-convert --width 48 --height 48 "$icon" | file -)
  [[ $size == *"48 x 48"* ]] || fail "the icon does not render at 48 x 48: $size"
fi

finish
