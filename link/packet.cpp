#include "link/packet.h"

#include <algorithm>
#include <cstring>

#include "link/clock.h"
#include "link/crc32.h"
#include "link/log.h"
#include "link/serial.h"
#include "link/timing_table.h"

std::uint32_t pkt_sequence = 0;
std::uint8_t pkt_attempt = 0;

namespace {

constexpr std::uint8_t kTag[4] = {'H', 'E', 'A', 'D'};
constexpr int kHeaderCrcOffset = 15;
constexpr int kHeaderCoveredBytes = 11;  // kind to length; the tag is not covered

bool is_blank_data(const StbPacket& p) { return p.kind == PKT_DATA && p.blank != 0; }

std::uint32_t remaining_ms(std::uint32_t start, std::uint32_t timeout_ms) {
  const std::uint32_t elapsed = clock_tick_ms() - start;
  return elapsed < timeout_ms ? timeout_ms - elapsed : 0;
}

// One tag letter after an H. A letter still on the wire, or held in a USB
// adapter until its latency timer runs out, is waited for (the table's
// letter wait, never past the hunt's deadline); the queue gets one last look
// when the time is up, so that a wait shorter than a tick still sees a
// letter that has just come in.
bool next_tag_letter(std::uint8_t& letter, std::uint32_t wait_limit_ms) {
  return stb_read_wait(&letter, 1, wait_limit_ms) == 0 || stb_read(&letter, 1) == 1;
}

// Hunts for "HEAD"; an H that breaks a match starts the next attempt, and
// any other byte that breaks it is dropped at once.
bool hunt_tag(std::uint32_t timeout_ms) {
  const std::uint32_t letter_wait = wait_ms(timing::kPacketTagLetter);
  std::uint8_t last = 0;
  const std::uint32_t start = clock_tick_ms();
  while (clock_tick_ms() - start < timeout_ms) {
    if (last == kTag[0]) {
      last = 0;
      bool matched = true;
      for (int i = 1; i < 4; ++i) {
        std::uint8_t b = 0;
        if (!next_tag_letter(b, std::min(letter_wait, remaining_ms(start, timeout_ms)))) {
          matched = false;
          break;
        }
        if (b != kTag[i]) {
          last = b;
          matched = false;
          break;
        }
      }
      if (matched) return true;
    } else if (stb_read(&last, 1) != 1) {
      last = 0;
      stb_wait_readable(remaining_ms(start, timeout_ms));
    }
  }
  return false;
}

ErrorCode stamp_and_send(StbPacket& packet) {
  packet.sequence = pkt_sequence;
  packet.attempt = pkt_attempt;
  return pkt_send(packet);
}

}  // namespace

void pkt_build_header(const StbPacket& packet, std::uint8_t out[kPacketHeaderSize]) {
  std::memcpy(out, kTag, 4);
  out[4] = packet.kind;
  out[5] = packet.blank;
  write_be32(out + 6, packet.sequence);
  out[10] = packet.attempt;
  write_be32(out + 11, packet.length);
  crc32_init_table();
  write_be32(out + kHeaderCrcOffset, crc32_update(kCrcInitial, out + 4, kHeaderCoveredBytes));
}

void pkt_parse_header(const std::uint8_t header[kPacketHeaderSize], StbPacket& packet) {
  packet = StbPacket{};
  packet.kind = header[4];
  packet.blank = header[5];
  packet.sequence = read_be32(header + 6);
  packet.attempt = header[10];
  packet.length = read_be32(header + 11);
}

