/*
 * Turns a Windows error number into text that fits inside a longer sentence.
 */
#include <windows.h>

#include "session/system_error_text.h"

std::string system_error_text(int error) {
  char* buffer = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  // Without a system text the number itself is shown: error 5 gives "error 5", which the trimming
  // below leaves as it is.
  std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : "error " + std::to_string(error);
  if (buffer != nullptr) LocalFree(buffer);
  // The message ends in ".\r\n"; the caller ends the sentence.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}
