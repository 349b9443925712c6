// socket:// ports on Winsock against a loopback listener of the test's own:
// bytes both ways exactly as sent, a wait that ends when bytes arrive, the
// server's close seen once, a refused connection said as such, and
// rfc2217:// refused as not offered (no telnet library in this build).
#include <winsock2.h>
// After winsock2.h:
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/clock.h"
#include "link/network_port.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A listening loopback socket on a port of the system's choice, and the
// one connection it accepts.
class Listener {
 public:
  Listener() {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    listening_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listening_, 1) == 0 &&
        ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~Listener() {
    CloseClient();
    if (listening_ != INVALID_SOCKET) closesocket(listening_);
    if (started_) WSACleanup();
  }
  std::string Address() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  bool Accept() {
    client_ = ::accept(listening_, nullptr, nullptr);
    return client_ != INVALID_SOCKET;
  }
  void Send(const Bytes& bytes) {
    ::send(client_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0);
  }
  Bytes Receive(std::size_t count) {
    Bytes got(count);
    std::size_t have = 0;
    while (have < count) {
      const int n = ::recv(client_, reinterpret_cast<char*>(got.data() + have), static_cast<int>(count - have), 0);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    got.resize(have);
    return got;
  }
  void CloseClient() {
    if (client_ != INVALID_SOCKET) closesocket(client_);
    client_ = INVALID_SOCKET;
  }

 private:
  bool started_ = false;
  SOCKET listening_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  int port_ = 0;
};

NetworkPortAddress Parse(const std::string& text) {
  const auto address = parse_network_port(text);
  EXPECT_TRUE(address.has_value()) << text;
  return address.value_or(NetworkPortAddress{});
}

// Reads until `count` bytes came or the port's waits ran out (bounded).
Bytes ReadSome(NetworkPort& port, std::size_t count) {
  Bytes got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline && !port.lost()) {
    std::uint8_t buffer[64];
    const int n = port.Read(buffer, sizeof buffer);
    if (n > 0) {
      got.insert(got.end(), buffer, buffer + n);
      continue;
    }
    port.WaitForMore(static_cast<int>(count - got.size()), 200, system_clock());
  }
  return got;
}

TEST(NetworkPortWin32, CarriesEveryByteValueBothWaysAndSeesTheServerClose) {
  Listener server;
  NetworkPort port;
  PortOpenFailure failure;
  std::thread accept([&server] { server.Accept(); });
  ASSERT_TRUE(port.Open(Parse(server.Address()), {}, failure)) << static_cast<int>(failure.error) << " "
                                                                  << failure.system_error;
  accept.join();
  int lost_notices = 0;
  port.SetLostNotice([&lost_notices] { ++lost_notices; });

  // Raw TCP: no telnet escaping either way, 0xFF included.
  const Bytes to_box = {'H', 'E', 'A', 'D', 0xFF, 0x00, 0x0D, 0x0A};
  EXPECT_EQ(port.Write(to_box.data(), static_cast<int>(to_box.size())), static_cast<int>(to_box.size()));
  EXPECT_EQ(server.Receive(to_box.size()), to_box);

  // A wait ends when the bytes come, long before its time is up.
  const Bytes from_box = {0xFF, 0xFF, 0x01, 0x7E};
  std::thread later([&server, &from_box] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.Send(from_box);
  });
  const auto before = std::chrono::steady_clock::now();
  port.WaitForMore(static_cast<int>(from_box.size()), 3000, system_clock());
  const auto waited = std::chrono::steady_clock::now() - before;
  later.join();
  EXPECT_LT(waited, std::chrono::milliseconds(2500));
  EXPECT_EQ(ReadSome(port, from_box.size()), from_box);

  server.CloseClient();
  ReadSome(port, 1);
  EXPECT_TRUE(port.lost());
  EXPECT_EQ(port.Write(to_box.data(), 1), 0);
  EXPECT_EQ(lost_notices, 1);
}

TEST(NetworkPortWin32, ARefusedConnectionAndAnRfc2217PortAreSaidApart) {
  int free_port = 0;
  {
    Listener closed_soon;  // a port that was free a moment ago, listened on by nobody now
    free_port = std::stoi(closed_soon.Address().substr(closed_soon.Address().rfind(':') + 1));
  }
  NetworkPort port;
  PortOpenFailure failure;
  EXPECT_FALSE(port.Open(Parse("socket://127.0.0.1:" + std::to_string(free_port)), {}, failure));
  EXPECT_EQ(failure.error, PortOpenError::kNoServer);
  EXPECT_EQ(failure.system_error, WSAECONNREFUSED);

  EXPECT_FALSE(port.Open(Parse("rfc2217://127.0.0.1:" + std::to_string(free_port)), {}, failure));
  EXPECT_EQ(failure.error, PortOpenError::kNotOffered);
  EXPECT_FALSE(network_port_offered(NetworkPortKind::kRfc2217));
  EXPECT_TRUE(network_port_offered(NetworkPortKind::kRawTcp));
}

}  // namespace
