// The version text both programs show.
#include <gtest/gtest.h>

#include <string>

#include "app/shared/program_version.h"

namespace {

// An empty commit drops the parenthesised part altogether, and a suffix such as -modified passes
// through unchanged.
TEST(ProgramVersion, NamesTheCommitOnlyWhenItIsKnown) {
  EXPECT_EQ(format_program_version("2.0.0", "1a2b3c4d5e6f"), "2.0.0 (commit 1a2b3c4d5e6f)");
  EXPECT_EQ(format_program_version("2.0.0", "1a2b3c4d5e6f-modified"), "2.0.0 (commit 1a2b3c4d5e6f-modified)");
  EXPECT_EQ(format_program_version("2.0.0", ""), "2.0.0");
}

TEST(ProgramVersion, ThisBuildStartsWithTheProjectVersion) {
  const std::string text = program_version_text();
  EXPECT_EQ(text.rfind(STB_PROJECT_VERSION, 0), 0u) << text;
  const bool bare = text == STB_PROJECT_VERSION;
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // two literals join at compile time, which needs STB_PROJECT_VERSION to be a string literal.
  const bool with_commit = text.rfind(STB_PROJECT_VERSION " (commit ", 0) == 0 && text.back() == ')';
  EXPECT_TRUE(bare || with_commit) << text;
}

}  // namespace
