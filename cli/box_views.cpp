/*
 * Shows the events of one or more runs as JSON Lines, as prefixed lines, as a block redrawn on a
 * terminal, or through a console. A box is known by its index in the list given to the view's
 * constructor, and the state kept for each box lies in vectors of that same order. The terminal
 * view builds on the prefixed one: the base turns events into text and calls the virtual Line,
 * which takes the block off the screen before the text is written. Changes to the block only mark
 * it dirty, so the caller has to call Tick regularly, and Pause before it writes anything itself.
 */
#include "cli/box_views.h"

#include <type_traits>
#include <variant>

#include "cli/text_format.h"

namespace {

// Redraws of the terminal block at most this often.
constexpr std::chrono::milliseconds kRedrawInterval{100};
// Clears the whole row and leaves the cursor where it is, so nothing of a longer earlier text
// remains.
constexpr char kEraseLine[] = "\x1b[2K";

const char* run_name(RunKind run) { return run == RunKind::kConnect ? "connect" : "work"; }

// Leaves the object open: the caller adds the event's own fields and then ends it.
void begin_event(JsonWriter& json, const std::string& box, const char* event) {
  json.BeginObject().Field("version", kJsonEventsVersion).Field("box", box).Field("event", event);
}

void write_fields(JsonWriter& json, const StepEvent& e) {
  json.Field("step", session_step_name(e.step));
  // A negative chunk means the step belongs to no single chunk, and the field is left out.
  if (e.chunk >= 0) json.Field("chunk", std::uint64_t(e.chunk));
  json.Field("total", e.total);
}

void write_fields(JsonWriter& json, const ProgressEvent& e, const ProgressRate* rate) {
  json.Field("step", session_step_name(e.step))
      .Field("percent", std::uint64_t(percent_shown(e.done, e.total)))
      .Field("done", e.done)
      .Field("total", e.total);
  // The time left at the step's measured rate; null until it can be told.
  json.Key("eta_s");
  // Without a rate, or before the rate can tell, the value is null; the key itself is written
  // either way.
  const std::optional<std::uint64_t> left = rate ? rate->seconds_left(e.total) : std::nullopt;
  if (left) {
    json.Number(*left);
  } else {
    json.Null();
  }
}

void write_fields(JsonWriter& json, const LogEvent& e) {
  json.Field("level", std::uint64_t{e.level}).Field("text", normalise_line_ends(e.text));
}

void write_fields(JsonWriter& json, const StatusEvent& e) { json.Field("text", normalise_line_ends(e.text)); }

void write_fields(JsonWriter& json, const ResultEvent& e) {
  json.Field("run", run_name(e.run))
      .Field("ok", e.ok())
      .Field("code", std::uint64_t(e.code))
      .Field("step", session_step_name(e.step))
      .Field("text", normalise_line_ends(e.text))
      .Field("detail", normalise_line_ends(e.detail))
      .Field("cancelled", e.cancelled)
      .Field("burn_started", e.burn_started);
}

void write_fields(JsonWriter& json, const VerifyEvent& e) {
  json.Field("chunk", std::uint64_t(e.chunk))
      .Field("verdict", chunk_verdict_name(e.verdict))
      .Field("flash_offset", std::uint64_t{e.flash_offset});
  // An offset of the first difference has a meaning only for this verdict.
  if (e.verdict == ChunkVerdict::kDiffers) json.Field("first_difference", std::uint64_t{e.first_difference});
}

// A type not listed falls through to "verify", so a new kind of event needs its own line here as
// well as a write_fields overload.
template <typename Event>
const char* event_name() {
  if constexpr (std::is_same_v<Event, StepEvent>) return "step";
  if constexpr (std::is_same_v<Event, ProgressEvent>) return "progress";
  if constexpr (std::is_same_v<Event, LogEvent>) return "log";
  if constexpr (std::is_same_v<Event, StatusEvent>) return "status";
  if constexpr (std::is_same_v<Event, ResultEvent>) return "result";
  return "verify";
}

// A cancelled run leaves out `text` but still adds `detail`: "work cancelled" plus the detail,
// against "work failed: " with the text and then the detail.
std::string result_line(const ResultEvent& e) {
  if (e.ok()) return std::string(run_name(e.run)) + " succeeded";
  std::string text = std::string(run_name(e.run)) + (e.cancelled ? " cancelled" : " failed: " + normalise_line_ends(e.text));
  if (!e.detail.empty()) text += " " + normalise_line_ends(e.detail);
  return text;
}

std::string verify_line(const VerifyEvent& e) {
  std::string text = "chunk " + std::to_string(e.chunk) + " at " + hex32(e.flash_offset) + ": " +
                     chunk_verdict_name(e.verdict);
  if (e.verdict == ChunkVerdict::kDiffers) text += " from offset " + hex32(e.first_difference);
  return text;
}

std::string step_line(const StepEvent& e) {
  std::string text = session_step_name(e.step);
  if (e.chunk >= 0) text += " " + std::to_string(e.chunk);
  if (e.total > 0) text += " (" + format_bytes(e.total) + ")";
  return text;
}

// Like step_line but without the byte total, which the block shows in a column of its own.
std::string step_label(SessionStep step, int chunk) {
  std::string text = session_step_name(step);
  if (chunk >= 0) text += " " + std::to_string(chunk);
  return text;
}

// Only a failed or refused run gives its reason, taken from `problem` and, when that is empty,
// from `result_text`. Other outcomes show their name alone.
std::string end_text(const RunResult& result) {
  if (result.outcome == RunOutcome::Succeeded) return "done";
  std::string text = run_outcome_name(result.outcome);
  const std::string why = result.problem.empty() ? result.result_text : result.problem;
  if (result.outcome == RunOutcome::Failed || result.outcome == RunOutcome::Refused) {
    if (!why.empty()) text += ": " + normalise_line_ends(why);
  }
  return text;
}

}  // namespace

