#pragma once
// The ways the command line shows several boxes' events: JSON Lines for
// programs, one prefixed line per event for logs, and one progress line per
// box redrawn in place on a terminal.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/json_writer.h"
#include "cli/multi_box.h"

// The version of the JSON Lines events, carried in every object.
constexpr std::uint64_t kJsonEventsVersion = 1;

// One JSON object per line; the objects are described in docs/json-events.md.
std::string json_event_line(const std::string& box, const SessionEvent& event);
std::string json_note_line(const std::string& box, std::string_view text);
std::string json_summary_line(const BoxOutcome& outcome);

class JsonLinesView : public BoxView {
 public:
  JsonLinesView(std::FILE* out, std::vector<std::string> boxes);
  void Event(std::size_t box, const SessionEvent& event) override;
  void Note(std::size_t box, std::string_view text) override;
  void Ended(std::size_t box, const BoxOutcome& outcome) override;

  void Name(std::size_t box, const std::string& name) override { boxes_.at(box) = name; }

 private:
  void Write(const std::string& line);
  std::FILE* out_;
  std::vector<std::string> boxes_;
};

// "[ttyUSB0] text" lines; progress only at every tenth of a step.
class PrefixedLinesView : public BoxView {
 public:
  PrefixedLinesView(std::FILE* out, const std::vector<std::string>& boxes);
  void Event(std::size_t box, const SessionEvent& event) override;
  void Note(std::size_t box, std::string_view text) override;
  void Ended(std::size_t box, const BoxOutcome& outcome) override;

 protected:
  virtual void Line(std::size_t box, std::string_view text);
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
  void Ended(std::size_t box, const BoxOutcome& outcome) override;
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
    std::chrono::steady_clock::time_point step_start = std::chrono::steady_clock::now();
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

// A prefix for each box: the port's last path part ("/dev/ttyUSB0" -> "ttyUSB0").
std::string port_base_name(const std::string& port);
