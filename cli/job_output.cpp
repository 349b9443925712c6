/*
 * Chooses the view for a job's events and routes the command's own texts around it. The
 * constructors settle the case: console_ is set only for one box without JSON, and Say and Notice
 * then end the console's open line before they print. Otherwise the text goes to the view as a
 * note or, beside JSON, out as a prefixed line. open_boxes supplies the sessions and the names
 * such output is labelled with.
 */
#include "cli/job_output.h"

JobOutput::JobOutput(bool json, std::FILE* text, const std::vector<std::string>& names)
    : text_(text), json_(json), names_(names) {
  // Progress and log lines go to standard error; standard output keeps the
  // results that scripts read (and the JSON Lines, when asked for).
  if (json) {
    // JSON is tested first, so even a single box leaves console_ null and single() false.
    view_ = std::make_unique<JsonLinesView>(stdout, names);
  } else if (names.size() > 1) {
    if (stream_is_terminal(stderr)) {
      view_ = std::make_unique<TerminalLinesView>(stderr, names);
    } else {
      view_ = std::make_unique<PrefixedLinesView>(stderr, names);
    }
  } else {
    own_console_ = std::make_unique<Console>(stderr, stream_is_terminal(stderr));
    console_ = own_console_.get();
    view_ = std::make_unique<ConsoleView>(*console_);
  }
}

JobOutput::JobOutput(std::FILE* text, Console& console, const std::string& name)
    : text_(text), names_{name}, console_(&console), view_(std::make_unique<ConsoleView>(console)) {}

void JobOutput::Say(std::size_t box, const std::string& text) {
  if (console_) {
    console_->Finish();
    std::fprintf(text_, "%s\n", text.c_str());
    std::fflush(text_);
    return;
  }
  if (!json_) return view_->Note(box, text);
  std::fprintf(text_, "[%s] %s\n", port_base_name(names_.at(box)).c_str(), text.c_str());
}

void JobOutput::Notice(std::size_t box, const std::string& text) {
  if (!console_) return Say(box, text);
  console_->Finish();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

std::vector<std::string> ports_of(const LineOptions& line, const std::vector<std::string>& ports) {
  if (!ports.empty()) return ports;
  return {line.port};
}

JobRun OpenedBoxes::Job() const {
  JobRun run;
  // The job only borrows the sessions; these OpenedBoxes must outlive it.
  for (const auto& session : sessions) run.boxes.push_back(session.get());
  run.names = names;
  return run;
}

std::optional<OpenedBoxes> open_boxes(const LineOptions& line, const std::vector<std::string>& ports) {
  OpenedBoxes opened;
  for (const std::string& port : ports) {
    auto session = std::make_unique<BoxSession>();
    LineOptions options = line;
    options.port = port;
    // Returning here destroys `opened` and with it the sessions opened before this one.
    if (!session->Open(options)) return std::nullopt;
    opened.names.push_back(box_name(port, session->session().line));
    opened.sessions.push_back(std::move(session));
  }
  return opened;
}
