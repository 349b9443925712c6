#pragma once
// Serial ports reached through a port server on the network:
// "socket://HOST:PORT" is a raw TCP connection whose line settings are the
// server's; "rfc2217://HOST:PORT" is telnet with the COM port control
// option, and the run's baud rate, data size, parity and stop bits are set
// on the server. Both are a ByteStream in the serial port's place.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/byte_stream.h"
#include "link/port_open_failure.h"
#include "link/tcp_socket.h"

enum class NetworkPortKind { kRawTcp, kRfc2217 };

struct NetworkPortAddress {
  NetworkPortKind kind = NetworkPortKind::kRawTcp;
  std::string host;     // a name, an IPv4 address or a bracketed IPv6 address's inside
  std::string service;  // the TCP port, digits
  // "HOST:PORT", as messages name the server.
  std::string HostPort() const;
};

// Whether `text` is meant as a network port (it starts with "socket://" or
// "rfc2217://", any case); says nothing about whether it is well formed.
bool names_network_port(std::string_view text);
// The address a network port's text names; nothing when it is malformed
// (no host, no port, a port that is not 1 to 65535, anything behind it).
std::optional<NetworkPortAddress> parse_network_port(std::string_view text);
// Whether this build can open network ports of the kind: rfc2217:// needs
// the telnet library, which the Windows build has not.
bool network_port_offered(NetworkPortKind kind);

// The line an rfc2217:// port asks its server for.
struct NetworkLine {
  int baud = 115200;
  int parity = 2;     // ParityCode
  int stop_bits = 1;  // 1, else 2
};

// How long connecting and the server's answers to the line settings may take.
// RFC 2217: the COM port control option and its commands (client to server; the
// server answers each with the command plus 100).
constexpr unsigned char kComPortOption = 44;
constexpr unsigned char kSetBaudRate = 1;
constexpr unsigned char kSetDataSize = 2;
constexpr unsigned char kSetParity = 3;
constexpr unsigned char kSetStopSize = 4;
constexpr unsigned char kSetControl = 5;
constexpr unsigned char kSetLineStateMask = 10;
constexpr unsigned char kSetModemStateMask = 11;
constexpr unsigned char kPurgeData = 12;
constexpr unsigned char kServerAnswer = 100;
constexpr unsigned char kNoFlowControl = 1;
constexpr unsigned char kPurgeReceive = 1;
constexpr unsigned char kPurgeTransmit = 2;
constexpr unsigned char kPurgeBoth = 3;
constexpr unsigned char kEightDataBits = 8;
constexpr unsigned char kOneStopBit = 1;
constexpr unsigned char kTwoStopBits = 2;
// A notice of the server's line state.
constexpr unsigned char kNotifyLineState = 6;

// The RFC 2217 value of one of our parities (1 none ... 5 space).
unsigned char com_port_parity(int parity);

constexpr std::uint32_t kNetworkConnectMs = 5000;
constexpr std::uint32_t kNetworkSetupMs = 3000;
constexpr std::uint32_t kNetworkWriteMs = 5000;

// The telnet side of an rfc2217:// port, apart from the socket, so that
// what a server sends can be fed in and checked on its own: bytes from the
// server go in through Receive, the box's bytes come out of `data`; bytes
// for the server (escaped, negotiations, COM port commands) go to `send`.
class TelnetComPort {
 public:
  using SendSink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;
  explicit TelnetComPort(SendSink send);
  ~TelnetComPort();
  TelnetComPort(const TelnetComPort&) = delete;
  TelnetComPort& operator=(const TelnetComPort&) = delete;

  // Offers the COM port option, binary both ways and no go-ahead.
  void Start();
  // Asks for the line; the server's answers arrive through Receive.
  void SetLine(const NetworkLine& line);
  // Asks the server to discard what it holds for (rx) or from (tx) the box.
  void Purge(bool receive, bool transmit);
  void Receive(const std::uint8_t* bytes, std::size_t count);
  // The box's bytes, escaped for the wire.
  void Send(const std::uint8_t* bytes, std::size_t count);

  // The server agreed to the COM port option.
  bool com_port_agreed() const { return com_port_agreed_; }
  // The telnet layer met an error it cannot go on from. (A server that
  // refuses the option is not told apart: the library reports no event for
  // a refusal of an option never enabled, so the setup's deadline ends it.)
  bool refused() const { return refused_; }
  // The server's answer to each line setting, 0 until it came.
  std::uint32_t baud_answer() const { return baud_answer_; }
  int parity_answer() const { return parity_answer_; }
  int data_size_answer() const { return data_size_answer_; }
  int stop_size_answer() const { return stop_size_answer_; }
  bool line_answered() const {
    return baud_answer_ != 0 && parity_answer_ != 0 && data_size_answer_ != 0 && stop_size_answer_ != 0;
  }

  std::vector<std::uint8_t> data;  // received box bytes not yet taken

 private:
  friend struct TelnetEvents;
  void HandleComPort(const std::uint8_t* sub, std::size_t size);

  SendSink send_;
  void* telnet_ = nullptr;
  bool com_port_agreed_ = false;
  bool refused_ = false;
  std::uint32_t baud_answer_ = 0;
  int parity_answer_ = 0;
  int data_size_answer_ = 0;
  int stop_size_answer_ = 0;
};

// A connected network port.
class NetworkPort : public ByteStream {
 public:
  NetworkPort() = default;
  ~NetworkPort() override;
  NetworkPort(const NetworkPort&) = delete;
  NetworkPort& operator=(const NetworkPort&) = delete;

  // Connects (bounded by kNetworkConnectMs) and, for rfc2217://, sets the
  // line on the server (bounded by kNetworkSetupMs). On failure returns
  // false with `failure` saying why.
  bool Open(const NetworkPortAddress& address, const NetworkLine& line, PortOpenFailure& failure);
  void Close();

  int BytesWaiting() override;
  int Read(std::uint8_t* buffer, int max) override;
  int Write(const std::uint8_t* bytes, int count) override;
  bool PurgeRx() override;
  bool PurgeTx() override;
  void WaitForMore(int missing, std::uint32_t timeout_ms, Clock& clock) override;
  bool Lost() const override { return lost_; }

  // The server closed the connection, or it broke.
  bool lost() const { return lost_; }
  // Called once, when the connection is found lost after opening.
  void SetLostNotice(std::function<void()> notice) { lost_notice_ = std::move(notice); }
  const TelnetComPort* telnet() const { return telnet_.get(); }

 private:
  // Takes in whatever the server has sent, without blocking.
  void Pump();
  bool SendAll(const std::uint8_t* bytes, std::size_t count);

  void MarkLost();

  TcpSocket socket_;
  bool lost_ = false;
  std::function<void()> lost_notice_;
  std::unique_ptr<TelnetComPort> telnet_;
  std::vector<std::uint8_t> raw_;  // received bytes of a raw port
  std::vector<std::uint8_t>& Received() { return telnet_ ? telnet_->data : raw_; }
};
