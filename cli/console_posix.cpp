/*
 * Answers the console's terminal questions with POSIX calls; null streams are turned away before
 * fileno, and a failed size query gives width 0.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include "cli/console.h"

void prepare_program_output() { std::signal(SIGPIPE, SIG_IGN); }

bool stream_is_terminal(std::FILE* stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

int terminal_columns(std::FILE* stream) {
  if (stream == nullptr) return 0;
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
