/*
 * Serves the virtual box on a pseudo-terminal. The session passed to Start stays untouched, since
 * it reaches the box by opening DevicePath, and the box is destroyed with Impl.
 */
#include "app/demo_line.h"

struct DemoLine::Impl {
  explicit Impl(emu::BoxOptions options) : box(std::move(options)) {}
  emu::PtyBox box;
};

DemoLine::DemoLine(emu::BoxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DemoLine::~DemoLine() = default;

bool DemoLine::Start(Session&, std::string* error) {
  if (impl_->box.Start()) return true;
  *error = "Cannot start the virtual box on a pseudo-terminal.";
  return false;
}

std::string DemoLine::DevicePath() const { return impl_->box.device_path(); }

std::string DemoLine::Where() const { return DevicePath(); }
