#pragma once
// The tool's side of the end-to-end runs: the protocol layer's own calls,
// in the order a session makes them, with checks on every answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "link/serial.h"
#include "protocol/dispatch.h"
#include "protocol/protocol.h"
#include "tests/emulator/box_harness.h"

namespace box_test {

// Progress of one step, as the protocol reports it.
class ProgressRecord {
 public:
  ProgressCallback callback() {
    return [this](int value) { values_.push_back(value); };
  }
  const std::vector<int>& values() const { return values_; }

 private:
  std::vector<int> values_;
};

inline int never_cancel() { return 0; }

inline void expect_progress_complete(const ProgressRecord& record, const char* what) {
  const std::vector<int>& values = record.values();
  ASSERT_FALSE(values.empty()) << what;
  EXPECT_EQ(values.back(), 100) << what;
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << what;
}

struct FlowPlan {
  std::uint32_t box_version = 0x30;
  // What the session selects when the box reports no version of its own.
  std::uint32_t session_default = 0x20;
};

inline std::uint32_t reported_version(std::uint32_t box_version) {
  // Raw boxes before 2.1 send no version word.
  return box_version >= 0x21 ? box_version : 0;
}

// Handshake, then version and chunk list; selects the protocol as a session does.
inline void connect_and_read_chunks(BoxLink& link, const FlowPlan& flow, const SmallImage& image) {
  std::uint32_t generation = 0;
  ASSERT_EQ(stb_sync(link, &generation, nullptr, never_cancel), kOk);
  EXPECT_EQ(generation, flow.box_version >= 0x30 ? kHandshakePacket : kHandshakeRaw);
  stb_set_protocol(link, generation);

  std::uint32_t version = 0xDEAD;
  ChunkList list{};
  ASSERT_EQ(stb_read_chunks(link, &version, &list), kOk);
  EXPECT_EQ(version, reported_version(flow.box_version));
  stb_set_protocol(link, version != 0 ? version : flow.session_default);

  EXPECT_EQ(list.flash_size, chunk_flash_size_for_code(emu::flash_code_for_size(image.flash_size)));
  ASSERT_EQ(list.count, image.chunks.size());
  for (std::size_t i = 0; i < image.chunks.size(); ++i) {
    EXPECT_EQ(list.chunks[i].id, image.chunks[i].id) << i;
    EXPECT_EQ(chunk_flash_size(list.chunks[i]), image.Span(i)) << i;
    EXPECT_EQ(chunk_text(list.chunks[i].name), image.chunks[i].name) << i;
  }
}

// Address 0; the main code chunk (index 1) sent, every other chunk moved; burn.
inline void upgrade_main_code(BoxLink& link, const SmallImage& image, const Bytes& main_code) {
  ASSERT_EQ(stb_set_address(link, 0), kOk);
  std::uint32_t staged = 0;
  for (std::size_t i = 0; i < image.chunks.size(); ++i) {
    staged += image.Span(i);
    if (i == 1) {
      Bytes buffer = main_code;  // the call may leave the compressed form in it
      ProgressRecord transfer;
      ASSERT_EQ(stb_transfer(link, buffer, transfer.callback(), never_cancel), kOk);
      expect_progress_complete(transfer, "transfer");
      continue;
    }
    const std::uint32_t id = image.chunks[i].id;
    const std::uint32_t next_offset = read_be32(image.chain.data() + image.Offset(i) + kHeaderNextOffset);
    ASSERT_EQ(stb_move_chunk(link, id, id == kChunkIdUserDb ? 0 : next_offset), kOk) << i;
  }
  ProgressRecord burn;
  ASSERT_EQ(stb_burn(link, static_cast<int>(staged), burn.callback()), kOk);
  expect_progress_complete(burn, "burn");
}

inline Bytes dump_flash(BoxLink& link, std::uint32_t offset = 0, std::uint32_t size = 0) {
  Bytes buffer(kDumpBufferSize, 0);
  int length = 0;
  ProgressRecord dump;
  EXPECT_EQ(stb_dump(link, buffer, &length, dump.callback(), never_cancel, offset, size), kOk);
  expect_progress_complete(dump, "dump");
  buffer.resize(static_cast<std::size_t>(std::max(length, 0)));
  return buffer;
}

inline Bytes flash_after_upgrade(const SmallImage& image, const Bytes& main_code) {
  Bytes flash = image.Flash();
  std::copy(main_code.begin(), main_code.end(), flash.begin() + image.Offset(1));
  return flash;
}

// The main code's upgrade, then what the box holds and what a dump reads
// back, then the reboot.
inline void upgrade_and_read_back(BoxLink& link, const emu::VirtualBox& box, const SmallImage& image,
                                  const Bytes& main_code) {
  ASSERT_NO_FATAL_FAILURE(upgrade_main_code(link, image, main_code));
  const Bytes expected = flash_after_upgrade(image, main_code);
  EXPECT_EQ(box.flash(), expected);
  EXPECT_EQ(dump_flash(link), expected);
  EXPECT_EQ(stb_reboot(link), kOk);
}

}  // namespace box_test
