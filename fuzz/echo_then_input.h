#pragma once
// A stream for fuzzing raw-generation replies: it echoes the command line
// character by character; once its "\r" has gone out, the fuzz input is what
// the box says, and what the tool writes afterwards is taken without answer.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "link/byte_stream.h"

class EchoThenInput : public ByteStream {
 public:
  EchoThenInput(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

  int BytesWaiting() override { return static_cast<int>(echo_.size() + (echoing_ ? 0 : Capped(left_))); }
  int Read(std::uint8_t* buffer, int max) override {
    int n = 0;
    while (n < max && !echo_.empty()) {
      buffer[n++] = echo_.front();
      echo_.pop_front();
    }
    while (n < max && !echoing_ && left_ > 0) {
      buffer[n++] = *data_++;
      --left_;
    }
    return n;
  }
  int Write(const std::uint8_t* bytes, int count) override {
    for (int i = 0; i < count && echoing_; ++i) {
      echo_.push_back(bytes[i]);
      if (bytes[i] == '\r') echoing_ = false;
    }
    return count;
  }
  bool PurgeRx() override {
    echo_.clear();
    return true;
  }
  bool PurgeTx() override { return true; }

 private:
  static std::size_t Capped(std::size_t n) { return n > 0x7FFFFFF ? 0x7FFFFFF : n; }

  const std::uint8_t* data_;
  std::size_t left_;
  std::deque<std::uint8_t> echo_;
  bool echoing_ = true;
};

