#pragma once
// A pseudo-terminal pair: the port under test opens the slave by its path,
// the test plays the box on the master.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& slave_path() const { return slave_path_; }
  int slave_fd() const { return slave_; }

  // Sends bytes towards the port.
  void Send(const std::vector<std::uint8_t>& bytes);
  // What the port wrote, up to `count` bytes, waiting at most `wait_ms` for them.
  std::vector<std::uint8_t> Receive(std::size_t count, int wait_ms = 2000);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

// Real-time wait until `condition` holds, at most `wait_ms`.
template <typename Condition>
bool eventually(Condition condition, int wait_ms = 2000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
