#pragma once
// Reading a child program's output from two descriptors (pipes or a
// terminal) without blocking on either: shared by the test runners.
#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace cli_test {

void close_fd(int& fd);

// Starts `command` with `arguments` behind it, with the descriptors `actions`
// set up; the child's process id, or -1 when it could not be started.
pid_t spawn_child(const std::vector<std::string>& command, const std::vector<std::string>& arguments,
                  const posix_spawn_file_actions_t* actions);

// Appends what `fd` has; closes it at its end (a terminal whose other side
// is gone reports EIO instead of an end). False once closed.
bool drain_into(int& fd, std::string& sink);

// Waits up to `wait` for either descriptor, then drains what is ready.
// False when both are closed.
bool pump_two(int& first, std::string& first_sink, int& second, std::string& second_sink,
              std::chrono::milliseconds wait);

}  // namespace cli_test
