/*
 * Prepares everything the demo needs in one folder: a firmware file of version 2.0.0 and a virtual
 * box whose flash holds version 1.0.0, so that the file is an upgrade for the box. Start creates
 * the folder first, then writes the file, then starts the box on a DemoLine. A failure at a later
 * stage leaves the folder in place for the destructor, which stops the line and then deletes the
 * files.
 */
#include "app/demo_setup.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>
#include <vector>

#include "app/demo_line.h"
#include "emulator/demo_firmware.h"
#include "emulator/virtual_box.h"

namespace {

constexpr std::uint32_t kDemoProtocolVersion = 0x31;
constexpr char kFolderPrefix[] = "stbupgrade-gui-demo-";
constexpr int kFolderAttempts = 100;
constexpr char kFirmwareName[] = "demo-firmware.bin";
constexpr char kSettingsName[] = "Upgrade.ini";

// The box runs 1.0.0; the file carries 2.0.0 of the same family and layout.
emu::SampleImage BoxImage() {
  emu::SampleImage image;
  image.main_version = "1.0.0";
  image.seed = 1;
  return image;
}

emu::SampleImage FileImage() {
  emu::SampleImage image;
  image.main_version = "2.0.0";
  image.seed = 2;
  return image;
}

// A new folder of the user's own in the temporary folder; empty when none could be made.
std::filesystem::path MakePrivateFolder(std::string* error) {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) {
    *error = "Cannot create a folder for the demo: " + ec.message();
    return {};
  }
  std::random_device random;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    char suffix[16];
    // The mask keeps the value to six hex digits, which fit the buffer with their terminator:
    // 0x1a2b gives the folder "stbupgrade-gui-demo-001a2b".
    std::snprintf(suffix, sizeof suffix, "%06x", static_cast<unsigned>(random() & 0xFFFFFF));
    const std::filesystem::path folder = temp / (std::string(kFolderPrefix) + suffix);
    // create_directory returns false without an error when the folder already exists, and the loop
    // then draws another suffix. Only a folder created by this call is used, never one found
    // there.
    if (std::filesystem::create_directory(folder, ec)) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
      return folder;
    }
    if (ec) break;  // anything but a name already taken
  }
  *error = "Cannot create a folder for the demo in " + temp.string() + (ec ? ": " + ec.message() : ".");
  return {};
}

}  // namespace

DemoSetup::DemoSetup() = default;

DemoSetup::~DemoSetup() {
  // The box leaves the session's line before its files are deleted.
  line_.reset();
  RemoveFolder();
}

std::string DemoSetup::FirmwarePath() const { return (folder_ / kFirmwareName).string(); }

std::string DemoSetup::SettingsPath() const { return (folder_ / kSettingsName).string(); }

// Empty until Start has succeeded, since a line that fails to start is dropped again.
std::string DemoSetup::DevicePath() const { return line_ ? line_->DevicePath() : std::string(); }

bool DemoSetup::Start(Session& session, std::string* error) {
  folder_ = MakePrivateFolder(error);
  if (folder_.empty()) return false;
  const std::vector<std::uint8_t> firmware = emu::demo_firmware(FileImage());
  std::ofstream file(folder_ / kFirmwareName, std::ios::binary);
  file.write(reinterpret_cast<const char*>(firmware.data()), static_cast<std::streamsize>(firmware.size()));
  file.close();
  // Tested after close, so that an error in writing out the last buffered bytes counts too, as
  // does a file that never opened.
  if (!file) {
    *error = "Cannot write " + FirmwarePath() + ".";
    return false;
  }

  emu::BoxOptions options;
  options.protocol_version = kDemoProtocolVersion;
  options.flash = emu::demo_firmware(BoxImage());
  line_ = std::make_unique<DemoLine>(std::move(options));
  if (!line_->Start(session, error)) {
    line_.reset();
    return false;
  }
  return true;
}

void DemoSetup::RemoveFolder() {
  if (folder_.empty()) return;
  std::error_code ec;
  // The error_code form does not throw, which matters in a destructor. folder_ keeps its value, so
  // a second call, such as the destructor's after an explicit one, finds nothing left to remove.
  std::filesystem::remove_all(folder_, ec);
}

std::string DemoSetup::Note() const {
  return "Demo: a virtual box waits on " + (line_ ? line_->Where() : std::string()) + ".\nFirmware file to choose: " + FirmwarePath();
}
