#include "link/packet.h"

#include <algorithm>
#include <cstring>

#include "link/clock.h"
#include "link/crc32.h"
#include "link/serial.h"
#include "link/timing_table.h"

namespace {

bool is_blank_data(const StbPacket& p) { return pkt_is_blank(p.kind, p.blank); }

std::uint32_t remaining_ms(Clock& clock, std::uint32_t start, std::uint32_t timeout_ms) {
  const std::uint32_t elapsed = clock.TickMs() - start;
  return elapsed < timeout_ms ? timeout_ms - elapsed : 0;
}

// A wait inside a packet. A network port server or a USB adapter may hold
// bytes for a time the tool cannot know, so a part of a packet that has
// begun is waited for up to the receive's own deadline; the table's wait for
// the line is the floor, so a short deadline never cuts a part off early.
std::uint32_t wait_inside_packet(std::uint32_t table_wait_ms, std::uint32_t left_ms) {
  return std::max(table_wait_ms, left_ms);
}

// One tag letter after an H, waited for up to the hunt's deadline whatever
// the line: a tag split across USB packets or network segments is never
// lost. The queue gets one last look when the time is up, so that a wait
// shorter than a tick still sees a letter that has just come in.
bool next_tag_letter(Link& link, std::uint8_t& letter, std::uint32_t wait_limit_ms) {
  return stb_read_wait(link, &letter, 1, wait_limit_ms) == kOk || stb_read(link, &letter, 1) == 1;
}

// Hunts for "HEAD"; an H that breaks a match starts the next attempt, and
// any other byte that breaks it is dropped at once, so garbage costs no
// waiting.
bool hunt_tag(Link& link, std::uint32_t start, std::uint32_t timeout_ms) {
  Clock& clock = link.clock();
  std::uint8_t last = 0;
  while (clock.TickMs() - start < timeout_ms) {
    if (last == kPacketTag[0]) {
      last = 0;
      bool matched = true;
      for (int i = 1; i < kPacketTagSize; ++i) {
        std::uint8_t b = 0;
        if (!next_tag_letter(link, b, remaining_ms(clock, start, timeout_ms))) {
          matched = false;
          break;
        }
        if (b != kPacketTag[i]) {
          last = b;
          matched = false;
          break;
        }
      }
      if (matched) return true;
    } else if (stb_read(link, &last, 1) != 1) {
      if (link.stream().Lost()) return false;
      last = 0;
      stb_wait_readable(link, remaining_ms(clock, start, timeout_ms));
    }
  }
  return false;
}

ErrorCode stamp_and_send(Link& link, StbPacket& packet) {
  packet.sequence = link.pkt_sequence;
  packet.attempt = link.pkt_attempt;
  return pkt_send(link, packet);
}

}  // namespace

void pkt_build_header(const StbPacket& packet, std::uint8_t out[kPacketHeaderSize]) {
  std::memcpy(out, kPacketTag, kPacketTagSize);
  out[kPacketKindOffset] = packet.kind;
  out[kPacketBlankOffset] = packet.blank;
  write_be32(out + kPacketSequenceOffset, packet.sequence);
  out[kPacketAttemptOffset] = packet.attempt;
  write_be32(out + kPacketLengthOffset, packet.length);
  write_be32(out + kPacketHeaderCrcOffset,
             crc32_update(kCrcInitial, out + kPacketKindOffset, kPacketHeaderCoveredBytes));
}

void pkt_parse_header(const std::uint8_t header[kPacketHeaderSize], StbPacket& packet) {
  packet = StbPacket{};
  packet.kind = header[kPacketKindOffset];
  packet.blank = header[kPacketBlankOffset];
  packet.sequence = read_be32(header + kPacketSequenceOffset);
  packet.attempt = header[kPacketAttemptOffset];
  packet.length = read_be32(header + kPacketLengthOffset);
}

ErrorCode pkt_send(Link& link, const StbPacket& packet) {
  if (packet.length > static_cast<std::uint32_t>(kPacketDataCapacity)) {
    // Never read past the record, and send nothing of a packet that cannot be whole.
    link.LogError("Send Packet Data Error!");
    return kErrSendPacketData;
  }
  const int n = static_cast<int>(packet.length);
  std::uint8_t header[kPacketHeaderSize];
  pkt_build_header(packet, header);
  if (stb_write(link, header, kPacketHeaderSize) != kPacketHeaderSize) {
    link.LogError("Send Packet Header Error!");
    return kErrSendPacketHead;
  }
  if (n > 0 && stb_write(link, packet.data, n) != n) {
    link.LogError("Send Packet Data Error!");
    return kErrSendPacketData;
  }
  std::uint8_t crc[kPacketCrcSize];
  write_be32(crc, crc32_update(kCrcInitial, packet.data, n));
  if (stb_write(link, crc, kPacketCrcSize) != kPacketCrcSize) {
    link.LogError("Send Packet Data CRC Error!");
    return kErrSendPacketCrc;
  }
  return kOk;
}

