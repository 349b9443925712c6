#include "cli/box_setup.h"

#include <algorithm>

#include "cli/text_format.h"
#include "cli/upgrade_plan.h"
#include "emulator/firmware_builder.h"
#include "image/chunk.h"
#include "session/input_file.h"

bool is_box_protocol(std::uint32_t version) {
  constexpr std::uint32_t kVersions[] = {0, 0x10, 0x20, 0x21, 0x30, 0x31};
  return std::find(std::begin(kVersions), std::end(kVersions), version) != std::end(kVersions);
}

std::vector<std::uint8_t> flash_from_chain(std::vector<std::uint8_t> chain, std::uint32_t flash_size) {
  chain.resize(flash_size, 0xFF);
  return chain;
}

bool make_box_options(const BoxSetup& setup, emu::BoxOptions& options, std::string& error) {
  std::vector<std::uint8_t> chain;
  if (!setup.flash_file.empty()) {
    const InputFileCheck input = check_input_file(setup.flash_file);
    if (!input.ok()) {
      error = "cannot read the flash file " + setup.flash_file + ": it " + input.reason;
      return false;
    }
    auto bytes = read_whole_file(setup.flash_file);
    if (!bytes) {
      error = "cannot read the flash file " + setup.flash_file;
      return false;
    }
    chain = std::move(*bytes);
  } else {
    emu::SampleImage image;
    image.boot_version = setup.boot_version;
    image.main_name = setup.main_name;
    image.main_version = setup.main_version;
    image.seed = setup.seed;
    image.flash_size = setup.flash_size;
    chain = emu::sample_image(image);
  }
  if (chain.size() > setup.flash_size) {
    error = "the flash image (" + format_bytes(chain.size()) + ") does not fit into a flash of " +
            format_bytes(setup.flash_size);
    return false;
  }
  options.protocol_version = setup.protocol;
  options.flash = flash_from_chain(std::move(chain), setup.flash_size);
  options.flash_size = setup.flash_size;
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
  return true;
}
