#pragma once
// Framed "HEAD" packets of the packet generation: 19-byte header with its own
// CRC-32, data, CRC-32 of the data.
#include <cstdint>

#include "link/big_endian.h"
#include "link/error_code.h"
#include "link/link.h"

enum PacketKind : std::uint8_t { PKT_COMMAND = 0, PKT_DATA = 1, PKT_REQUEST = 2, PKT_STATUS = 3 };

constexpr int kPacketHeaderSize = 19;
constexpr int kPacketDataCapacity = 2048;

// The header on the wire: the tag, then the fields in the record's order,
// then the CRC of those fields (the tag is not covered).
inline constexpr std::uint8_t kPacketTag[4] = {'H', 'E', 'A', 'D'};
constexpr int kPacketTagSize = 4;
constexpr int kPacketKindOffset = 4;
constexpr int kPacketBlankOffset = 5;
constexpr int kPacketSequenceOffset = 6;
constexpr int kPacketAttemptOffset = 10;
constexpr int kPacketLengthOffset = 11;
constexpr int kPacketHeaderCrcOffset = 15;
constexpr int kPacketHeaderCoveredBytes = kPacketHeaderCrcOffset - kPacketKindOffset;
// The data CRC behind the data.
constexpr int kPacketCrcSize = 4;
// The big-endian number in front of a data packet's bytes, and a request's only content.
constexpr std::uint32_t kPacketNumberSize = 4;
// A status packet's data: the status byte, then a big-endian value.
constexpr std::uint32_t kPacketStatusLength = 5;

// A received packet's data and its 4 CRC bytes share `data`.
constexpr std::uint32_t kMaxReceivedLength = kPacketDataCapacity - kPacketCrcSize;
// pkt_send_data's payload behind its block number.
constexpr int kMaxDataPayload = kPacketDataCapacity - kPacketNumberSize;

struct StbPacket {
  std::uint8_t kind = 0;
  std::uint8_t blank = 0;
  std::uint32_t sequence = 0;
  std::uint8_t attempt = 0;
  std::uint32_t length = 0;
  std::uint8_t data[kPacketDataCapacity] = {};
};

// A blank data packet carries only its block number; the rest of its
// `length` reads as 0xFF.
constexpr bool pkt_is_blank(std::uint8_t kind, std::uint8_t blank) { return kind == PKT_DATA && blank != 0; }
// The data bytes on the wire behind a header with these fields.
constexpr std::uint32_t pkt_wire_length(std::uint8_t kind, std::uint8_t blank, std::uint32_t length) {
  return pkt_is_blank(kind, blank) ? kPacketNumberSize : length;
}

// The command counters every packet carries live in the link
// (Link::pkt_sequence, Link::pkt_attempt).

void pkt_build_header(const StbPacket& packet, std::uint8_t out[kPacketHeaderSize]);
void pkt_parse_header(const std::uint8_t header[kPacketHeaderSize], StbPacket& packet);
ErrorCode pkt_send(Link& link, const StbPacket& packet);                        // 0, 24, 25, 26
ErrorCode pkt_receive(Link& link, StbPacket& packet, std::uint32_t timeout_ms);  // 0, 27 to 31
ErrorCode pkt_send_command(Link& link, const char* text, bool retry);
ErrorCode pkt_send_data(Link& link, std::uint32_t block, const std::uint8_t* bytes, int count);
ErrorCode pkt_send_request(Link& link, std::uint32_t number);
ErrorCode pkt_send_status(Link& link, std::uint8_t status, std::uint32_t value);
