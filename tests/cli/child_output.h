#pragma once
// Reading a child program's output from two descriptors (pipes or a
// terminal) without blocking on either: shared by the test runners.
#include <chrono>
#include <string>

namespace cli_test {

void close_fd(int& fd);

// Appends what `fd` has; closes it at its end (a terminal whose other side
// is gone reports EIO instead of an end). False once closed.
bool drain_into(int& fd, std::string& sink);

// Waits up to `wait` for either descriptor, then drains what is ready.
// False when both are closed.
bool pump_two(int& first, std::string& first_sink, int& second, std::string& second_sink,
              std::chrono::milliseconds wait);

}  // namespace cli_test
