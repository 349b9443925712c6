#pragma once
// The TCP connection under a network port, on each system's own sockets
// (tcp_socket_posix.cpp, tcp_socket_win32.cpp): a connect bounded by a
// deadline, no delay on small writes, reads and writes that never block,
// and waits for input that go through the link's clock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class Clock;
struct addrinfo;

class TcpSocket {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  enum class Io { kDone, kWouldBlock, kClosed, kFailed };

  TcpSocket() = default;
  ~TcpSocket() { Close(); }
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Connects to the first address of host:service that answers before
  // `deadline`. On failure returns false with `error` the system's error
  // number (errno; WSAGetLastError on Windows) for the messages.
  bool Connect(const std::string& host, const std::string& service, Deadline deadline, int& error);
  void Close();
  bool IsOpen() const { return handle_ != kNoSocket; }

  // What there is, up to `size` bytes, in `got`.
  Io Receive(std::uint8_t* buffer, std::size_t size, std::size_t& got);
  // As much as the system takes now, in `sent`.
  Io Send(const std::uint8_t* bytes, std::size_t count, std::size_t& sent);
  // Block until input (or room for output) or until `ms` has passed.
  void WaitReadable(int ms);
  void WaitWritable(int ms);
  // The same for input, through `clock`: the system clock waits on the
  // socket, a virtual clock moves one tick.
  void WaitReadable(std::uint32_t ms, Clock& clock);

  // Whole milliseconds until `deadline`, 0 once it has passed.
  static int MsLeft(Deadline deadline);

 private:
  // The addresses of host:service for a stream socket (the service in
  // digits); getaddrinfo's result.
  static int Lookup(const std::string& host, const std::string& service, addrinfo** found);

  static constexpr std::intptr_t kNoSocket = -1;
  std::intptr_t handle_ = kNoSocket;
  [[maybe_unused]] void* event_ = nullptr;  // Windows: signalled when input or the close arrives
};
