#pragma once
// The version both programs report: the project version and, for a build from
// a git checkout, the commit it was built from.
#include <string>
#include <string_view>

// "2.0.0 (commit 1a2b3c4d5e6f)", or "2.0.0" when the commit is unknown.
std::string format_program_version(std::string_view version, std::string_view commit);

// This build's version text.
std::string program_version_text();
