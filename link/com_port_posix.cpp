// CComPort over POSIX termios. The device is opened non-blocking so that a
// read returns at once with what has arrived, as the port's contract asks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "link/clock.h"
#include "link/com_port.h"
#include "link/com_port_posix.h"
#include "link/line_speed.h"
#include "link/timing_table.h"

namespace {

tcflag_t parity_flags(int parity) {
  switch (parity) {
    case kParityNone:
      return 0;
    case kParityOdd:
      return PARENB | PARODD;
    case kParityEven:
      return PARENB;
#if defined(CMSPAR)
    case kParityMark:
      return PARENB | PARODD | CMSPAR;
    case kParitySpace:
      return PARENB | CMSPAR;
#endif
    default:
      return PARENB;  // unreachable for valid codes; refused by parity_supported
  }
}

bool parity_supported(int parity) {
#if defined(CMSPAR)
  return parity >= kParityNone && parity <= kParitySpace;
#else
  return parity >= kParityNone && parity <= kParityEven;
#endif
}

}  // namespace

bool com_port_line_settings(termios& settings, int parity, int stop_bits) {
  if (!parity_supported(parity)) return false;
  // The speed bits share c_cflag; they stay as they were (line_speed_apply
  // sets them), so that the line never passes through speed 0 (hang-up).
  const speed_t input_speed = cfgetispeed(&settings);
  const speed_t output_speed = cfgetospeed(&settings);
  settings.c_iflag = parity != kParityNone ? INPCK : 0;
  settings.c_oflag = 0;
  settings.c_lflag = 0;
  settings.c_cflag = CS8 | CREAD | CLOCAL | parity_flags(parity) | (stop_bits == 1 ? 0 : CSTOPB);
  for (cc_t& c : settings.c_cc) c = 0;  // VMIN 0, VTIME 0: reads never wait
  return cfsetispeed(&settings, input_speed) == 0 && cfsetospeed(&settings, output_speed) == 0;
}

