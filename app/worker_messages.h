#pragma once
// The wizard's window messages from the worker: six messages with their
// numbers, made in the wizard's own layer from the session's typed events.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "session/events.h"

constexpr unsigned kWmApp = 0x8000;
constexpr unsigned WM_STATUS_LINE = kWmApp + 100;   // text: the status line
constexpr unsigned WM_LOG_TEXT = kWmApp + 101;      // text: a piece of the log
constexpr unsigned WM_PROGRESS = kWmApp + 102;      // wparam: percent
constexpr unsigned WM_CONNECT_DONE = kWmApp + 103;  // wparam: 1 connected, 0 failed; text: what to do, if anything
constexpr unsigned WM_TASK_DONE = kWmApp + 104;     // wparam: 1 failed; lparam: 1 cancelled; text: why it failed
constexpr unsigned WM_BURN_BEGIN = kWmApp + 105;    // the flash is about to be written

// A text block holds 255 characters and a NUL; longer texts are cut.
constexpr std::size_t kTextBlockChars = 255;

struct WorkerMessage {
  unsigned message = 0;
  std::intptr_t wparam = 0;
  std::intptr_t lparam = 0;
  std::string text;  // the text block of WM_STATUS_LINE and WM_LOG_TEXT, the detail of WM_TASK_DONE
  // WM_TASK_DONE: the result code's text, and whether the flash was being written.
  std::string result;
  bool burn_started = false;
};

// The advice for a failed run: the port's problem, or the checklist when no
// box answered; empty when there is none.
std::string wizard_hint(const ResultEvent& result);

// The message that stands for `event` in the wizard, or nothing for an event
// the wizard does not show (the steps other than the burn, read-back verdicts).
std::optional<WorkerMessage> worker_message_for(const SessionEvent& event);
