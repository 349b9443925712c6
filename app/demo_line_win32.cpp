#include "app/demo_line.h"

#include "link/clock.h"
#include "session/session.h"

namespace {

// Offered where Linux names the pseudo-terminal; no port of this name is opened.
constexpr char kInProcessName[] = "In-process";
constexpr char kInProcessWhere[] = "a line inside this program (in-process)";

}  // namespace

struct DemoLine::Impl {
  explicit Impl(emu::BoxOptions options) : box(std::move(options)), stream(box, system_clock()) {}
  emu::VirtualBox box;
  // Real time: the demo takes as long as on a line.
  emu::BoxStream stream;
  Session* session = nullptr;
};

DemoLine::DemoLine(emu::BoxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DemoLine::~DemoLine() {
  if (impl_->session != nullptr) impl_->session->link.Attach(nullptr);
}

bool DemoLine::Start(Session& session, std::string*) {
  impl_->session = &session;
  session.link.SetClock(&system_clock());
  session.link.Attach(&impl_->stream);
  return true;
}

std::string DemoLine::DevicePath() const { return kInProcessName; }

std::string DemoLine::Where() const { return kInProcessWhere; }
