#pragma once
// A small box layout for the session tests: every chunk role of the file
// check in 512 KiB, the user database last as in real firmware.
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/firmware_builder.h"
#include "emulator/virtual_box.h"
#include "image/chunk.h"

class Session;

namespace layout {

enum Index : int { kBoot = 0, kMain = 1, kSizeChecked = 2, kDefaultDb = 3, kLogo = 4, kUserDb = 5, kCount = 6 };

constexpr std::uint32_t kFlashSize = 0x80000;
extern const char kBootVersion[];  // "SMT05V01" family, "000100" revision

// The chunks of the box's flash; `seed` varies the data, never the layout.
std::vector<emu::ChunkSpec> chunks(std::uint32_t seed = 1);

// Byte offset of chunk `index` in a chain built from `specs`.
std::uint32_t offset_of(const std::vector<std::uint8_t>& chain, int index);
std::uint32_t span_of(const std::vector<std::uint8_t>& chain, int index);

// The chunk list payload the box would report for `chain`.
std::vector<std::uint8_t> chunk_list_payload(const std::vector<std::uint8_t>& chain, std::uint8_t flash_code);
// Fills the session's chunk_list and boot_version as a connect would.
void connect_to(Session& session, const std::vector<std::uint8_t>& chain);

std::vector<std::uint8_t> padded_flash(std::vector<std::uint8_t> chain);
// The flash a box holding `box_chain` has after an upgrade from `file`: the
// chunks the file check sends (main code, size-checked, default database)
// are the file's, the others the box's own.
std::vector<std::uint8_t> upgraded_flash(const std::vector<std::uint8_t>& box_chain,
                                         const std::vector<std::uint8_t>& file);

// A virtual box of `version` whose flash holds `specs`.
emu::BoxOptions box(std::uint32_t version, const std::vector<emu::ChunkSpec>& specs = chunks(1));

}  // namespace layout
