#pragma once
// A scripted stand-in for the box: queues replies (optionally due later in
// virtual time), records every byte the tool writes, can fail writes and
// purges, and can react to what was written.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/byte_stream.h"
#include "link/clock.h"
#include "link/link.h"

class ScriptedPeer : public ByteStream {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // Due times are reckoned on `clock`, the clock of the link under test.
  explicit ScriptedPeer(Clock& clock) : clock_(clock) {}
  // Called after every successful write with the bytes just written.
  std::function<void(ScriptedPeer&, const Bytes&)> on_write;

  // Makes `bytes` readable `delay_ms` after now.
  void Queue(const Bytes& bytes, std::uint32_t delay_ms = 0) {
    const std::uint32_t due = clock_.TickMs() + delay_ms;
    for (std::uint8_t b : bytes) incoming_.push_back({b, due});
  }
  void Queue(const std::string& text, std::uint32_t delay_ms = 0) { Queue(Bytes(text.begin(), text.end()), delay_ms); }

  int BytesWaiting() override {
    const std::uint32_t now = clock_.TickMs();
    int n = 0;
    for (const auto& e : incoming_) {
      if (static_cast<std::int32_t>(now - e.due) < 0) break;
      ++n;
    }
    return n;
  }
  int Read(std::uint8_t* buffer, int max) override {
    const int n = std::min(max, BytesWaiting());
    for (int i = 0; i < n; ++i) {
      buffer[i] = incoming_.front().byte;
      incoming_.pop_front();
    }
    return n;
  }
  int Write(const std::uint8_t* bytes, int count) override {
    if (fail_writes > 0) {
      --fail_writes;
      return 0;
    }
    Bytes chunk(bytes, bytes + count);
    written.insert(written.end(), chunk.begin(), chunk.end());
    ++write_calls;
    if (on_write) on_write(*this, chunk);
    return count;
  }
  bool PurgeRx() override {
    ++purge_rx_calls;
    if (purge_rx_fails) return false;
    // Only what has arrived is discarded; replies due later still come.
    const int n = BytesWaiting();
    incoming_.erase(incoming_.begin(), incoming_.begin() + n);
    return true;
  }
  bool PurgeTx() override {
    ++purge_tx_calls;
    return !purge_tx_fails;
  }

  std::size_t Pending() const { return incoming_.size(); }
  Clock& clock() const { return clock_; }

  Bytes written;
  int write_calls = 0;
  int fail_writes = 0;  // the next N writes fail
  bool purge_rx_fails = false;
  bool purge_tx_fails = false;
  int purge_rx_calls = 0;
  int purge_tx_calls = 0;

 private:
  struct Entry {
    std::uint8_t byte;
    std::uint32_t due;
  };
  Clock& clock_;
  std::deque<Entry> incoming_;
};

// A link of its own on a virtual clock, with a scripted peer in the port's
// place, for one test. `LinkType` is Link or a link derived from it.
template <typename LinkType>
class BasicVirtualLine {
 public:
  BasicVirtualLine() {
    link.SetClock(&clock);
    link.Attach(&peer);
  }
  BasicVirtualLine(const BasicVirtualLine&) = delete;
  BasicVirtualLine& operator=(const BasicVirtualLine&) = delete;

  VirtualClock clock;
  ScriptedPeer peer{clock};
  LinkType link;
};

using VirtualLine = BasicVirtualLine<Link>;
