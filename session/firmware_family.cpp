/*
 * Matches the start of the bootloader's version text, and where a row asks for it the start of the
 * main code's name, against a fixed table. The first matching row supplies the description and
 * label. When no row matches, the model alone decides between two refusal texts, and the label
 * stays empty to mark the firmware as not recognised.
 */
#include "session/firmware_family.h"

#include <cstring>

namespace {

// Both lengths equal those of the table's prefixes, so whatever follows the prefix in the box's
// field is ignored. A longer prefix in a new row would be compared only up to this length.
constexpr std::size_t kModelTextLength = 5;
constexpr std::size_t kMainCodeTextLength = 9;

struct FamilyRow {
  const char* model;      // start of the bootloader's version text
  const char* main_code;  // start of the main code chunk's name; nullptr: any name
  const char* description;
  const char* label;
};

// In order: the first row that matches wins. "\xC2\xB4" is the acute accent.
constexpr FamilyRow kFamilies[] = {
    {"SMT01", nullptr, "You are running PelkB series", "ZOR PelkB firmware"},
    {"SMT03", "maincodeC", "You are running PelkC series", "ZOR PelkC firmware"},
    {"SMT03", "maincodeB", "You are running PelkB DVR series", "ZOR PelkB DVR firmware"},
    {"SMT03", nullptr,
     "We can\xC2\xB4t auto detect firmware.\r\nProbably you are running PelkC series but\r\n"
     "if you press menu and you have DVR Management option\r\nyou are running PelkB DVR series otherwise\r\n"
     "you are running PelkC series",
     "ZOR Pelk firmware"},
    {"SMT05", "maincodeE", "You are running PelkE series", "ZOR PelkE firmware"},
    {"SMT06", "maincodeE", "You are running new PelkE series", "ZOR new PelkE firmware"},
    {"SMT07", "maincodeH", "You are running Dravo HD series", "ZOR new Dravo HD firmware"},
};

constexpr const char* kKnownModelOtherCode =
    "You are running a firmware of this model that is not recognised.\r\n"
    "You can\xC2\xB4t update your STB with this tool.";
constexpr const char* kIncompatible =
    "You are running incompatible firmware.\r\nYou can\xC2\xB4t update your STB with this tool.";
// Models whose rows all ask for a main code name. SMT01 and SMT03 have a row with nullptr, so they
// always match in the table and need no entry here.
constexpr const char* kModelsWithoutFallback[] = {"SMT05", "SMT06", "SMT07"};

// Byte comparison that stops early at a NUL, within the 16-byte field.
bool starts_with(const char (&field)[kChunkTextSize], const char* prefix, std::size_t n) {
  return std::strncmp(field, prefix, n) == 0;
}

}  // namespace

FirmwareFamily detect_firmware_family(const ChunkList& list) {
  // Without chunks there is no version text to read at index 0.
  if (list.count == 0) return {kIncompatible, ""};
  const char(&boot_version)[kChunkTextSize] = list.chunks[0].version;
  const bool has_main = list.count > 1;
  for (const FamilyRow& row : kFamilies) {
    if (!starts_with(boot_version, row.model, kModelTextLength)) continue;
    if (row.main_code == nullptr) return {row.description, row.label};
    // Chunk 1 is read only if the list has one. For SMT03 with the name "maincodeB", the
    // "maincodeC" row fails here and the next one matches; with a bootloader chunk alone, both are
    // passed over and the nullptr row answers.
    if (has_main && starts_with(list.chunks[1].name, row.main_code, kMainCodeTextLength)) {
      return {row.description, row.label};
    }
  }
  for (const char* model : kModelsWithoutFallback) {
    if (starts_with(boot_version, model, kModelTextLength)) return {kKnownModelOtherCode, ""};
  }
  return {kIncompatible, ""};
}
