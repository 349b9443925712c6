/*
 * Checks how detect_firmware_family turns a box's bootloader version and main code name into a
 * description and a row label. The tests build a small ChunkList in memory, with the version in
 * chunk 0 and the name in chunk 1, so no session or file is involved. A table covers the pairs,
 * and two separate tests cover an empty list and a name that fills its whole field.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "session/firmware_family.h"

namespace {

// Bytes behind the NUL are 0xFF, so a comparison that ran past the text would show. SMT05 takes 6
// bytes and leaves 10 of filler; a text of 16 or more characters is cut and gets no NUL.
void set_text(char (&field)[kChunkTextSize], const std::string& text) {
  std::memset(field, 0xFF, kChunkTextSize);
  std::memcpy(field, text.c_str(), std::min<std::size_t>(text.size() + 1, kChunkTextSize));
}

ChunkList box_with(const std::string& boot_version, const std::string& main_name) {
  ChunkList list;
  list.count = 2;
  set_text(list.chunks[0].version, boot_version);
  set_text(list.chunks[1].name, main_name);
  return list;
}

struct FamilyCase {
  const char* boot_version;
  const char* main_name;
  const char* description_start;
  const char* label;
};

class FamilyTable : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyTable, GivesDescriptionAndRow) {
  const FamilyCase& c = GetParam();
  const FirmwareFamily family = detect_firmware_family(box_with(c.boot_version, c.main_name));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(family.description.rfind(c.description_start, 0), 0u) << family.description;
  EXPECT_EQ(family.row_label, c.label);
}

// FamilyCase stores bare pointers into these strings, so they have to live as long as the tests.
const std::string kUndetected = "We can\xC2\xB4t auto detect firmware.";
const std::string kIncompatible = "You are running incompatible firmware.";
const std::string kUnrecognisedOfModel = "You are running a firmware of this model that is not recognised.";

// SMT05 and SMT07 each have a known main name, but swapping the names gives the unrecognised text
// and no label, so there the pair decides. With SMT01 the name does not matter, even when empty.
INSTANTIATE_TEST_SUITE_P(
    Rows, FamilyTable,
    ::testing::Values(
        FamilyCase{"SMT01 1.0", "anything", "You are running PelkB series", "ZOR PelkB firmware"},
        FamilyCase{"SMT01", "", "You are running PelkB series", "ZOR PelkB firmware"},
        FamilyCase{"SMT03 2.0", "maincodeC", "You are running PelkC series", "ZOR PelkC firmware"},
        FamilyCase{"SMT03 2.0", "maincodeB", "You are running PelkB DVR series", "ZOR PelkB DVR firmware"},
        FamilyCase{"SMT03 2.0", "maincodeB-extra", "You are running PelkB DVR series", "ZOR PelkB DVR firmware"},
        // Eight characters never match a nine-character main code text.
        FamilyCase{"SMT03 2.0", "maincode", kUndetected.c_str(), "ZOR Pelk firmware"},
        FamilyCase{"SMT05 1.0", "maincodeE", "You are running PelkE series", "ZOR PelkE firmware"},
        FamilyCase{"SMT06 1.0", "maincodeE", "You are running new PelkE series", "ZOR new PelkE firmware"},
        FamilyCase{"SMT07 1.0", "maincodeH", "You are running Dravo HD series", "ZOR new Dravo HD firmware"},
        FamilyCase{"SMT05 1.0", "maincodeH", kUnrecognisedOfModel.c_str(), ""},
        FamilyCase{"SMT07 1.0", "maincodeE", kUnrecognisedOfModel.c_str(), ""},
        FamilyCase{"SMT02 1.0", "maincodeE", kIncompatible.c_str(), ""},
        FamilyCase{"smt01", "maincodeE", kIncompatible.c_str(), ""},
        FamilyCase{"SMT0", "maincodeE", kIncompatible.c_str(), ""}));

TEST(FirmwareFamily, EmptyChunkListIsIncompatible) {
  const FirmwareFamily family = detect_firmware_family(ChunkList{});
  EXPECT_EQ(family.description.rfind(kIncompatible, 0), 0u);
  EXPECT_TRUE(family.row_label.empty());
}

TEST(FirmwareFamily, MainNameWithoutNulStaysWithinItsField) {
  ChunkList list = box_with("SMT05", "");
  // Overwrites the NUL set by box_with. The first nine characters still match maincodeE.
  std::memcpy(list.chunks[1].name, "maincodeEEEEEEEE", kChunkTextSize);  // no NUL in 16 bytes
  EXPECT_EQ(detect_firmware_family(list).row_label, "ZOR PelkE firmware");
}

}  // namespace
