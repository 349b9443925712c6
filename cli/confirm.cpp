#include "cli/confirm.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "cli/interrupt.h"

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

namespace {

// Where the person who answers reads: standard error, unless only standard
// output reaches the terminal (errors logged to a file); then the plan and
// the question share standard output.
std::FILE* prompt_stream() {
  if (isatty(STDERR_FILENO) != 1 && isatty(STDOUT_FILENO) == 1) return stdout;
  return stderr;
}

}  // namespace

Answer ask_to_proceed() {
  std::FILE* out = prompt_stream();
  // The plan the question is about is out before the question, on any stream.
  std::fflush(stdout);
  std::fprintf(out, "Proceed? [y/N] ");
  std::fflush(out);
  std::string line;
  if (!std::getline(std::cin, line)) {
    std::fprintf(out, "\n");
    return interrupt_pending() ? Answer::Interrupted : Answer::No;
  }
  if (interrupt_pending()) return Answer::Interrupted;
  return line == "y" || line == "Y" || line == "yes" || line == "Yes" ? Answer::Yes : Answer::No;
}
