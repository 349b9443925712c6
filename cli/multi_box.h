#pragma once
// Runs one session per port at once: every box connects, is prepared on the
// main thread (the file check, the output), and does its work on its own
// worker, while the main thread takes all boxes' events and shows them.
// A box that fails, falls silent or is cancelled leaves the others alone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/line_options.h"
#include "cli/session_driver.h"
#include "session/events.h"

// How a box's run ended, for the summary and the exit code.
enum class BoxEnd { Succeeded, Failed, Refused, Cancelled, NotStarted, TimedOut };

const char* box_end_name(BoxEnd end);

struct BoxOutcome {
  std::string port;
  BoxEnd end = BoxEnd::NotStarted;
  RunResult result;          // the last run the box started
  std::string problem;       // why it was refused or failed after its work
  double seconds = 0;        // from the connect's start to the box's end
  std::uint64_t bytes_sent = 0;
  // Empty while no read-back ran on the box; else whether every chunk compared matched.
  std::optional<bool> verified;
};

// What one box does beyond the connect and the work, given by the command.
struct BoxJob {
  int connect_mode = 0;
  // After the connect, on the main thread, before any confirmation: sets the
  // session up for the work. False, with the reason in `problem`, refuses the box.
  std::function<bool(SessionDriver& driver, std::string& problem)> prepare;
  // After the work succeeded: false, with the reason in `problem`, when the
  // box still failed (a dump that brought no data). May be empty.
  std::function<bool(SessionDriver& driver, std::string& problem)> finish;
};

enum class Confirmation { Yes, No, Interrupted };

// Shows what the boxes do. Called on the main thread only.
class BoxView {
 public:
  virtual ~BoxView() = default;
  // The box's name once its session has read the settings (the port they chose).
  virtual void Name(std::size_t /*box*/, const std::string& /*name*/) {}
  virtual void Event(std::size_t box, const SessionEvent& event) = 0;
  // A line of the command line's own about one box.
  virtual void Note(std::size_t box, std::string_view text) = 0;
  // The box has ended; its outcome is final.
  virtual void Ended(std::size_t box, const BoxOutcome& outcome) = 0;
  // Called regularly while boxes run (redraws).
  virtual void Tick() {}
  // Before a prompt or the summary: leaves the output at a line start.
  virtual void Pause() {}
};

struct MultiBoxRun {
  LineOptions line;                // the line flags; its port is replaced by each box's
  std::vector<std::string> ports;  // one box each, in this order
  // One job per box, by its index.
  std::function<BoxJob(std::size_t box)> job_for;
  // Asked once, after every box is prepared; empty: no confirmation.
  std::function<Confirmation()> confirm;
};

// Runs every box to its end. Empty when the sessions could not be opened
// (the settings file: the reason is already on standard error).
std::optional<std::vector<BoxOutcome>> run_boxes(const MultiBoxRun& run, BoxView& view);

// The port as the user named it, or the one the settings chose.
std::string box_name(const std::string& port_flag, const LineSettings& line);

// OUT for one of several boxes: the port's base name inserted before the
// extension ("flash.bin" on /dev/ttyUSB0 -> "flash-ttyUSB0.bin").
std::string dump_output_for(const std::string& out, const std::string& port);

// "port  result  time  sent  verified" rows, verified "-" when no read-back ran.
void print_box_summary_table(std::FILE* out, const std::vector<BoxOutcome>& outcomes);

// 0 when every box succeeded, else 1.
int exit_code_for_boxes(const std::vector<BoxOutcome>& outcomes);
