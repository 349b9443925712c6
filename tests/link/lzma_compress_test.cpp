// The in-process encoder, checked against an independent decoder.
#include "link/lzma_compress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. posix_spawnp below takes it as the child's
// environment.
extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A private folder for the decoder's files, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string of its
    // own. When it fails, path_ stays empty, and decode_externally reads that as "no folder".
    std::string pattern = (fs::temp_directory_path() / "link-lzma-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    // The overload with an error code doesn't throw for a file that can't be removed, which
    // matters because an exception leaving a destructor would end the whole test run.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  // Two copies would both remove the same folder, the first while the other is still in use.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_file(const fs::path& path, const Bytes& bytes) {
  // The stream closes when the function returns, so the whole file is on disk before the decoder
  // is started.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take every byte as it is, white space included. A file that can't be
  // opened reads as empty, so a decoder that left no output shows up as a mismatch in the caller's
  // comparison.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the independent decoder; nullopt when it fails.
std::optional<Bytes> decode_externally(const Bytes& form) {
  // Declared first, so it is destroyed last: the folder goes on every return path, but only after
  // read_file has copied the result into memory.
  ScratchDir dir;
  if (dir.path().empty()) return std::nullopt;
  const std::string in = (dir.path() / "form.lzma").string();
  const std::string out = (dir.path() / "plain.bin").string();
  write_file(in, form);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These opens happen in the child only. The decoder's messages vanish while the test keeps its
  // own output streams.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // argv takes pointers to non-const char, so the program name and the command live in strings
  // whose data() is writable.
  std::string program = LZMA_ALONE_PROGRAM;
  std::string command = "d";
  char* argv[] = {program.data(), command.data(), const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()),
                  nullptr};
  pid_t child = 0;
  // The error number is the return value, not errno. When it isn't zero there is no child, so
  // waitpid must not be reached.
  const int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  // A child killed by a signal has no exit status, so WIFEXITED has to be asked before
  // WEXITSTATUS. A crash counts as a failed decode just as a non-zero exit does.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return read_file(out);
}

