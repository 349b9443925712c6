#pragma once
// The ways the command line shows the run engine's events: one box's bar
// and log on a console; for several boxes one prefixed line per event for
// logs, or one progress line per box redrawn in place on a terminal; and
// JSON Lines for programs. Percentages are reckoned here, from the bytes.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/json_writer.h"
#include "cli/progress_rate.h"
#include "cli/run_engine.h"

// The version of the JSON Lines events, carried in every object.
constexpr std::uint64_t kJsonEventsVersion = 1;

// One JSON object per line; the objects are described in docs/json-events.md.
// `rate`, when given, is the box's running step's, for a progress event's time left.
std::string json_event_line(const std::string& box, const SessionEvent& event, const ProgressRate* rate = nullptr);
std::string json_note_line(const std::string& box, std::string_view text);
std::string json_summary_line(const RunResult& result);

class JsonLinesView : public BoxView {
 public:
  JsonLinesView(std::FILE* out, std::vector<std::string> boxes);
  void Event(std::size_t box, const SessionEvent& event) override;
  void Note(std::size_t box, std::string_view text) override;
  void Ended(std::size_t box, const RunResult& result) override;

 private:
  void Write(const std::string& line);
  std::FILE* out_;
  std::vector<std::string> boxes_;
  std::vector<ProgressRate> rates_;  // each box's running step
};

// "[ttyUSB0] text" lines; progress only at every tenth of a step.
class PrefixedLinesView : public BoxView {
 public:
  PrefixedLinesView(std::FILE* out, const std::vector<std::string>& boxes);
  void Event(std::size_t box, const SessionEvent& event) override;
  void Note(std::size_t box, std::string_view text) override;
  void Ended(std::size_t box, const RunResult& result) override;

 protected:
  virtual void Line(std::size_t box, std::string_view text);
  // Each line of `text` with the box's prefix.
  void WriteLines(std::size_t box, std::string_view text);
  std::FILE* out_;
  std::vector<std::string> prefixes_;

 private:
  std::vector<int> last_tenth_;
};

// On a terminal: the events' texts scroll above a block with one line per
// box (port, step, percentage, bytes, rate), redrawn in place.
class TerminalLinesView : public PrefixedLinesView {
 public:
  TerminalLinesView(std::FILE* out, const std::vector<std::string>& boxes);
  void Event(std::size_t box, const SessionEvent& event) override;
  void Ended(std::size_t box, const RunResult& result) override;
  void Tick() override;
  void Pause() override;

 protected:
  void Line(std::size_t box, std::string_view text) override;

 private:
  struct BoxLine {
    std::string step = "waiting";
    int percent = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    ProgressRate rate;
    std::string end;  // set once the box has ended
  };
  void Erase();
  void Draw();
  std::string Text(const BoxLine& line, std::size_t box) const;

  std::vector<BoxLine> lines_;
  bool drawn_ = false;
  bool dirty_ = true;
  std::chrono::steady_clock::time_point last_draw_{};
};

// One box on a console: status lines and log as they come, the progress of
// each step as a bar (terminal) or plain lines; the command line's own notes
// about the run (cancelling, a refused cancel) on standard error.
class ConsoleView : public BoxView {
 public:
  explicit ConsoleView(Console& console) : console_(console) {}
  void Event(std::size_t box, const SessionEvent& event) override;
  void Note(std::size_t box, std::string_view text) override;
  void Pause() override { console_.Finish(); }

 private:
  Console& console_;
};

// A prefix for each box: the port's last path part ("/dev/ttyUSB0" -> "ttyUSB0").
std::string port_base_name(const std::string& port);
