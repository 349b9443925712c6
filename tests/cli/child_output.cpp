/*
 * Starts a child process and collects what it writes to two descriptors. A caller repeats pump_two
 * until it returns false; each round polls the open descriptors and lets drain_into read once from
 * those that are ready. A descriptor set to -1 counts as closed, and that mark ends the loop.
 */
#include "tests/cli/child_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace cli_test {

pid_t spawn_child(const std::vector<std::string>& command, const std::vector<std::string>& arguments,
                  const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> all = command;
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer into `all`, which must stay unchanged until the spawn returns.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, all.front().c_str(), actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool drain_into(int& fd, std::string& sink) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    sink.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Nothing was lost, so the descriptor stays open for another try.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  close_fd(fd);
  return false;
}

bool pump_two(int& first, std::string& first_sink, int& second, std::string& second_sink,
              std::chrono::milliseconds wait) {
  pollfd fds[2];
  nfds_t count = 0;
  if (first >= 0) fds[count++] = {first, POLLIN, 0};
  if (second >= 0) fds[count++] = {second, POLLIN, 0};
  if (count == 0) return false;
  // A timeout or an interrupted wait also returns true, because the descriptors are still open.
  if (poll(fds, count, static_cast<int>(wait.count())) <= 0) return true;
  for (nfds_t i = 0; i < count; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    if (fds[i].fd == first) {
      drain_into(first, first_sink);
    } else {
      drain_into(second, second_sink);
    }
  }
  return true;
}

}  // namespace cli_test
