// The virtual box on a pseudo-terminal: a thread moves bytes between the
// terminal's master side and the box, on a steady clock of its own.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>

#include "emulator/virtual_box.h"

namespace emu {
namespace {

using Nanos = std::uint64_t;

// Longest sleep of the serving thread when nothing is due: also how soon
// Stop is noticed.
constexpr Nanos kIdleWaitNs = 5000000;
constexpr std::size_t kReadChunk = 4096;
// A receive FIFO hands over what it holds after this many quiet byte times.
constexpr Nanos kFifoQuietBytes = 4;

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

bool set_flag(int fd, int get, int set, int flag) {
  const int flags = ::fcntl(fd, get);
  return flags >= 0 && ::fcntl(fd, set, flags | flag) == 0;
}

Nanos byte_time_of(const BoxOptions& options) {
  if (options.line_baud == 0) return 0;
  return Nanos{options.bits_per_byte} * 1000000000ull / options.line_baud;
}

// The tool's receiver: bytes due on the line reach the terminal in groups.
class ReceiverFifo {
 public:
  ReceiverFifo(std::uint32_t trigger, Nanos byte_time) : trigger_(trigger), quiet_(kFifoQuietBytes * byte_time) {}
  // Takes bytes that arrived at `now`; moves what is to be handed over to `out`.
  void Arrive(const std::uint8_t* bytes, std::size_t count, Nanos now, std::vector<std::uint8_t>& out) {
    if (count > 0) {
      held_.insert(held_.end(), bytes, bytes + count);
      last_arrival_ = now;
    }
    if (held_.empty()) return;
    if (trigger_ <= 1 || held_.size() >= trigger_ || now >= last_arrival_ + quiet_) {
      out.insert(out.end(), held_.begin(), held_.end());
      held_.clear();
    }
  }
  // When the held bytes go out if nothing more arrives.
  std::optional<Nanos> FlushAt() const {
    if (held_.empty()) return std::nullopt;
    return last_arrival_ + quiet_;
  }

 private:
  std::uint32_t trigger_;
  Nanos quiet_;
  std::vector<std::uint8_t> held_;
  Nanos last_arrival_ = 0;
};

}  // namespace

struct PtyBox::Impl {
  explicit Impl(BoxOptions options)
      // Behind a USB adapter the adapter's packets replace the UART's FIFO.
      : fifo(options.usb_packet_bytes > 0 ? 0 : options.receiver_fifo_bytes, byte_time_of(options)),
        box(std::move(options)),
        origin(std::chrono::steady_clock::now()) {}
  ~Impl() { Stop(); }

  bool Open();
  bool Start();
  void Stop();
  void Serve();
  void ReadInput(Nanos now);
  void WriteOutput(Nanos now);
  Nanos WaitFor(Nanos now);

  Nanos Now() const {
    return static_cast<Nanos>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin).count());
  }

  ReceiverFifo fifo;  // thread only
  std::mutex mutex;   // guards box
  VirtualBox box;
  const std::chrono::steady_clock::time_point origin;
  Fd master;
  // Held open so that the terminal does not hang up when the tool closes it.
  Fd slave;
  std::string path;
  std::thread thread;
  std::atomic<bool> running{false};
  std::vector<std::uint8_t> unwritten;  // due bytes the terminal did not take yet (thread only)
};

bool PtyBox::Impl::Open() {
  if (master.get() >= 0) return true;
  int master_fd = -1;
  int slave_fd = -1;
  if (::openpty(&master_fd, &slave_fd, nullptr, nullptr, nullptr) != 0) return false;
  master.Reset(master_fd);
  slave.Reset(slave_fd);
  // Raw, so that the line discipline passes every byte as it is.
  termios settings{};
  char name[PATH_MAX] = {};
  const bool ok = ::tcgetattr(slave_fd, &settings) == 0 && (::cfmakeraw(&settings), true) &&
                  ::tcsetattr(slave_fd, TCSANOW, &settings) == 0 &&
                  set_flag(master_fd, F_GETFL, F_SETFL, O_NONBLOCK) &&
                  set_flag(master_fd, F_GETFD, F_SETFD, FD_CLOEXEC) &&
                  set_flag(slave_fd, F_GETFD, F_SETFD, FD_CLOEXEC) && ::ttyname_r(slave_fd, name, sizeof name) == 0;
  if (!ok) {
    master.Reset();
    slave.Reset();
    return false;
  }
  path = name;
  return true;
}

