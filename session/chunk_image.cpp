// The image of one chunk as it is sent during an upgrade: exactly the box's
// span, taken from the file, padded with 0xFF, chained as the box has it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <span>

#include "link/big_endian.h"
#include "protocol/dispatch.h"
#include "session/compression_cache.h"
#include "session/session.h"
#include "session/file_check.h"
#include "session/worker.h"

namespace {

constexpr std::uint64_t kImageBufferSpans = 2;

// Closes the file on every path.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A span the box cannot have: smaller than a header, larger than any flash.
bool span_is_credible(std::uint32_t span) { return span >= kChunkHeaderSize && span <= kMaxNextOffset; }

ErrorCode read_selection(const FileSelection& selection, std::uint8_t* buffer) {
  FileHandle file(std::fopen(selection.path.c_str(), "rb"));
  if (!file) return kErrFileNotOpen;
  if (std::fseek(file.get(), selection.file_offset, SEEK_SET) != 0) return kErrReadFileData;
  const auto wanted = static_cast<std::size_t>(selection.file_length);
  if (std::fread(buffer, 1, wanted, file.get()) != wanted) return kErrReadFileData;
  return kOk;
}

CompressionCache& cache_of(const Session& session) {
  return session.compression_cache != nullptr ? *session.compression_cache : shared_compression_cache();
}

}  // namespace

ErrorCode build_chunk_image(const ChunkInfo& chunk, const FileSelection& selection, ChunkImage& image) {
  const std::uint32_t span = chunk_flash_size(chunk);
  if (!span_is_credible(span)) return kErrTargetUnrecognised;
  const std::uint64_t buffer_size = kImageBufferSpans * span;
  // The image is exactly the span: bytes beyond it would be cut, and the
  // box would get a truncated chunk.
  if (selection.file_offset < 0 || !selection_fits_chunk(selection, chunk)) return kErrReadFileData;

  image.bytes.reset(new (std::nothrow) std::uint8_t[buffer_size]);
  if (!image.bytes) return kErrOutOfMemory;
  image.size = span;
  std::memset(image.bytes.get(), 0xFF, span);
  const ErrorCode read = read_selection(selection, image.bytes.get());
  if (read != kOk) return read;

  // The chunk keeps the box's chain; the header's CRC does not cover this field.
  write_be32(image.bytes.get() + kHeaderNextOffset, chunk.next_offset);
  return kOk;
}

ErrorCode send_chunk_image(Session& session, int index) {
  if (index < 0 || index >= session.chunk_count()) return kErrGeneric;
  const ChunkInfo& chunk = session.chunk_list.chunks[index];
  session.transfer_total += chunk_flash_size(chunk);

  ChunkImage image;
  const ErrorCode built = build_chunk_image(chunk, session.selections[index + 1], image);
  if (built != kOk) return built;
  if (!session.link.packet_generation()) {
    session.link.clock().SleepMs(kBeforeChunkTransferWaitMs);
    return stb_transfer(session.link, image.view(), progress_callback(session), cancel_callback(session));
  }
  // Boxes that get the same image share one compression of it.
  ErrorCode made = kOk;
  const std::shared_ptr<const CompressedForm> form = cache_of(session).Get(image.view(), &made);
  if (!form) return made;
  session.link.clock().SleepMs(kBeforeChunkTransferWaitMs);
  return stb_transfer_form(session.link, image.view(), form->view(), progress_callback(session),
                           cancel_callback(session));
}

void prepare_chunk_form(const Session& session, int index) {
  if (index < 0 || index >= session.chunk_count() || !session.link.packet_generation()) return;
  ChunkImage image;
  if (build_chunk_image(session.chunk_list.chunks[index], session.selections[index + 1], image) != kOk) return;
  cache_of(session).Get(image.view());
}
