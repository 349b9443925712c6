/*
 * Turns a deadline into a remaining wait and resolves a host name for the connection code of both
 * systems.
 */
#include "link/tcp_socket.h"

// The part of the lookup both systems spell alike.
#if defined(_WIN32)
#include <winsock2.h>
// After winsock2.h:
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

int TcpSocket::MsLeft(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A passed deadline gives 0, never a negative number, which poll would take as an endless wait.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int TcpSocket::Lookup(const std::string& host, const std::string& service, addrinfo** found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  return ::getaddrinfo(host.c_str(), service.c_str(), &hints, found);
}