namespace {

// Longest wait for bytes still on their way out before the device's own
// settings go back on: they must leave at the speed they were queued for.
constexpr std::uint32_t kCloseDrainLimitMs = 1000;

bool apply_line_settings(int fd, int parity, int stop_bits) {
  struct termios settings {};
  if (tcgetattr(fd, &settings) != 0) return false;
  if (!com_port_line_settings(settings, parity, stop_bits)) return false;
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// TIOCEXCL does not stop root, and a program that is not ours may not set
// it; an advisory lock on the device is what tools of one machine agree on.
// False with errno EWOULDBLOCK when another opener holds the lock.
bool lock_device(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

bool is_busy_error(int error) { return error == EBUSY || error == EWOULDBLOCK || error == EAGAIN; }

// Only character devices are opened: opening a FIFO, or a file that is not
// a device at all, gains nothing and may block or change it. ENOTDIR and
// the like leave errno to tell the caller why.
bool is_character_device(const std::string& device) {
  struct stat facts {};
  if (::stat(device.c_str(), &facts) != 0) return false;
  if (S_ISCHR(facts.st_mode)) return true;
  errno = ENOTTY;
  return false;
}

void wait_output_drained(int fd, Clock& clock) {
  const std::uint32_t start = clock.TickMs();
  int queued = 0;
  while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && clock.TickMs() - start < kCloseDrainLimitMs) {
    clock.SleepMs(1);
  }
}

void hold_modem_lines_off(int fd) {
  // A pseudo-terminal has no modem lines; failing here is expected there.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)ioctl(fd, TIOCMBIC, &lines);
}

// n + 100 ms for n bytes (longer on a slow line), within the driver's own write limit.
std::uint32_t write_limit_ms(const LineTiming& line, int count) {
  const std::uint32_t wanted = wait_ms(line, timing::kPortWrite, static_cast<std::uint32_t>(count));
  return wanted < kWriteTimeoutMs ? wanted : kWriteTimeoutMs;
}

}  // namespace

std::string com_port_device_name(int port) { return "/dev/ttyS" + std::to_string(port - 1); }

CComPort::CComPort() = default;

CComPort::~CComPort() { Close(); }

bool CComPort::Open(int port, int baud, int parity, int stop_bits) {
  return OpenPath(com_port_device_name(port), baud, parity, stop_bits);
}

bool CComPort::Fail(PortOpenError error, int system_error, int fd) {
  if (fd >= 0) {
    m_savedLine.Restore(fd);
    ::close(fd);
  }
  m_savedLine.Forget();
  m_failure.error = error;
  m_failure.system_error = system_error;
  return false;
}

bool CComPort::OpenPath(const std::string& device, int baud, int parity, int stop_bits) {
  if (m_bOpened) Close();
  m_failure = {};
  if (!is_character_device(device)) {
    return Fail(errno == ENOTTY ? PortOpenError::kNotSerial : PortOpenError::kCannotOpen, errno);
  }
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(is_busy_error(errno) ? PortOpenError::kBusy : PortOpenError::kCannotOpen, errno);
  // A device that is no terminal (/dev/null, /dev/zero) has no line to set.
  if (!isatty(fd)) return Fail(PortOpenError::kNotSerial, ENOTTY, fd);
  if (!lock_device(fd)) {
    const int error = errno;
    return Fail(is_busy_error(error) ? PortOpenError::kBusy : PortOpenError::kCannotOpen, error, fd);
  }
  // Not shared: a second opener gets EBUSY while we hold the device.
  if (ioctl(fd, TIOCEXCL) != 0 || !m_savedLine.Take(fd)) return Fail(PortOpenError::kCannotOpen, errno, fd);
  if (!apply_line_settings(fd, parity, stop_bits)) return Fail(PortOpenError::kLineSettings, errno, fd);
  if (!line_speed_set_checked(fd, baud, m_failure.speed_taken)) return Fail(PortOpenError::kSpeed, 0, fd);
  m_failure.speed_taken = 0;
  hold_modem_lines_off(fd);
  tcflush(fd, TCIOFLUSH);
  m_hPort = fd;
  m_bOpened = 1;
  m_lowLatency.Engage(fd, device);
  m_timing.baud = baud > 0 ? static_cast<std::uint32_t>(baud) : 0;
  m_timing.bits_per_char = line_bits_per_char(parity, stop_bits);
  m_timing.adapter_latency_ms = m_lowLatency.state().adapter_latency_ms();
  return true;
}

void CComPort::RestoreLine() {
  wait_output_drained(m_hPort, *m_clock);
  m_savedLine.Restore(m_hPort);
  m_savedLine.Forget();
}

bool CComPort::Close() {
  if (!m_bOpened || m_hPort < 0) return true;
  m_lowLatency.Restore();
  RestoreLine();
  (void)ioctl(m_hPort, TIOCNXCL);
  ::close(m_hPort);  // releases the lock as well
  m_hPort = -1;
  m_bOpened = 0;
  m_timing = LineTiming{};
  return true;
}

int CComPort::Write(const std::uint8_t* bytes, int count) {
  if (!m_bOpened || count < 0) return 0;
  // The driver's queue takes what it has room for; the rest waits for room,
  // polled every millisecond like every other wait of the link.
  const std::uint32_t limit_ms = write_limit_ms(m_timing, count);
  const std::uint32_t start = m_clock->TickMs();
  int written = 0;
  while (written < count) {
    const ssize_t n = ::write(m_hPort, bytes + written, static_cast<std::size_t>(count - written));
    if (n > 0) {
      written += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 0;
    if (m_clock->TickMs() - start >= limit_ms) return 0;
    m_clock->SleepMs(1);
  }
  return written;
}

int CComPort::BytesWaiting() {
  if (!m_bOpened) return 0;
  int queued = 0;
  if (ioctl(m_hPort, FIONREAD, &queued) != 0) return 0;
  return queued > 0 ? queued : 0;
}

int CComPort::Read(std::uint8_t* buffer, int max) {
  if (!m_bOpened || max <= 0) return 0;
  const int queued = BytesWaiting();
  if (queued == 0) return 0;
  const int wanted = queued < max ? queued : max;
  const ssize_t n = ::read(m_hPort, buffer, static_cast<std::size_t>(wanted));
  return n > 0 ? static_cast<int>(n) : 0;
}

bool CComPort::ReadWait(std::uint8_t* buffer, int count, std::uint32_t timeout_ms) {
  ComPortStream stream(*this);
  return byte_stream_read_wait(stream, *m_clock, buffer, count, timeout_ms);
}

void CComPort::WaitForMore(int missing, std::uint32_t timeout_ms, Clock& clock) {
  if (!m_bOpened) {
    if (timeout_ms > 0) clock.SleepMs(1);
    return;
  }
  if (BytesWaiting() == 0) {
    clock.WaitReadable(m_hPort, timeout_ms);
    return;
  }
  // Some bytes are in already and the driver would report them at once:
  // sleep for as long as the missing ones take on the wire instead.
  std::uint64_t us = line_wire_time_us(m_timing, static_cast<std::uint64_t>(missing > 0 ? missing : 1));
  const std::uint64_t limit_us = std::uint64_t{timeout_ms} * 1000;
  if (us > limit_us) us = limit_us;
  clock.SleepUs(static_cast<std::uint32_t>(us));
}

bool CComPort::PurgeTx() { return m_bOpened && tcflush(m_hPort, TCOFLUSH) == 0; }

bool CComPort::PurgeRx() { return m_bOpened && tcflush(m_hPort, TCIFLUSH) == 0; }

bool CComPort::Purge() { return PurgeRx() || PurgeTx(); }
