// Chunk images compressed once for every session that sends them, and ahead
// of the line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator/virtual_box.h"
#include "link/lzma_compress.h"
#include "session/compression_cache.h"
#include "session/session.h"
#include "session/worker.h"
#include "tests/session/firmware_layout.h"
#include "tests/session/session_fixture.h"
#include "tests/support/in_process_box.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The real compressor, counted per image.
struct CountingCompressor {
  // Atomic because the cache may run the compressor on several threads at the same time.
  std::atomic<int> calls{0};
  // The returned function keeps a pointer to this counter, so the counter has to outlive the
  // cache. The tests declare it first for that reason.
  CompressionCache::Compressor Seam() {
    return [this](const std::uint8_t* image, std::uint32_t size, CompressedForm& form) {
      ++calls;
      return CompressionCache::lzma()(image, size, form);
    };
  }
};

// Yields values from 0 to 12 that repeat every 13 bytes, so the result compresses well. Seed 1
// starts 1, 8, 2, 9; the seeds used here differ by less than 13, so no two of them give the same
// bytes.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 13);
  return bytes;
}

TEST(CompressionCacheTest, TheSameBytesAreCompressedOnceAndGetTheSameForm) {
  CountingCompressor counter;
  CompressionCache cache(counter.Seam());
  const Bytes image = pattern(0x8000, 1);
  const Bytes copy = image;  // equal bytes elsewhere in memory
  const auto first = cache.Get(image);
  const auto second = cache.Get(copy);
  ASSERT_NE(first, nullptr);
  // Compares the pointers, not the contents: both callers must hold the same object.
  EXPECT_EQ(first, second);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(cache.compressions(), 1u);
  // The form is the one the link layer makes of these bytes.
  Bytes direct(image.size());
  // The output buffer starts as large as the image and is cut to the size reported here before the
  // two are compared.
  std::uint32_t direct_size = 0;
  ASSERT_EQ(lzma_compress(image.data(), static_cast<std::uint32_t>(image.size()), direct.data(), &direct_size), kOk);
  direct.resize(direct_size);
  EXPECT_EQ(Bytes(first->view().begin(), first->view().end()), direct);
}

TEST(CompressionCacheTest, ImagesThatDifferInOneByteOrInLengthAreTwoForms) {
  CountingCompressor counter;
  CompressionCache cache(counter.Seam());
  const Bytes image = pattern(0x4000, 2);
  Bytes changed = image;
  // 0x3FFF is the last byte of the 0x4000, so a comparison that covered only the beginning would
  // take both images for one.
  changed[0x3FFF] ^= 1;
  Bytes longer = image;
  // The added zero leaves all earlier bytes equal, so only the length and the tail tell this image
  // apart.
  longer.push_back(0);
  const auto a = cache.Get(image);
  const auto b = cache.Get(changed);
  const auto c = cache.Get(longer);
  EXPECT_EQ(counter.calls, 3);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  // Looks up an image that is neither the first nor the latest: its form must still be held, and
  // the count stays at 3.
  EXPECT_EQ(cache.Get(changed), b);
  EXPECT_EQ(counter.calls, 3);
}

TEST(CompressionCacheTest, ManyCallersAtOnceWaitForTheOneCompression) {
  CountingCompressor counter;
  CompressionCache cache(counter.Seam());
  const Bytes image = pattern(0x40000, 3);
  constexpr int kCallers = 8;
  std::vector<std::shared_ptr<const CompressedForm>> forms(kCallers);
  {
    // The threads join when this block ends, so all the forms are stored before they are compared.
    // The vector has its full size beforehand, and each thread writes just its own element.
    std::vector<std::jthread> callers;
    // The index is captured by value because the loop changes it while the threads are already
    // running.
    for (int i = 0; i < kCallers; ++i) callers.emplace_back([&, i] { forms[i] = cache.Get(image); });
  }
  EXPECT_EQ(counter.calls, 1);
  for (const auto& form : forms) EXPECT_EQ(form, forms.front());
}

TEST(CompressionCacheTest, AnImageThatDoesNotShrinkGoesUncompressed) {
  CompressionCache cache;
  Bytes noise(0x1000);
  std::uint32_t x = 12345;
  // A congruential generator whose top byte serves as noise. The fixed start value makes the bytes
  // the same on each run, and the unsigned arithmetic wraps by definition.
  for (auto& byte : noise) byte = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const auto form = cache.Get(noise);
  ASSERT_NE(form, nullptr);
  // An empty view, not a null form, tells the caller that the image is to go uncompressed.
  EXPECT_TRUE(form->view().empty());
}

TEST(CompressionCacheTest, OldFormsAreLetGoBeyondTheLimitNewOnesKept) {
  CountingCompressor counter;
  // Two images of 0x2000 bytes come to 0x4000, which is over the limit of 0x3000, while one alone
  // fits.
  CompressionCache cache(counter.Seam(), 0x3000);
  const Bytes first = pattern(0x2000, 4);
  const Bytes second = pattern(0x2000, 5);
  cache.Get(first);
  cache.Get(second);  // over the limit: the first goes
  cache.Get(second);
  EXPECT_EQ(counter.calls, 2);
  // The count rises to 3 only if the first form really was dropped; the repeated request for the
  // second has just shown that the newer one was kept.
  cache.Get(first);
  EXPECT_EQ(counter.calls, 3);
}

