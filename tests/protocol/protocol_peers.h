#pragma once
// Reusable stand-ins for the two kinds of bootloader, for the command tests
// of both generations: a packet peer that decodes the tool's "HEAD" packets
// and answers with packets, a raw peer that echoes command text and hands the
// bytes after it to the test, and captures for the protocol's callbacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "image/chunk.h"
#include "link/crc32.h"
#include "link/packet.h"
#include "protocol/packet_commands.h"
#include "protocol/protocol.h"
#include "tests/support/bytes.h"
#include "tests/support/scripted_peer.h"

namespace protocol_test {

using namespace test_bytes;

// Captures of the protocol layer's callbacks, one set per test.

struct LogLine {
  unsigned level;
  std::string text;
  bool operator==(const LogLine& other) const { return level == other.level && text == other.text; }
};

inline void PrintTo(const LogLine& line, std::ostream* os) {
  std::string shown;
  for (char c : line.text) {
    if (c == '\r') shown += "\\r";
    else if (c == '\n') shown += "\\n";
    else shown += c;
  }
  *os << "{" << line.level << ", \"" << shown << "\"}";
}

// Loops without a miss limit (dumps, transfers) end after this many passes
// unless a test installs its own hook, so that a fault fails a test instead
// of hanging it.
constexpr int kRunawayPasses = 10000;

inline std::function<int()> runaway_guard() {
  return [passes = 0]() mutable {
    const bool runaway = ++passes > kRunawayPasses;
    EXPECT_FALSE(runaway) << "the loop did not end by itself";
    return runaway ? kCancelRequested : 0;
  };
}

// A box link of its own on a virtual line, with its log, progress and cancel
// captured, for one test.
class ProtocolFixture : public ::testing::Test {
 protected:
  ProtocolFixture() {
    stb_set_log_callback(link, [this](unsigned level, const char* text) { logs_.push_back({level, text}); });
  }
  const std::vector<LogLine>& logs() const { return logs_; }
  const std::vector<int>& progress() const { return progress_; }
  // Lets every queued reply arrive and throws it away, before the next case.
  void DrainLine() {
    line.clock.Advance(10'000'000);
    line.peer.PurgeRx();
  }
  // Starts a new case of a table: a quiet line, no logs, no progress.
  void NextCase() {
    DrainLine();
    logs_.clear();
    progress_.clear();
    cancel_hook = runaway_guard();
  }

  BasicVirtualLine<BoxLink> line;
  BoxLink& link = line.link;
  std::vector<LogLine> logs_;
  std::vector<int> progress_;
  // The cancel callback asks this hook; no hook means "go on".
  std::function<int()> cancel_hook = runaway_guard();
  const ProgressCallback record_progress = [this](int value) { progress_.push_back(value); };
  const CancelCallback ask_cancel = [this] { return cancel_hook ? cancel_hook() : 0; };
};

// ---------------------------------------------------------------------------
// Packets on the wire.

inline Bytes wire_packet(std::uint8_t kind, std::uint32_t sequence, std::uint8_t attempt, const Bytes& data,
                         std::uint8_t blank = 0, std::uint32_t announced_length = 0) {
  StbPacket packet;
  packet.kind = kind;
  packet.blank = blank;
  packet.sequence = sequence;
  packet.attempt = attempt;
  packet.length = announced_length ? announced_length : static_cast<std::uint32_t>(data.size());
  std::uint8_t header[kPacketHeaderSize];
  pkt_build_header(packet, header);
  Bytes out(header, header + kPacketHeaderSize);
  test_bytes::append(out, with_crc(data));
  return out;
}

inline Bytes status_packet(std::uint32_t sequence, std::uint8_t status, std::uint32_t value) {
  return wire_packet(PKT_STATUS, sequence, 0, concat({{status}, be32(value)}));
}

inline Bytes data_packet(std::uint32_t sequence, std::uint32_t block, const Bytes& payload) {
  return wire_packet(PKT_DATA, sequence, 0, concat({be32(block), payload}));
}

// A blank block: only the block number travels, the rest reads as 0xFF.
inline Bytes blank_data_packet(std::uint32_t sequence, std::uint32_t block, std::uint32_t payload_length) {
  return wire_packet(PKT_DATA, sequence, 0, be32(block), 1, payload_length + 4);
}

// One packet as the tool sent it, decoded from the line.
struct SentPacket {
  std::uint8_t kind = 0;
  std::uint32_t sequence = 0;
  std::uint8_t attempt = 0;
  Bytes data;
  std::uint32_t tick = 0;  // virtual time when it was complete

  std::string Text() const { return std::string(data.begin(), data.end()); }
  std::uint32_t Number() const { return data.size() >= 4 ? read_be32(data.data()) : 0; }
  Bytes Payload() const { return data.size() >= 4 ? Bytes(data.begin() + 4, data.end()) : Bytes{}; }
};

// Decodes every packet the tool writes (checking both CRCs) and lets the
// test answer it.
class PacketPeer {
 public:
  using Handler = std::function<void(PacketPeer&, const SentPacket&)>;

  explicit PacketPeer(ScriptedPeer& line) : line_(line) {
    line_.on_write = [this](ScriptedPeer&, const Bytes& bytes) { Take(bytes); };
  }

  Handler on_packet;
  std::vector<SentPacket> sent;

