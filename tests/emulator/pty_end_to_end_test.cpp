// The tool's protocol layer against the virtual box on a real pseudo-terminal,
// in real time: handshake, chunk list, address, moves, transfer, burn with
// progress, dump and reboot, for every generation; then with faults the
// protocol recovers from. Each run ends by comparing the box's flash.
#include <gtest/gtest.h>

#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "tests/emulator/tool_flow.h"

namespace {

using namespace box_test;

constexpr int kBaud = 115200;
constexpr int kStopBits = 1;

struct PtyCase {
  const char* name;
  bool small_flash;
  std::uint32_t version;
  std::uint32_t session_default;
  bool incompressible;
  emu::FaultOptions faults;
  std::uint32_t dump_offset;
  std::uint32_t dump_size;
};

void PrintTo(const PtyCase& c, std::ostream* os) { *os << c.name; }

emu::FaultOptions no_faults() { return {}; }

bool injects_faults(const emu::FaultOptions& faults) {
  return faults.raw_block_error_rate > 0 || faults.raw_dump_block_corrupt_rate > 0 || faults.corrupt_packet_rate > 0 ||
         faults.drop_packet_rate > 0;
}

emu::FaultOptions raw_faults() {
  emu::FaultOptions faults;
  faults.seed = 5;
  faults.raw_block_error_rate = 0.2;
  faults.raw_dump_block_corrupt_rate = 0.2;
  faults.scope = emu::kFaultInTransfer | emu::kFaultInDump;
  return faults;
}

// Each packet fault costs the tool one reply time-out (1.5 s in a transfer,
// 2 s in a dump) in real time, so a few are enough.
emu::FaultOptions packet_faults() {
  emu::FaultOptions faults;
  faults.seed = 9;
  faults.corrupt_packet_rate = 0.05;
  faults.drop_packet_rate = 0.05;
  faults.scope = emu::kFaultInTransfer | emu::kFaultInDump;
  faults.max_faults = 2;
  return faults;
}

// A 512 KiB flash (flash code 1) with a 136 KiB chain, or for the stream
// dump, which reads the flash a byte at a time, 128 KiB (no flash code
// stands for that size) with a 34 KiB chain.
ImageShape shape(bool small_flash, bool incompressible) {
  ImageShape s;
  s.flash_size = small_flash ? 0x20000 : 0x80000;
  s.spans_kib = small_flash ? std::vector<std::uint32_t>{4, 16, 8, 4, 2} : std::vector<std::uint32_t>{16, 64, 32, 16, 8};
  s.incompressible = incompressible;
  if (incompressible) s.used_percent = 100;
  return s;
}

class PtyEndToEnd : public ::testing::TestWithParam<PtyCase> {
 protected:
  BoxLink link;
};

TEST_P(PtyEndToEnd, UpgradeThenDumpThroughAPseudoTerminal) {
  const PtyCase c = GetParam();
  const SmallImage image = small_image(1, shape(c.small_flash, false));
  const SmallImage update = small_image(2, shape(c.small_flash, c.incompressible));
  emu::BoxOptions options = box_options(c.version, image);
  options.burn_report_kib = 32;
  options.faults = c.faults;
  emu::PtyBox box(options);
  ASSERT_TRUE(box.Start());
  ASSERT_EQ(stb_open_device(link, box.device_path(), kBaud, kParityEven, kStopBits), kOk);

  FlowPlan flow;
  flow.box_version = c.version;
  flow.session_default = c.session_default;
  ASSERT_NO_FATAL_FAILURE(connect_and_read_chunks(link, flow, image));
  ASSERT_NO_FATAL_FAILURE(upgrade_main_code(link, image, update.Chunk(1)));
  const Bytes expected = flash_after_upgrade(image, update.Chunk(1));
  EXPECT_EQ(box.Flash(), expected);

  const Bytes dumped = dump_flash(link, c.dump_offset, c.dump_size);
  const std::uint32_t dumped_size = c.dump_size != 0 ? c.dump_size : image.flash_size - c.dump_offset;
  EXPECT_EQ(dumped, slice(expected, c.dump_offset, dumped_size));
  EXPECT_EQ(stb_reboot(link), kOk);

  // Reboot is the last command: wait until the box has taken it.
  const emu::BoxStats stats = [&box] {
    for (int i = 0; i < 2000 && box.Stats().reboots == 0; ++i) system_clock().SleepMs(1);
    return box.Stats();
  }();
  box.Stop();
  EXPECT_GE(stats.handshakes, 1u);
  EXPECT_EQ(stats.transfers, 1u);
  EXPECT_EQ(stats.compressed_transfers, c.version >= 0x30 && !c.incompressible ? 1u : 0u);
  EXPECT_EQ(stats.moves, 4u);
  EXPECT_EQ(stats.burns, 1u);
  EXPECT_EQ(stats.dumps, 1u);
  EXPECT_EQ(stats.reboots, 1u);
  EXPECT_EQ(stats.faults_injected > 0, injects_faults(c.faults));
}

INSTANTIATE_TEST_SUITE_P(
    Generations, PtyEndToEnd,
    ::testing::Values(
        // The stream dump of versions before 2.0 always sends the whole flash.
        PtyCase{"raw10_stream_dump", true, 0x10, 0x10, false, no_faults(), 0, 0},
        PtyCase{"raw20", false, 0x20, 0x20, false, no_faults(), 0, 0},
        PtyCase{"raw21_range_dump", false, 0x21, 0x20, false, no_faults(), 0x4000, 0x22000},
        PtyCase{"raw21_faults", false, 0x21, 0x20, false, raw_faults(), 0, 0},
        PtyCase{"packet30_compressed", false, 0x30, 0x20, false, no_faults(), 0, 0},
        PtyCase{"packet30_plain", false, 0x30, 0x20, true, no_faults(), 0, 0},
        PtyCase{"packet31_range_dump", false, 0x31, 0x20, false, no_faults(), 0x1000, 0x3000},
        PtyCase{"packet31_faults", false, 0x31, 0x20, false, packet_faults(), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
