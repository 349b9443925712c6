#pragma once
// The worker's one-way channel to the front end: six messages with their
// numbers, delivered to whatever sink the front end installs.
#include <cstdint>
#include <functional>
#include <string>

constexpr unsigned kWmApp = 0x8000;
constexpr unsigned WM_STATUS_LINE = kWmApp + 100;
constexpr unsigned WM_LOG_TEXT = kWmApp + 101;
constexpr unsigned WM_PROGRESS = kWmApp + 102;
constexpr unsigned WM_CONNECT_DONE = kWmApp + 103;
constexpr unsigned WM_TASK_DONE = kWmApp + 104;
constexpr unsigned WM_BURN_BEGIN = kWmApp + 105;

// A text block holds 255 characters and a NUL; longer texts are cut.
constexpr std::size_t kTextBlockChars = 255;
constexpr std::size_t kLogPrintfChars = 1024;

struct WorkerMessage {
  unsigned message = 0;
  std::intptr_t wparam = 0;
  std::intptr_t lparam = 0;
  std::string text;  // the text block of WM_STATUS_LINE and WM_LOG_TEXT
};

// Called on the worker's thread; must hand the message over to the front end's
// thread. An empty sink means there is no main window: messages are dropped.
using MessageSink = std::function<void(WorkerMessage)>;

void session_set_message_sink(MessageSink sink);
// Posts to the installed sink; returns false when none is installed.
bool session_post(WorkerMessage message);
// Whether a sink is installed, so that senders build no text for nobody.
bool session_has_message_sink();
