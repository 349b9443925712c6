// How several boxes' events are shown: prefixed lines, the terminal block, JSON Lines.
#include "cli/box_views.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/cli/json_value.h"

namespace {

// A stream in memory for a view, read back as text.
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* file() { return file_; }
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_)) text += static_cast<char>(c);
    return text;
  }

 private:
  std::FILE* file_;
};

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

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
  EXPECT_EQ(text.find("[ttyUSB0] 15% "), std::string::npos) << text;
  EXPECT_TRUE(text.find("[COM3] Burn Flash, DO NOT power off!\n") != std::string::npos) << text;
}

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
  const std::string line = json_event_line("/dev/ttyUSB0", LogEvent{2, std::string("chunk \xff\xfe name\r\n")});
  const std::optional<JsonValue> value = parse_json(line);
  ASSERT_TRUE(value.has_value()) << line;
  EXPECT_EQ((*value)["event"].text, "log");
  EXPECT_EQ((*value)["level"].number, 2);
  EXPECT_EQ((*value)["text"].text.back(), '\n') << "line ends made plain, not dropped";
  EXPECT_EQ((*value)["text"].text.find('\r'), std::string::npos);
}

}  // namespace
