// How several boxes' events are shown: prefixed lines, the terminal block, JSON Lines.
#include "cli/box_views.h"
#include "cli/progress_rate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/json_value.h"

namespace {

// A stream in memory for a view, read back as text.
class Capture {
 public:
  // tmpfile opens for both writing and reading, and the system deletes the file once the
  // destructor closes it, so a test leaves nothing behind.
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* file() { return file_; }
  // Flushes and rewinds before reading, because a stream opened for update may not go straight
  // from writing to reading. Each call starts at the beginning, so the text holds everything
  // written so far and not just what is new.
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) text += static_cast<char>(c);
    return text;
  }

 private:
  // Owned: the destructor closes it, so copying is deleted to keep two objects from closing the
  // same stream.
  std::FILE* file_;
};

// Resumes one character after each match, so overlapping matches count too: "aa" stands twice in
// "aaa". An empty text gives 0.
int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Ties the byte count to the percentage out of a total of 1000, so 12 % comes with 120 bytes and
// the two never disagree.
ProgressEvent progress(int percent) {
  return ProgressEvent{SessionStep::kSendChunk, percent, std::uint64_t(percent) * 10, 1000};
}

TEST(PrefixedLinesView, PrefixesEveryLineAndShowsProgressAtEveryTenth) {
  Capture capture;
  PrefixedLinesView view(capture.file(), {"/dev/ttyUSB0", "COM3"});
  view.Event(0, StepEvent{SessionStep::kSendChunk, 1, 1000});
  for (int percent : {3, 7, 12, 15, 19, 25, 100}) view.Event(0, progress(percent));
  view.Event(1, StatusEvent{"Burn Flash, DO NOT power off!"});
  const std::string text = capture.Text();
  // The step, then 3, 12, 25 and 100 %: 7, 15 and 19 fall in a tenth already shown.
  EXPECT_EQ(count_of(text, "[ttyUSB0] "), 5) << text;
  EXPECT_TRUE(text.find("[ttyUSB0] send chunk 1 (1000 B)\n") != std::string::npos) << text;
  EXPECT_TRUE(text.find("[ttyUSB0] 12% ") != std::string::npos) << text;
  // 15 % shares its tenth with 12 %, which was shown first, so no line of its own may appear.
  EXPECT_EQ(text.find("[ttyUSB0] 15% "), std::string::npos) << text;
  EXPECT_TRUE(text.find("[COM3] Burn Flash, DO NOT power off!\n") != std::string::npos) << text;
}

// Box 1 gets no event before it ends, yet the block counts a line for it: the cursor has to climb
// two lines, not one.
TEST(TerminalLinesView, RedrawsOneLinePerBoxInPlace) {
  Capture capture;
  TerminalLinesView view(capture.file(), {"/dev/ttyUSB0", "/dev/ttyUSB1"});
  view.Event(0, StepEvent{SessionStep::kSendChunk, 1, 1000});
  view.Event(0, progress(40));
  view.Tick();
  RunResult failed;
  failed.outcome = RunOutcome::Failed;
  failed.result_text = "Burn error!";
  view.Ended(1, failed);
  // Pause comes before the text is read, and the last check then needs the failure to stand after
  // the final cursor movement.
  view.Pause();
  const std::string text = capture.Text();
  EXPECT_TRUE(text.find("send chunk 1") != std::string::npos) << text;
  EXPECT_TRUE(text.find(" 40% ") != std::string::npos) << text;
  // The second drawing goes back up over the two lines of the first.
  EXPECT_TRUE(text.find("\x1b[2A") != std::string::npos) << text;
  EXPECT_TRUE(text.find("failed: Burn error!") != std::string::npos) << text;
  // The block stays: nothing erases it after the last drawing.
  EXPECT_GT(text.rfind("failed: Burn error!"), text.rfind("\x1b[2A"));
}

TEST(JsonEventLine, BoxTextsThatAreNotUtf8StayValidJson) {
  // The bytes 0xFF and 0xFE occur in no valid UTF-8 text, so copying them through unchanged would
  // make the line invalid JSON.
  const std::string line = json_event_line("/dev/ttyUSB0", LogEvent{2, std::string("chunk \xff\xfe name\r\n")});
  const std::optional<JsonValue> value = parse_json(line);
  // Stops the test here when parsing fails, since the checks below dereference the optional.
  ASSERT_TRUE(value.has_value()) << line;
  EXPECT_EQ((*value)["event"].text, "log");
  EXPECT_EQ((*value)["level"].number, 2);
  EXPECT_EQ((*value)["text"].text.back(), '\n') << "line ends made plain, not dropped";
  EXPECT_EQ((*value)["text"].text.find('\r'), std::string::npos);
}

}  // namespace

