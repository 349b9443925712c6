#!/usr/bin/env bash
# The bash completion of stbupgrade: commands, each command's flags (against
# the program's own --help), values of flags, ports, and files.
#
#   completion_test.sh PROGRAM COMPLETION_FILE
set -uo pipefail
program=$1
completion=$2
. "$(dirname "$0")/check_helpers.sh"
# shellcheck source=/dev/null
. "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# complete_words WORD... : the offers for the last word, sorted, on one line.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _stbupgrade
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

complete -p stbupgrade > /dev/null 2>&1 || fail "the completion is not registered for stbupgrade"

expect_equal "commands" "check demo dump emulate info inspect ports upgrade verify" "$(complete_words stbupgrade "")"
expect_equal "commands by prefix" "demo dump" "$(complete_words stbupgrade d)"
expect_equal "flags before a command" "--help --version" "$(complete_words stbupgrade --)"

# Every flag the program knows is offered, and no flag it does not know.
for command in ports info inspect check upgrade verify dump emulate demo; do
  expected=$(flags_in_help "$program" "$command" | tr '\n' ' ' | sed 's/ $//')
  [ -n "$expected" ] || fail "$command --help lists no flags"
  expect_equal "flags of $command" "$expected" "$(complete_words stbupgrade "$command" --)"
done

expect_equal "parity" "even mark none odd space" "$(complete_words stbupgrade info --parity "")"
expect_equal "parity after =" "odd" "$(complete_words stbupgrade info --parity = o)"
expect_equal "protocol" "0x30 0x31" "$(complete_words stbupgrade emulate --protocol 0x3)"
expect_equal "demo flash sizes" "0x100000 0x200000 0x80000" "$(complete_words stbupgrade demo --flash-size "")"
expect_equal "nothing for a free number" "" "$(complete_words stbupgrade info --warning-level "")"
expect_equal "the command is found behind its flags" "--json" \
  "$(complete_words stbupgrade info --port /dev/ttyS0 --j)"

# Ports come from the program being completed: a stand-in lists two under
# the listing's header line.
cat > "$work/stbupgrade" <<'PORTS'
#!/bin/sh
[ "$1" = ports ] || exit 2
printf '%-14s %-10s %-6s %s\n' port "usb id" serial description /dev/ttyUSB0 0403:6001 A1B2 "FT232R USB UART (FTDI)" \
  /dev/ttyACM1 - - Modem
PORTS
chmod +x "$work/stbupgrade"
# The ports present, then the two forms of a port on a port server.
expect_equal "ports present" "/dev/ttyACM1 /dev/ttyUSB0 rfc2217:// socket://" "$(complete_words "$work/stbupgrade" upgrade --port "")"
expect_equal "port server by prefix" "rfc2217://" "$(complete_words "$work/stbupgrade" upgrade --port rf)"
expect_equal "ports by prefix" "/dev/ttyUSB0" "$(complete_words "$work/stbupgrade" upgrade --port /dev/ttyU)"
# The real program's text when no port is found is not a port.
for offer in $(complete_words "$program" info --port ""); do
  [[ $offer == /* || $offer == rfc2217:// || $offer == socket:// ]] || fail "--port offered '$offer', which is no device"
done

# Files where a command takes one, and for --settings.
touch "$work/firmware.bin" "$work/flash.img"
mkdir "$work/images"
expect_equal "firmware files" "$work/firmware.bin $work/flash.img" \
  "$(complete_words stbupgrade upgrade "$work/f")"
expect_equal "folders on the way to a file" "$work/images" "$(complete_words stbupgrade inspect "$work/im")"
expect_equal "verify's firmware file" "$work/firmware.bin" "$(complete_words stbupgrade verify "$work/fi")"
expect_equal "dump's output file" "$work/flash.img" "$(complete_words stbupgrade dump "$work/fl")"
expect_equal "settings file" "$work/firmware.bin" "$(complete_words stbupgrade check --settings "$work/fi")"
expect_equal "no file for a command without one" "" "$(complete_words stbupgrade info "$work/f")"
expect_equal "emulate's firmware file" "$work/firmware.bin" \
  "$(complete_words stbupgrade emulate --firmware "$work/fi")"
expect_equal "only folders to keep the demo's files in" "$work/images" \
  "$(complete_words stbupgrade demo --keep "$work/")"

finish
