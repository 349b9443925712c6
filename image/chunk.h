#pragma once
// Chunk chains: the 128-byte header shared by firmware files and flash, the
// box's chunk table, and the one walk that verifies and lists a firmware file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "link/error_code.h"

constexpr int kChunkHeaderSize = 128;
constexpr int kChunkTextSize = 16;
constexpr int kChunkListCapacity = 16;
// One selection slot covers the whole image, so a session holds one fewer.
constexpr int kMaxSessionChunks = 15;
constexpr std::uint32_t kMaxNextOffset = 0x200000;
constexpr int kChunkListRecordSize = 128;
constexpr int kChunkListPrefix = 2;  // flash code and auxiliary byte

constexpr std::uint32_t kChunkIdBootloader = 0xE3000010u;
constexpr std::uint32_t kChunkIdMainCode = 0x01FE0100u;
constexpr std::uint32_t kChunkIdSizeChecked = 0x08F70100u;
constexpr std::uint32_t kChunkIdDefaultDb = 0x03FC0100u;
constexpr std::uint32_t kChunkIdUserDb = 0x04FB0100u;
constexpr std::uint32_t kChunkIdLogo1 = 0x02FD0100u;
constexpr std::uint32_t kChunkIdLogo2 = 0x02FD0200u;
constexpr std::uint32_t kChunkIdLogo3 = 0x02FD0300u;
// Lookups of a chunk in a file ignore this bit of its id.
constexpr std::uint32_t kChunkIdVariantBit = 1u;

// Marks a header that carries no CRC.
constexpr char kNoCrcTag[4] = {'N', 'C', 'R', 'C'};

// Header field offsets.
constexpr int kHeaderIdOffset = 0;
constexpr int kHeaderLengthOffset = 4;
constexpr int kHeaderNextOffset = 8;
constexpr int kHeaderCrcOffset = 12;
constexpr int kHeaderNameOffset = 16;
constexpr int kHeaderVersionOffset = 32;
constexpr int kHeaderExtraOffset = 48;
constexpr int kHeaderCrcStart = 16;  // the CRC covers `length` bytes from here

struct ChunkHeader {
  std::uint32_t id = 0;
  std::uint32_t length = 0;
  std::uint32_t next_offset = 0;
  std::uint32_t crc = 0;
  char name[kChunkTextSize] = {};
  char version[kChunkTextSize] = {};
  char extra_text[kChunkTextSize] = {};
  std::uint8_t reserved[64] = {};
};

struct ChunkInfo {
  std::uint32_t id = 0;
  std::uint32_t length = 0;
  std::uint32_t next_offset = 0;
  std::uint32_t crc = 0;
  // Up to and including the NUL; 0xFF behind it. A text without NUL fills all 16.
  char name[kChunkTextSize] = {};
  char version[kChunkTextSize] = {};
  char extra_text[kChunkTextSize] = {};
  std::uint32_t send_flag = 0;
};

struct ChunkList {
  std::uint32_t flash_size = 0;
  std::uint32_t aux_byte = 0;
  std::uint32_t count = 0;
  ChunkInfo chunks[kChunkListCapacity];
};

// What the file check does with a chunk depends on its type; the numbers
// are the types' own (1 bootloader ... 4 default database, 0 any other).
enum class ChunkType : int { kOther = 0, kBootloader = 1, kMainCode = 2, kSizeChecked = 3, kDefaultDb = 4 };
// Only the upper 16 bits of the id are compared.
ChunkType chunk_type(std::uint32_t id);
// next_offset when not 0, else length + 16.
std::uint32_t chunk_flash_size(const ChunkInfo& chunk);
// Flash size for a flash code; 0 for codes outside the table.
std::uint32_t chunk_flash_size_for_code(std::uint8_t code);
// Number of records a payload of `length` bytes holds.
std::uint32_t chunk_list_record_count(std::uint32_t length);

// Fills `list` from a chunk list payload. Returns 0, or kErrTargetUnrecognised
// when the payload holds more records than a session can work with: then
// `count` is 0 and no record is stored, so nothing can run from a cut table.
ErrorCode chunk_list_parse(const std::uint8_t* payload, std::uint32_t length, ChunkList& list);

// A text field as a string: up to its NUL, never more than 16 bytes.
std::string chunk_text(const char (&field)[kChunkTextSize]);

// The rules of a chain that are the image format's own, for every caller
// that checks or builds one.
// Every chunk after the first has an id whose top byte and second byte add up to 0xFF.
bool chunk_id_pair_ok(std::uint32_t id);
// Chunks are looked up by id with bit 0 ignored.
bool chunk_ids_match(std::uint32_t a, std::uint32_t b);
// What an upgrade sends of a chunk found in a file: the user database its
// length + 16, every other chunk its span (next_offset); 0 when that leaves
// nothing to send or does not fit 32 bits.
std::uint32_t chunk_send_length(std::uint32_t id, std::uint32_t length, std::uint32_t next_offset);
// The header field a lookup hands back: a bootloader's version, any other chunk's name.
int chunk_match_text_offset(std::uint32_t id);

