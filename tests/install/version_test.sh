#!/usr/bin/env bash
# --version of both programs, and the wizard's --help: the project version and, when the sources are a
# git checkout, the commit they were built from.
#
#   version_test.sh PROJECT_VERSION SOURCE_DIR PROGRAM [GUI_PROGRAM]
set -uo pipefail
version=$1
source_dir=$2
shift 2
. "$(dirname "$0")/check_helpers.sh"

expected_suffix=""
top=$(git -C "$source_dir" rev-parse --show-toplevel 2> /dev/null)
if [ -n "$top" ] && [ "$(realpath "$top")" = "$(realpath "$source_dir")" ]; then
  expected_suffix=" (commit $(git -C "$source_dir" rev-parse --short=12 HEAD)"
fi

for program in "$@"; do
  name=$(basename "$program")
  # No display: the wizard answers before its toolkit starts.
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" --version 2>&1)
  status=$?
  expect_equal "$name --version exit status" 0 "$status"
  if [ -n "$expected_suffix" ]; then
    [[ $output =~ ^"$name $version$expected_suffix"(-modified)?\)$ ]] ||
      fail "$name --version printed '$output', expected '$name ${version}${expected_suffix}[-modified])'"
  else
    expect_equal "$name --version outside a checkout" "$name $version" "$output"
  fi
done

# --help of the wizard, without a display: the usage, never a toolkit error.
if [ $# -ge 2 ]; then
  gui=$2
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$gui" --help 2>&1)
  expect_equal "stbupgrade-gui --help exit status" 0 "$?"
  [[ $output == "Usage: stbupgrade-gui"* && $output == *"--settings FILE"* ]] ||
    fail "stbupgrade-gui --help printed '$output'"
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$gui" --no-such-option 2>&1)
  expect_equal "stbupgrade-gui with an unknown option: exit status" 2 "$?"
  [[ $output == *"Unknown option '--no-such-option'."* ]] || fail "an unknown option printed '$output'"
fi

finish