// Cuts at the last slash of either kind, so "\\.\COM10" becomes "COM10"; a name without a slash is
// returned whole.
std::string port_base_name(const std::string& port) {
  const std::size_t slash = port.find_last_of("/\\");
  return slash == std::string::npos ? port : port.substr(slash + 1);
}

std::string json_event_line(const std::string& box, const SessionEvent& event, const ProgressRate* rate) {
  JsonWriter json;
  std::visit(
      [&](const auto& e) {
        using Event = std::decay_t<decltype(e)>;
        begin_event(json, box, event_name<Event>());
        // The branch has to be settled at compile time, because only the progress overload of
        // write_fields takes a rate.
        if constexpr (std::is_same_v<Event, ProgressEvent>) {
          write_fields(json, e, rate);
        } else {
          write_fields(json, e);
        }
      },
      event);
  json.EndObject();
  return json.text();
}

// A note goes out as a log event of level 0, so readers need not know a further kind of event.
std::string json_note_line(const std::string& box, std::string_view text) {
  return json_event_line(box, LogEvent{0, std::string(text)});
}

// The box's name is taken from `result.port`. `verified` has three states: true, false, and null
// when the result holds no verdict.
std::string json_summary_line(const RunResult& result) {
  JsonWriter json;
  begin_event(json, result.port, "summary");
  json.Field("outcome", run_outcome_name(result.outcome));
  json.Field("problem", normalise_line_ends(result.problem));
  // Milliseconds keep the schema to whole numbers.
  json.Field("milliseconds", static_cast<std::uint64_t>(result.seconds * 1000.0));
  json.Field("bytes_sent", result.bytes_sent);
  json.Key("verified");
  if (result.verified) {
    json.Bool(*result.verified);
  } else {
    json.Null();
  }
  json.EndObject();
  return json.text();
}

// `rates_` takes its size from the member `boxes_`, because the parameter has been moved from by
// then. This relies on `boxes_` being declared before `rates_`.
JsonLinesView::JsonLinesView(std::FILE* out, std::vector<std::string> boxes)
    : out_(out), boxes_(std::move(boxes)), rates_(boxes_.size()) {}

void JsonLinesView::Write(const std::string& line) {
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  // A reader follows the run as it goes.
  std::fflush(out_);
}

// The rate is brought up to date before the line is written, so a progress event's time left
// already counts that event. A new step restarts the rate, as its bytes are counted afresh.
void JsonLinesView::Event(std::size_t box, const SessionEvent& event) {
  ProgressRate& rate = rates_.at(box);
  if (std::holds_alternative<StepEvent>(event)) rate.Restart();
  if (const auto* progress = std::get_if<ProgressEvent>(&event)) rate.Take(progress->done);
  Write(json_event_line(boxes_.at(box), event, &rate));
}

