/*
 * Builds the firmware data and the surroundings that command-line tests run in. A sample image
 * becomes either a box's padded flash or a firmware file with its chunks in another order, and
 * expected_flash combines the two into what an upgrade should leave. The chain helpers walk from
 * header to header by relative distances. The fixture gives each test a fresh folder and stops its
 * box before that folder goes.
 */
#include "tests/cli/cli_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "image/chunk.h"
#include "link/packet.h"

namespace cli_test {

emu::SampleImage box_image() {
  emu::SampleImage image;
  image.main_version = kBoxMainVersion;
  image.seed = 7;
  image.flash_size = kFlashSize;
  return image;
}

// A different seed and version make a chunk taken from the file distinguishable from the box's
// own.
emu::SampleImage file_image() {
  emu::SampleImage image = box_image();
  image.main_version = kFileMainVersion;
  image.seed = 8;
  return image;
}

// Fills the rest of the flash with 0xFF, the value of erased flash.
Bytes box_flash(const emu::SampleImage& image) {
  Bytes flash = emu::sample_image(image);
  flash.resize(image.flash_size, 0xFF);
  return flash;
}

// Rotating left by one from the user database moves it behind the logo: 0, 1, 2, 3, 4 becomes 0,
// 1, 2, 4, 3.
std::vector<emu::ChunkSpec> file_chunks(const emu::SampleImage& image) {
  std::vector<emu::ChunkSpec> chunks = emu::sample_chunks(image);
  std::rotate(chunks.begin() + kUserDb, chunks.begin() + kUserDb + 1, chunks.end());
  return chunks;
}

Bytes file_bytes(const std::vector<emu::ChunkSpec>& chunks) { return emu::build_chain(chunks); }

namespace {

// next_offset is kept as read, 0 for the last chunk, while span is then worked out from the length
// field.
struct Place {
  std::uint32_t offset;
  std::uint32_t span;
  std::uint32_t next_offset;
};

// The chunk with `id` in a chain: where it starts and how long it is.
Place find_chunk(const Bytes& chain, std::uint32_t id) {
  std::uint32_t offset = 0;
  // Goes on only while a whole header fits, so a damaged chain ends in a test failure instead of a
  // read past the end.
  while (offset + kChunkHeaderSize <= chain.size()) {
    const std::uint32_t next = read_be32(chain.data() + offset + kHeaderNextOffset);
    const std::uint32_t length = read_be32(chain.data() + offset + kHeaderLengthOffset);
    if (read_be32(chain.data() + offset) == id) return {offset, next != 0 ? next : length + 16, next};
    if (next == 0) break;
    offset += next;
  }
  ADD_FAILURE() << "chunk " << std::hex << id << " is not in the chain";
  return {0, 0, 0};
}

}  // namespace

// Looks chunks up by id, not by position, because the file holds them in another order than the
// box.
Bytes expected_flash(const Bytes& old_flash, const Bytes& file, const std::vector<int>& sent) {
  const std::vector<emu::ChunkSpec> box_chunks = emu::sample_chunks(box_image());
  Bytes flash = old_flash;
  for (const int index : sent) {
    const std::uint32_t id = box_chunks[static_cast<std::size_t>(index)].id;
    const Place in_box = find_chunk(old_flash, id);
    const Place in_file = find_chunk(file, id);
    // Starts from 0xFF so that a shorter file chunk is padded; a longer one is cut to the box's
    // span.
    Bytes image(in_box.span, 0xFF);
    std::copy_n(file.begin() + in_file.offset, std::min(in_file.span, in_box.span), image.begin());
    // The copied header carries the file's distance to its next chunk, which would break the chain
    // in the box's layout.
    write_be32(image.data() + kHeaderNextOffset, in_box.next_offset);
    std::copy(image.begin(), image.end(), flash.begin() + in_box.offset);
  }
  return flash;
}

// Adds up the distances of the chunks before it, so index 0 gives 0 without reading anything.
std::uint32_t chunk_offset(const Bytes& chain, int index) {
  std::uint32_t offset = 0;
  for (int i = 0; i < index; ++i) {
    const std::uint32_t next =
        offset + kChunkHeaderSize <= chain.size() ? read_be32(chain.data() + offset + kHeaderNextOffset) : 0;
    if (next == 0) {
      ADD_FAILURE() << "the chain ends before chunk " << index;
      return 0;
    }
    offset += next;
  }
  return offset;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void CliTest::SetUp() {
  // mkdtemp writes the unique name over the X's in place, so the string holds the real folder
  // afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "stbupgrade-cli-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder_ = pattern;
  // A settings file named with --settings must exist; this one holds nothing.
  std::ofstream(Settings()).close();
}

void CliTest::TearDown() {
  box_.reset();
  // With an error code, a failed removal does not throw out of the teardown.
  std::error_code error;
  std::filesystem::remove_all(folder_, error);
}

std::string CliTest::WriteFile(const std::string& name, const Bytes& bytes) const {
  const std::string path = Path(name);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

emu::BoxOptions CliTest::BoxOptions(std::uint32_t protocol, const Bytes& flash) const {
  emu::BoxOptions options;
  options.protocol_version = protocol;
  options.flash = flash;
  options.flash_size = kFlashSize;
  options.flash_code = emu::flash_code_for_size(kFlashSize);
  return options;
}

emu::PtyBox& CliTest::StartBox(const emu::BoxOptions& options) {
  box_ = std::make_unique<emu::PtyBox>(options);
  EXPECT_TRUE(box_->Start());
  return *box_;
}

std::vector<std::string> CliTest::Connecting(const std::string& command, std::vector<std::string> rest) const {
  std::vector<std::string> arguments = {command};
  arguments.insert(arguments.end(), rest.begin(), rest.end());
  // Without a started box the port is a path in the private folder that nothing creates here, so
  // connecting cannot reach a real device.
  arguments.insert(arguments.end(), {"--port", box_ ? box_->device_path() : Path("no-such-port"), "--settings", Settings()});
  return arguments;
}

}  // namespace cli_test
