// The telnet side of rfc2217:// ports through libtelnet (Linux: Debian has
// no libtelnet for Windows).
// libtelnet's header uses size_t without including what declares it.
#include <cstddef>
// After cstddef:
#include <libtelnet.h>

#include <initializer_list>
#include <vector>

#include "link/network_port.h"

namespace {

// Binary both ways, so that every byte value passes as it is, and no
// go-ahead; the COM port option is ours to offer, never the server's.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {kComPortOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

struct TelnetEvents {
  static void Handle(telnet_t*, telnet_event_t* event, void* user) {
    auto& self = *static_cast<TelnetComPort*>(user);
    switch (event->type) {
      case TELNET_EV_DATA: {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(event->data.buffer);
        self.data.insert(self.data.end(), bytes, bytes + event->data.size);
        break;
      }
      case TELNET_EV_SEND:
        self.send_(reinterpret_cast<const std::uint8_t*>(event->data.buffer), event->data.size);
        break;
      case TELNET_EV_DO:
        if (event->neg.telopt == kComPortOption) self.com_port_agreed_ = true;
        break;
      case TELNET_EV_DONT:  // the option was on and the server turned it off
        if (event->neg.telopt == kComPortOption) self.com_port_agreed_ = false;
        break;
      case TELNET_EV_SUBNEGOTIATION:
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
  telnet_ = telnet_init(kOptions, &TelnetEvents::Handle, 0, this);
}

TelnetComPort::~TelnetComPort() {
  if (telnet_) telnet_free(static_cast<telnet_t*>(telnet_));
}

void TelnetComPort::Start() {
  auto* t = static_cast<telnet_t*>(telnet_);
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
  baud_answer_ = 0;
  parity_answer_ = data_size_answer_ = stop_size_answer_ = 0;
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
  if (size < 2) return;
  const std::uint8_t command = sub[0];
  switch (command) {
    case kServerAnswer + kSetBaudRate:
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
