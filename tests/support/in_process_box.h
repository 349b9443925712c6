#pragma once
// The virtual box served in-process in a box link's port place, on a
// virtual clock of its own: the box reads its time from the clock the link
// waits on, so whole exchanges run in virtual time without a
// pseudo-terminal. The link is the caller's (a session's, say) or one of
// the box's own.
#include <cstdint>
#include <optional>
#include <utility>

#include "emulator/virtual_box.h"
#include "link/clock.h"
#include "protocol/box_link.h"

class InProcessBox {
  // Declared first: `link` may refer to it.
  std::optional<BoxLink> own_link_;

 public:
  // Serves `served` until the box goes.
  InProcessBox(BoxLink& served, emu::BoxOptions options)
      : link(served), clock(kStartMs), box(std::move(options)), stream(box, clock) {
    Attach();
  }
  // Serves a link of its own, `link`.
  explicit InProcessBox(emu::BoxOptions options)
      : own_link_(std::in_place), link(*own_link_), clock(kStartMs), box(std::move(options)), stream(box, clock) {
    Attach();
  }
  ~InProcessBox() {
    link.Attach(nullptr);
    link.SetClock(nullptr);
  }
  InProcessBox(const InProcessBox&) = delete;
  InProcessBox& operator=(const InProcessBox&) = delete;

  BoxLink& link;
  VirtualClock clock;
  emu::VirtualBox box;
  // The box's end of the line; a test may put a stream of its own between
  // it and the link.
  emu::BoxStream stream;

 private:
  // A tick counter seldom reads 0: differences from the start must not
  // depend on it.
  static constexpr std::uint32_t kStartMs = 1000;

  void Attach() {
    link.SetClock(&clock);
    link.Attach(&stream);
  }
};
