#pragma once
// Compressed forms of chunk images, made once and shared: when several boxes
// of one layout get the same firmware, every session asks here, the first
// to ask compresses and the others wait for its result instead of
// compressing the same bytes again. The upgrade also asks for the next
// chunk's form while the current chunk is on the line (sequences.cpp), so
// that after the first chunk no box waits for the compressor.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>

#include "link/error_code.h"

// An image's compressed form; empty when the image goes uncompressed (the
// form would not be smaller, or the compressor could not run), as a
// transfer that compresses for itself decides.
struct CompressedForm {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t size = 0;
  std::span<const std::uint8_t> view() const { return {bytes.get(), size}; }
};

class CompressionCache {
 public:
  // Fills `form` from `size` bytes of `image`; the seam tests count through.
  // kOk with an empty form means "send it uncompressed".
  using Compressor = std::function<ErrorCode(const std::uint8_t* image, std::uint32_t size, CompressedForm& form)>;

  // Forms of more input bytes than this are let go, the least recently used first.
  static constexpr std::size_t kDefaultByteLimit = 64u << 20;

  // The in-process LZMA compressor of the link layer.
  static Compressor lzma();

  explicit CompressionCache(Compressor compressor = lzma(), std::size_t byte_limit = kDefaultByteLimit);
  CompressionCache(const CompressionCache&) = delete;
  CompressionCache& operator=(const CompressionCache&) = delete;

  // The form of exactly these bytes: made now by this caller, or waited for
  // when another caller is making it, or the one made before. Null only
  // when there was no memory for it (kErrOutOfMemory in `code`).
  std::shared_ptr<const CompressedForm> Get(std::span<const std::uint8_t> image, ErrorCode* code = nullptr);

  // How many times the compressor ran.
  std::uint64_t compressions() const;

 private:
  // Shared with the callers waiting for it, so that letting go of the entry
  // never pulls it from under them.
  struct Slot {
    bool ready = false;
    std::shared_ptr<const CompressedForm> form;
  };
  struct Entry {
    std::size_t hash = 0;
    std::unique_ptr<std::uint8_t[]> input;
    std::uint32_t size = 0;
    std::shared_ptr<Slot> slot;
  };
  std::list<Entry>::iterator Find(std::size_t hash, std::span<const std::uint8_t> image);
  void LetGoOfOld();

  Compressor compressor_;
  std::size_t byte_limit_;
  mutable std::mutex mutex_;
  std::condition_variable made_;
  std::list<Entry> entries_;  // most recently used first
  std::size_t bytes_ = 0;
  std::uint64_t compressions_ = 0;
};

// The process's cache, where every session's chunk images are compressed
// unless the session names another.
CompressionCache& shared_compression_cache();
