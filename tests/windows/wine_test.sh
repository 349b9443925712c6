#!/usr/bin/env bash
# The Windows build under Wine: its unit tests, then the program end to end
# against the Linux virtual box on a pseudo-terminal that a temporary
# WINEPREFIX maps to a COM port (dosdevices/comN). A pty has no parity and
# Wine refuses to set one on it, so the line runs with --parity none.
#
#   tests/windows/wine_test.sh LINUX_STBUPGRADE WINDOWS_BUILD_DIR
set -euo pipefail

linux_tool=$(realpath "$1")
win_build=$(realpath "$2")
exe="$win_build/cli/stbupgrade.exe"
unit_tests="$win_build/tests/windows/windows_tests.exe"

work=$(mktemp -d "${TMPDIR:-/tmp}/stb-wine-XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
box_pids=()
cleanup() {
  local pid
  for pid in "${box_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "wine test: $*" >&2; exit 1; }
# Waits up to 60 s for a condition; the server stays up, so `wineserver -w`
# cannot say when the programs started in the background have ended.
# Whether a loopback TCP port is listened on, and one that is not, from the kernel's table.
tcp_port_listened() { grep -qi "^ *[0-9]*: [0-9A-F]*:$(printf '%04X' "$1") [0-9A-F:]* 0A " /proc/net/tcp; }
tcp_port_nobody_uses() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    tcp_port_listened "$port" || { echo "$port"; return; }
  done
}
wait_until() {
  for _ in $(seq 1 600); do "$@" && return 0; sleep 0.1; done
  return 1
}
step() { echo "wine test: $*"; }

wine_run() { wine "$exe" "$@"; }

# Starts a virtual box; sets box_device. Extra arguments go to emulate.
start_box() {
  local out="$work/box-$RANDOM.out"
  "$linux_tool" emulate "$@" > "$out" 2> "$out.err" &
  box_pids+=($!)
  for _ in $(seq 1 100); do
    if [ -s "$out" ]; then box_device=$(head -n 1 "$out"); return; fi
    sleep 0.05
  done
  cat "$out.err" >&2
  fail "the virtual box did not start"
}

stop_box() {
  local pid=${box_pids[-1]}
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset 'box_pids[-1]'
}

map_com() { ln -sfn "$2" "$WINEPREFIX/dosdevices/com$1"; }

# One server for the whole test: left to itself it exits a few seconds after
# its last program ends, and a program started in that moment fails to reach
# it ("wine client error: ... Connection reset by peer"). What it prints goes
# to a file: it takes the first COM port's pty for its terminal, and lists its
# objects each time a virtual box closes that pty.
mkdir -p "$WINEPREFIX"
wineserver -p > "$work/wineserver.log" 2>&1
wineboot -i > /dev/null 2>&1 || true

step "unit tests"
(cd "$work" && wine "$unit_tests" --gtest_brief=1) > "$work/unit.log" 2>&1 || { cat "$work/unit.log"; fail "unit tests failed"; }
tail -n 1 "$work/unit.log"

step "--version"
version=$(wine_run --version | tr -d '\r')
[[ "$version" == "stbupgrade "* ]] || fail "--version printed: $version"
linux_version=$("$linux_tool" --version)
[[ "${version%% (*}" == "${linux_version%% (*}" ]] || fail "--version differs from Linux's: $version"

step "a missing COM port"
set +e
missing=$(wine_run info --port COM7 --parity none 2>&1 | tr -d '\r')
code=$?
set -e
[ "$code" -eq 1 ] || fail "info on a missing COM port exited $code"
grep -q "COM7" <<<"$missing" || fail "the message does not name COM7: $missing"

step "network ports nobody answers, and rfc2217:// refused"
free_tcp_port=$(tcp_port_nobody_uses)
for kind in socket rfc2217; do
  set +e
  network=$(wine_run info --port "$kind://127.0.0.1:$free_tcp_port" 2>&1 | tr -d '\r')
  code=$?
  set -e
  [ "$code" -eq 1 ] || fail "info on a $kind:// port exited $code"
  if [ "$kind" = socket ]; then
    grep -q "Cannot reach the port server socket://127.0.0.1:$free_tcp_port" <<<"$network" ||
      fail "the refused connection is not said: $network"
  else
    grep -q "not offered on this system yet; use socket://HOST:PORT or a COM port" <<<"$network" ||
      fail "the refusal of rfc2217:// does not say why: $network"
  fi
done

# One generation after another: the upgrade with the Windows program; the
# flash it leaves equal to that of a twin box the Linux program upgraded
# with the same file; the Windows program's dump, to a file and to standard
# output, byte for byte that flash.
generation() {
  local protocol=$1 com=$2 verify=${3:-}
  local firmware="$work/firmware-$protocol.bin"
  step "protocol $protocol on COM$com"
  start_box --protocol "$protocol" --firmware "$firmware"
  local device=$box_device
  start_box --protocol "$protocol"
  local twin=$box_device
  map_com "$com" "$device"
  local line=(--port "COM$com" --parity none)
  if [ "$protocol" = 0x31 ]; then
    wine_run inspect "$firmware" > "$work/inspect.txt" || fail "inspect refused the firmware"
    "$linux_tool" inspect "$firmware" > "$work/inspect-linux.txt"
    diff <(tr -d '\r' < "$work/inspect.txt") "$work/inspect-linux.txt" > /dev/null || fail "inspect differs from Linux's"
    # The COM ports Wine lists are named serial ports (or USB adapters), not unknown devices.
    wine_run ports > "$work/ports.txt" 2>&1 || { cat "$work/ports.txt"; fail "ports failed"; }
    grep -E "^COM[0-9]+ .*(serial port|USB adapter)" "$work/ports.txt" > /dev/null ||
      { cat "$work/ports.txt"; fail "ports names no COM port as a serial port"; }
    ! grep -q "pseudo-terminal" "$work/ports.txt" || { cat "$work/ports.txt"; fail "ports calls a COM port a pseudo-terminal"; }
    wine_run info "${line[@]}" > "$work/info.txt" 2>&1 || { cat "$work/info.txt"; fail "info failed"; }
    grep -q "Protocol version: 3.1" "$work/info.txt" || fail "info did not show the box"
    # What the port is, as SetupAPI describes it (Wine lists no mapped pty).
    grep -q "^Port: pseudo-terminal or other device, low latency on" <(tr -d '\r' < "$work/info.txt") ||
      { cat "$work/info.txt"; fail "info does not describe the open port"; }
    grep -q "socket://HOST:PORT (raw TCP" "$work/ports.txt" && grep -q "rfc2217:// ports are not offered" "$work/ports.txt" ||
      { cat "$work/ports.txt"; fail "ports does not say which network ports work here"; }
  fi
  wine_run upgrade "${line[@]}" --yes $verify --report 'C:\report.jsonl' "$firmware" > "$work/upgrade.log" 2>&1 ||
    { cat "$work/upgrade.log"; fail "upgrade over protocol $protocol failed"; }
  # The record's digest comes from Windows' own hashing: it must be the file's.
  local sha
  sha=$(sha256sum "$firmware" | cut -d' ' -f1)
  tail -n 1 "$WINEPREFIX/drive_c/report.jsonl" | grep -q "\"sha256\":\"$sha\"" ||
    fail "the record does not carry the firmware's SHA-256 $sha: $(tail -n 1 "$WINEPREFIX/drive_c/report.jsonl")"
  "$linux_tool" upgrade --port "$twin" --parity none --yes "$firmware" > "$work/twin.log" 2>&1 ||
    { cat "$work/twin.log"; fail "the Linux upgrade of the twin box failed"; }
  local box
  for box in "$device" "$twin"; do
    "$linux_tool" dump --port "$box" --parity none "$work/linux-${box##*/}.bin" > "$work/linux-dump.log" 2>&1 ||
      { cat "$work/linux-dump.log"; fail "Linux dump failed"; }
  done
  local flash="$work/linux-${device##*/}.bin"
  cmp "$flash" "$work/linux-${twin##*/}.bin" || fail "the Windows upgrade left another flash than Linux's ($protocol)"
  wine_run dump "${line[@]}" 'C:\dump.bin' > "$work/dump.log" 2>&1 || { cat "$work/dump.log"; fail "dump failed"; }
  cmp "$WINEPREFIX/drive_c/dump.bin" "$flash" || fail "the dump differs from the flash ($protocol)"
  wine_run dump "${line[@]}" - > "$work/stdout.bin" 2> "$work/dump-stdout.log" ||
    { cat "$work/dump-stdout.log"; fail "dump - failed"; }
  cmp "$work/stdout.bin" "$flash" || fail "dump - is not byte for byte the flash ($protocol)"
  rm -f "$WINEPREFIX/drive_c/dump.bin" "$work"/linux-*.bin
  stop_box
  stop_box
}

# The read-back of --verify is run where the Linux program runs it too.
generation 0x31 5 --verify
generation 0x21 12 --verify
generation 0 12

step "a USB adapter named by its serial number and by its ids"
# The device entry an FTDI adapter's driver makes, for the pty on COM5.
adapter_key='HKLM\System\CurrentControlSet\Enum\USB\VID_0403&PID_6001\A50285BI'
wine reg add "$adapter_key" /v ClassGUID /d '{4d36e978-e325-11ce-bfc1-08002be10318}' /f > /dev/null 2>&1
wine reg add "$adapter_key" /v FriendlyName /d 'USB Serial Port (COM5)' /f > /dev/null 2>&1
wine reg add "$adapter_key\Device Parameters" /v PortName /d COM5 /f > /dev/null 2>&1
start_box --protocol 0x31
map_com 5 "$box_device"
wine_run ports > "$work/ports-usb.txt" 2>&1 || { cat "$work/ports-usb.txt"; fail "ports failed"; }
grep -E "^COM5 +0403:6001 +A50285BI +USB Serial Port \(COM5\) +USB adapter" <(tr -d '\r' < "$work/ports-usb.txt") > /dev/null ||
  { cat "$work/ports-usb.txt"; fail "ports does not show the adapter's ids and serial number"; }
for name in usb:A50285BI 0403:6001; do
  wine_run info --port "$name" --parity none > "$work/info-usb.txt" 2>&1 || { cat "$work/info-usb.txt"; fail "info --port $name failed"; }
  grep -q "Protocol version: 3.1" "$work/info-usb.txt" || { cat "$work/info-usb.txt"; fail "--port $name did not reach the box"; }
  grep -q "^Port: USB adapter, low latency off: its latency timer is set in Device Manager" <(tr -d '\r' < "$work/info-usb.txt") ||
    { cat "$work/info-usb.txt"; fail "info does not say where the adapter's latency is set"; }
done
stop_box
wine reg delete "$adapter_key" /f > /dev/null 2>&1

step "an upgrade through a port server (socket://)"
start_box --protocol 0x31 --firmware "$work/network.bin"
served=$box_device
start_box --protocol 0x31
served_twin=$box_device
served_port=$(tcp_port_nobody_uses)
cat > "$work/ser2net.yaml" <<SER2NET
connection: &raw
  accepter: tcp(nodelay),127.0.0.1,$served_port
  connector: serialdev,$served,115200n81,local
  options:
    kickolduser: true
    chardelay: false
SER2NET
ser2net -n -c "$work/ser2net.yaml" -P "$work/ser2net.pid" > "$work/ser2net.log" 2>&1 &
server_pid=$!
box_pids+=("$server_pid")
wait_until tcp_port_listened "$served_port" || { cat "$work/ser2net.log"; fail "ser2net did not start"; }
wine_run upgrade --port "socket://127.0.0.1:$served_port" --yes "$work/network.bin" > "$work/network.log" 2>&1 ||
  { cat "$work/network.log"; fail "the upgrade through the port server failed"; }
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
unset 'box_pids[-1]'
"$linux_tool" upgrade --port "$served_twin" --parity none --yes "$work/network.bin" > "$work/twin.log" 2>&1 ||
  { cat "$work/twin.log"; fail "the Linux upgrade of the twin box failed"; }
for box in "$served" "$served_twin"; do
  "$linux_tool" dump --port "$box" --parity none "$work/served-${box##*/}.bin" > "$work/linux-dump.log" 2>&1 ||
    { cat "$work/linux-dump.log"; fail "Linux dump failed"; }
done
cmp "$work/served-${served##*/}.bin" "$work/served-${served_twin##*/}.bin" ||
  fail "the upgrade through the port server left another flash than Linux's"
stop_box
stop_box

step "Ctrl-C during a transfer"
# Wine hands SIGINT to the program as the console's Ctrl-C.
box_out="$work/paced.out"
"$linux_tool" emulate --baud 115200 --firmware "$work/paced.bin" > "$box_out" 2> "$work/paced.err" &
box_pids+=($!)
for _ in $(seq 1 100); do [ -s "$box_out" ] && break; sleep 0.05; done
map_com 5 "$(head -n 1 "$box_out")"
wine "$exe" upgrade --port COM5 --parity none --baud 115200 --yes "$work/paced.bin" > "$work/cancel.log" 2>&1 &
upgrade_pid=$!
for _ in $(seq 1 400); do grep -q "progress [1-9]" "$work/cancel.log" 2>/dev/null && break; sleep 0.05; done
kill -INT "$upgrade_pid"
set +e
wait "$upgrade_pid"
code=$?
set -e
[ "$code" -eq 130 ] || { cat "$work/cancel.log"; fail "Ctrl-C during the transfer exited $code, not 130"; }
stop_box
grep -q "burns 0," "$work/paced.err" || { cat "$work/paced.err"; fail "the box burnt after Ctrl-C"; }

step "demo in-process"
wine_run demo > "$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "demo failed"; }
grep -q "DEMO PASSED" "$work/demo.log" || fail "demo did not pass"
grep -q "in-process" "$work/demo.log" || fail "demo did not run the box in-process"

step "the portable zip"
zip_file=$(ls "$win_build"/stbupgrade-*-win64.zip)
mkdir "$work/portable"
(cd "$work/portable" && unzip -q "$zip_file")
# The wizard where the build made it.
programs=(stbupgrade.exe)
[ -f "$win_build/app/stbupgrade-gui.exe" ] && programs+=(stbupgrade-gui.exe)
for file in "${programs[@]}" README.txt LICENSE.txt; do
  [ -f "$work/portable/stbupgrade/$file" ] || fail "the zip holds no $file"
done
wine "$work/portable/stbupgrade/stbupgrade.exe" --version > /dev/null || fail "the program from the zip does not run"

step "the installer"
setup=$(ls "$win_build"/stbupgrade-*-win64-setup.exe)
installed="$WINEPREFIX/drive_c/Program Files/STB Upgrade"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\stbupgrade'
for round in first second; do
  wine "$setup" /S || fail "the $round silent install failed"
  for program in "${programs[@]}"; do
    wait_until test -f "$installed/$program" || fail "the $round install put no $program under Program Files"
  done
done
start_menu_entry="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/STB Upgrade.lnk"
if [ "${#programs[@]}" -gt 1 ]; then
  [ -f "$start_menu_entry" ] || fail "the install made no Start-menu entry for the wizard"
fi
wine "C:\\Program Files\\STB Upgrade\\stbupgrade.exe" --version > /dev/null || fail "the installed program does not run"
wine reg query "$uninstall_key" /v QuietUninstallString > /dev/null 2>&1 || fail "no uninstaller registered"
wine "C:\\Program Files\\STB Upgrade\\uninstall.exe" /S || fail "the silent uninstall failed"
# The uninstaller runs on from a copy of itself and removes the registration
# last; wait for that.
unregistered() { ! wine reg query "$uninstall_key" > /dev/null 2>&1; }
wait_until unregistered || fail "the uninstaller is still registered"
[ ! -e "$installed" ] || fail "the uninstall left $(ls "$installed")"
[ ! -e "$start_menu_entry" ] || fail "the uninstall left the Start-menu entry"

step "all passed"
