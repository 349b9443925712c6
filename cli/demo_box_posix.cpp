/*
 * Runs the demo's box on a pseudo-terminal. port() hands out the device path, which the session
 * opens like a serial port, so Serve has nothing to attach and Start is the one step that can
 * report failure.
 */
#include "cli/demo_box.h"

#include "cli/session_driver.h"

struct DemoBox::Impl {
  explicit Impl(emu::BoxOptions options) : box(std::move(options)) {}
  emu::PtyBox box;
};

DemoBox::DemoBox(emu::BoxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
DemoBox::~DemoBox() = default;

bool DemoBox::Start() { return impl_->box.Start(); }
std::string DemoBox::start_problem() const { return "cannot open a pseudo-terminal for the virtual box"; }
std::string DemoBox::port() const { return impl_->box.device_path(); }
// The session opens the pseudo-terminal by its path.
void DemoBox::Serve(SessionDriver&) {}
std::vector<std::uint8_t> DemoBox::Flash() { return impl_->box.Flash(); }
const char* DemoBox::kept_files_note() { return ""; }
