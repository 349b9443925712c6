#include "app/demo_line.h"

#include "emulator/in_process_demo_box.h"
#include "session/session.h"

namespace {

// Offered in the port list where Linux names the pseudo-terminal; no port of this name is opened.
constexpr char kInProcessName[] = "In-process";

}  // namespace

struct DemoLine::Impl {
  explicit Impl(emu::BoxOptions options) : box(std::move(options)) {}
  emu::InProcessDemoBox box;
  Session* session = nullptr;
};

DemoLine::DemoLine(emu::BoxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DemoLine::~DemoLine() {
  if (impl_->session != nullptr) impl_->session->link.Attach(nullptr);
}

bool DemoLine::Start(Session& session, std::string*) {
  impl_->session = &session;
  impl_->box.Serve(session.link);
  return true;
}

std::string DemoLine::DevicePath() const { return kInProcessName; }

std::string DemoLine::Where() const { return emu::kInProcessWhere; }