  void Queue(const Bytes& bytes, std::uint32_t delay_ms = 0) { line_.Queue(bytes, delay_ms); }
  void Status(const SentPacket& to, std::uint8_t status, std::uint32_t value, std::uint32_t delay_ms = 0) {
    Queue(status_packet(to.sequence, status, value), delay_ms);
  }
  void Data(const SentPacket& to, std::uint32_t block, const Bytes& payload, std::uint32_t delay_ms = 0) {
    Queue(data_packet(to.sequence, block, payload), delay_ms);
  }

  std::vector<SentPacket> OfKind(std::uint8_t kind) const {
    std::vector<SentPacket> out;
    for (const SentPacket& p : sent)
      if (p.kind == kind) out.push_back(p);
    return out;
  }
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const SentPacket& p : OfKind(PKT_COMMAND)) out.push_back(p.Text());
    return out;
  }

 private:
  void Take(const Bytes& bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    while (pending_.size() >= static_cast<std::size_t>(kPacketHeaderSize)) {
      ASSERT_EQ(std::string(pending_.begin(), pending_.begin() + 4), "HEAD") << "the tool sent no packet tag";
      ASSERT_EQ(crc32_of(pending_.data() + 4, 11), read_be32(pending_.data() + 15)) << "bad header CRC";
      StbPacket header;
      pkt_parse_header(pending_.data(), header);
      const std::size_t whole = kPacketHeaderSize + std::size_t{header.length} + 4;
      if (pending_.size() < whole) return;
      SentPacket packet;
      packet.kind = header.kind;
      packet.sequence = header.sequence;
      packet.attempt = header.attempt;
      packet.data.assign(pending_.begin() + kPacketHeaderSize, pending_.begin() + kPacketHeaderSize + header.length);
      packet.tick = line_.clock().TickMs();
      EXPECT_EQ(crc_of(packet.data), read_be32(pending_.data() + kPacketHeaderSize + header.length))
          << "bad data CRC";
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
      sent.push_back(packet);
      if (on_packet) on_packet(*this, sent.back());
    }
  }

  ScriptedPeer& line_;
  Bytes pending_;
};

// ---------------------------------------------------------------------------
// The raw generation: command text echoed byte by byte.

class RawPeer {
 public:
  // A whole command line (with its "\r") has been echoed.
  std::function<void(RawPeer&, const std::string&)> on_command;
  // Bytes the tool wrote after the command line.
  std::function<void(RawPeer&, const Bytes&)> on_data;

  explicit RawPeer(ScriptedPeer& line) : line_(line) {
    line_.on_write = [this](ScriptedPeer&, const Bytes& bytes) { Take(bytes); };
  }

  // How the next command's characters come back.
  enum class Echo { kFaithful, kSilent, kWrong };
  Echo echo = Echo::kFaithful;

  std::vector<std::string> commands;
  std::vector<std::uint32_t> command_ticks;  // virtual time of each command's first byte
  Bytes data;                                // everything written after the last command
  std::vector<Bytes> data_writes;            // the same, one entry per write

  // Lets the next write start a new command line.
  void ExpectCommand() {
    in_command_ = true;
    line_text_.clear();
  }

  void Queue(const Bytes& bytes, std::uint32_t delay_ms = 0) { line_.Queue(bytes, delay_ms); }
  void Queue(const std::string& text, std::uint32_t delay_ms = 0) { line_.Queue(text, delay_ms); }
  ScriptedPeer& line() { return line_; }

 private:
  void Take(const Bytes& bytes) {
    if (!in_command_) {
      data.insert(data.end(), bytes.begin(), bytes.end());
      data_writes.push_back(bytes);
      if (on_data) on_data(*this, bytes);
      return;
    }
    for (std::uint8_t b : bytes) {
      if (line_text_.empty()) command_ticks.push_back(line_.clock().TickMs());
      line_text_ += static_cast<char>(b);
      if (echo == Echo::kFaithful) line_.Queue(Bytes{b});
      if (echo == Echo::kWrong) line_.Queue(Bytes{static_cast<std::uint8_t>(b ^ 0x20)});
      if (b == '\r') {
        in_command_ = false;
        commands.push_back(line_text_);
        data.clear();
        data_writes.clear();
        if (on_command) on_command(*this, line_text_);
        return;
      }
    }
  }

  ScriptedPeer& line_;
  bool in_command_ = true;
  std::string line_text_;
};

// ---------------------------------------------------------------------------
// Chunk list payloads as the box reports them.

inline Bytes chunk_record(std::uint32_t id, std::uint32_t length, const std::string& name,
                          const std::string& version) {
  Bytes record(kChunkListRecordSize, 0);
  write_be32(record.data() + 0, id);
  write_be32(record.data() + 4, length);
  write_be32(record.data() + 8, length + 16);
  std::copy(name.begin(), name.end(), record.begin() + kHeaderNameOffset);
  std::copy(version.begin(), version.end(), record.begin() + kHeaderVersionOffset);
  return record;
}

// Flash code 5 (2 MiB), then `count` records: a bootloader and main code chunks.
inline Bytes chunk_payload(int count) {
  Bytes payload{5, 0x42};
  for (int i = 0; i < count; ++i) {
    const std::uint32_t id = i == 0 ? kChunkIdBootloader : kChunkIdMainCode + static_cast<std::uint32_t>(i);
    const Bytes record = chunk_record(id, 0x1000u * static_cast<std::uint32_t>(i + 1), "chunk" + std::to_string(i),
                                      "v" + std::to_string(i));
    payload.insert(payload.end(), record.begin(), record.end());
  }
  return payload;
}

}  // namespace protocol_test
