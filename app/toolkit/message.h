#pragma once
// Messages of the dialog toolkit: the worker's messages and the few window
// messages the wizard handles itself, with the platform's numbers.
#include <cstdint>

#include "app/worker_messages.h"

namespace tk {

// One message: id, two parameters and, for the worker's texts, the text.
using Message = WorkerMessage;

constexpr unsigned kWmClose = 0x0010;
constexpr unsigned kWmKeyDown = 0x0100;
constexpr unsigned kWmNcLButtonDown = 0x00A1;
// Virtual key codes and the close box's hit-test code.
constexpr std::intptr_t kVkReturn = 0x0D;
constexpr std::intptr_t kVkEscape = 0x1B;
constexpr std::intptr_t kHitClose = 20;

inline Message MakeMessage(unsigned id, std::intptr_t wparam = 0, std::intptr_t lparam = 0) {
  Message m;
  m.message = id;
  m.wparam = wparam;
  m.lparam = lparam;
  return m;
}

}  // namespace tk
