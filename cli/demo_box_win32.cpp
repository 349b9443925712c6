/*
 * Runs the demo's box inside the process. Nothing has to be opened, so Start cannot fail; Serve
 * ties the box to the link of the driver's session and therefore has to wait until that session is
 * open.
 */
#include "cli/demo_box.h"

#include "cli/session_driver.h"
#include "emulator/in_process_demo_box.h"

struct DemoBox::Impl {
  explicit Impl(emu::BoxOptions options) : box(std::move(options)) {}
  emu::InProcessDemoBox box;
};

DemoBox::DemoBox(emu::BoxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
DemoBox::~DemoBox() = default;

bool DemoBox::Start() { return true; }
std::string DemoBox::start_problem() const { return ""; }
std::string DemoBox::port() const { return emu::kInProcessWhere; }
void DemoBox::Serve(SessionDriver& driver) { impl_->box.Serve(driver.session().link); }
std::vector<std::uint8_t> DemoBox::Flash() { return impl_->box.Flash(); }
const char* DemoBox::kept_files_note() {
  return "emulate needs a pseudo-terminal and runs on Linux only; there, with these files:\n";
}
