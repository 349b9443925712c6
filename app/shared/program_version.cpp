/*
 * Builds the version text from two strings the build defines, adding the commit in brackets only
 * when it is not empty.
 */
#include "app/shared/program_version.h"

// Written by the build (cmake/program_version.cmake).
extern const char kProjectVersion[];
extern const char kBuildCommit[];

std::string format_program_version(std::string_view version, std::string_view commit) {
  std::string text(version);
  if (!commit.empty()) text.append(" (commit ").append(commit).append(")");
  return text;
}

std::string program_version_text() { return format_program_version(kProjectVersion, kBuildCommit); }
