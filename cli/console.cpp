#include "cli/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "cli/text_format.h"

namespace {

constexpr int kBarWidth = 30;
// Plain progress lines only when the value moved this much, or reached the end.
constexpr int kPlainProgressStep = 5;
constexpr int kFullPercent = 100;
// A rate over a shorter time says nothing.
constexpr double kMinRateSeconds = 0.2;

}  // namespace

bool stream_is_terminal(std::FILE* stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

Console::Console(std::FILE* stream, bool terminal) : stream_(stream), terminal_(terminal) {}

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
  last_shown_percent_ = -1;
  rate_started_ = false;
}

void Console::EndOperation() { operation_open_ = false; }

void Console::Progress(int percent) {
  if (!operation_open_) return;
  percent = std::clamp(percent, 0, kFullPercent);
  if (percent == last_shown_percent_) return;
  if (terminal_) {
    DrawBar(percent);
  } else {
    PrintPlainProgress(percent);
  }
}

void Console::PrintPlainProgress(int percent) {
  const bool first = last_shown_percent_ < 0;
  const bool moved_enough = std::abs(percent - last_shown_percent_) >= kPlainProgressStep;
  const bool reached_end = percent == kFullPercent;
  if (!first && !moved_enough && !reached_end) return;
  if (!at_line_start_) Write("\n", false);
  at_line_start_ = true;
  Write("progress " + std::to_string(percent) + "%\n", false);
  last_shown_percent_ = percent;
}

std::string Console::RateText(std::uint64_t done_bytes) {
  const auto now = std::chrono::steady_clock::now();
  if (!rate_started_) {
    rate_started_ = true;
    rate_start_ = now;
    rate_start_bytes_ = done_bytes;
    return "";
  }
  const std::chrono::duration<double> elapsed = now - rate_start_;
  if (elapsed.count() < kMinRateSeconds || done_bytes < rate_start_bytes_) return "";
  const auto per_second = static_cast<std::uint64_t>(static_cast<double>(done_bytes - rate_start_bytes_) / elapsed.count());
  return "  " + format_bytes(per_second) + "/s";
}

void Console::DrawBar(int percent) {
  if (!at_line_start_ && !bar_shown_) Write("\n", false);
  at_line_start_ = true;
  const int filled = percent * kBarWidth / kFullPercent;
  std::string line = "\r[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] ";
  char number[8];
  std::snprintf(number, sizeof number, "%3d%%", percent);
  line += number;
  if (total_bytes_ > 0) {
    const std::uint64_t done = total_bytes_ * static_cast<std::uint64_t>(percent) / kFullPercent;
    line += "  " + format_bytes(done) + " / " + format_bytes(total_bytes_) + RateText(done);
  }
  line += "\x1b[K";  // clear what a longer earlier line left behind
  Write(line, false);
  bar_shown_ = true;
  last_shown_percent_ = percent;
}
