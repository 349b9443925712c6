#include "cli/confirm.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "cli/interrupt.h"

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

Answer ask_to_proceed() {
  std::fprintf(stderr, "Proceed? [y/N] ");
  std::fflush(stderr);
  std::string line;
  if (!std::getline(std::cin, line)) {
    std::fprintf(stderr, "\n");
    return interrupt_pending() ? Answer::Interrupted : Answer::No;
  }
  if (interrupt_pending()) return Answer::Interrupted;
  return line == "y" || line == "Y" || line == "yes" || line == "Yes" ? Answer::Yes : Answer::No;
}