ErrorCode pkt_receive(Link& link, StbPacket& packet, std::uint32_t timeout_ms) {
  Clock& clock = link.clock();
  const std::uint32_t start = clock.TickMs();
  if (!hunt_tag(link, start, timeout_ms)) return kErrNoPacket;

  std::uint8_t header[kPacketHeaderSize];
  std::memcpy(header, kPacketTag, kPacketTagSize);
  const std::uint32_t head_wait =
      wait_inside_packet(link.WaitMs(timing::kPacketHead), remaining_ms(clock, start, timeout_ms));
  if (stb_read_wait(link, header + kPacketTagSize, kPacketHeaderSize - kPacketTagSize, head_wait) != kOk) {
    link.LogError("Receive packet head error!");
    return kErrReceivePacketHead;
  }
  if (crc32_update(kCrcInitial, header + kPacketKindOffset, kPacketHeaderCoveredBytes) !=
      read_be32(header + kPacketHeaderCrcOffset)) {
    link.LogError("Check packet head CRC error!");
    return kErrPacketHeadCrc;
  }
  pkt_parse_header(header, packet);

  // A length the record cannot hold, or a blank block too short for its
  // block number, is refused like a lost data part: the header is consumed.
  if (packet.length > kMaxReceivedLength || (is_blank_data(packet) && packet.length < kPacketNumberSize)) {
    link.LogError("Receive packet data error!");
    return kErrReceivePacketData;
  }
  const std::uint32_t n = pkt_wire_length(packet.kind, packet.blank, packet.length);
  const std::uint32_t data_wait =
      wait_inside_packet(link.WaitMs(timing::kPacketData, n), remaining_ms(clock, start, timeout_ms));
  if (stb_read_wait(link, packet.data, static_cast<int>(n + kPacketCrcSize), data_wait) != kOk) {
    link.LogError("Receive packet data error!");
    return kErrReceivePacketData;
  }
  if (crc32_update(kCrcInitial, packet.data, static_cast<int>(n)) != read_be32(packet.data + n)) {
    link.LogError("Check packet data CRC error!");
    return kErrPacketDataCrc;
  }
  if (is_blank_data(packet)) std::memset(packet.data + kPacketNumberSize, 0xFF, packet.length - kPacketNumberSize);
  return kOk;
}

ErrorCode pkt_send_command(Link& link, const char* text, bool retry) {
  if (retry) {
    ++link.pkt_attempt;
  } else {
    link.pkt_attempt = 0;
    ++link.pkt_sequence;
  }
  StbPacket packet;
  packet.kind = PKT_COMMAND;
  const std::size_t len = std::strlen(text);
  packet.length = static_cast<std::uint32_t>(len < kPacketDataCapacity ? len : kPacketDataCapacity);
  std::memcpy(packet.data, text, packet.length);
  return stamp_and_send(link, packet);
}

ErrorCode pkt_send_data(Link& link, std::uint32_t block, const std::uint8_t* bytes, int count) {
  if (count < 0 || count > kMaxDataPayload) {
    link.LogError("Send Packet Data Error!");
    return kErrSendPacketData;
  }
  StbPacket packet;
  packet.kind = PKT_DATA;
  packet.length = static_cast<std::uint32_t>(count) + kPacketNumberSize;
  write_be32(packet.data, block);
  if (count > 0) std::memcpy(packet.data + kPacketNumberSize, bytes, static_cast<std::size_t>(count));
  return stamp_and_send(link, packet);
}

ErrorCode pkt_send_request(Link& link, std::uint32_t number) {
  StbPacket packet;
  packet.kind = PKT_REQUEST;
  packet.length = kPacketNumberSize;
  write_be32(packet.data, number);
  return stamp_and_send(link, packet);
}

ErrorCode pkt_send_status(Link& link, std::uint8_t status, std::uint32_t value) {
  StbPacket packet;
  packet.kind = PKT_STATUS;
  packet.length = kPacketStatusLength;
  packet.data[0] = status;
  write_be32(packet.data + 1, value);
  return stamp_and_send(link, packet);
}
