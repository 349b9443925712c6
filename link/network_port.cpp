#include "link/network_port.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

#include "link/clock.h"
#include "link/parity.h"

namespace {

constexpr std::string_view kRawPrefix = "socket://";
constexpr std::string_view kRfc2217Prefix = "rfc2217://";
constexpr unsigned kHighestTcpPort = 65535;

using SteadyClock = std::chrono::steady_clock;

// Lowers the text's letters and leaves the prefix as it is, so the prefix handed in must be lower
// case. The size test comes first because std::equal reads prefix.size() characters of the text.
bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

std::string NetworkPortAddress::HostPort() const {
  // Brackets keep an IPv6 host's colons apart from the port's: "::1" and "4000" give "[::1]:4000".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + service;
}

bool names_network_port(std::string_view text) {
  return starts_with_any_case(text, kRawPrefix) || starts_with_any_case(text, kRfc2217Prefix);
}

std::optional<NetworkPortAddress> parse_network_port(std::string_view text) {
  NetworkPortAddress address;
  if (starts_with_any_case(text, kRawPrefix)) {
    text.remove_prefix(kRawPrefix.size());
  } else if (starts_with_any_case(text, kRfc2217Prefix)) {
    address.kind = NetworkPortKind::kRfc2217;
    text.remove_prefix(kRfc2217Prefix.size());
  } else {
    return std::nullopt;
  }
  // The last colon splits off the port, since an IPv6 host has colons of its own: "[::1]:4000"
  // gives "[::1]" and "4000". A bare "[::1]" splits inside its brackets, and the leftover colon in
  // "[:" gets it refused below.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view service = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  const auto bad_host_char = [](char c) {
    return c == '/' || c == '[' || c == ']' || c == '@' || c == '\0' || std::isspace(static_cast<unsigned char>(c));
  };
  if (host.empty() || std::any_of(host.begin(), host.end(), bad_host_char)) return std::nullopt;
  unsigned number = 0;
  const auto [end, error] = std::from_chars(service.data(), service.data() + service.size(), number);
  // from_chars stops at the first character that is not a digit and still reports success, so the
  // end must also be the text's end: "4000/x" is refused. A number too big for unsigned comes back
  // as an error.
  if (service.empty() || error != std::errc() || end != service.data() + service.size() || number == 0 ||
      number > kHighestTcpPort || !std::isdigit(static_cast<unsigned char>(service.front()))) {
    return std::nullopt;
  }
  address.host = std::string(host);
  // Written back from the number, so leading zeros go: "0080" becomes "80".
  address.service = std::to_string(number);
  return address;
}

bool network_port_offered(NetworkPortKind kind) {
#if defined(STB_HAVE_LIBTELNET)
  (void)kind;
  return true;
#else
  return kind == NetworkPortKind::kRawTcp;
#endif
}

unsigned char com_port_parity(int parity) {
  // The option's values start at 1, so code 2 goes out as 3. A code that is_parity_code refuses is
  // replaced by kDefaultParity before the one is added.
  return static_cast<unsigned char>((is_parity_code(parity) ? parity : kDefaultParity) + 1);
}

#if !defined(STB_HAVE_LIBTELNET)
// Without the library no telnet layer is ever made (Open refuses rfc2217://
// first); the port's calls through its empty member still need these.
TelnetComPort::~TelnetComPort() = default;
void TelnetComPort::Purge(bool, bool) {}
void TelnetComPort::Receive(const std::uint8_t*, std::size_t) {}
void TelnetComPort::Send(const std::uint8_t*, std::size_t) {}
#endif

// ---------------------------------------------------------------------------

NetworkPort::~NetworkPort() { Close(); }

void NetworkPort::Close() {
  telnet_.reset();
  socket_.Close();
  raw_.clear();
}

