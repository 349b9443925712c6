/*
 * Opens a pseudo-terminal pair, keeps both ends open for the object's life and moves bytes through
 * the master end. The constructor makes the master non-blocking, so Send and Receive try the
 * transfer first and sleep in poll only when it yields nothing. Both need a pair that opened,
 * which ok() reports.
 */
#include "tests/link/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>

PtyPair::PtyPair() {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    // With both at -1, ok() is false and the destructor closes nothing.
    master_ = slave_ = -1;
    return;
  }
  slave_path_ = name;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtyPair::Send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      struct pollfd ready {master_, POLLOUT, 0};
      poll(&ready, 1, 100);
    }
  }
}

std::vector<std::uint8_t> PtyPair::Receive(std::size_t count, int wait_ms) {
  std::vector<std::uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (got.size() < count) {
    std::uint8_t buffer[4096];
    const std::size_t want = count - got.size() < sizeof buffer ? count - got.size() : sizeof buffer;
    const ssize_t n = read(master_, buffer, want);
    if (n > 0) {
      got.insert(got.end(), buffer, buffer + n);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked only after a read that got nothing, so bytes already queued are still collected when
    // wait_ms is 0.
    if (left.count() <= 0) break;
    struct pollfd ready {master_, POLLIN, 0};
    poll(&ready, 1, static_cast<int>(left.count()));
  }
  return got;
}
