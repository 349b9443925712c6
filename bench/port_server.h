/*
 * Runs ser2net as a child process and offers the device behind it under two local URLs, one per
 * protocol. Start picks the two ports, writes the configuration, spawns the program and waits
 * until the kernel lists both ports as listening. Raw and Telnet are built from the ports Start
 * chose, so they mean something only after it has returned true. The destructor ends the child
 * before it removes the folder with the child's configuration.
 */
#pragma once
// ser2net on loopback in front of a device, with a raw TCP and a telnet
// (RFC 2217) accepter, its configuration in a temporary folder of its own;
// stopped and removed with the object.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

class PortServer {
 public:
  PortServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "stb-bench-ser2net-XXXXXX").string();
    // When no folder can be made the name stays empty, which makes Start return false and leaves
    // the destructor nothing to remove.
    if (mkdtemp(pattern.data())) folder_ = pattern;
  }
  ~PortServer() {
    Stop();
    // The overload with an error code does not throw on a file system error, as a destructor must
    // not.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  PortServer(const PortServer&) = delete;
  PortServer& operator=(const PortServer&) = delete;

  // Starts ser2net in front of `device`; false when it did not come up.
  bool Start(const std::string& device) {
    if (folder_.empty()) return false;
    raw_port_ = FreePort();
    telnet_port_ = FreePort();
    const std::string config = folder_ + "/ser2net.yaml";
    std::ofstream out(config);
    for (const auto& [name, accepter, port] : {std::tuple{"raw", "tcp(nodelay)", raw_port_},
                                               std::tuple{"rfc2217", "telnet(rfc2217),tcp(nodelay)", telnet_port_}}) {
      out << "connection: &" << name << "\n  accepter: " << accepter << ",127.0.0.1," << port
          << "\n  connector: serialdev," << device << ",115200e81,local\n"
          << "  options:\n    kickolduser: true\n    chardelay: false\n";
    }
    // Closed before the spawn, so that the child finds the whole configuration on disk.
    out.close();
    // With -n ser2net stays in the foreground, so the spawned pid is the server itself and Stop
    // can signal and reap it.
    std::vector<std::string> args = {"ser2net", "-n", "-c", config, "-P", folder_ + "/ser2net.pid"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is sent to /dev/null first and standard error is then made a copy of it; the
    // order matters.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "ser2net", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A failed spawn ends the loop at once. On a timeout pid_ stays set, so Stop or the destructor
    // still ends the child.
    while (pid_ > 0 && !(Listens(raw_port_) && Listens(telnet_port_))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pid_ > 0;
  }
  // Resetting pid_ makes a second call do nothing, as when the destructor follows an explicit
  // Stop.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string Raw() const { return "socket://127.0.0.1:" + std::to_string(raw_port_); }
  std::string Telnet() const { return "rfc2217://127.0.0.1:" + std::to_string(telnet_port_); }

 private:
  // Binding to port 0 lets the kernel choose a free port, and getsockname tells which. The socket
  // is closed again so that ser2net can bind the port; 0 means that no port was found.
  static int FreePort() {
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
  // From the kernel's table: a probing connection would open the device.
  static bool Listens(int port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    // The table lists ports as four hex digits, so 8080 is looked for as ":1F90 ".
    std::snprintf(wanted, sizeof wanted, ":%04X ", static_cast<unsigned>(port));
    std::string line;
    while (std::getline(table, line)) {
      if (line.find(std::string("0100007F") + wanted) != std::string::npos && line.find(" 0A ") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::string folder_;
  int raw_port_ = 0;
  int telnet_port_ = 0;
  pid_t pid_ = -1;
};
