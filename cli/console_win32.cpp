#include <io.h>
#include <windows.h>

#include "cli/console.h"

namespace {

HANDLE handle_of(std::FILE* stream) {
  const intptr_t handle = _get_osfhandle(_fileno(stream));
  return handle == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(handle);
}

void enable_cursor_controls(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return;
  SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

}  // namespace

void prepare_program_output() {
  // Names and box texts are UTF-8; the console shows them as such. Text
  // written through the C runtime keeps its "\r\n" line ends.
  SetConsoleOutputCP(CP_UTF8);
  // "\x1b[K" clears the rest of a redrawn bar; older consoles show it as text
  // and then get plain progress lines (see stream_is_terminal).
  enable_cursor_controls(STD_OUTPUT_HANDLE);
  enable_cursor_controls(STD_ERROR_HANDLE);
}

bool stream_is_terminal(std::FILE* stream) {
  if (stream == nullptr) return false;
  DWORD mode = 0;
  // A console, not just any character device: NUL is one of those too.
  return GetConsoleMode(handle_of(stream), &mode) != 0;
}

int terminal_columns(std::FILE* stream) {
  if (stream == nullptr) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handle_of(stream), &info) == 0) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}