void JsonLinesView::Note(std::size_t box, std::string_view text) { Write(json_note_line(boxes_.at(box), text)); }

void JsonLinesView::Ended(std::size_t box, const RunResult& result) {
  if (!result.problem.empty() && result.outcome != RunOutcome::Succeeded) Note(box, result.problem);
  // The summary is made from a copy that carries the name given to the constructor, so its `box`
  // matches that of the events before it.
  RunResult named = result;
  named.port = boxes_.at(box);
  Write(json_summary_line(named));
}

// A last tenth of -1 means that nothing has been shown for the step yet, so that even 0% differs
// from it and gets a line.
PrefixedLinesView::PrefixedLinesView(std::FILE* out, const std::vector<std::string>& boxes)
    : out_(out), last_tenth_(boxes.size(), -1) {
  for (const std::string& box : boxes) prefixes_.push_back("[" + port_base_name(box) + "] ");
}

void PrefixedLinesView::Line(std::size_t box, std::string_view text) {
  WriteLines(box, text);
  std::fflush(out_);
}

void PrefixedLinesView::WriteLines(std::size_t box, std::string_view text) {
  // Every line carries its box's prefix; the line ends a log text starts or
  // ends with make no lines of their own.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) {
      // A string_view need not end in a null character, so the length is passed along.
      std::fprintf(out_, "%s%.*s\n", prefixes_.at(box).c_str(), static_cast<int>(line.size()), line.data());
    }
    // Needed to end the loop: npos + 1 wraps to 0, and removing no characters would repeat the
    // last line forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

void PrefixedLinesView::Event(std::size_t box, const SessionEvent& event) {
  std::visit(
      [&](const auto& e) {
        using Event = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Event, StepEvent>) {
          // Lets the new step show its first progress even in the tenth where the last step
          // stopped.
          last_tenth_.at(box) = -1;
          Line(box, step_line(e));
        } else if constexpr (std::is_same_v<Event, ProgressEvent>) {
          const int percent = percent_shown(e.done, e.total);
          const int tenth = percent / 10;
          // After 31%, a 37% is in the same tenth and is dropped, while 40% is shown. A jump from
          // 12% to 45% gives one line, not one for each tenth passed.
          if (e.total == 0 || tenth == last_tenth_.at(box)) return;
          last_tenth_.at(box) = tenth;
          Line(box, std::to_string(percent) + "% " + format_bytes(e.done) + " of " + format_bytes(e.total));
        } else if constexpr (std::is_same_v<Event, LogEvent>) {
          Line(box, normalise_line_ends(e.text));
        } else if constexpr (std::is_same_v<Event, StatusEvent>) {
          Line(box, normalise_line_ends(e.text));
        } else if constexpr (std::is_same_v<Event, ResultEvent>) {
          Line(box, result_line(e));
        } else {
          Line(box, verify_line(e));
        }
      },
      event);
}

void PrefixedLinesView::Note(std::size_t box, std::string_view text) { Line(box, text); }

void PrefixedLinesView::Ended(std::size_t box, const RunResult& result) {
  if (result.outcome == RunOutcome::Refused && !result.problem.empty()) Line(box, normalise_line_ends(result.problem));
  Line(box, end_text(result));
}

TerminalLinesView::TerminalLinesView(std::FILE* out, const std::vector<std::string>& boxes)
    : PrefixedLinesView(out, boxes), lines_(boxes.size()) {}

// Counts on the cursor standing just below the block, where Draw leaves it. While `drawn_` is set,
// other output to the terminal would make this climb to the wrong row.
void TerminalLinesView::Erase() {
  if (!drawn_) return;
  // Up to the block's first line, then clear to the end of the screen.
  std::fprintf(out_, "\x1b[%zuA\r\x1b[J", lines_.size());
  drawn_ = false;
}