// Machine-code-like words: few opcodes, small register numbers and offsets,
// with a table of texts, much as a set-top box's main code looks.
Bytes code_like(std::size_t size, std::uint32_t seed) {
  // A fixed seed gives the same bytes on each run of a build, so a failure can be repeated.
  std::mt19937 random(seed);
  const std::uint32_t opcodes[] = {0x27BD0000, 0x8FBF0000, 0xAFBF0000, 0x0C000000, 0x24020000, 0x10400000};
  const char* words[] = {"flash ", "burn ", "chunk ", "error ", "tuner ", "menu ", "%d ", "\n"};
  Bytes out;
  while (out.size() < size) {
    if (random() % 16 == 0) {
      for (int i = 0; i < 6; ++i)
        for (const char* p = words[random() % 8]; *p; ++p) out.push_back(static_cast<std::uint8_t>(*p));
      continue;
    }
    // With opcode 0x24020000, a register draw of 3 and an offset draw of 5 the word is 0x24020000
    // | 0x00030000 | 0x14 = 0x24030014. The loop below stores it lowest byte first, as 14 00 03
    // 24.
    const std::uint32_t word = opcodes[random() % 6] | ((random() % 8) << 16) | (random() % 64) * 4;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  // The last word or run of texts may overshoot the size, so the surplus is cut off.
  out.resize(size);
  return out;
}

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

Bytes text_bytes(std::size_t size) {
  const std::string line = "Please power on your STB. Sync to serial port.. Burn Flash, DO NOT power off!\r\n";
  Bytes out;
  while (out.size() < size) out.insert(out.end(), line.begin(), line.end());
  out.resize(size);
  return out;
}

// Goes from the highest byte down, shifting the value up each time: 00 00 08 00 gives 0, 8, 0x800
// and at last 0x80000, which is 524288.
std::uint64_t read_le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct Input {
  const char* name;
  Bytes data;
};

// GoogleTest finds this by argument lookup and prints the name and size instead of dumping the
// whole input.
void PrintTo(const Input& input, std::ostream* os) { *os << input.name << ", " << input.data.size() << " bytes"; }

class LzmaRoundTrip : public ::testing::TestWithParam<Input> {};

TEST_P(LzmaRoundTrip, FormDecodesBackWithTheIndependentDecoder) {
  const Bytes& data = GetParam().data;
  const auto size = static_cast<std::uint32_t>(data.size());
  // Exactly as long as the data, so the form has to fit in that. The 0xEE filling shows below
  // whether anything was written behind the reported size.
  Bytes destination(data.size(), 0xEE);
  std::uint32_t out_size = 0;
  ASSERT_EQ(lzma_compress(data.data(), size, destination.data(), &out_size), kOk);
  // Both size checks must stop the test on failure: the iterators and the header reads at offsets
  // 0 to 12 below depend on them.
  ASSERT_LE(out_size, size);
  ASSERT_GE(out_size, static_cast<std::uint32_t>(kLzmaHeaderSize));
  EXPECT_TRUE(std::all_of(destination.begin() + out_size, destination.end(), [](std::uint8_t b) { return b == 0xEE; }))
      << "nothing written beyond the form";

  // The byte packs the three settings as (pb * 5 + lp) * 9 + lc, here (2 * 5 + 2) * 9 + 0 = 108 =
  // 0x6C.
  EXPECT_EQ(destination[0], 0x6C) << "lc 0, lp 2, pb 2";
  const std::uint64_t dictionary = read_le(&destination[1], 4);
  // The dictionary must span the input up to a cap of 8 MiB. Together with the power-of-two check,
  // the 300000-byte input needs at least 524288.
  EXPECT_GE(dictionary, std::min<std::uint64_t>(size, 1u << 23));
  EXPECT_EQ(dictionary & (dictionary - 1), 0u) << "a power of two";
  EXPECT_EQ(read_le(&destination[5], 8), size);

  const auto decoded = decode_externally(Bytes(destination.begin(), destination.begin() + out_size));
  ASSERT_TRUE(decoded.has_value()) << "decoder refused the form";
  EXPECT_TRUE(*decoded == data);
}

// The last argument turns each input's name into part of the test's name, where only letters,
// digits and underscores are allowed.
INSTANTIATE_TEST_SUITE_P(Inputs, LzmaRoundTrip,
                         ::testing::Values(Input{"code", code_like(300000, 1)}, Input{"zeros", Bytes(65536, 0)},
                                           Input{"text", text_bytes(20000)}, Input{"erased_flash", Bytes(5000, 0xFF)},
                                           Input{"small_code", code_like(700, 2)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LzmaCompress, CompressesInPlace) {
  const Bytes original = code_like(100000, 3);
  // The encoder overwrites its own input in this test, so the original is kept apart for both
  // comparisons.
  Bytes buffer = original;
  std::uint32_t out_size = 0;
  ASSERT_EQ(lzma_compress(buffer.data(), static_cast<std::uint32_t>(buffer.size()), buffer.data(), &out_size), kOk);
  ASSERT_LT(out_size, buffer.size());
  // Behind the form the buffer keeps the data's own bytes.
  EXPECT_TRUE(std::equal(buffer.begin() + out_size, buffer.end(), original.begin() + out_size));
  const auto decoded = decode_externally(Bytes(buffer.begin(), buffer.begin() + out_size));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(*decoded == original);
}

// None of these can shrink. Random bytes hold nothing to compress, and the 13-byte header alone is
// longer than the one-byte and 12-byte inputs. A refusal must report the input's size and leave
// both buffers as they were.
TEST(LzmaCompress, DataThatWouldGrowIsLeftAlone) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"random", random_bytes(4096, 9)},
      {"one byte", {0x42}},
      {"shorter than the header", Bytes(12, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer = c.data;
    Bytes destination(c.data.size(), 0xEE);
    std::uint32_t out_size = 0;
    const auto size = static_cast<std::uint32_t>(c.data.size());
    EXPECT_EQ(lzma_compress(buffer.data(), size, destination.data(), &out_size), kErrGeneric);
    EXPECT_EQ(out_size, size);
    EXPECT_EQ(buffer, c.data);
    EXPECT_EQ(destination, Bytes(c.data.size(), 0xEE));
    EXPECT_EQ(lzma_compress(buffer.data(), size, buffer.data(), &out_size), kErrGeneric) << "in place";
    EXPECT_EQ(buffer, c.data);
  }
  // Starts at 99 so that the zero below must have been written by the call. Any code but kOk is
  // accepted for empty input.
  std::uint32_t out_size = 99;
  EXPECT_NE(lzma_compress(nullptr, 0, nullptr, &out_size), kOk);
  EXPECT_EQ(out_size, 0u);
}

// Zeros in front of random bytes: each added zero costs the form far less
// than a byte, so the form's excess over the data falls one step at a time
// and passes through -1, 0 and +1.
std::optional<Bytes> data_whose_form_exceeds_it_by(long excess) {
  const Bytes tail = random_bytes(600, 11);
  for (std::size_t zeros = 0; zeros < 400; ++zeros) {
    Bytes data(zeros, 0);
    data.insert(data.end(), tail.begin(), tail.end());
    // The spare 1000 bytes let a form longer than its data be written and measured, which the +1
    // case needs.
    Bytes form(data.size() + 1000);
    std::size_t form_size = 0;
    if (lzma_encode_form(data.data(), static_cast<std::uint32_t>(data.size()), form.data(), form.size(),
                         &form_size) != kOk)
      return std::nullopt;
    // Both sizes become signed before the subtraction; unsigned, an excess of -1 would wrap to a
    // huge number.
    if (static_cast<long>(form_size) - static_cast<long>(data.size()) == excess) return data;
  }
  return std::nullopt;
}

TEST(LzmaCompress, FormAsLongAsTheDataCountsAsCompressed) {
  struct Case {
    long excess;
    ErrorCode code;
  };
  // The limit lies between 0 and +1: a form of equal length still replaces the data, one byte more
  // leaves the data in place.
  for (const Case c : {Case{-1, kOk}, Case{0, kOk}, Case{1, kErrGeneric}}) {
    SCOPED_TRACE(c.excess);
    const auto data = data_whose_form_exceeds_it_by(c.excess);
    ASSERT_TRUE(data.has_value()) << "no input of that kind found";
    Bytes buffer = *data;
    std::uint32_t out_size = 0;
    const auto size = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(lzma_compress(buffer.data(), size, buffer.data(), &out_size), c.code);
    if (c.code == kOk) {
      EXPECT_EQ(out_size, static_cast<std::uint32_t>(static_cast<long>(size) + c.excess));
      const auto decoded = decode_externally(Bytes(buffer.begin(), buffer.begin() + out_size));
      ASSERT_TRUE(decoded.has_value());
      EXPECT_TRUE(*decoded == *data);
    } else {
      EXPECT_EQ(out_size, size);
      EXPECT_EQ(buffer, *data);
    }
  }
}

TEST(LzmaCompress, DictionaryFollowsTheInputSize) {
  struct Case {
    std::uint32_t size;
    std::uint32_t dictionary;
  };
  // Sizes round up to a power of two, held between 4096 and 1 << 23: 4097 gives 8192 and 1000000
  // gives 1048576. The largest 32-bit size would overflow if it were rounded up before the cap is
  // applied.
  const Case cases[] = {{0, 4096},         {1, 4096},           {4096, 4096},         {4097, 8192},
                        {1000000, 1 << 20}, {1 << 23, 1 << 23}, {(1 << 23) + 1, 1 << 23}, {0xFFFFFFFFu, 1 << 23}};
  for (const Case c : cases) EXPECT_EQ(lzma_dictionary_size(c.size), c.dictionary) << c.size;
}

TEST(ExeDirectory, NamesTheFolderOfThisProgram) {
  const std::string dir = exe_directory();
  ASSERT_FALSE(dir.empty());
  // Callers append a file name directly, as the next line does, so the closing slash is part of
  // the result. That line also ties the test to a program file called link_tests.
  EXPECT_EQ(dir.back(), '/');
  EXPECT_TRUE(fs::is_regular_file(dir + "link_tests"));
}

}  // namespace
