#pragma once
// ser2net on loopback in front of a device, for the tests and the
// benchmarks that reach the virtual box through a port server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

extern char** environ;

// A loopback TCP port nobody listens on at the moment of asking.
inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Whether a socket listens on the loopback port, read from the kernel's
// table: a probing connection would make the server open the device.
inline bool port_listens(int port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  std::string line;
  constexpr char kListenState[] = " 0A ";
  while (std::getline(table, line)) {
    const std::size_t local = line.find(':', line.find(':') + 1);  // behind "sl:"
    if (local != std::string::npos && line.compare(local, 5, wanted) == 0 &&
        line.find(kListenState) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// ser2net with a raw and a telnet (RFC 2217) accepter in front of `device`,
// its configuration in a folder of its own; stopped with the object.
class PortServer {
 public:
  explicit PortServer(const std::string& device) : folder_("stb-ser2net") {
    raw_port_ = free_port();
    telnet_port_ = free_port();
    const std::string config = folder_.File("ser2net.yaml");
    std::ofstream out(config);
    // nodelay: ser2net's side sends each answer at once, as the tool does.
    out << "connection: &raw\n"
        << "  accepter: tcp(nodelay),127.0.0.1," << raw_port_ << "\n"
        << "  connector: serialdev," << device << ",115200e81,local\n"
        << "  options:\n    kickolduser: true\n    chardelay: false\n"
        << "connection: &rfc2217\n"
        << "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1," << telnet_port_ << "\n"
        << "  connector: serialdev," << device << ",115200e81,local\n"
        << "  options:\n    kickolduser: true\n    chardelay: false\n";
    out.close();
    const std::string log = folder_.File("ser2net.log");
    std::vector<std::string> args = {"ser2net", "-n", "-c", config, "-P", folder_.File("ser2net.pid")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "ser2net", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !(port_listens(telnet_port_) && port_listens(raw_port_)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ready_ = pid_ > 0 && port_listens(raw_port_);
  }
  ~PortServer() { Kill(); }
  PortServer(const PortServer&) = delete;
  PortServer& operator=(const PortServer&) = delete;

  bool ready() const { return ready_; }
  std::string Raw() const { return "socket://127.0.0.1:" + std::to_string(raw_port_); }
  std::string Telnet() const { return "rfc2217://127.0.0.1:" + std::to_string(telnet_port_); }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  TempFolder folder_;
  int raw_port_ = 0;
  int telnet_port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

