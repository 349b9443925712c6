/*
 * Turns a BoxSetup into the options of a virtual box and makes the firmware and files that go with
 * it. make_box_options takes the flash contents from the flash file or from a generated image,
 * checks that they fit, pads them and copies the other settings over. firmware_for_box starts from
 * the same sample description, so its result differs from the generated box just in main code
 * version and seed. Problems come back as text, and an empty text means success.
 */
#include "cli/box_setup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/box_setup_files.h"
#include "cli/text_format.h"
#include "emulator/demo_firmware.h"
#include "emulator/firmware_builder.h"
#include "image/chunk.h"
#include "session/input_file.h"

namespace {

// Whatever is at `path`, a dangling link too.
bool anything_at(const std::string& path) {
  std::error_code error;
  // symlink_status looks at the link itself and does not follow it. A path that cannot be examined
  // for some other reason gives a type other than not_found, so it counts as taken.
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace

emu::SampleImage sample_image_of(const BoxSetup& setup) {
  emu::SampleImage image;
  image.boot_version = setup.boot_version;
  image.main_name = setup.main_name;
  image.main_version = setup.main_version;
  image.seed = setup.seed;
  image.flash_size = setup.flash_size;
  return image;
}

std::string newer_version(const std::string& version) {
  // Ends as the index where the trailing digits begin: 4 for "1.0.9", and the full length when the
  // text ends in no digit.
  std::size_t digits = version.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(version[digits - 1])) != 0) --digits;
  if (digits == version.size()) {
    const std::string marked = version + " new";
    return marked.size() < kChunkTextSize ? marked : version;
  }
  // Counted by hand: the number may be longer than any integer type.
  std::string number = version.substr(digits);
  // Carries from the right: "199" becomes "100" and then "200", while "99" becomes "00" with `at`
  // at 0 and needs a new leading 1.
  std::size_t at = number.size();
  while (at > 0 && number[at - 1] == '9') number[--at] = '0';
  if (at == 0) {
    number.insert(number.begin(), '1');
  } else {
    ++number[at - 1];
  }
  const std::string next = version.substr(0, digits) + number;
  // Only a carry that adds a digit makes the text longer than it was.
  return next.size() < kChunkTextSize ? next : version;
}

std::vector<std::uint8_t> firmware_for_box(const BoxSetup& setup) {
  emu::SampleImage image = sample_image_of(setup);
  image.main_version = newer_version(setup.main_version);
  image.seed = setup.seed + 1;
  return emu::demo_firmware(image);
}

std::string write_new_files(const std::vector<NewFile>& files) {
  // All paths are checked before the first write, so a name already taken is normally found while
  // nothing has been made.
  for (const NewFile& file : files) {
    if (anything_at(file.path)) return file.path + " exists already";
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    // write_exclusively leaves nothing of a file that fails, so the cleanup stops before `i`: when
    // the third file fails, files 0 and 1 are removed.
    const std::string problem = write_exclusively(files[i]);
    if (problem.empty()) continue;
    // Only what this call made goes again.
    for (std::size_t made = 0; made < i; ++made) remove_made_file(files[made].path);
    return problem;
  }
  return "";
}

std::string shell_word(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("_./-+:=@%,", c) != nullptr;
  });
  if (plain) return text;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool is_box_protocol(std::uint32_t version) {
  return std::find(kBoxProtocols.begin(), kBoxProtocols.end(), version) != kBoxProtocols.end();
}

std::vector<std::uint8_t> flash_from_chain(std::vector<std::uint8_t> chain, std::uint32_t flash_size) {
  // resize would also cut a longer chain, which is why make_box_options compares the sizes first.
  chain.resize(flash_size, 0xFF);
  return chain;
}

// `options` is not touched until the flash contents are known to fit, so a failed call leaves it
// as it was.
BoxSetupProblem make_box_options(const BoxSetup& setup, emu::BoxOptions& options) {
  std::vector<std::uint8_t> chain;
  if (!setup.flash_file.empty()) {
    const BoxSetupProblem problem = read_flash_file(setup.flash_file, setup.flash_size, chain);
    if (!problem.ok()) return problem;
  } else {
    chain = emu::sample_image(sample_image_of(setup));
  }
  // Only a generated image can fail here, since read_flash_file has already refused a file larger
  // than the flash.
  if (chain.size() > setup.flash_size) {
    return usage_problem("the sample image (" + format_bytes(chain.size()) + ") does not fit into a flash of " +
                   format_bytes(setup.flash_size));
  }
  options.protocol_version = setup.protocol;
  options.flash = flash_from_chain(std::move(chain), setup.flash_size);
  options.flash_size = setup.flash_size;
  // A flash code given in the setup wins over the one derived from the size.
  options.flash_code = static_cast<std::uint8_t>(setup.flash_code.value_or(emu::flash_code_for_size(setup.flash_size)));
  options.line_baud = setup.baud;
  options.usb_packet_bytes = setup.usb_packet_bytes;
  options.usb_latency_ms = setup.usb_latency_ms;
  options.faults.seed = setup.seed;
  options.faults.corrupt_packet_rate = setup.corrupt_packet_rate;
  options.faults.drop_packet_rate = setup.drop_packet_rate;
  options.faults.corrupt_byte_rate = setup.corrupt_byte_rate;
  options.faults.drop_byte_rate = setup.drop_byte_rate;
  options.faults.raw_block_error_rate = setup.raw_block_error_rate;
  options.faults.raw_dump_block_corrupt_rate = setup.raw_dump_corrupt_rate;
  options.faults.status1_command = setup.status1_command;
  options.faults.status1_code = setup.status1_code;
  options.faults.reply_delay_ms = setup.reply_delay_ms;
  options.faults.silent = setup.silent;
  return {};
}