// What a chunk is for, by its id: the types above plus the ids the system
// knows by their full value.
enum class ChunkRole { kBootloader, kMainCode, kSizeChecked, kDefaultDb, kUserDb, kLogo, kOther };
ChunkRole chunk_role_of(std::uint32_t id);

// The rule a header breaks by itself.
enum class HeaderRule {
  kNone,
  kIdPair,                 // a later chunk's id that breaks the pair rule
  kNextOffsetBeyondFlash,  // next_offset above the largest flash
  kLengthBeyondSpan,       // length + 16 beyond a non-zero next_offset
};

enum class CrcVerdict {
  kGood,
  kBad,         // computed_crc differs from the header's
  kNotCarried,  // "NCRC": nothing to check
  kUnreadable,  // the CRC's range runs past the end of the file
};

// One header of a file's chain as the walk read it.
struct ChunkRecord {
  std::uint64_t offset = 0;  // of the header in the file
  std::uint32_t id = 0;
  std::uint32_t length = 0;
  std::uint32_t next_offset = 0;
  std::uint32_t crc = 0;
  // The raw fields; chunk_text() gives them as text.
  char name[kChunkTextSize] = {};
  char version[kChunkTextSize] = {};
  char extra_text[kChunkTextSize] = {};
  ChunkRole role = ChunkRole::kOther;
  HeaderRule broken_rule = HeaderRule::kNone;  // the walk stops at a header that breaks one
  CrcVerdict crc_verdict = CrcVerdict::kGood;
  std::uint32_t computed_crc = 0;  // kGood and kBad
  std::uint32_t send_length = 0;   // chunk_send_length of the header
  // The file check takes this chunk for its id: the chain is sound, no later
  // chunk of the id replaces it and it has something to send.
  bool taken_by_check = false;
};

// Where and why a file's chain is not sound, so that a refusal can say more
// than "wrong firmware".
enum class ChainFault {
  kNone,         // a sound chain that ends
  kCannotOpen,   // the file cannot be opened or read
  kTooShort,     // shorter than one chunk header
  kBadId,        // an id that breaks the id rule (after the first chunk)
  kBadBounds,    // next_offset beyond reach, or data longer than the span
  kTruncated,    // the chunk's data runs past the end of the file
  kCrcMismatch,  // the data does not match the header's CRC
  kNoEnd,        // the file ends before a chunk that ends the chain
};

// The chain's verdict: its first fault.
struct ChainScan {
  ChainFault fault = ChainFault::kNone;
  int index = 0;                // the chunk the fault is in (kNoEnd: the one that would follow)
  std::uint64_t offset = 0;     // where that chunk starts in the file
  std::uint32_t id = 0;         // its id, when its header could be read; kNone: the last chunk's
  std::uint32_t crc = 0;        // kCrcMismatch: the header's CRC
  std::uint32_t computed_crc = 0;  // kCrcMismatch: the data's CRC
  int chunks = 0;               // sound chunks before the fault (all of them when none)
  HeaderRule rule = HeaderRule::kNone;  // kBadId, kBadBounds: the rule the header breaks
};

// One chunk of a file's chain as the file check looks it up.
struct FileChainEntry {
  std::uint32_t id = 0;  // kChunkIdVariantBit cleared: lookups ignore it
  std::uint32_t offset = 0;
  std::uint32_t send_length = 0;
  std::uint8_t match_text[kChunkTextSize] = {};  // the version of a bootloader, else the name
  std::size_t record = 0;                        // index in FileChain::records
};

// A firmware file's chain walked and verified once, so that several boxes can
// be checked against it, and the file listed, without reading it again.
struct FileChain {
  bool opened = false;
  std::uint64_t file_size = 0;
  bool sound = false;  // every header and CRC verified, and the chain ends inside the file
  ChainScan scan;      // where and why the chain is not sound (fault kNone when sound)
  // The last chunk of each id among the sound chunks before the first fault,
  // in the order the ids first appear; chunks at offsets beyond 32 bits
  // cannot be handed out and are left out.
  std::vector<FileChainEntry> entries;
  // Every header the walk read, in chain order. The walk goes on past a CRC
  // fault, so that the whole chain can be listed, and stops at a header that
  // breaks a header rule (its record is the last) or that the file cannot hold.
  std::vector<ChunkRecord> records;
};

// The one walk over a firmware file: id and bound rules of every header, the
// CRC of every chunk, a chain that ends.
FileChain chunk_chain_scan(const char* path);
// chunk_find_in_file's answer, and the same out values, for the file `chain`
// was scanned from.
int chunk_chain_find(const FileChain& chain, std::uint32_t wanted_id, std::uint32_t* offset,
                     std::uint32_t* send_length, std::uint8_t* match_text /* 16 bytes */);
// Walks the whole chain of `path`, verifying ids, bounds and CRCs; 1 when the
// chain is sound and holds `wanted_id` (bit 0 ignored), else 0. A match whose
// send length comes out 0 counts as not found.
int chunk_find_in_file(const char* path, std::uint32_t wanted_id, std::uint32_t* offset,
                       std::uint32_t* send_length, std::uint8_t* match_text /* 16 bytes */);