namespace {

using std::chrono::milliseconds;

// Compares the whole output, so a stray prefix, blank line or carriage return fails it. The
// leading line end yields no empty prefixed line, and a text of two lines yields two prefixed
// ones.
TEST(PrefixedLinesView, ALogTextsLineEndsMakeNoPrefixOfTheirOwn) {
  Capture capture;
  PrefixedLinesView view(capture.file(), {"/dev/ttyUSB3"});
  view.Event(0, LogEvent{0, "\r\n->Warning:No low latency on /dev/ttyUSB3."});
  view.Event(0, LogEvent{0, "first\r\nsecond\r\n"});
  EXPECT_EQ(capture.Text(), "[ttyUSB3] ->Warning:No low latency on /dev/ttyUSB3.\n[ttyUSB3] first\n[ttyUSB3] second\n");
}

// A step with a total of 0 bytes has nothing to measure, so only its name may show, with neither a
// percentage nor a byte count.
TEST(TerminalLinesView, AStepWithoutBytesShowsNoEmptyProgress) {
  Capture capture;
  TerminalLinesView view(capture.file(), {"/dev/ttyUSB0"});
  view.Event(0, StepEvent{SessionStep::kReadLayout, -1, 0});
  view.Pause();
  const std::string text = capture.Text();
  EXPECT_NE(text.find("read layout"), std::string::npos) << text;
  EXPECT_EQ(text.find("0%"), std::string::npos) << text;
  EXPECT_EQ(text.find("0 B /"), std::string::npos) << text;
}

// One series of measurements and what must come of it; an empty optional means that no estimate
// may be given yet.
struct RateCase {
  const char* label;
  std::vector<std::pair<int, std::uint64_t>> takes;  // milliseconds from the start, bytes done
  std::uint64_t total;
  std::optional<std::uint64_t> rate;
  std::optional<std::uint64_t> left;
};

// In the case with a late first value, 5000 - 3000 = 2000 bytes in 2 s make 1000 B/s, and the 4000
// bytes left take 4 s. In the rounding case, 700 bytes at 300 B/s take 2.33 s, shown as 3.
TEST(ProgressRate, MeasuresFromTheStepsFirstValue) {
  const RateCase cases[] = {
      {"nothing yet", {}, 1000, std::nullopt, std::nullopt},
      {"too short to tell", {{0, 0}, {100, 500}}, 1000, std::nullopt, std::nullopt},
      {"1000 B/s, 4000 B left", {{0, 0}, {1000, 1000}}, 5000, 1000, 4},
      // Bytes before the first value (an image prepared, a command sent) do not count.
      {"from the first value on", {{0, 3000}, {2000, 5000}}, 9000, 1000, 4},
      {"rounded up", {{0, 0}, {1000, 300}}, 1000, 300, 3},
      {"done", {{0, 0}, {1000, 1000}}, 1000, 1000, 0},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.label);
    ProgressRate rate;
    // Times are passed in, counted from a fixed point, so the results depend neither on the real
    // clock nor on waiting.
    const ProgressRate::Clock::time_point start{};
    for (const auto& [ms, done] : c.takes) rate.Take(done, start + milliseconds(ms));
    EXPECT_EQ(rate.bytes_per_second(), c.rate);
    EXPECT_EQ(rate.seconds_left(c.total), c.left);
  }
}

TEST(ProgressRate, ANewStepStartsAnew) {
  ProgressRate rate;
  const ProgressRate::Clock::time_point start{};
  rate.Take(0, start);
  rate.Take(1000, start + milliseconds(1000));
  rate.Restart();
  // After the restart there is a single value again, which spans no time, so the 1000 B/s measured
  // before must not carry over.
  rate.Take(0, start + milliseconds(1000));
  EXPECT_EQ(rate.bytes_per_second(), std::nullopt);
}

TEST(JsonEventLine, ProgressCarriesTheTimeLeftOnceItIsKnown) {
  const ProgressEvent event{SessionStep::kSendChunk, 20, 200, 1000};
  std::optional<JsonValue> unknown = parse_json(json_event_line("COM3", event));
  ASSERT_TRUE(unknown.has_value());
  // The key has to be present with a null value, so a reader can tell an unknown time from a
  // missing field.
  ASSERT_TRUE(unknown->Has("eta_s"));
  EXPECT_EQ((*unknown)["eta_s"].kind, JsonValue::Kind::Null);
  ProgressRate rate;
  const ProgressRate::Clock::time_point start{};
  rate.Take(0, start);
  rate.Take(200, start + milliseconds(1000));
  std::optional<JsonValue> known = parse_json(json_event_line("COM3", event, &rate));
  ASSERT_TRUE(known.has_value());
  // 200 bytes in one second leave 800 of 1000, which is 4 s at that rate.
  EXPECT_EQ((*known)["eta_s"].number, 4);
  EXPECT_EQ((*known)["percent"].number, 20);
}

}  // namespace
