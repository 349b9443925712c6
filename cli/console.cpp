/*
 * Writes log text, status lines and a progress display to one stream without letting them run into
 * each other. A terminal gets a bar redrawn in place, other streams get occasional plain lines,
 * and both appear only between BeginOperation and EndOperation. Two flags keep the lines apart:
 * bar_shown_ says that a bar stands on the current line, at_line_start_ whether the other text has
 * ended its line. Text ends the bar first, and the bar ends an open text line first. The progress
 * display stays out of the transcript.
 */
#include "cli/console.h"

#include <algorithm>
#include <cstdlib>

#include "cli/text_format.h"

namespace {

constexpr std::size_t kBarWidth = 30;
// A shorter bar no longer shows movement; the bytes are left out first.
constexpr std::size_t kShortestBar = 10;
// Terminals that do not tell their width are taken to be this wide.
constexpr int kUsualColumns = 80;
// Plain progress lines only when the value moved this much, or reached the end.
constexpr int kPlainProgressStep = 5;
constexpr int kFullPercent = 100;

}  // namespace

std::size_t redraw_room(int columns) {
  if (columns <= 0) columns = kUsualColumns;
  // The last column stays free, 79 of 80, because a full line may wrap and the carriage return
  // would then go back to the start of the wrong row.
  return static_cast<std::size_t>(columns - 1);
}

namespace {

// percent must lie in 0 to 100, or width - filled would wrap around. Rounding down keeps the last
// cell open until the end: at width 30, 99% fills 29.
std::string bar_of(int percent, std::size_t width) {
  const std::size_t filled = static_cast<std::size_t>(percent) * width / kFullPercent;
  return "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
}

}  // namespace

// Drops the rate first, then the bytes, then the bar itself. With 40 characters of tail in a room
// of 60, the bar gets 60 - 40 - 3 = 17 cells; in a room of 79 it is held to 30.
std::string fitted_bar_line(int percent, const std::string& bytes, const std::string& rate, std::size_t room) {
  percent = std::clamp(percent, 0, kFullPercent);
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  const std::string alone = number;
  const std::size_t brackets = 3;  // "[" and "] "
  // The most that still leaves a bar of useful length.
  for (const std::string& tail : {alone + bytes + rate, alone + bytes}) {
    if (tail.size() + brackets + kShortestBar <= room) {
      return bar_of(percent, std::min(kBarWidth, room - tail.size() - brackets)) + tail;
    }
  }
  // The strict comparison guarantees at least one cell: the number takes 4 characters and the
  // brackets 3, so a bar needs a room of 8. Below that only the number is left, cut to fit.
  if (alone.size() + brackets < room) return bar_of(percent, std::min(kBarWidth, room - alone.size() - brackets)) + alone;
  return alone.substr(0, room);
}

Console::Console(std::FILE* stream, bool terminal) : stream_(stream), terminal_(terminal) {}

// A null stream is allowed: the text then goes to the transcript alone, if there is one.
void Console::Write(std::string_view text, bool record) {
  if (text.empty()) return;
  if (stream_ != nullptr) {
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::fflush(stream_);
  }
  if (record && transcript_ != nullptr) transcript_->append(text);
}

void Console::EndBar() {
  if (!bar_shown_) return;
  bar_shown_ = false;
  Write("\n", false);
}

void Console::StatusLine(std::string_view text) {
  // Must come before the at_line_start_ test. DrawBar leaves that flag true, so the bar's newline
  // is not followed by a second one.
  EndBar();
  if (!at_line_start_) Write("\n");
  Write(normalise_line_ends(text));
  Write("\n");
  at_line_start_ = true;
}

void Console::LogText(std::string_view text) {
  const std::string plain = normalise_line_ends(text);
  if (plain.empty()) return;
  EndBar();
  // A whole line (a result text) starts on a line of its own; marks such as
  // "." stay on the line they extend.
  if (!at_line_start_ && plain.front() != '\n' && plain.back() == '\n') Write("\n");
  Write(plain);
  at_line_start_ = plain.back() == '\n';
}

void Console::Note(std::string_view text) { StatusLine(text); }

void Console::Finish() {
  EndBar();
  if (!at_line_start_) Write("\n");
  at_line_start_ = true;
}

void Console::BeginOperation(std::uint64_t total_bytes) {
  operation_open_ = true;
  total_bytes_ = total_bytes;
  // No percentage equals -1, so the first Progress call of an operation gets past the repeat test
  // and is shown.
  last_shown_percent_ = -1;
  rate_.Restart();
}

void Console::EndOperation() { operation_open_ = false; }

// An unknown total of 0 shows as 0%, and done beyond the total as 100%. The division rounds down:
// 999 of 1000 is 99%.
int percent_shown(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(done, total) * kFullPercent / total);
}

void Console::Progress(std::uint64_t done, std::uint64_t total) {
  if (!operation_open_) return;
  const int percent = percent_shown(done, total);
  if (percent == last_shown_percent_) return;
  if (terminal_) {
    DrawBar(percent, std::min(done, total));
  } else {
    PrintPlainProgress(percent);
  }
}

void Console::PrintPlainProgress(int percent) {
  const bool first = last_shown_percent_ < 0;
  // The distance is taken from the last printed value, not the last call: after 10%, 11 to 14 are
  // passed over and 15 is printed.
  const bool moved_enough = std::abs(percent - last_shown_percent_) >= kPlainProgressStep;
  const bool reached_end = percent == kFullPercent;
  if (!first && !moved_enough && !reached_end) return;
  if (!at_line_start_) Write("\n", false);
  at_line_start_ = true;
  Write("progress " + std::to_string(percent) + "%\n", false);
  last_shown_percent_ = percent;
}

// The sample has to be taken before the rate is asked for. The text stays empty until there is a
// rate, and the time left is added only when it can be told.
std::string Console::RateText(std::uint64_t done_bytes) {
  rate_.Take(done_bytes);
  const std::optional<std::uint64_t> per_second = rate_.bytes_per_second();
  if (!per_second) return "";
  std::string text = "  " + format_bytes(*per_second) + "/s";
  if (const std::optional<std::uint64_t> left = rate_.seconds_left(total_bytes_)) {
    text += ", " + format_duration_ms(*left * 1000) + " left";
  }
  return text;
}

int Console::Columns() const { return columns_ > 0 ? columns_ : terminal_columns(stream_); }

void Console::DrawBar(int percent, std::uint64_t done) {
  if (!at_line_start_ && !bar_shown_) Write("\n", false);
  at_line_start_ = true;
  std::string bytes;
  std::string rate;
  // Without a total from BeginOperation the line shows just the bar and the percentage.
  if (total_bytes_ > 0) {
    bytes = "  " + format_bytes(done) + " / " + format_bytes(total_bytes_);
    rate = RateText(done);
  }
  // "\x1b[K" clears what a longer earlier line left behind.
  Write("\r" + fitted_bar_line(percent, bytes, rate, redraw_room(Columns())) + "\x1b[K", false);
  bar_shown_ = true;
  last_shown_percent_ = percent;
}
