// Network ports on POSIX sockets; the telnet side through libtelnet.
#include <fcntl.h>
#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/clock.h"
#include "link/network_port.h"
#include "link/parity.h"

bool network_ports_offered() { return true; }

namespace {


// The option's parity values are ours plus one (1 none ... 5 space).
unsigned char com_port_parity(int parity) {
  return static_cast<unsigned char>((is_parity_code(parity) ? parity : kDefaultParity) + 1);
}

// Binary both ways, so that every byte value passes as it is, and no
// go-ahead; the COM port option is ours to offer, never the server's.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

using SteadyClock = std::chrono::steady_clock;

// Whole milliseconds, cut down: 0.7 ms left gives 0, which callers take as time up. A deadline
// already past gives 0 as well, since poll would take a negative timeout as a wait without end.
int ms_left(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

struct TelnetEvents {
  // libtelnet calls this from inside telnet_recv, telnet_send, telnet_negotiate and
  // telnet_subnegotiation, so the members it sets are up to date when those return. `user` is the
  // TelnetComPort given to telnet_init.
  static void Handle(telnet_t*, telnet_event_t* event, void* user) {
    auto& self = *static_cast<TelnetComPort*>(user);
    switch (event->type) {
      // These are box bytes with the telnet escapes already taken out: 255 255 on the wire arrives
      // as one 255. The buffer is the library's, so the bytes are copied.
      case TELNET_EV_DATA: {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(event->data.buffer);
        self.data.insert(self.data.end(), bytes, bytes + event->data.size);
        break;
      }
      case TELNET_EV_SEND:
        // libtelnet does no socket work itself: negotiations, commands and escaped data all leave
        // through this event.
        self.send_(reinterpret_cast<const std::uint8_t*>(event->data.buffer), event->data.size);
        break;
      case TELNET_EV_DO:
        if (event->neg.telopt == kComPortOption) self.com_port_agreed_ = true;
        break;
      case TELNET_EV_DONT:  // the option was on and the server turned it off
        if (event->neg.telopt == kComPortOption) self.com_port_agreed_ = false;
        break;
      case TELNET_EV_SUBNEGOTIATION:
        // The library gathers a subnegotiation until its end marker, so an answer split over
        // several receives still arrives here in one piece.
        if (event->sub.telopt == kComPortOption) {
          self.HandleComPort(reinterpret_cast<const std::uint8_t*>(event->sub.buffer), event->sub.size);
        }
        break;
      case TELNET_EV_ERROR:
        self.refused_ = true;
        break;
      default:  // other commands, warnings, options we do not use
        break;
    }
  }
};

TelnetComPort::TelnetComPort(SendSink send) : send_(std::move(send)) {
  // The library keeps `this` for its callbacks, so the object must stay at its address; copying is
  // deleted, and the port holds it through a unique_ptr.
  telnet_ = telnet_init(kOptions, &TelnetEvents::Handle, 0, this);
}

TelnetComPort::~TelnetComPort() {
  if (telnet_) telnet_free(static_cast<telnet_t*>(telnet_));
}

void TelnetComPort::Start() {
  auto* t = static_cast<telnet_t*>(telnet_);
  // Sends the offers without waiting. The server's DO for this one comes later through Receive and
  // sets com_port_agreed_, which Open waits for before it calls SetLine.
  telnet_negotiate(t, TELNET_WILL, kComPortOption);
  telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(t, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(t, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(t, TELNET_DO, TELNET_TELOPT_SGA);
}

void TelnetComPort::SetLine(const NetworkLine& line) {
  auto* t = static_cast<telnet_t*>(telnet_);
  const auto sub = [t](std::initializer_list<unsigned char> bytes) {
    const std::vector<char> buffer(bytes.begin(), bytes.end());
    telnet_subnegotiation(t, kComPortOption, buffer.data(), buffer.size());
  };
  const auto baud = static_cast<std::uint32_t>(line.baud);
  // Zero means no answer yet, so all four are cleared before asking; otherwise line_answered could
  // be true on answers to an earlier request.
  baud_answer_ = 0;
  parity_answer_ = data_size_answer_ = stop_size_answer_ = 0;
  // The rate goes out as four bytes, highest first: 115200 is 0x0001C200, sent as 0, 1, 194, 0.
  // The library doubles any 255 among them.
  sub({kSetBaudRate, static_cast<unsigned char>(baud >> 24), static_cast<unsigned char>(baud >> 16),
       static_cast<unsigned char>(baud >> 8), static_cast<unsigned char>(baud)});
  sub({kSetDataSize, kEightDataBits});
  sub({kSetParity, com_port_parity(line.parity)});
  sub({kSetStopSize, line.stop_bits == 1 ? kOneStopBit : kTwoStopBits});
  sub({kSetControl, kNoFlowControl});
  // The line and modem state notifications are not needed: ask for none.
  sub({kSetLineStateMask, 0});
  sub({kSetModemStateMask, 0});
}

void TelnetComPort::Purge(bool receive, bool transmit) {
  if (!receive && !transmit) return;
  const char which = static_cast<char>(receive && transmit ? kPurgeBoth : receive ? kPurgeReceive : kPurgeTransmit);
  const char buffer[] = {static_cast<char>(kPurgeData), which};
  telnet_subnegotiation(static_cast<telnet_t*>(telnet_), kComPortOption, buffer, sizeof buffer);
}

void TelnetComPort::Receive(const std::uint8_t* bytes, std::size_t count) {
  telnet_recv(static_cast<telnet_t*>(telnet_), reinterpret_cast<const char*>(bytes), count);
}

void TelnetComPort::Send(const std::uint8_t* bytes, std::size_t count) {
  telnet_send(static_cast<telnet_t*>(telnet_), reinterpret_cast<const char*>(bytes), count);
}

// The server's answers to the line settings; its notifications (line and
// modem state, flow control) change nothing here.
void TelnetComPort::HandleComPort(const std::uint8_t* sub, std::size_t size) {
  // A command byte without a value has nothing to store, and the cases below read sub[1].
  if (size < 2) return;
  const std::uint8_t command = sub[0];
  switch (command) {
    case kServerAnswer + kSetBaudRate:
      // The command and four rate bytes must all be there; a shorter answer leaves baud_answer_
      // alone. The bytes 0, 0, 37, 128 give 37 * 256 + 128 = 9600.
      if (size >= 5) {
        baud_answer_ = (std::uint32_t{sub[1]} << 24) | (std::uint32_t{sub[2]} << 16) | (std::uint32_t{sub[3]} << 8) |
                       std::uint32_t{sub[4]};
      }
      break;
    case kServerAnswer + kSetDataSize:
      data_size_answer_ = sub[1];
      break;
    case kServerAnswer + kSetParity:
      parity_answer_ = sub[1];
      break;
    case kServerAnswer + kSetStopSize:
      stop_size_answer_ = sub[1];
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------

NetworkPort::~NetworkPort() { Close(); }

void NetworkPort::Close() {
  telnet_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  raw_.clear();
}

namespace {

// One connection attempt to one address, bounded by `deadline`; the socket,
// or -1 with errno set.
int connect_before(const addrinfo& ai, SteadyClock::time_point deadline) {
  // Non-blocking, so that connect returns at once and the poll below can keep to the deadline; a
  // blocking connect would wait as long as the system likes.
  const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      // close may change errno, which the caller reads as the reason, so it is kept and put back.
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    do {
      // The time left is worked out anew on each try, so signals cannot stretch the wait past the
      // deadline.
      ready = ::poll(&p, 1, ms_left(deadline));
    } while (ready < 0 && errno == EINTR);
    // Stands when poll runs out of time. When the socket is ready, SO_ERROR replaces it, because
    // writable means that the attempt has ended, not that it worked: 0 is a connection,
    // ECONNREFUSED a refusal.
    int error = ETIMEDOUT;
    if (ready > 0) {
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error != 0) {
      ::close(fd);
      errno = error;
      return -1;
    }
  }
  // Each write is a packet or a command the box waits for: send it now.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The socket stays non-blocking after this; Pump and SendAll expect calls to come back with
  // EAGAIN and do their waiting elsewhere.
  return fd;
}

}  // namespace

bool NetworkPort::Open(const NetworkPortAddress& address, const NetworkLine& line, PortOpenFailure& failure) {
  Close();
  lost_ = false;
  failure = PortOpenFailure{};
  const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(kNetworkConnectMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(address.host.c_str(), address.service.c_str(), &hints, &found);
  if (resolved != 0) {
    // getaddrinfo returns its own codes, which are not errno values. With EAI_SYSTEM the reason is
    // in errno; any other code is reported as EHOSTUNREACH.
    failure = {PortOpenError::kNoServer, resolved == EAI_SYSTEM ? errno : EHOSTUNREACH, 0};
    return false;
  }
  int error = ETIMEDOUT;
  // Tries the addresses in the resolver's order until one connects. They share one deadline, begun
  // before the name was looked up, so a slow lookup or address leaves less for the next. When all
  // fail, the last error is reported.
  for (const addrinfo* ai = found; ai && fd_ < 0 && ms_left(deadline) > 0; ai = ai->ai_next) {
    fd_ = connect_before(*ai, deadline);
    if (fd_ < 0) error = errno;
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) {
    failure = {PortOpenError::kNoServer, error, 0};
    return false;
  }
  if (address.kind == NetworkPortKind::kRawTcp) return true;

  telnet_ = std::make_unique<TelnetComPort>([this](const std::uint8_t* bytes, std::size_t count) {
    if (!lost_ && !SendAll(bytes, count)) MarkLost();
  });
  const SteadyClock::time_point setup_end = SteadyClock::now() + std::chrono::milliseconds(kNetworkSetupMs);
  const auto wait_for = [&](auto done) {
    // done() is tested before the time, so an answer already in hand counts even at the deadline.
    // The poll result is not needed: after a timeout or a signal, Pump finds nothing and the loop
    // tests again.
    while (!done() && !telnet_->refused() && !lost_) {
      const int left = ms_left(setup_end);
      if (left == 0) return false;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, left);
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
    // ECONNRESET marks a connection that went away during setup; 0 covers a server that did not
    // answer in time and a telnet error.
    failure = {PortOpenError::kServerLine, lost_ ? ECONNRESET : 0, 0};
    Close();
    return false;
  }
  // A server answers with the setting it keeps: one that differs from the
  // run's is a line the box would not understand.
  if (telnet_->baud_answer() != static_cast<std::uint32_t>(line.baud)) {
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
  // Drops the box bytes that came in during the setup; the purge above asks the server to do the
  // same with those it still holds.
  telnet_->data.clear();
  return true;
}

void NetworkPort::MarkLost() {
  if (lost_) return;
  lost_ = true;
  if (lost_notice_) lost_notice_();
}

void NetworkPort::Pump() {
  if (fd_ < 0 || lost_) return;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      if (telnet_) {
        telnet_->Receive(buffer, static_cast<std::size_t>(got));
      } else {
        raw_.insert(raw_.end(), buffer, buffer + got);
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // A count of 0 is the server's orderly close, and an error other than "nothing there now" is a
    // broken connection. Bytes stored before the loss stay in the buffer, and Read still hands
    // them out.
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) MarkLost();
    return;
  }
}

bool NetworkPort::SendAll(const std::uint8_t* bytes, std::size_t count) {
  if (fd_ < 0) return false;
  const SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::milliseconds(kNetworkWriteMs);
  while (count > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would end the process by default.
    const ssize_t sent = ::send(fd_, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes += sent;
      count -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The deadline covers the whole buffer, not each piece. On false some bytes may already be
      // out, so the callers mark the port lost instead of sending again.
      const int left = ms_left(deadline);
      if (left == 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, left);
      continue;
    }
    return false;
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
  // What did not fit stays for the next call: with 10 bytes held and max 4, four are handed out
  // and six move to the front.
  received.erase(received.begin(), received.begin() + n);
  return n;
}

int NetworkPort::Write(const std::uint8_t* bytes, int count) {
  if (count <= 0) return 0;
  if (lost_ || fd_ < 0) return 0;
  if (telnet_) {
    telnet_->Send(bytes, static_cast<std::size_t>(count));
    if (lost_) return 0;
  } else if (!SendAll(bytes, static_cast<std::size_t>(count))) {
    MarkLost();
    // A write is all or nothing to the caller: count, or 0 with the port lost, even if part of it
    // had gone out.
    return 0;
  }
  return count;
}

bool NetworkPort::PurgeRx() {
  if (fd_ < 0 || lost_) return false;
  // The server is asked first, then what has already arrived is pumped in and cleared along with
  // the older bytes.
  if (telnet_) telnet_->Purge(true, false);
  Pump();
  Received().clear();
  return !lost_;
}

bool NetworkPort::PurgeTx() {
  if (fd_ < 0 || lost_) return false;
  if (telnet_) telnet_->Purge(false, true);
  return !lost_;
}

void NetworkPort::WaitForMore(int /*missing*/, std::uint32_t timeout_ms, Clock& clock) {
  if (timeout_ms == 0) return;
  if (fd_ < 0 || lost_) {
    // Nothing will come: the caller's wait runs out without spinning.
    clock.SleepMs(timeout_ms);
    return;
  }
  // Wakes on anything from the server, which may be telnet commands without a single box byte, so
  // the caller must look at the buffer again.
  clock.WaitReadable(fd_, timeout_ms);
}
