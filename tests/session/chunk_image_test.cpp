// The chunk image sent during an upgrade, checked by what an in-process
// virtual box burns, in virtual time.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "link/big_endian.h"
#include "link/serial.h"
#include "protocol/dispatch.h"
#include "protocol/protocol.h"
#include "session/session.h"
#include "session/file_check.h"
#include "session/worker.h"
#include "tests/session/firmware_layout.h"
#include "tests/session/session_fixture.h"
#include "tests/support/in_process_box.h"
#include "tests/support/scripted_peer.h"

namespace {

// Handshake and chunk list, as the connect does them.
void connect(Session& session, std::uint32_t expected_version) {
  std::uint32_t handshake = 0;
  // The ASSERT macros return from the function they stand in, which is why this helper has to
  // return void.
  ASSERT_EQ(stb_sync(session.link, &handshake, nullptr, cancel_callback(session)), kOk);
  // The handshake value selects the protocol in which the chunk list is read. Only that reading
  // yields the box's version, which then selects the protocol for everything after it, so the two
  // calls cannot be merged.
  stb_set_protocol(session.link, handshake);
  std::uint32_t version = 0;
  ASSERT_EQ(stb_read_chunks(session.link, &version, &session.chunk_list), kOk);
  ASSERT_EQ(version, expected_version);
  stb_set_protocol(session.link, version);
  // The tests index the chunk list with the layout's constants, which is valid only when the box
  // reports exactly that many chunks.
  ASSERT_EQ(static_cast<int>(session.chunk_list.count), layout::kCount);
}

// The parameter is the version that the virtual box is built with and that connect expects to read
// back.
class ChunkImageTest : public SessionTest, public ::testing::WithParamInterface<std::uint32_t> {};

// The box holds the chain of chunks(1) and the file that of chunks(2), with a main chunk 0x100
// bytes shorter. The expected flash is put together by hand from both chains and compared with
// what the box holds after the burn.
TEST_P(ChunkImageTest, AShortChunkIsPaddedToTheBoxsSpanAndKeepsTheBoxsChain) {
  const auto box_chain = emu::build_chain(layout::chunks(1));
  InProcessBox line(session.link, layout::box(GetParam()));
  WorkerGuard guard{session};
  connect(session, GetParam());

  constexpr std::uint32_t kShorter = 0x100;
  auto file_specs = layout::chunks(2);
  // Shortened before the chain is built, so that the offsets and spans read from the file below
  // already reflect it.
  file_specs[layout::kMain].span -= kShorter;
  const auto file = emu::build_chain(file_specs);
  const std::string path = folder.File("main.bin");
  write_file(path, file);
  const std::uint32_t file_offset = layout::offset_of(file, layout::kMain);
  const std::uint32_t file_span = layout::span_of(file, layout::kMain);
  // Chunk i has its selection in slot i + 1. Only the main chunk gets a file; the other slots stay
  // as they are, so those chunks are not sent.
  session.selections[1 + layout::kMain] =
      FileSelection{path, static_cast<std::int32_t>(file_offset), static_cast<std::int32_t>(file_span), 1};

  ASSERT_EQ(stb_set_address(session.link, 0), kOk);
  ASSERT_EQ(download_chunks(session), kOk);
  // The total is read after download_chunks has returned, because sending is what adds it up.
  ASSERT_EQ(stb_burn(session.link, static_cast<int>(session.transfer_total), nullptr), kOk);

  const std::uint32_t box_offset = layout::offset_of(box_chain, layout::kMain);
  const std::uint32_t box_span = layout::span_of(box_chain, layout::kMain);
  std::vector<std::uint8_t> expected = layout::padded_flash(box_chain);
  // The chunk is read at its offset in the file but lands at its offset in the box, which keeps
  // its own layout.
  std::copy(file.begin() + file_offset, file.begin() + file_offset + file_span, expected.begin() + box_offset);
  // The file's header gives the shorter span as the distance to the next chunk. The box's next
  // chunk has not moved, so the box's span must stand there or the chain would break.
  write_be32(expected.data() + box_offset + kHeaderNextOffset, box_span);
  // With a main span of 0x40000 the file supplies 0x3FF00 bytes, and the last 0x100 bytes of the
  // span read as erased flash.
  std::fill(expected.begin() + box_offset + file_span, expected.begin() + box_offset + box_span, 0xFF);
  EXPECT_EQ(line.box.flash(), expected);
  // One transfer shows that only the main chunk crossed the line.
  EXPECT_EQ(line.box.stats().transfers, 1u);
  // The burn's total is what the box burns: every chunk, sent or moved.
  std::uint32_t burnt = 0;
  for (int i = 0; i < layout::kCount; ++i) burnt += layout::span_of(box_chain, i);
  EXPECT_EQ(session.transfer_total, burnt);
}

INSTANTIATE_TEST_SUITE_P(Generations, ChunkImageTest, ::testing::Values(0x21u, 0x31u),
                         [](const auto& info) { return info.param < 0x30 ? "Raw" : "Packet"; });

struct GuardCase {
  const char* label;
  std::int32_t file_length;       // relative to the main chunk's span when positive
  std::uint32_t file_bytes;       // bytes the file on disk holds
  bool file_exists;
  // Passed to send_chunk_image as it is. The selection is stored for the main chunk in each case,
  // so a bad index is the only thing wrong in the last two.
  int index;
  ErrorCode expected;
};

// Names the case in test output.
[[maybe_unused]] void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.label; }

