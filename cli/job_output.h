#pragma once
// Where a job's texts go and which view shows its events, the same way for
// every command that works on boxes: one box without --json on a console
// (bar or plain lines); several boxes as prefixed lines, or a line per box
// redrawn in place on a terminal; JSON Lines on standard output with --json.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/box_session.h"
#include "cli/box_views.h"
#include "cli/console.h"
#include "cli/line_options.h"
#include "cli/run_engine.h"

class JobOutput {
 public:
  // `text`: where the command's own texts go (standard output, or standard
  // error when standard output carries JSON Lines or a dump).
  JobOutput(bool json, std::FILE* text, const std::vector<std::string>& names);
  // One box shown on a console of the caller's.
  JobOutput(std::FILE* text, Console& console, const std::string& name);

  // A line of the command's own about one box: on the text stream for one
  // box, among the view's lines (standard error) for several, prefixed on
  // standard error beside JSON Lines.
  void Say(std::size_t box, const std::string& text);

  // A notice about the run (how long a read-back takes): with the progress,
  // on standard error.
  void Notice(std::size_t box, const std::string& text);

  bool single() const { return console_ != nullptr; }
  std::FILE* text() const { return text_; }
  BoxView& view() { return *view_; }

 private:
  std::FILE* text_;
  bool json_ = false;
  std::vector<std::string> names_;
  std::unique_ptr<Console> own_console_;
  Console* console_ = nullptr;
  std::unique_ptr<BoxView> view_;
};

// The ports as given; none given: the one the settings file names.
std::vector<std::string> ports_of(const LineOptions& line, const std::vector<std::string>& ports);

// Opened sessions, one per port, with their names; empty when one could not
// be opened (the reason is on standard error already).
struct OpenedBoxes {
  std::vector<std::unique_ptr<BoxSession>> sessions;
  std::vector<std::string> names;
  JobRun Job() const;
};
std::optional<OpenedBoxes> open_boxes(const LineOptions& line, const std::vector<std::string>& ports);