// The end text comes first, so an ended box keeps showing its result whatever its last step left
// in the other fields.
std::string TerminalLinesView::Text(const BoxLine& line, std::size_t box) const {
  char text[256];
  if (!line.end.empty()) {
    std::snprintf(text, sizeof text, "%-12s %s", prefixes_.at(box).c_str(), line.end.c_str());
    return text;
  }
  // A step that moves no bytes (the connect, a move) shows its name alone.
  if (line.total == 0) {
    std::snprintf(text, sizeof text, "%-12s %s", prefixes_.at(box).c_str(), line.step.c_str());
    return text;
  }
  // A rate not yet known is shown as 0, while the time left stays blank.
  const std::uint64_t rate = line.rate.bytes_per_second().value_or(0);
  const std::optional<std::uint64_t> left = line.rate.seconds_left(line.total);
  const std::string left_text = left ? format_duration_ms(*left * 1000) + " left" : std::string();
  std::snprintf(text, sizeof text, "%-12s %-14s %3d%% %10s / %-10s %10s/s %s", prefixes_.at(box).c_str(),
                line.step.c_str(), line.percent, format_bytes(line.done).c_str(), format_bytes(line.total).c_str(),
                format_bytes(rate).c_str(), left_text.c_str());
  return text;
}

// Writes exactly one row for each box and ends below the last; Erase depends on both.
void TerminalLinesView::Draw() {
  Erase();
  // A line that wrapped would take two rows, and the erase above counts one a box.
  const std::size_t room = redraw_room(terminal_columns(out_));
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::fprintf(out_, "%s%s\n", kEraseLine, Text(lines_[i], i).substr(0, room).c_str());
  }
  std::fflush(out_);
  drawn_ = true;
  dirty_ = false;
  last_draw_ = std::chrono::steady_clock::now();
}

// Takes the block away, writes the text where it stood and leaves the redraw to the next Tick or
// Pause. Unlike the base version it does not flush, as Draw does that.
void TerminalLinesView::Line(std::size_t box, std::string_view text) {
  Erase();
  WriteLines(box, text);
  dirty_ = true;
}

// Steps and progress change only the box's row and never reach the base class, so its lines for
// every tenth do not appear here.
void TerminalLinesView::Event(std::size_t box, const SessionEvent& event) {
  BoxLine& line = lines_.at(box);
  if (const auto* step = std::get_if<StepEvent>(&event)) {
    line.step = step_label(step->step, step->chunk);
    line.percent = 0;
    line.done = 0;
    line.total = step->total;
    line.rate.Restart();
    dirty_ = true;
    return;
  }
  if (const auto* progress = std::get_if<ProgressEvent>(&event)) {
    line.percent = percent_shown(progress->done, progress->total);
    line.done = progress->done;
    line.rate.Take(progress->done);
    line.total = progress->total;
    dirty_ = true;
    return;
  }
  // Status, log, result and verify texts scroll above the block.
  PrefixedLinesView::Event(box, event);
}

// The outcome goes into the box's row instead of scrolling past, so the base version is not
// called.
void TerminalLinesView::Ended(std::size_t box, const RunResult& result) {
  lines_.at(box).end = end_text(result);
  dirty_ = true;
}

void TerminalLinesView::Tick() {
  if (!dirty_) return;
  // The interval holds back only a block that is on the screen. Once Line has erased it, the next
  // Tick redraws it at once.
  if (drawn_ && std::chrono::steady_clock::now() - last_draw_ < kRedrawInterval) return;
  Draw();
}

// Draws pending changes without waiting for the interval. Clearing `drawn_` then keeps the next
// Erase from climbing into text written below the block.
void TerminalLinesView::Pause() {
  if (dirty_ || !drawn_) Draw();
  // The block stays on the screen; what follows is written below it.
  drawn_ = false;
}

// The index is ignored, as the view serves a single box. Verify events match no branch and show
// nothing; a result only finishes the console's progress.
void ConsoleView::Event(std::size_t, const SessionEvent& event) {
  std::visit(
      [this](const auto& e) {
        using Event = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<Event, StatusEvent>) {
          console_.StatusLine(e.text);
        } else if constexpr (std::is_same_v<Event, LogEvent>) {
          // The command says why the run failed once, at its end, with the advice.
          if (!e.states_failure) console_.LogText(e.text);
        } else if constexpr (std::is_same_v<Event, StepEvent>) {
          // The bar of a step counts its bytes against the total the session gives it.
          console_.EndOperation();
          if (e.total > 0) console_.BeginOperation(e.total);
        } else if constexpr (std::is_same_v<Event, ProgressEvent>) {
          console_.Progress(e.done, e.total);
        } else if constexpr (std::is_same_v<Event, ResultEvent>) {
          console_.Finish();
        }
      },
      event);
}

void ConsoleView::Note(std::size_t, std::string_view text) {
  // Ends the running progress display first, so that the note does not land in the middle of it.
  console_.Finish();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}
