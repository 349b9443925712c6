/*
 * Looks up the result table in both directions; from text to code it scans the two code ranges in
 * turn and returns the first exact match.
 */
#include "cli/result_codes.h"

#include "protocol/protocol.h"

namespace {

constexpr ErrorCode kLastOwnCode = kLastToolCode;
constexpr ErrorCode kLastBootloaderCode = kStbNotDumpAll;

std::string raw_text(ErrorCode code) {
  char text[kResultTextSize] = {};
  if (stb_error_text(code, text) != 1) return "";
  return text;
}

}  // namespace

std::optional<ErrorCode> result_code_for_text(std::string_view text) {
  // Codes without a text give an empty string too, so an empty query could match the first of
  // them.
  if (text.empty()) return std::nullopt;
  for (ErrorCode code = kOk; code <= kLastOwnCode; ++code) {
    if (raw_text(code) == text) return code;
  }
  for (ErrorCode code = kFirstBootloaderCode; code <= kLastBootloaderCode; ++code) {
    if (raw_text(code) == text) return code;
  }
  return std::nullopt;
}

std::string result_text_for_code(ErrorCode code) {
  std::string text = raw_text(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}
