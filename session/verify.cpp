// Read-back of the chunks an upgrade sends, compared with their images.
#include "session/verify.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <span>

#include "protocol/command_support.h"
#include "protocol/dispatch.h"
#include "session/events.h"
#include "session/file_check.h"
#include "session/session.h"
#include "session/worker.h"

namespace {

// The box's flash as far as it has been read: one range, or the whole flash
// where the box can only send all of it.
class FlashReader {
 public:
  // Holds the session by reference, so the session must outlive the reader.
  explicit FlashReader(Session& session) : session_(session) {}

  // Points `bytes` at `size` bytes of flash from `offset`.
  ErrorCode Read(std::uint64_t offset, std::uint32_t size, const std::uint8_t*& bytes) {
    // Allocated at the first read and reused, so a session that only keeps chunks never needs the
    // buffer.
    if (!buffer_) {
      buffer_.reset(new (std::nothrow) std::uint8_t[kDumpBufferSize]());
      if (!buffer_) return kErrOutOfMemory;
    }
    const bool ranges = stb_dump_reads_ranges(session_.link);
    // With ranges, each call reads anew and overwrites the buffer, so a pointer from an earlier
    // call then shows other bytes. Without them, the first call fetches the whole flash and later
    // calls are served from it.
    if (ranges || !whole_flash_read_) {
      const ErrorCode read = ReadInto(ranges ? offset : 0, ranges ? size : 0);
      if (read != kOk) return read;
      // Set only after a read that succeeded, so a failed dump is never taken for the flash.
      whole_flash_read_ = !ranges;
    }
    // A range lands at the start of the buffer, while a whole dump keeps flash offsets: a chunk at
    // 0x300 is found at 0 or at 0x300.
    const std::uint64_t start = ranges ? 0 : offset;
    // A box that sends fewer bytes than the chunk holds has not shown us the chunk.
    if (start + size > received_) return kErrDumpLength;
    bytes = buffer_.get() + start;
    return kOk;
  }

 private:
  ErrorCode ReadInto(std::uint64_t offset, std::uint32_t size) {
    int received = 0;
    const ErrorCode result =
        stb_dump(session_.link, std::span<std::uint8_t>(buffer_.get(), kDumpBufferSize), &received,
                 progress_callback(session_), cancel_callback(session_), static_cast<std::uint32_t>(offset), size);
    // Kept within 0 and the buffer size, because Read's bounds check relies on this count.
    received_ = received > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(received), kDumpBufferSize) : 0;
    return result;
  }

  Session& session_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint64_t received_ = 0;
  bool whole_flash_read_ = false;
};

void log_chunk_text(Session& session, int kind, const char* format, const ChunkInfo& chunk) {
  char text[kEventTextChars + 1];
  std::snprintf(text, sizeof text, format, chunk_text(chunk.name).c_str());
  log_message(session, text, kind);
}

void log_difference(Session& session, const ChunkInfo& chunk, const VerifyEvent& verdict) {
  char text[kEventTextChars + 1];
  // The first offset counts from the start of the chunk, the second from the start of the flash:
  // 0x10 in a chunk at 0x300 is flash 0x310.
  std::snprintf(text, sizeof text, "Chunk %s differs from the file at 0x%08X (flash 0x%08X)\r\n",
                chunk_text(chunk.name).c_str(), verdict.first_difference,
                verdict.flash_offset + verdict.first_difference);
  log_message(session, text, 0);
}

// Compares one sent chunk; the verdict goes into `verdict`.
ErrorCode compare_chunk(Session& session, FlashReader& reader, int index, VerifyEvent& verdict) {
  const ChunkInfo& chunk = session.chunk_list.chunks[index];
  ChunkImage image;
  // The image is built before the box is asked, so a file that cannot be used costs no read.
  const ErrorCode built = build_chunk_image(chunk, session.selections[index + 1], image);
  if (built != kOk) return built;

  log_chunk_text(session, 1, "Verify Chunk:%s", chunk);
  session.BeginStep(SessionStep::kVerify, index, image.size);
  const std::uint8_t* flash = nullptr;
  // The caller must have filled in verdict.flash_offset, which says where to read.
  const ErrorCode read = reader.Read(verdict.flash_offset, image.size, flash);
  if (read != kOk) return read;

  const std::uint8_t* begin = image.bytes.get();
  const std::uint8_t* end = begin + image.size;
  const auto differs = std::mismatch(begin, end, flash);
  verdict.verdict = differs.first == end ? ChunkVerdict::kMatch : ChunkVerdict::kDiffers;
  // On a match this is the image's size, since no byte differed.
  verdict.first_difference = static_cast<std::uint32_t>(differs.first - begin);
  return kOk;
}

}  // namespace

std::uint64_t read_back_bytes(const Session& session) {
  // The size of the chunks does not matter here: one full dump serves them all.
  if (!stb_dump_reads_ranges(session.link)) return session.chunk_list.flash_size;
  std::uint64_t bytes = 0;
  for (int i = 0; i < session.chunk_count(); ++i) {
    if (!session.selections[i + 1].path.empty()) bytes += chunk_flash_size(session.chunk_list.chunks[i]);
  }
  return bytes;
}

std::uint64_t read_back_ms(const LineTiming& line, std::uint64_t bytes) {
  // Rounds up, as a part block still takes a full exchange: with 1 KiB blocks, 1025 bytes count as
  // 2 and 0 bytes as 0.
  const std::uint64_t blocks = (bytes + kBlockSize - 1) / kBlockSize;
  return line_wire_time_ms(line, blocks * (timing::kRequestPacketBytes + timing::kBlockPacketBytes));
}

LineTiming session_line_timing(const Session& session) {
  LineTiming line;
  line.baud = static_cast<std::uint32_t>(session.line.baud);
  line.bits_per_char = line_bits_per_char(session.line.parity, 1);
  return line;
}

std::uint64_t chunk_flash_offset(const ChunkList& list, int index) {
  std::uint64_t offset = 0;
  // An index past the list stops at its end and gives the sum of all spans.
  for (int i = 0; i < index && i < static_cast<int>(list.count); ++i) offset += chunk_flash_size(list.chunks[i]);
  return offset;
}

// Goes through the chunks in order and emits a verdict for each. A differing chunk does not stop
// the run, so the log names every one; a failed build or read ends it at once, without a verdict
// for that chunk.
ErrorCode verify_chunks(Session& session) {
  FlashReader reader(session);
  int differing = 0;
  for (int i = 0; i < session.chunk_count(); ++i) {
    VerifyEvent verdict;
    verdict.chunk = i;
    verdict.flash_offset = static_cast<std::uint32_t>(chunk_flash_offset(session.chunk_list, i));
    // Kept chunks are reported without touching the line.
    if (session.selections[i + 1].path.empty()) {
      verdict.verdict = ChunkVerdict::kKept;
      session.Emit(verdict);
      continue;
    }
    const ErrorCode compared = compare_chunk(session, reader, i, verdict);
    if (compared != kOk) return compared;
    session.Emit(verdict);
    if (verdict.verdict == ChunkVerdict::kDiffers) {
      ++differing;
      log_difference(session, session.chunk_list.chunks[i], verdict);
    }
  }
  return differing == 0 ? kOk : kErrVerifyMismatch;
}
