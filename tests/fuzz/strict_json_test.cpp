// The strict JSON reader of the JSON writer's fuzz target: it must refuse
// every document a lenient reader lets through, and decode what it accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/strict_json.h"

namespace {

struct DocumentCase {
  const char* label;
  // A std::string and not a C string, so that a document may hold a zero byte.
  std::string document;
};
[[maybe_unused]] void PrintTo(const DocumentCase& table_case, std::ostream* out) { *out << table_case.label; }

class RefusedDocumentTest : public ::testing::TestWithParam<DocumentCase> {};

// The result tests as false just for a refusal: an accepted document without any text, such as -0
// below, still tests as true.
TEST_P(RefusedDocumentTest, IsNotJson) { EXPECT_FALSE(strict_json_strings(GetParam().document)); }

// The zero byte needs the explicit length 5, or the text would end after the a. ED A0 80 would
// decode to the surrogate U+D800, and F4 90 80 80 to U+110000, one past the last code point.
const DocumentCase kRefused[] = {
    {"Empty", ""},
    {"TwoValues", "1 2"},
    {"TrailingComma", "[1,]"},
    {"MemberWithoutValue", "{\"a\":}"},
    {"KeyNotText", "{1:2}"},
    {"Unclosed", "{\"a\":[1}"},
    {"LeadingZero", "01"},
    {"BarePoint", "1."},
    {"ExponentWithoutDigits", "1e+"},
    {"DoubleSign", "--1"},
    {"Plus", "+1"},
    {"RawLineFeedInText", "\"a\nb\""},
    {"RawNulInText", std::string("\"a\0b\"", 5)},
    {"UnknownEscape", "\"\\x41\""},
    {"ShortUnicodeEscape", "\"\\u41\""},
    {"LoneHighSurrogate", "\"\\uD83D\""},
    {"LoneLowSurrogate", "\"\\uDCA1\""},
    {"HighSurrogateThenLetter", "\"\\uD83D\\u0041\""},
    {"StrayContinuationByte", "\"\x80\""},
    {"OverlongSlash", "\"\xC0\xAF\""},
    {"EncodedSurrogate", "\"\xED\xA0\x80\""},
    {"BeyondUnicode", "\"\xF4\x90\x80\x80\""},
    {"CutSequence", "\"\xE2\x82\""},
    {"CapitalLiteral", "True"},
    {"CutLiteral", "nul"},
};
INSTANTIATE_TEST_SUITE_P(Grammar, RefusedDocumentTest, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(StrictJsonTest, AcceptsEveryFormOfValue) {
  EXPECT_TRUE(strict_json_strings(" {\"a\": [0, -1.5e-3, 2E+10, true, false, null, {}, []]}\r\n\t"));
  // A bare number is a whole document, and a zero after the sign is not a leading zero.
  EXPECT_TRUE(strict_json_strings("-0"));
}

TEST(StrictJsonTest, GivesTextsInDocumentOrderDecoded) {
  // The raw literal passes the backslashes on to the reader, which has to decode them itself. Keys
  // count as texts as well.
  const auto texts =
      strict_json_strings(R"({"name":"a\"b\\c\/d","list":["\n\r\t\b\f","\u00e9\u20AC\uD83D\uDCE1"]})");
  ASSERT_TRUE(texts);
  // The pair D83D DCE1 joins to 0x10000 + 0x3D * 0x400 + 0xE1 = U+1F4E1, the last four bytes here.
  const std::vector<std::string> expected = {"name", "a\"b\\c/d", "list", "\n\r\t\b\f",
                                             "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xA1"};
  EXPECT_EQ(*texts, expected);
}

TEST(StrictJsonTest, KeepsRawUtf8AsItIs) {
  const auto texts = strict_json_strings("[\"caf\xC3\xA9 \xF0\x9F\x93\xA1\"]");
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->at(0), "caf\xC3\xA9 \xF0\x9F\x93\xA1");
}

TEST(Utf8Test, TellsWellFormedFromBroken) {
  EXPECT_TRUE(is_valid_utf8(""));
  // The edges of the lengths: U+007F, U+0080, U+FFFF and U+10FFFF.
  EXPECT_TRUE(is_valid_utf8("plain \x7F \xC2\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF"));
  // C1 BF would give U+007F, which fits one byte; the next two would give U+07FF and U+FFFF, each
  // one short of its length's range.
  EXPECT_FALSE(is_valid_utf8("\xC1\xBF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xE0\x9F\xBF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xF0\x8F\xBF\xBF"));  // overlong
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
}

}  // namespace
