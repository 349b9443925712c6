#include "cli/demo_box.h"

#include "cli/session_driver.h"
#include "link/clock.h"

namespace {

// Shown where Linux names the pseudo-terminal; no port of this name is opened.
constexpr char kInProcessName[] = "a line inside this program (in-process)";

}  // namespace

struct DemoBox::Impl {
  explicit Impl(emu::BoxOptions options) : box(std::move(options)), stream(box, system_clock()) {}
  emu::VirtualBox box;
  // Real time: a paced demo takes as long as on a line.
  emu::BoxStream stream;
};

DemoBox::DemoBox(emu::BoxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
DemoBox::~DemoBox() = default;

bool DemoBox::Start() { return true; }
std::string DemoBox::start_problem() const { return ""; }
std::string DemoBox::port() const { return kInProcessName; }
void DemoBox::Serve(SessionDriver& driver) {
  driver.session().link.SetClock(&system_clock());
  driver.session().link.Attach(&impl_->stream);
}
std::vector<std::uint8_t> DemoBox::Flash() { return impl_->box.flash(); }
const char* DemoBox::kept_files_note() {
  return "emulate needs a pseudo-terminal and runs on Linux only; there, with these files:\n";
}
