# shellcheck shell=bash
# Shared by the install checks: counting failures and reporting them.
failures=0

# fail MESSAGE: records a failed check and goes on, so one run shows them all.
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# expect_equal WHAT EXPECTED ACTUAL
expect_equal() {
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

# flags_in_help PROGRAM [COMMAND]: the flags its --help lists on option lines, sorted.
flags_in_help() {
  "$@" --help | grep -E '^ +-' | grep -oE '^ +(-[A-Za-z],)?--[a-z0-9][a-z0-9-]*' |
    grep -oE -- '--[a-z0-9-]+' | LC_ALL=C sort -u
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
