#pragma once
// What the command-line tests share: a private folder with its own settings
// file, small firmware images, and virtual boxes on pseudo-terminals.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/firmware_builder.h"
#include "emulator/virtual_box.h"
#include "tests/cli/program_runner.h"

namespace cli_test {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFlashSize = 0x80000;  // the smallest flash with a flash code
constexpr char kBoxMainVersion[] = "1.0.0";
constexpr char kFileMainVersion[] = "1.1.0";

// The sample layout: bootloader, main code, default database, user database, logo.
enum ChunkIndex : int { kBoot = 0, kMain = 1, kDefaultDb = 2, kUserDb = 3, kLogo = 4, kChunkCount = 5 };

emu::SampleImage box_image();
emu::SampleImage file_image();  // same bootloader and main code name, newer version, other data
Bytes box_flash(const emu::SampleImage& image = box_image());
// A firmware file: the image's chunks with the user database last, as firmware files have it.
std::vector<emu::ChunkSpec> file_chunks(const emu::SampleImage& image = file_image());
Bytes file_bytes(const std::vector<emu::ChunkSpec>& chunks);

// The flash an upgrade must leave: `sent` chunks from the file, cut or padded
// to the box's span and carrying the box's next_offset; the others as they were.
Bytes expected_flash(const Bytes& old_flash, const Bytes& file, const std::vector<int>& sent);

// Where chunk `index` of a chain (a box's flash) starts: the next_offsets before it.
std::uint32_t chunk_offset(const Bytes& chain, int index);

std::string read_file(const std::string& path);
bool contains(const std::string& text, const std::string& part);
// How often `part` stands in `text`.
int count_of(const std::string& text, const std::string& part);

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  std::string WriteFile(const std::string& name, const Bytes& bytes) const;
  std::string Settings() const { return Path("Upgrade.ini"); }

  emu::BoxOptions BoxOptions(std::uint32_t protocol, const Bytes& flash = box_flash()) const;
  emu::PtyBox& StartBox(const emu::BoxOptions& options);
  emu::PtyBox& box() { return *box_; }

  // `command`, then its other arguments, then --port and a private --settings.
  std::vector<std::string> Connecting(const std::string& command, std::vector<std::string> rest) const;

 private:
  std::string folder_;
  std::unique_ptr<emu::PtyBox> box_;
};

// Several virtual boxes, each on its own pseudo-terminal, for one command.
class SeveralBoxesTest : public CliTest {
 protected:
  void TearDown() override {
    boxes_.clear();
    CliTest::TearDown();
  }

  // Starts one more box; its device path.
  std::string Start(const emu::BoxOptions& options) {
    boxes_.push_back(std::make_unique<emu::PtyBox>(options));
    EXPECT_TRUE(boxes_.back()->Start());
    return boxes_.back()->device_path();
  }
  emu::PtyBox& Box(std::size_t index) { return *boxes_.at(index); }
  // Stops every box started so far; the next command sees only those started after.
  void StopBoxes() { boxes_.clear(); }

  // `command` and its arguments, then one --port per started box and the private settings.
  std::vector<std::string> OnAllBoxes(const std::string& command, std::vector<std::string> rest) const {
    std::vector<std::string> arguments = {command};
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    for (const auto& box : boxes_) arguments.insert(arguments.end(), {"--port", box->device_path()});
    arguments.insert(arguments.end(), {"--settings", Settings()});
    return arguments;
  }

  std::string Firmware() { return WriteFile("firmware.bin", file_bytes(file_chunks())); }

 private:
  std::vector<std::unique_ptr<emu::PtyBox>> boxes_;
};

}  // namespace cli_test
