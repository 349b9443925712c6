// as_ordinary_user PROGRAM [ARGUMENTS...]: runs PROGRAM as the ordinary
// user when started as root, so that tests see the permission rules a user
// sees. Exit 127 when the program cannot be started.
#include <unistd.h>

#include <cstdio>

#include "tests/support/unprivileged.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: as_ordinary_user PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  if (running_as_root() && !drop_to_unprivileged_user()) {
    std::perror("as_ordinary_user: cannot drop privileges");
    return 127;
  }
  execv(argv[1], argv + 1);
  std::perror("as_ordinary_user: cannot start the program");
  return 127;
}
