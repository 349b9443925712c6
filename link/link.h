#pragma once
// One box's serial line and everything the exchange with it keeps: the byte
// stream (the link's own port, or a stream put in its place), the clock its
// waits are measured on, the line its waits are reckoned for, the log its
// errors go to, and the packet generation's command counters. Two links in
// one process share nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/byte_stream.h"
#include "link/clock.h"
#include "link/com_port.h"
#include "link/timing_table.h"

class NetworkPort;

class Link {
 public:
  // level, then the text; texts start with "\r\n" or are a short mark.
  using LogSink = std::function<void(unsigned level, const char* text)>;

  Link();
  ~Link();  // closes the port if it is open
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Puts a stream in the port's place (tests, the in-process virtual box);
  // nullptr goes back to the link's own port. While a stream is attached,
  // opening and closing succeed without touching any device.
  void Attach(ByteStream* stream);
  bool attached() const { return attached_ != nullptr; }
  ByteStream& stream();
  CComPort& port() { return port_; }

  // A port reached through a port server (link/network_port.h), in the
  // serial port's place while it is open.
  void UseNetworkPort(std::unique_ptr<NetworkPort> port);
  NetworkPort* network_port() { return network_.get(); }
  // Why the last network port did not open; kNone otherwise.
  PortOpenFailure network_failure;

  // The clock of every wait on this link; nullptr is the system clock.
  void SetClock(Clock* clock);
  Clock& clock() const { return *clock_; }

  // The line the waits are reckoned for: set when the port is opened (also
  // while a stream is attached), the usual line again when it is closed.
  void SetTiming(const LineTiming& line);
  const LineTiming& timing() const { return timing_; }
  // The wait for `entry` on this link's line (link/timing_table.h).
  std::uint32_t WaitMs(const TimedWait& entry, std::uint32_t bytes = 0) const {
    return wait_ms(timing_, entry, bytes);
  }

  // Where this link's log lines go; an empty sink drops them.
  void SetLogSink(LogSink sink) { log_sink_ = std::move(sink); }
  const LogSink& log_sink() const { return log_sink_; }
  void Log(unsigned level, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;
  // "\r\n->Error:%s" at level 0, the form of every link-layer error.
  void LogError(const char* message);

  // Sequence of the current command and attempt within it; only
  // pkt_send_command changes them, every packet sent carries them.
  std::uint32_t pkt_sequence = 0;
  std::uint8_t pkt_attempt = 0;

 private:
  CComPort port_;
  ComPortStream port_stream_{port_};
  ByteStream* attached_ = nullptr;
  std::unique_ptr<NetworkPort> network_;
  Clock* clock_;
  LineTiming timing_;
  LogSink log_sink_;
};
