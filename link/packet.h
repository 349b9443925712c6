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
// A received packet's data and its 4 CRC bytes share `data`.
constexpr std::uint32_t kMaxReceivedLength = kPacketDataCapacity - 4;
// pkt_send_data's payload behind its 4-byte block number.
constexpr int kMaxDataPayload = kPacketDataCapacity - 4;

struct StbPacket {
  std::uint8_t kind = 0;
  std::uint8_t blank = 0;
  std::uint32_t sequence = 0;
  std::uint8_t attempt = 0;
  std::uint32_t length = 0;
  std::uint8_t data[kPacketDataCapacity] = {};
};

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
