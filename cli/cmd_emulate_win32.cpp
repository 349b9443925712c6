// stbupgrade emulate needs a pseudo-terminal, which Windows does not have;
// the demo serves the same virtual box in-process instead.
#include <cstdio>

#include "cli/commands.h"
#include "cli/run_result.h"

const char* emulate_summary() {
  return "Linux only: run a virtual box on a pseudo-terminal (on Windows, demo runs the virtual box in-process)";
}

int run_emulate(const BoxSetup&) {
  std::fprintf(stderr,
               "emulate: the virtual box runs on a pseudo-terminal, which Windows does not have; emulate runs on "
               "Linux only. On Windows, stbupgrade demo runs the virtual box in-process.\n");
  return kExitFailure;
}
