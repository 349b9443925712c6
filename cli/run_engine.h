#pragma once
// The command line's one run engine, for one box or many: every box
// connects, is prepared on the main thread (the file check, the output), is
// confirmed with the others by one question, and does its work on its own
// worker, while the main thread takes all boxes' events and hands them to a
// view (cli/box_views.h): the single box's bar, the several boxes' lines,
// plain lines or JSON Lines. Ctrl-C cancels every box that can still stop
// and leaves burning boxes to finish. A box that fails, falls silent or is
// cancelled leaves the others alone.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/box_session.h"
#include "cli/run_result.h"
#include "session/events.h"

// What one box does, given by the command.
struct BoxJob {
  int mode = 0;          // the session's operation mode for the connect and the work
  bool connect = true;   // false: the box is connected already; the job is its work alone
  bool work = true;      // false: the job ends once the box is connected and prepared
  // After the connect, on the main thread, before any confirmation: sets the
  // session up for the work. False, with the reason in `problem`, refuses the box.
  std::function<bool(BoxSession& box, std::string& problem)> prepare;
  // After the work succeeded: false, with the reason in `problem`, when the
  // box still failed (a dump that brought no data). May be empty.
  std::function<bool(BoxSession& box, std::string& problem)> finish;
};

enum class Confirmation { Yes, No, Interrupted };

// Shows what the boxes do. Called on the main thread only.
class BoxView {
 public:
  virtual ~BoxView() = default;
  virtual void Event(std::size_t box, const SessionEvent& event) = 0;
  // A line of the command line's own about one box (cancelling, refusing a cancel).
  virtual void Note(std::size_t box, std::string_view text) = 0;
  // The box's job has ended; its result is final.
  virtual void Ended(std::size_t /*box*/, const RunResult& /*result*/) {}
  // Called regularly while boxes run (redraws).
  virtual void Tick() {}
  // Before a prompt or the summary: leaves the output at a line start.
  virtual void Pause() {}
};

struct JobRun {
  std::vector<BoxSession*> boxes;   // opened; one job each, in this order
  std::vector<std::string> names;   // each box's name for its result (its port)
  std::function<BoxJob(std::size_t box)> job_for;
  // Asked once, after every box is prepared; empty: no confirmation.
  std::function<Confirmation()> confirm;
  // A run that has not ended this long after it started is cancelled and
  // counts as timed out (the soak's guard against hangs).
  std::optional<std::chrono::milliseconds> watchdog;
};

// Runs every box's job to its end; one result per box, in the boxes' order.
std::vector<RunResult> run_job(const JobRun& run, BoxView& view);

constexpr char kBurningRefusal[] = "Burning flash: cannot cancel now, do not power off.";
constexpr char kCancelling[] = "Cancelling...";
