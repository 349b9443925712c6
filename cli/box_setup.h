#pragma once
// Builds the virtual box's options for emulate, demo and the soak.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "emulator/firmware_builder.h"
#include "emulator/virtual_box.h"

// The flash sizes the virtual box can be given: room for a chain, and no
// more memory than a flash image needs.
constexpr std::uint32_t kSmallestBoxFlash = 0x10000;
constexpr std::uint32_t kLargestBoxFlash = 0x1000000;

// The versions the virtual box can speak: 0 (raw, none reported), 0x10, 0x20, 0x21, 0x30, 0x31.
inline const std::vector<std::uint64_t> kBoxProtocols = {0, 0x10, 0x20, 0x21, 0x30, 0x31};
bool is_box_protocol(std::uint32_t version);
// The flash sizes that have a flash code, the ones the demo and the soak build.
inline const std::vector<std::uint64_t> kCodedFlashSizes = {0x80000, 0x100000, 0x200000};
// A chain laid into a flash of `flash_size` bytes, the rest 0xFF.
std::vector<std::uint8_t> flash_from_chain(std::vector<std::uint8_t> chain, std::uint32_t flash_size);

// Why the box cannot be built; empty text when it can.
struct BoxSetupProblem {
  std::string text;
  // The user named what cannot be (a flash file that is no regular file or
  // does not fit): a usage error, not a failure of the run.
  bool usage = false;
  bool ok() const { return text.empty(); }
};

// The sample image a box without a flash file is generated from.
emu::SampleImage sample_image_of(const BoxSetup& setup);

// A firmware file the file check accepts for the generated box of `setup`:
// its bootloader version, main code name and chunk layout, with other data
// and a newer main code version.
std::vector<std::uint8_t> firmware_for_box(const BoxSetup& setup);

// "1.0.0" -> "1.0.1": the version text with its last number one higher; a
// text that ends in no number, or whose number would no longer fit the
// chunk's version field, gets " new" or stays as it is.
std::string newer_version(const std::string& version);

// A file the command line makes for the user to keep.
struct NewFile {
  std::string path;
  std::vector<std::uint8_t> bytes;
};

// Writes each file, but only when none of them exists yet: a file of the
// user's is never replaced. Empty when all were written; else why not, and
// then none is left behind.
std::string write_new_files(const std::vector<NewFile>& files);

// `text` as one word for a shell command people copy: quoted when needed.
std::string shell_word(const std::string& text);

// Fills `options` from the setup. A flash file is checked before it is read,
// and never read beyond the flash size: a device or a growing file cannot
// keep the program reading.
BoxSetupProblem make_box_options(const BoxSetup& setup, emu::BoxOptions& options);
