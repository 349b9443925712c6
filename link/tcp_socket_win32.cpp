/*
 * Keeps one non-blocking TCP socket on Winsock, together with an event object. Connect starts
 * Winsock, resolves the name, tries the addresses in turn under one shared deadline and then ties
 * the event to the socket; handle_ and event_ are set only when all of that has succeeded, and
 * Close releases both. The plain millisecond waits use select, while the wait through the clock
 * uses the event.
 */
#include "link/tcp_socket.h"

#include <winsock2.h>
// After winsock2.h:
#include <ws2tcpip.h>

#include "link/clock.h"

namespace {

// Winsock is started once for the program and stopped at its end.
bool winsock_started() {
  // A static local is built on the first call only, and its destructor runs at program exit;
  // WSACleanup must pair only with a WSAStartup that succeeded.
  struct Winsock {
    WSADATA data{};
    bool started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    ~Winsock() {
      if (started) WSACleanup();
    }
  };
  static const Winsock winsock;
  return winsock.started;
}

void wait_for(SOCKET socket, bool write, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(socket, &set);
  // Whole seconds, then the rest in microseconds: 1500 ms gives 1 and 500000.
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  (void)::select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &timeout);
}

// One connection attempt to one address, bounded by `deadline`; the socket,
// or INVALID_SOCKET with `error` set.
SOCKET connect_before(const addrinfo& ai, TcpSocket::Deadline deadline, int& error) {
  SOCKET socket = ::socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
  if (socket == INVALID_SOCKET) {
    error = WSAGetLastError();
    return INVALID_SOCKET;
  }
  u_long non_blocking = 1;
  // Makes connect return at once with WSAEWOULDBLOCK, so that select can bound the wait.
  ioctlsocket(socket, FIONBIO, &non_blocking);
  if (::connect(socket, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      error = WSAGetLastError();
      closesocket(socket);
      return INVALID_SOCKET;
    }
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    // Winsock reports a failed connect in the except set, not the write set; without it a refusal
    // would be noticed only at the timeout.
    FD_SET(socket, &failed);
    const int ms = TcpSocket::MsLeft(deadline);
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    const int ready = ::select(0, nullptr, &writable, &failed, &timeout);
    // Stands when select reports nothing in time.
    error = WSAETIMEDOUT;
    if (ready > 0) {
      int code = 0;
      int length = sizeof code;
      const bool read = ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) == 0;
      error = read ? code : WSAGetLastError();
      // The except set marks a failure even where SO_ERROR reads 0, so the attempt must not pass
      // as connected.
      if (error == 0 && FD_ISSET(socket, &failed)) error = WSAECONNREFUSED;
    }
    if (error != 0) {
      closesocket(socket);
      return INVALID_SOCKET;
    }
  }
  // Each write is a packet or a command the box waits for: send it now.
  const BOOL one = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return socket;
}

SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

bool TcpSocket::Connect(const std::string& host, const std::string& service, Deadline deadline, int& error) {
  Close();
  if (!winsock_started()) {
    error = WSASYSNOTREADY;
    return false;
  }
  addrinfo* found = nullptr;
  const int resolved = Lookup(host, service, &found);
  if (resolved != 0) {
    error = resolved;  // a WSA error number on Windows
    return false;
  }
  error = WSAETIMEDOUT;
  SOCKET socket = INVALID_SOCKET;
  for (const addrinfo* ai = found; ai && socket == INVALID_SOCKET && MsLeft(deadline) > 0; ai = ai->ai_next) {
    socket = connect_before(*ai, deadline, error);
  }
  ::freeaddrinfo(found);
  if (socket == INVALID_SOCKET) return false;
  // Signalled by input and by the server's close, for the clock's waits.
  WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT || WSAEventSelect(socket, event, FD_READ | FD_CLOSE) != 0) {
    // Read before the cleanup calls, which may change the last error.
    error = WSAGetLastError();
    if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
    closesocket(socket);
    return false;
  }
  handle_ = static_cast<std::intptr_t>(socket);
  event_ = event;
  return true;
}

void TcpSocket::Close() {
  if (handle_ != kNoSocket) closesocket(as_socket(handle_));
  if (event_ != nullptr) WSACloseEvent(static_cast<WSAEVENT>(event_));
  // Cleared so that a second Close, from Connect or the destructor, releases nothing twice.
  handle_ = kNoSocket;
  event_ = nullptr;
}

TcpSocket::Io TcpSocket::Receive(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  // The socket has been non-blocking since connect_before, so recv needs no flag to return at
  // once.
  const int n = ::recv(as_socket(handle_), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
  if (n > 0) {
    got = static_cast<std::size_t>(n);
    return Io::kDone;
  }
  if (n == 0) return Io::kClosed;
  return WSAGetLastError() == WSAEWOULDBLOCK ? Io::kWouldBlock : Io::kFailed;
}

TcpSocket::Io TcpSocket::Send(const std::uint8_t* bytes, std::size_t count, std::size_t& sent) {
  sent = 0;
  const int n = ::send(as_socket(handle_), reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
  if (n >= 0) {
    sent = static_cast<std::size_t>(n);
    return Io::kDone;
  }
  return WSAGetLastError() == WSAEWOULDBLOCK ? Io::kWouldBlock : Io::kFailed;
}

void TcpSocket::WaitReadable(int ms) { wait_for(as_socket(handle_), false, ms); }

void TcpSocket::WaitWritable(int ms) { wait_for(as_socket(handle_), true, ms); }

// Winsock records FD_READ again only after a recv, so a Receive must come between two of these
// waits; otherwise the second may sleep on input already there.
void TcpSocket::WaitReadable(std::uint32_t ms, Clock& clock) {
  // Reading the network events resets the event; one that came since the
  // last receive is answered at once.
  WSANETWORKEVENTS events{};
  if (WSAEnumNetworkEvents(as_socket(handle_), static_cast<WSAEVENT>(event_), &events) == 0 &&
      (events.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0) {
    return;
  }
  clock.WaitSignalled(event_, ms);
}