ErrorCode pkt_send(const StbPacket& packet) {
  if (packet.length > static_cast<std::uint32_t>(kPacketDataCapacity)) {
    // Never read past the record, and send nothing of a packet that cannot be whole.
    link_log_error("Send Packet Data Error!");
    return kErrSendPacketData;
  }
  const int n = static_cast<int>(packet.length);
  std::uint8_t header[kPacketHeaderSize];
  pkt_build_header(packet, header);
  if (stb_write(header, kPacketHeaderSize) != kPacketHeaderSize) {
    link_log_error("Send Packet Header Error!");
    return kErrSendPacketHead;
  }
  if (n > 0 && stb_write(packet.data, n) != n) {
    link_log_error("Send Packet Data Error!");
    return kErrSendPacketData;
  }
  std::uint8_t crc[4];
  write_be32(crc, crc32_update(kCrcInitial, packet.data, n));
  if (stb_write(crc, 4) != 4) {
    link_log_error("Send Packet Data CRC Error!");
    return kErrSendPacketCrc;
  }
  return kOk;
}

ErrorCode pkt_receive(StbPacket& packet, std::uint32_t timeout_ms) {
  crc32_init_table();
  if (!hunt_tag(timeout_ms)) return kErrNoPacket;

  std::uint8_t header[kPacketHeaderSize];
  std::memcpy(header, kTag, 4);
  if (stb_read_wait(header + 4, kPacketHeaderSize - 4, wait_ms(timing::kPacketHead)) != 0) {
    link_log_error("Receive packet head error!");
    return kErrReceivePacketHead;
  }
  if (crc32_update(kCrcInitial, header + 4, kHeaderCoveredBytes) != read_be32(header + kHeaderCrcOffset)) {
    link_log_error("Check packet head CRC error!");
    return kErrPacketHeadCrc;
  }
  pkt_parse_header(header, packet);

  // A length the record cannot hold, or a blank block too short for its
  // block number, is refused like a lost data part: the header is consumed.
  if (packet.length > kMaxReceivedLength || (is_blank_data(packet) && packet.length < 4)) {
    link_log_error("Receive packet data error!");
    return kErrReceivePacketData;
  }
  const std::uint32_t n = is_blank_data(packet) ? 4 : packet.length;
  if (stb_read_wait(packet.data, static_cast<int>(n + 4), wait_ms(timing::kPacketData, n)) != 0) {
    link_log_error("Receive packet data error!");
    return kErrReceivePacketData;
  }
  if (crc32_update(kCrcInitial, packet.data, static_cast<int>(n)) != read_be32(packet.data + n)) {
    link_log_error("Check packet data CRC error!");
    return kErrPacketDataCrc;
  }
  if (is_blank_data(packet)) std::memset(packet.data + 4, 0xFF, packet.length - 4);
  return kOk;
}

ErrorCode pkt_send_command(const char* text, bool retry) {
  if (retry) {
    ++pkt_attempt;
  } else {
    pkt_attempt = 0;
    ++pkt_sequence;
  }
  StbPacket packet;
  packet.kind = PKT_COMMAND;
  const std::size_t len = std::strlen(text);
  packet.length = static_cast<std::uint32_t>(len < kPacketDataCapacity ? len : kPacketDataCapacity);
  std::memcpy(packet.data, text, packet.length);
  return stamp_and_send(packet);
}

ErrorCode pkt_send_data(std::uint32_t block, const std::uint8_t* bytes, int count) {
  if (count < 0 || count > kMaxDataPayload) {
    link_log_error("Send Packet Data Error!");
    return kErrSendPacketData;
  }
  StbPacket packet;
  packet.kind = PKT_DATA;
  packet.length = static_cast<std::uint32_t>(count) + 4;
  write_be32(packet.data, block);
  if (count > 0) std::memcpy(packet.data + 4, bytes, static_cast<std::size_t>(count));
  return stamp_and_send(packet);
}

ErrorCode pkt_send_request(std::uint32_t number) {
  StbPacket packet;
  packet.kind = PKT_REQUEST;
  packet.length = 4;
  write_be32(packet.data, number);
  return stamp_and_send(packet);
}

ErrorCode pkt_send_status(std::uint8_t status, std::uint32_t value) {
  StbPacket packet;
  packet.kind = PKT_STATUS;
  packet.length = 5;
  packet.data[0] = status;
  write_be32(packet.data + 1, value);
  return stamp_and_send(packet);
}
