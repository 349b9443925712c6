#pragma once
// Builds the virtual box's options for emulate, demo and the soak.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "emulator/firmware_builder.h"
#include "emulator/virtual_box.h"

// The versions the virtual box can speak: 0 (raw, none reported), 0x10, 0x20, 0x21, 0x30, 0x31.
bool is_box_protocol(std::uint32_t version);
// A chain laid into a flash of `flash_size` bytes, the rest 0xFF.
std::vector<std::uint8_t> flash_from_chain(std::vector<std::uint8_t> chain, std::uint32_t flash_size);

// Fills `options` from the setup; false with `error` set when the flash file
// cannot be read or does not fit.
bool make_box_options(const BoxSetup& setup, emu::BoxOptions& options, std::string& error);
