#pragma once
// The commands of stbupgrade; each returns the process's exit code.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/line_options.h"
#include "image/chunk.h"

class SessionDriver;

struct InfoOptions {
  LineOptions line;
  bool json = false;
};

struct InspectOptions {
  std::string file;
  bool json = false;
};

struct CheckOptions {
  LineOptions line;
  std::string file;
  bool json = false;
};

struct UpgradeOptions {
  LineOptions line;
  std::string file;
  bool yes = false;
  bool verify = false;  // read back after the burn, before the reboot
  // Several ports: one box each, at once. JSON Lines events on standard output.
  std::vector<std::string> ports;
  bool json = false;
  std::string report;  // --report: append a record per box; empty: none
  // Moves, instead of sending, the chunks the box holds already.
  bool skip_unchanged = false;
};

struct VerifyOptions {
  LineOptions line;
  std::string file;
  bool json = false;
  std::string report;
};

struct DumpOptions {
  LineOptions line;
  std::string out;
  std::vector<std::string> ports;
  bool json = false;
  bool force = false;  // replace an existing file without asking
  std::string report;
};

// The virtual box as `emulate` and `demo` build it.
struct BoxSetup {
  std::uint32_t protocol = 0x31;
  std::string flash_file;  // empty: a generated sample image
  std::uint32_t flash_size = 0x200000;
  std::optional<std::uint32_t> flash_code;  // default: the code of flash_size
  std::uint32_t baud = 0;                   // pacing; 0 unpaced
  std::uint32_t usb_packet_bytes = 0;       // 0: native UART
  std::uint32_t usb_latency_ms = 16;
  std::uint32_t seed = 1;
  double corrupt_packet_rate = 0;
  double drop_packet_rate = 0;
  double corrupt_byte_rate = 0;
  double drop_byte_rate = 0;
  double raw_block_error_rate = 0;
  double raw_dump_corrupt_rate = 0;
  std::string status1_command;
  std::uint32_t status1_code = 0;
  std::uint32_t reply_delay_ms = 0;
  bool silent = false;
  std::string boot_version = "SMT05 v1.00 0001";
  std::string main_name = "maincodeE";
  std::string main_version = "1.0.0";
  std::string firmware_file;  // emulate: where to write a firmware file that fits the box; empty: none
};

struct DemoOptions {
  std::uint32_t protocol = 0x31;
  std::uint32_t baud = 0;  // 0: unpaced
  std::uint32_t flash_size = 0x200000;
  std::uint32_t seed = 1;
  std::string keep_dir;  // where to keep the firmware and the box's flash; empty: nothing is kept
};

int run_ports();
int run_info(const InfoOptions& options);
int run_inspect(const InspectOptions& options);
int run_check(const CheckOptions& options);
int run_upgrade(const UpgradeOptions& options);
// The upgrade on a session already opened with the options' line settings:
// connect, check the file, confirm unless --yes, send or move, burn, reboot.
int run_upgrade_with(SessionDriver& driver, const UpgradeOptions& options);
int run_dump(const DumpOptions& options);
// Connect, check the file, read back what an upgrade with it would send and compare.
int run_verify(const VerifyOptions& options);
// OUT for one of several boxes: the port's base name inserted before the
// extension ("flash.bin" on /dev/ttyUSB0 -> "flash-ttyUSB0.bin").
std::string dump_output_for(const std::string& out, const std::string& port);
int run_emulate(const BoxSetup& setup);
// The emulate command's line in the help; on Windows it says where it runs.
const char* emulate_summary();
int run_demo(const DemoOptions& options);