bool PtyBox::Impl::Start() {
  if (running) return true;
  if (!Open()) return false;
  running = true;
  thread = std::thread([this] { Serve(); });
  return true;
}

void PtyBox::Impl::Stop() {
  running = false;
  if (thread.joinable()) thread.join();
}

Nanos PtyBox::Impl::WaitFor(Nanos now) {
  std::optional<Nanos> next = fifo.FlushAt();
  {
    std::lock_guard<std::mutex> lock(mutex);
    const std::optional<Nanos> event = box.NextEventNs();
    if (event && (!next || *event < *next)) next = event;
  }
  if (!next) return kIdleWaitNs;
  return *next > now ? std::min(*next - now, kIdleWaitNs) : 0;
}

void PtyBox::Impl::Serve() {
#if defined(__linux__)
  // A line delivers every byte on time. The kernel lets a sleeping thread
  // wake up to 50 us late by default, paid at every paced event of a block
  // exchange (a byte due, a FIFO's quiet time), which a real line never adds.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
  while (running) {
    const Nanos wait = WaitFor(Now());
    pollfd poll_fd{master.get(), static_cast<short>(POLLIN | (unwritten.empty() ? 0 : POLLOUT)), 0};
    const timespec timeout{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    const int ready = ::ppoll(&poll_fd, 1, &timeout, nullptr);
    const Nanos now = Now();
    if (ready > 0 && (poll_fd.revents & POLLIN) != 0) ReadInput(now);
    WriteOutput(now);
    if (ready > 0 && (poll_fd.revents & (POLLHUP | POLLERR)) != 0 && (poll_fd.revents & POLLIN) == 0) {
      // Nobody at the other end for the moment: do not spin.
      const timespec pause{0, static_cast<long>(kIdleWaitNs)};
      ::nanosleep(&pause, nullptr);
    }
  }
}

void PtyBox::Impl::ReadInput(Nanos now) {
  std::uint8_t buffer[kReadChunk];
  for (;;) {
    const ssize_t count = ::read(master.get(), buffer, sizeof buffer);
    if (count <= 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    box.ReceiveNs(buffer, static_cast<std::size_t>(count), now);
  }
}

void PtyBox::Impl::WriteOutput(Nanos now) {
  std::vector<std::uint8_t> arrived;
  {
    std::lock_guard<std::mutex> lock(mutex);
    box.TickNs(now);
    arrived.resize(box.AvailableNs(now));
    arrived.resize(box.TakeNs(arrived.data(), arrived.size(), now));
  }
  fifo.Arrive(arrived.data(), arrived.size(), now, unwritten);
  while (!unwritten.empty()) {
    const ssize_t written = ::write(master.get(), unwritten.data(), unwritten.size());
    if (written <= 0) return;  // full for now (EAGAIN): the next round goes on
    unwritten.erase(unwritten.begin(), unwritten.begin() + written);
  }
}

PtyBox::PtyBox(BoxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
PtyBox::~PtyBox() = default;

bool PtyBox::Start() { return impl_->Start(); }
void PtyBox::Stop() { impl_->Stop(); }
const std::string& PtyBox::device_path() const { return impl_->path; }

std::vector<std::uint8_t> PtyBox::Flash() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->box.flash();
}

BoxStats PtyBox::Stats() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->box.stats();
}

}  // namespace emu
