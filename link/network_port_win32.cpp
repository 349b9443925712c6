// Network ports are not offered on Windows yet: opening one says so.

#include "link/network_port.h"

bool network_ports_offered() { return false; }

// No telnet layer is ever made here; the port's member still needs its destructor.
TelnetComPort::~TelnetComPort() = default;

NetworkPort::~NetworkPort() { Close(); }
void NetworkPort::Close() { raw_.clear(); }
bool NetworkPort::Open(const NetworkPortAddress&, const NetworkLine&, PortOpenFailure& failure) {
  failure = {PortOpenError::kNotOffered, 0, 0};
  return false;
}
void NetworkPort::Pump() {}
void NetworkPort::MarkLost() { lost_ = true; }
bool NetworkPort::SendAll(const std::uint8_t*, std::size_t) { return false; }
int NetworkPort::BytesWaiting() { return 0; }
int NetworkPort::Read(std::uint8_t*, int) { return 0; }
int NetworkPort::Write(const std::uint8_t*, int) { return 0; }
bool NetworkPort::PurgeRx() { return false; }
bool NetworkPort::PurgeTx() { return false; }
void NetworkPort::WaitForMore(int, std::uint32_t timeout_ms, Clock& clock) { ByteStream::WaitForMore(1, timeout_ms, clock); }