// Several packet boxes of one layout upgraded at once from one file: each
// sent chunk is compressed once, and every box gets its exact flash.
TEST(CompressionCacheTest, SessionsOfOneLayoutShareEachChunksCompression) {
  TempFolder folder;
  const std::string firmware = folder.File("firmware.bin");
  const Bytes box_chain = emu::build_chain(layout::chunks(1));
  const Bytes file = emu::build_chain(layout::chunks(2));
  CountingCompressor counter;
  CompressionCache cache(counter.Seam());

  struct Bench {
    // Connects and chooses the file before the cache is attached, then clears the recorder, so
    // that the step events counted later come from the upgrade alone.
    Bench(const std::string& firmware, CompressionCache& cache) : box(session.link, layout::box(0x31)) {
      recorder.Install(session);
      connect(session, recorder);
      choose_firmware(session, firmware, layout::chunks(2));
      session.compression_cache = &cache;
      recorder.Clear();
    }
    // The order of the members matters: the box is built on the session's link and the guard on
    // the session, so the session has to come first. Destruction runs the other way and ends the
    // guard, then the box, before the session.
    Session session;
    EventRecorder recorder;
    InProcessBox box;
    WorkerGuard guard{session};
  };
  constexpr int kBoxes = 3;
  std::vector<std::unique_ptr<Bench>> benches;
  // Held by pointer because the box and the guard refer to the session in the same object, which
  // therefore must not move when the vector grows.
  for (int i = 0; i < kBoxes; ++i) benches.push_back(std::make_unique<Bench>(firmware, cache));
  // All the sessions are started before the first is waited for, so that their requests to the
  // cache can overlap.
  for (auto& bench : benches) ASSERT_EQ(bench->session.StartWork(), 1);
  for (auto& bench : benches) {
    const auto done = bench->recorder.WaitForResult(RunKind::kWork);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->code, kOk) << done->text;
    ASSERT_TRUE(bench->session.WaitForWorker(kCloseWaitMs));
  }
  int sent = 0;
  // Each comparison adds 0 or 1, which counts the chunks sent to the first box. All the boxes have
  // the same layout, so the number holds for each of them.
  for (const StepEvent& step : benches.front()->recorder.All<StepEvent>()) sent += step.step == SessionStep::kSendChunk;
  ASSERT_GT(sent, 1) << "more than one chunk, so that one is compressed ahead";
  // With three chunks sent per box, three separate caches would give 9 calls where the shared one
  // gives 3.
  EXPECT_EQ(counter.calls, sent) << "once per chunk, not once per box";
  const Bytes expected = layout::upgraded_flash(box_chain, file);
  for (auto& bench : benches) {
    EXPECT_EQ(bench->box.box.flash(), expected);
    // Shows that each chunk sent went out compressed, so the matching flash was not reached by
    // falling back to plain data.
    EXPECT_EQ(bench->box.box.stats().compressed_transfers, static_cast<std::uint32_t>(sent));
  }
}

// The worker sends; every compression runs beside it, started a chunk
// ahead, so the worker never waits for a compressor of its own.
TEST(CompressionCacheTest, TheWorkerNeverCompressesItselfTheNextChunkIsMadeAhead) {
  TempFolder folder;
  const std::string firmware = folder.File("firmware.bin");
  std::mutex mutex;
  std::vector<std::thread::id> compressing;
  CompressionCache cache([&](const std::uint8_t* image, std::uint32_t size, CompressedForm& form) {
    {
      // The lock covers only the list and is released before the compression starts. Held longer,
      // it would make compressions wait for each other and hold up the event callback, which takes
      // the same mutex.
      std::lock_guard<std::mutex> lock(mutex);
      compressing.push_back(std::this_thread::get_id());
    }
    return CompressionCache::lzma()(image, size, form);
  });
  Session session;
  EventRecorder recorder;
  InProcessBox box(session.link, layout::box(0x31));
  WorkerGuard guard{session};
  recorder.Install(session);
  connect(session, recorder);
  choose_firmware(session, firmware, layout::chunks(2));
  session.compression_cache = &cache;
  std::thread::id worker;
  // Learns the worker's id from the thread that posts the events. It is installed after the
  // connect, so that only events of this run set it.
  recorder.on_event = [&](const SessionEvent&) {
    std::lock_guard<std::mutex> lock(mutex);
    worker = std::this_thread::get_id();
  };
  const ResultEvent done = run_work(session, recorder);
  EXPECT_EQ(done.code, kOk) << done.text;
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(compressing.size(), 3u) << "main code, size-checked chunk, default database";
  for (const std::thread::id id : compressing) EXPECT_NE(id, worker);
}

}  // namespace