bool NetworkPort::Open(const NetworkPortAddress& address, const NetworkLine& line, PortOpenFailure& failure) {
  Close();
  // Close leaves lost_ as it was, so it is cleared here; left set, Pump and Write would do nothing
  // on the new connection.
  lost_ = false;
  failure = PortOpenFailure{};
  if (!network_port_offered(address.kind)) {
    failure = {PortOpenError::kNotOffered, 0, 0};
    return false;
  }
  const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(kNetworkConnectMs);
  int error = 0;
  if (!socket_.Connect(address.host, address.service, deadline, error)) {
    failure = {PortOpenError::kNoServer, error, 0};
    return false;
  }
  if (address.kind == NetworkPortKind::kRawTcp) return true;
#if defined(STB_HAVE_LIBTELNET)
  // The telnet layer sends from inside its own calls, even while Pump is feeding it received
  // bytes. Once one send fails, the lost_ test drops the rest, so nothing follows a gap in the
  // stream.
  telnet_ = std::make_unique<TelnetComPort>([this](const std::uint8_t* bytes, std::size_t count) {
    if (!lost_ && !SendAll(bytes, count)) MarkLost();
  });
  const SteadyClock::time_point setup_end = SteadyClock::now() + std::chrono::milliseconds(kNetworkSetupMs);
  // Both waits below share setup_end, so time spent on the option is taken from the time for the
  // line's answers. Pump is what makes done() change, by feeding the server's bytes to the telnet
  // layer.
  const auto wait_for = [&](auto done) {
    while (!done() && !telnet_->refused() && !lost_) {
      const int left = TcpSocket::MsLeft(setup_end);
      if (left == 0) return false;
      socket_.WaitReadable(left);
      Pump();
    }
    return done();
  };
  telnet_->Start();
  bool agreed = wait_for([this] { return telnet_->com_port_agreed(); });
  if (agreed) {
    telnet_->SetLine(line);
    agreed = wait_for([this] { return telnet_->line_answered(); });
  }
  if (!agreed) {
    failure = {PortOpenError::kServerLine, lost_ ? ECONNRESET : 0, 0};
    Close();
    return false;
  }
  // A server answers with the setting it keeps: one that differs from the
  // run's is a line the box would not understand.
  if (telnet_->baud_answer() != static_cast<std::uint32_t>(line.baud)) {
    // The answer is read before Close, which destroys the telnet layer holding it.
    failure = {PortOpenError::kSpeed, 0, static_cast<int>(telnet_->baud_answer())};
    Close();
    return false;
  }
  if (telnet_->data_size_answer() != kEightDataBits || telnet_->parity_answer() != com_port_parity(line.parity) ||
      telnet_->stop_size_answer() != (line.stop_bits == 1 ? kOneStopBit : kTwoStopBits)) {
    failure = {PortOpenError::kLineSettings, 0, 0};
    Close();
    return false;
  }
  // What the box sent before the line was set is noise on the old line.
  telnet_->Purge(true, true);
  telnet_->data.clear();
  return true;
#else
  (void)line;
  return false;  // refused above
#endif
}

void NetworkPort::MarkLost() {
  if (lost_) return;
  // Set before the notice runs, so a notice that calls back into the port already finds it lost.
  lost_ = true;
  if (lost_notice_) lost_notice_();
}

void NetworkPort::Pump() {
  if (!socket_.IsOpen() || lost_) return;
  std::uint8_t buffer[4096];
  for (;;) {
    std::size_t got = 0;
    switch (socket_.Receive(buffer, sizeof buffer, got)) {
      case TcpSocket::Io::kDone:
        if (telnet_) {
          telnet_->Receive(buffer, got);
        } else {
          raw_.insert(raw_.end(), buffer, buffer + got);
        }
        continue;
      case TcpSocket::Io::kWouldBlock:
        return;
      case TcpSocket::Io::kClosed:
      case TcpSocket::Io::kFailed:
        MarkLost();
        return;
    }
  }
}

bool NetworkPort::SendAll(const std::uint8_t* bytes, std::size_t count) {
  if (!socket_.IsOpen()) return false;
  const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(kNetworkWriteMs);
  while (count > 0) {
    std::size_t sent = 0;
    const TcpSocket::Io result = socket_.Send(bytes, count, sent);
    if (result == TcpSocket::Io::kDone) {
      bytes += sent;
      count -= sent;
      continue;
    }
    if (result != TcpSocket::Io::kWouldBlock) return false;
    const int left = TcpSocket::MsLeft(deadline);
    if (left == 0) return false;
    socket_.WaitWritable(left);
  }
  return true;
}

int NetworkPort::BytesWaiting() {
  Pump();
  return static_cast<int>(Received().size());
}

int NetworkPort::Read(std::uint8_t* buffer, int max) {
  Pump();
  std::vector<std::uint8_t>& received = Received();
  const int n = std::min(max, static_cast<int>(received.size()));
  if (n <= 0) return 0;
  std::memcpy(buffer, received.data(), static_cast<std::size_t>(n));
  received.erase(received.begin(), received.begin() + n);
  return n;
}

int NetworkPort::Write(const std::uint8_t* bytes, int count) {
  if (count <= 0) return 0;
  if (lost_ || !socket_.IsOpen()) return 0;
  if (telnet_) {
    telnet_->Send(bytes, static_cast<std::size_t>(count));
    // Send returns nothing, so a failed write shows up here as lost_, set by the sink during the
    // call.
    if (lost_) return 0;
  } else if (!SendAll(bytes, static_cast<std::size_t>(count))) {
    MarkLost();
    return 0;
  }
  return count;
}

bool NetworkPort::PurgeRx() {
  if (!socket_.IsOpen() || lost_) return false;
  if (telnet_) telnet_->Purge(true, false);
  // Takes in what the socket already holds, so that the clear below drops those bytes too and the
  // next Read does not return them.
  Pump();
  Received().clear();
  return !lost_;
}

bool NetworkPort::PurgeTx() {
  if (!socket_.IsOpen() || lost_) return false;
  if (telnet_) telnet_->Purge(false, true);
  return !lost_;
}

void NetworkPort::WaitForMore(int /*missing*/, std::uint32_t timeout_ms, Clock& clock) {
  if (timeout_ms == 0) return;
  if (!socket_.IsOpen() || lost_) {
    // Nothing will come: the caller's wait runs out without spinning.
    clock.SleepMs(timeout_ms);
    return;
  }
  socket_.WaitReadable(timeout_ms, clock);
}
