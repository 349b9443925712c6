/*
 * Keeps the compressed forms of recent images, so that threads sending the same image share one
 * compression. Get looks an image up by content; the first caller enters an unfinished slot,
 * compresses with the lock released and then publishes the form, while later callers wait on that
 * slot. mutex_ guards the list, the byte count and the slots. The list runs from most to least
 * recently used, and is trimmed from its back.
 */
#include "session/compression_cache.h"

#include <cstring>
#include <new>
#include <string_view>

#include "link/lzma_compress.h"

namespace {

std::size_t hash_of(std::span<const std::uint8_t> bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

CompressionCache::Compressor CompressionCache::lzma() {
  return [](const std::uint8_t* image, std::uint32_t size, CompressedForm& form) {
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!bytes) return kErrOutOfMemory;
    std::uint32_t form_size = size;
    // Anything but success leaves the image to go as it is, as the transfer's own compression does.
    if (size == 0 || lzma_compress(image, size, bytes.get(), &form_size) != kOk) return kOk;
    form.bytes = std::move(bytes);
    form.size = form_size;
    return kOk;
  };
}

CompressionCache::CompressionCache(Compressor compressor, std::size_t byte_limit)
    : compressor_(std::move(compressor)), byte_limit_(byte_limit) {}

std::list<CompressionCache::Entry>::iterator CompressionCache::Find(std::size_t hash,
                                                                    std::span<const std::uint8_t> image) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // The hash and size rule out candidates cheaply, and the equal size bounds the memcmp, which
    // has the last word because different images can share a hash.
    if (it->hash == hash && it->size == image.size() && std::memcmp(it->input.get(), image.data(), image.size()) == 0) {
      return it;
    }
  }
  return entries_.end();
}

void CompressionCache::LetGoOfOld() {
  // Forms being made are never let go: their makers and waiters still need them.
  for (auto it = entries_.end(); bytes_ > byte_limit_ && it != entries_.begin();) {
    --it;
    if (!it->slot->ready) continue;
    // bytes_ counts image sizes, not form sizes. erase returns the entry behind, so the next step
    // back lands on the one before the erased.
    bytes_ -= it->size;
    it = entries_.erase(it);
  }
}

std::shared_ptr<const CompressedForm> CompressionCache::Get(std::span<const std::uint8_t> image, ErrorCode* code) {
  if (code != nullptr) *code = kOk;
  const std::size_t hash = hash_of(image);
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = Find(hash, image);
  if (it != entries_.end()) {
    entries_.splice(entries_.begin(), entries_, it);
    // Holding the slot keeps the form alive even if LetGoOfOld drops the entry before this thread
    // wakes.
    const std::shared_ptr<Slot> slot = it->slot;
    made_.wait(lock, [&slot] { return slot->ready; });
    return slot->form;
  }

  Entry fresh;
  fresh.hash = hash;
  fresh.size = static_cast<std::uint32_t>(image.size());
  // The entry needs its own copy, since the caller's image may be gone when a later lookup
  // compares against it.
  fresh.input.reset(new (std::nothrow) std::uint8_t[image.empty() ? 1 : image.size()]);
  if (!fresh.input) {
    if (code != nullptr) *code = kErrOutOfMemory;
    return nullptr;
  }
  std::memcpy(fresh.input.get(), image.data(), image.size());
  const auto slot = std::shared_ptr<Slot>(new (std::nothrow) Slot);
  if (!slot) {
    if (code != nullptr) *code = kErrOutOfMemory;
    return nullptr;
  }
  fresh.slot = slot;
  bytes_ += fresh.size;
  // Entered before the lock is released, so a second caller with this image waits instead of
  // compressing it again.
  entries_.push_front(std::move(fresh));
  ++compressions_;
  lock.unlock();

  // Compressed outside the lock: other images are looked up and made meanwhile.
  auto form = std::shared_ptr<CompressedForm>(new (std::nothrow) CompressedForm);
  ErrorCode made = form ? compressor_(image.data(), static_cast<std::uint32_t>(image.size()), *form) : kErrOutOfMemory;
  // A form that could not be made sends the image uncompressed.
  if (made != kOk && form) *form = CompressedForm{};
  if (code != nullptr) *code = made;

  lock.lock();
  slot->form = form;
  slot->ready = true;
  // The new slot is ready by now, so an image larger than the limit is dropped at once; form still
  // holds the result for the caller.
  LetGoOfOld();
  made_.notify_all();
  return form;
}

std::uint64_t CompressionCache::compressions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return compressions_;
}

CompressionCache& shared_compression_cache() {
  static CompressionCache cache;
  return cache;
}
