/*
 * Models the box's flash as a byte vector with a staging area beside it. SetAddress chooses the
 * target and empties the staging area, MoveChunk and Append add bytes to it, and Burn copies them
 * into the flash. The chunk list is read from the flash bytes on each request, so it shows a burn
 * at once.
 */
#include <algorithm>

#include "emulator/box_context.h"
#include "image/chunk.h"
#include "link/big_endian.h"

namespace emu {

std::uint8_t flash_code_for_size(std::uint32_t flash_size) {
  switch (flash_size) {
    case 0x80000:
      return 1;
    case 0x100000:
      return 3;
    case 0x200000:
      return 6;
    default:
      return 0;
  }
}

}  // namespace emu

namespace emu::detail {
namespace {

// A packet carries at most 2040 payload bytes behind its block number, and a
// session works with at most this many chunks: longer chains are listed cut.
constexpr std::size_t kMaxListedChunks = kMaxSessionChunks;
constexpr std::uint32_t kErasedWord = 0xFFFFFFFFu;

}  // namespace

FlashModel::FlashModel(const Bytes& image, std::uint32_t flash_size, std::int64_t weak_byte)
    : flash_(image), weak_byte_(weak_byte) {
  // A longer image is cut and a shorter one padded as erased flash; size 0 keeps the image's own
  // length.
  flash_.resize(flash_size != 0 ? flash_size : image.size(), 0xFF);
}

std::vector<ChainEntry> FlashModel::Chain() const {
  std::vector<ChainEntry> chain;
  std::uint64_t pos = 0;
  // A header must fit whole before it is read, and the 64-bit position cannot wrap on a huge
  // next_offset.
  while (chain.size() < kMaxListedChunks && pos + kChunkHeaderSize <= flash_.size()) {
    const std::uint8_t* header = flash_.data() + pos;
    ChainEntry entry;
    entry.offset = static_cast<std::uint32_t>(pos);
    entry.id = read_be32(header + kHeaderIdOffset);
    if (entry.id == kErasedWord) break;
    entry.next_offset = read_be32(header + kHeaderNextOffset);
    // The stored length counts from offset 16, so a length of 112 means a chunk of 128 bytes.
    const std::uint64_t natural = std::uint64_t{read_be32(header + kHeaderLengthOffset)} + kHeaderCrcStart;
    const std::uint64_t span = entry.next_offset != 0 ? entry.next_offset : natural;
    // Clipped to the end of the flash, because MoveChunk reads this many bytes from the chunk's
    // offset.
    entry.span = static_cast<std::uint32_t>(std::min<std::uint64_t>(span, flash_.size() - pos));
    chain.push_back(entry);
    // A next_offset shorter than a header cannot lead to a further chunk.
    if (entry.next_offset < kChunkHeaderSize) break;
    pos += entry.next_offset;
  }
  return chain;
}

Bytes FlashModel::ChunkListPayload(std::uint8_t flash_code, std::uint8_t aux_byte) const {
  Bytes payload{flash_code, aux_byte};
  for (const ChainEntry& entry : Chain()) {
    const auto first = flash_.begin() + entry.offset;
    payload.insert(payload.end(), first, first + kChunkListRecordSize);
  }
  return payload;
}

StageResult FlashModel::SetAddress(std::uint32_t address) {
  // A refused address leaves the earlier address and the staged bytes as they were.
  if (address >= flash_.size()) return StageResult::kAddressOverflow;
  address_set_ = true;
  address_ = address;
  staged_.clear();
  return StageResult::kOk;
}

StageResult FlashModel::MoveChunk(std::uint32_t id, std::uint32_t second) {
  if (!address_set_) return StageResult::kAddressNotSet;
  const std::vector<ChainEntry> chain = Chain();
  const auto found = std::find_if(chain.begin(), chain.end(), [id](const ChainEntry& e) { return e.id == id; });
  if (found == chain.end()) return StageResult::kChunkNotFound;
  // The tool passes the chunk's next_offset as the box reported it, or 0.
  if (second != 0 && second != found->next_offset) return StageResult::kBadParameter;
  // The whole span is staged, padding included, and the original stays in the flash.
  return Append(flash_.data() + found->offset, found->span);
}

StageResult FlashModel::CheckRoom(std::uint64_t count) const {
  if (!address_set_) return StageResult::kAddressNotSet;
  // Staged bytes count too: in a 2 MiB flash, address 0x1FFF00 with 0x80 bytes staged leaves room
  // for 0x80 more.
  if (std::uint64_t{address_} + staged_.size() + count > flash_.size()) return StageResult::kNoRoom;
  return StageResult::kOk;
}

StageResult FlashModel::Append(const std::uint8_t* bytes, std::size_t count) {
  const StageResult room = CheckRoom(count);
  if (room != StageResult::kOk) return room;
  staged_.insert(staged_.end(), bytes, bytes + count);
  return StageResult::kOk;
}

StageResult FlashModel::Burn(std::uint32_t* burnt, bool write) {
  if (!address_set_ || staged_.empty()) return StageResult::kNothingToBurn;
  if (write) {
    std::copy(staged_.begin(), staged_.end(), flash_.begin() + address_);
    const std::int64_t end = std::int64_t{address_} + static_cast<std::int64_t>(staged_.size());
    // Inverted after the copy, so the byte never reads back as written; a negative weak_byte_
    // matches no address.
    if (weak_byte_ >= address_ && weak_byte_ < end) flash_[static_cast<std::size_t>(weak_byte_)] ^= 0xFF;
  }
  *burnt = static_cast<std::uint32_t>(staged_.size());
  // The address survives a burn but the staged bytes do not, so a second burn needs new data
  // first.
  staged_.clear();
  return StageResult::kOk;
}

void FlashModel::Reset() {
  address_set_ = false;
  address_ = 0;
  staged_.clear();
}

}  // namespace emu::detail
