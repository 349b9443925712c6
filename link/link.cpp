/*
 * Ties together a link's byte stream, clock, timing and log. stream() chooses anew on each call:
 * an attached stream first, then the network port, then the link's own port. The constructor gives
 * the port a sink that calls Log, so the port's messages follow whatever sink the link has at that
 * moment.
 */
#include "link/link.h"

#include <cstdarg>
#include <cstdio>

#include "link/network_port.h"

namespace {

// Longest log line; longer texts are cut.
constexpr int kLogTextSize = 1024;

}  // namespace

Link::Link() : clock_(&system_clock()) {
  port_.SetClock(*clock_);
  // The "%s" keeps percent signs in the port's text from being read as a format. The captured
  // `this` stays right because a Link can't be copied.
  port_.SetLogSink([this](unsigned level, const char* text) { Log(level, "%s", text); });
}

Link::~Link() { port_.Close(); }

void Link::Attach(ByteStream* stream) { attached_ = stream; }

ByteStream& Link::stream() {
  if (attached_) return *attached_;
  if (network_) return *network_;
  return port_stream_;
}

void Link::UseNetworkPort(std::unique_ptr<NetworkPort> port) { network_ = std::move(port); }

void Link::SetClock(Clock* clock) {
  clock_ = clock ? clock : &system_clock();
  port_.SetClock(*clock_);
}

void Link::SetTiming(const LineTiming& line) { timing_ = line; }

void Link::Log(unsigned level, const char* format, ...) {
  if (!log_sink_) return;
  char text[kLogTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log_sink_(level, text);
}

void Link::LogError(const char* message) { Log(0, "\r\n->Error:%s", message); }
