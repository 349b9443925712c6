#pragma once
// A stream for fuzzing raw-generation replies: it echoes the command line
// character by character; once its "\r" has gone out, the fuzz input is what
// the box says, and what the tool writes afterwards is taken without answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>

#include "fuzz/harness.h"
#include "link/byte_stream.h"

class EchoThenInput : public ByteStream {
 public:
  EchoThenInput(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

  FUZZ_HARNESS int BytesWaiting() override { return static_cast<int>(echo_.size() + (echoing_ ? 0 : Capped(left_))); }
  FUZZ_HARNESS int Read(std::uint8_t* buffer, int max) override {
    int n = 0;
    while (n < max && !echo_.empty()) {
      buffer[n++] = echo_.front();
      echo_.pop_front();
    }
    if (!echoing_ && n < max && left_ > 0) {
      const std::size_t count = std::min(static_cast<std::size_t>(max - n), left_);
      std::memcpy(buffer + n, data_, count);
      data_ += count;
      left_ -= count;
      n += static_cast<int>(count);
    }
    return n;
  }
  FUZZ_HARNESS int Write(const std::uint8_t* bytes, int count) override {
    for (int i = 0; i < count && echoing_; ++i) {
      echo_.push_back(bytes[i]);
      if (bytes[i] == '\r') echoing_ = false;
    }
    return count;
  }
  FUZZ_HARNESS bool PurgeRx() override {
    echo_.clear();
    return true;
  }
  FUZZ_HARNESS bool PurgeTx() override { return true; }

 private:
  FUZZ_HARNESS static std::size_t Capped(std::size_t n) { return n > 0x7FFFFFF ? 0x7FFFFFF : n; }

  const std::uint8_t* data_;
  std::size_t left_;
  std::deque<std::uint8_t> echo_;
  bool echoing_ = true;
};

