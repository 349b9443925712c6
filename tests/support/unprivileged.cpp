/*
 * Runs a test body with the ordinary user's rights in a forked child that gives up root for good
 * and pipes its text back, so the calling process stays root.
 */
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

bool running_as_root() { return geteuid() == 0; }

bool drop_to_unprivileged_user() {
  // The groups go first, because after setresuid the process may no longer change them.
  return setgroups(0, nullptr) == 0 && setresgid(kUnprivilegedGroup, kUnprivilegedGroup, kUnprivilegedGroup) == 0 &&
         setresuid(kUnprivilegedUser, kUnprivilegedUser, kUnprivilegedUser) == 0;
}

namespace {

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string run_unprivileged(const std::function<std::string()>& body) {
  if (!running_as_root()) return body();
  int channel[2];
  if (pipe(channel) != 0) return "no pipe to the child";
  const pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    return "no child";
  }
  if (child == 0) {
    close(channel[0]);
    write_all(channel[1], drop_to_unprivileged_user() ? body() : std::string("could not drop privileges"));
    // _exit skips the exit handlers and stream buffers that fork copied from the parent.
    _exit(0);
  }
  // While this write end stays open, read_all never sees the end of the text.
  close(channel[1]);
  // Reading comes before waitpid, since a child that fills the pipe blocks until it is read.
  std::string text = read_all(channel[0]);
  close(channel[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) text += " (the child died)";
  return text;
}

void hand_to_unprivileged_user(const std::string& path) {
  if (running_as_root()) (void)chown(path.c_str(), kUnprivilegedUser, kUnprivilegedGroup);
}
