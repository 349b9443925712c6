#pragma once
// What a session reports while it runs, as typed events. The session calls
// its sink on the worker's thread, in this order for one run:
//   Status and Step events as the run goes from step to step (a step's
//   status line comes right before its Step event);
//   Progress events of the current step, Log events at any time (the burn
//   resets its progress to 0 before its status line and Step event);
//   one Result event last, after the worker has closed the port.
// Front ends turn these into their own vocabulary (the wizard's window
// messages, the command line's bars and exit codes); the session knows none.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "link/error_code.h"
#include "link/port_open_failure.h"

enum class SessionStep {
  kNone,         // before the first step: the checks of files and selections
  kOpenPort,
  kHandshake,
  kReadLayout,   // protocol version and chunk list
  kSendAddress,
  kSendChunk,    // StepEvent::chunk is the chunk's index
  kMoveChunk,    // StepEvent::chunk is the chunk's index
  kSkipChunk,    // StepEvent::chunk is the chunk's index: unchanged, moved instead of sent
  kBurn,
  kReboot,
  kDump,
  kVerify,       // StepEvent::chunk is the chunk's index
};

// The step's name for people and for machine-readable output: "handshake",
// "send chunk", ...
const char* session_step_name(SessionStep step);

// Which kind of run a result ends.
enum class RunKind { kConnect, kWork };

struct StepEvent {
  SessionStep step = SessionStep::kNone;
  int chunk = -1;            // kSendChunk, kMoveChunk, kSkipChunk: index in the box's chunk list
  std::uint64_t total = 0;   // bytes the step moves (span sent, bytes burnt or dumped); 0 when none
};

struct ProgressEvent {
  SessionStep step = SessionStep::kNone;
  int percent = 0;           // 0 to 100, as the protocol reports it
  std::uint64_t done = 0;    // total * percent / 100, rounded up
  std::uint64_t total = 0;   // the step's total
};

// Texts of events are cut at this many characters.
constexpr std::size_t kEventTextChars = 255;

// A line of the session's log.
struct LogEvent {
  unsigned level = 0;        // 0 errors and results; higher is chattier
  std::string text;
  // The line states why the run failed (its result text or detail), which
  // the Result event carries too: a front end that reports the result once
  // at the end may leave it out. A cancel is not such a failure.
  bool states_failure = false;
};

// A status line: what the session is doing now, for people.
struct StatusEvent {
  std::string text;
};

struct ResultEvent {
  RunKind run = RunKind::kConnect;
  ErrorCode code = kOk;                      // kOk: the run succeeded
  SessionStep step = SessionStep::kNone;     // the step that failed (or was running when cancelled)
  std::string text;                          // the code's result text without its line end; empty for kOk
  std::string detail;                        // why, beyond the text: a busy port, a file that cannot be written
  bool cancelled = false;                    // a cancel took effect (never once the burn began)
  bool burn_started = false;                 // the box was asked to burn
  // Facts for a front end's advice (what to check, how to get access):
  std::string device;                        // the device the run opened, or tried to
  PortOpenFailure port_failure;              // why it did not open; kNone when it did
  int baud = 0;                              // the line the run used
  int parity = 0;
  // Non-zero: the box reported no protocol version and was driven as this
  // one, which the settings chose (a wrong choice fails the work).
  std::uint32_t assumed_version = 0;
  bool ok() const { return code == kOk; }
};

// What a read-back found for one chunk of the box.
enum class ChunkVerdict {
  kMatch,    // the box holds what the file puts there
  kDiffers,  // first_difference is the first offset, within the chunk, that differs
  kKept,     // an upgrade keeps the box's own chunk: nothing to compare it with
};

struct VerifyEvent {
  int chunk = -1;                      // index in the box's chunk list
  ChunkVerdict verdict = ChunkVerdict::kMatch;
  std::uint32_t flash_offset = 0;      // where the chunk starts in the flash
  std::uint32_t first_difference = 0;  // kDiffers only
};

const char* chunk_verdict_name(ChunkVerdict verdict);

using SessionEvent = std::variant<StepEvent, ProgressEvent, LogEvent, StatusEvent, ResultEvent, VerifyEvent>;

// Called on the worker's thread; must not block for long, and must hand
// anything for a user interface over to that interface's thread.
using EventSink = std::function<void(const SessionEvent& event)>;
