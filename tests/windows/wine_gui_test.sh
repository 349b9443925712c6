#!/usr/bin/env bash
# The Windows wizard under Wine on a virtual X display of its own: the Win32
# toolkit's tests, then `stbupgrade-gui.exe --demo` walked through a whole
# upgrade against the in-process virtual box by its test hook
# (--demo-script), which answers the dialogs, presses the buttons as each
# page becomes ready and writes what the pages said.
#
#   tests/windows/wine_gui_test.sh WINDOWS_BUILD_DIR
#   STB_WINE_GUI_PICTURES=docs/screenshots/win32 tests/windows/wine_gui_test.sh build/windows
#       and a second walk in a Wine desktop (whose windows have frames) that
#       saves a picture of each page there as PNG.
set -euo pipefail

win_build=$(realpath "$1")
gui="$win_build/app/stbupgrade-gui.exe"
toolkit_tests="$win_build/tests/windows/win32_toolkit_tests.exe"
# Bounds the whole walk; it takes seconds.
walk_timeout=${STB_WINE_GUI_TIMEOUT:-90}

work=$(mktemp -d "${TMPDIR:-/tmp}/stb-wine-gui-XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  [ -n "${STB_KEEP_WORK:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "wine gui test: $*" >&2; exit 1; }
step() { echo "wine gui test: $*"; }

# A display number nobody uses: Xvfb picks it and says which.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1400x900x24 3> "$work/display" 2> "$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$(head -n 1 "$work/display")"

# One server for the whole test: left to itself it exits a few seconds after
# its last program ends, and a program started in that moment fails to reach it.
mkdir -p "$WINEPREFIX"
wineserver -p > "$work/wineserver.log" 2>&1
wineboot -i > /dev/null 2>&1 || true

if [ -f "$toolkit_tests" ]; then
  step "Win32 toolkit tests"
  (cd "$work" && timeout "$walk_timeout" wine "$toolkit_tests" --gtest_brief=1) > "$work/toolkit.log" 2>&1 ||
    { cat "$work/toolkit.log"; fail "Win32 toolkit tests failed"; }
  tail -n 1 "$work/toolkit.log"
else
  step "no Win32 toolkit tests in $win_build (built with STB_WINDOWS_TESTS=ON)"
fi

step "--version"
version=$(wine "$gui" --version | tr -d '\r')
[[ "$version" == "stbupgrade-gui "* ]] || fail "--version said '$version'"

step "--demo: a whole upgrade"
out="$work/walk.txt"
status=0
timeout "$walk_timeout" wine "$gui" --demo-script "$(winepath -w "$out")" > "$work/gui.log" 2>&1 || status=$?
show() { cat "$work/gui.log" "$out" >&2 2>/dev/null || true; }
[ "$status" -eq 0 ] || { show; fail "the wizard ended with $status"; }
# Written in text mode on Windows: lines end in CR LF.
tr -d '\r' < "$out" > "$out.lf" && mv "$out.lf" "$out"
grep -q '^screen: fits ' "$out" || { show; fail "the wizard does not fit the screen"; }
grep -q '^title: STB Upgrade  Protocol version: 3\.1' "$out" || { show; fail "the connect did not reach the Select page"; }
grep -q '^file: File: .*demo-firmware\.bin' "$out" || { show; fail "the demo's file was not chosen"; }
grep -q '^plan: Next writes 2 of the box.s 5 chunks' "$out" || { show; fail "no plan on the Select page"; }
grep -qx 'heading: Upgrade Success!' "$out" || { show; fail "the Process page does not say success"; }
grep -q '^result: Time taken: ' "$out" || { show; fail "the Process page does not say the time taken"; }
grep -qx 'message: Upgrade Success!' "$out" || { show; fail "no success message"; }
if grep -q '^failed:\|^question:' "$out"; then show; fail "the walk went astray"; fi
if [ -n "${STB_WINE_GUI_PICTURES:-}" ]; then
  step "pictures of the pages"
  mkdir -p "$STB_WINE_GUI_PICTURES" "$work/pictures"
  timeout "$walk_timeout" wine explorer /desktop=stbupgrade,900x640 "$gui" --demo-script "$(winepath -w "$work/pictures.txt")" \
    --demo-pictures "$(winepath -w "$work/pictures")" > "$work/pictures.log" 2>&1 || true
  for page in connect select process; do
    [ -f "$work/pictures/$page.bmp" ] || { cat "$work/pictures.log" "$work/pictures.txt" >&2; fail "no picture of the $page page"; }
    convert "$work/pictures/$page.bmp" "$STB_WINE_GUI_PICTURES/$page.png"
  done
fi
step "--demo at 200 % on a 1366 x 768 screen"
# The scale is read when a program starts: this walk runs last.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f > /dev/null 2>&1
small="$work/small.txt"
status=0
timeout "$walk_timeout" wine explorer /desktop=small,1366x768 "$gui" --demo-script "$(winepath -w "$small")" \
  > "$work/small.log" 2>&1 || status=$?
tr -d '\r' < "$small" > "$small.lf" 2>/dev/null && mv "$small.lf" "$small"
show_small() { cat "$work/small.log" "$small" >&2 2>/dev/null || true; }
[ "$status" -eq 0 ] || { show_small; fail "the wizard on the small screen ended with $status"; }
grep -q '^screen: fits ' "$small" || { show_small; fail "the wizard does not fit 1366 x 768 at 200 %"; }
grep -qx 'heading: Upgrade Success!' "$small" || { show_small; fail "the walk on the small screen did not end in success"; }
step "all passed"
