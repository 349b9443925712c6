/*
 * Keeps one non-blocking TCP socket on POSIX calls. Connect resolves the name and walks the
 * addresses, giving each attempt whatever is left of the one shared deadline, and stores the first
 * descriptor that connects in handle_. Receive and Send make one transfer and report an empty or
 * full system buffer as kWouldBlock; the waits are where a caller sleeps before trying again.
 */
#include "link/tcp_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "link/clock.h"

namespace {

void wait_for(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
  }
}

// One connection attempt to one address, bounded by `deadline`; the socket,
// or -1 with errno set.
int connect_before(const addrinfo& ai, TcpSocket::Deadline deadline) {
  const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      // close may overwrite errno, which Connect reads after the return.
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int ready = 0;
    do {
      // The time left is reckoned anew after each signal, so interruptions do not stretch the
      // deadline.
      ready = ::poll(&p, 1, TcpSocket::MsLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    // Stands when poll times out; otherwise SO_ERROR replaces it, with 0 for an established
    // connection.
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
  return fd;
}

}  // namespace

bool TcpSocket::Connect(const std::string& host, const std::string& service, Deadline deadline, int& error) {
  Close();
  addrinfo* found = nullptr;
  const int resolved = Lookup(host, service, &found);
  if (resolved != 0) {
    // Only EAI_SYSTEM leaves the cause in errno; other getaddrinfo codes are not errno numbers, so
    // they become EHOSTUNREACH.
    error = resolved == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return false;
  }
  // Remains if the deadline passed during the lookup and no address is tried.
  error = ETIMEDOUT;
  int fd = -1;
  for (const addrinfo* ai = found; ai && fd < 0 && MsLeft(deadline) > 0; ai = ai->ai_next) {
    fd = connect_before(*ai, deadline);
    if (fd < 0) error = errno;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

void TcpSocket::Close() {
  if (handle_ != kNoSocket) ::close(static_cast<int>(handle_));
  handle_ = kNoSocket;
}

TcpSocket::Io TcpSocket::Receive(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t n = ::recv(static_cast<int>(handle_), buffer, size, MSG_DONTWAIT);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return Io::kDone;
    }
    // The peer closed its side; a `size` of 0 would look the same.
    if (n == 0) return Io::kClosed;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Io::kWouldBlock : Io::kFailed;
  }
}

TcpSocket::Io TcpSocket::Send(const std::uint8_t* bytes, std::size_t count, std::size_t& sent) {
  sent = 0;
  for (;;) {
    // With MSG_NOSIGNAL a broken connection returns EPIPE, hence kFailed, instead of raising
    // SIGPIPE.
    const ssize_t n = ::send(static_cast<int>(handle_), bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
      return Io::kDone;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Io::kWouldBlock : Io::kFailed;
  }
}

void TcpSocket::WaitReadable(int ms) { wait_for(static_cast<int>(handle_), POLLIN, ms); }

void TcpSocket::WaitWritable(int ms) { wait_for(static_cast<int>(handle_), POLLOUT, ms); }

void TcpSocket::WaitReadable(std::uint32_t ms, Clock& clock) { clock.WaitReadable(static_cast<int>(handle_), ms); }