class ChunkImageGuardTest : public SessionTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(ChunkImageGuardTest, RefusesBeforeSendingAnything) {
  const GuardCase& c = GetParam();
  // Fills the chunk list from a chain without a box, so the peer set up below sees only what
  // send_chunk_image writes.
  layout::connect_to(session, emu::build_chain(layout::chunks(1)));
  const std::uint32_t span = chunk_flash_size(session.chunk_list.chunks[layout::kMain]);
  const std::string path = folder.File("image.bin");
  if (c.file_exists) write_file(path, std::vector<std::uint8_t>(c.file_bytes, 0x33));
  session.selections[1 + layout::kMain] = FileSelection{path, 0, c.file_length, 1};

  SessionLine line{session.link};
  WorkerGuard guard{session};
  EXPECT_EQ(send_chunk_image(session, c.index), c.expected);
  EXPECT_TRUE(line.peer.written.empty());
  if (c.index == layout::kMain) {
    // A refused chunk still counts with its full span in the total. The check is limited to the
    // main chunk because a bad index has no span to add.
    EXPECT_EQ(session.transfer_total, span);
  }
}

// Has to equal the main chunk's span in the layout, or the case that is one byte too long no
// longer sits on the limit.
constexpr std::int32_t kMainSpan = 0x40000;

// The lengths sit close to their limits: 0x40001 is one more than the span, 0x80001 one more than
// twice the span, and a file of 0xFFF bytes is one short of the 0x1000 selected. kCount is the
// first index past the last chunk.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkImageGuardTest,
    ::testing::Values(GuardCase{"LongerThanTheBuffer", 2 * kMainSpan + 1, 2 * kMainSpan + 1, true, layout::kMain,
                                kErrReadFileData},
                      // Cut to the span, the box would get a truncated chunk.
                      GuardCase{"OneByteLongerThanTheSpan", kMainSpan + 1, kMainSpan + 1, true, layout::kMain,
                                kErrReadFileData},
                      GuardCase{"NegativeLength", -1, 16, true, layout::kMain, kErrReadFileData},
                      GuardCase{"FileGone", 0x1000, 0, false, layout::kMain, kErrFileNotOpen},
                      GuardCase{"FileShorterThanTheSelection", 0x1000, 0xFFF, true, layout::kMain,
                                kErrReadFileData},
                      GuardCase{"IndexPastTheChunks", 0x1000, 0x1000, true, layout::kCount, kErrGeneric},
                      GuardCase{"NegativeIndex", 0x1000, 0x1000, true, -1, kErrGeneric}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
