// CComPort over the Win32 serial API with overlapped I/O. A receive wait
// blocks on the driver's "character received" event with the time that is
// left, so a reply is taken the moment it arrives.
#include <algorithm>
#include <string>

#include "link/clock.h"
#include "link/com_port.h"

namespace {

constexpr DWORD kWriteSlackMs = 100;
constexpr DWORD kPendingReadWaitMs = 2000;

// Milliseconds one character takes on the wire, rounded up.
DWORD char_ms(int baud, int parity, int stop_bits) {
  const std::uint64_t rate = baud > 0 ? static_cast<std::uint64_t>(baud) : 115200;
  return static_cast<DWORD>((std::uint64_t{line_bits_per_char(parity, stop_bits)} * 1000 + rate - 1) / rate);
}

void set_timeouts(HANDLE port, DWORD ms_per_char) {
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;  // a read returns at once with what has arrived
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  // A write may take as long as its bytes on the wire, and then some.
  timeouts.WriteTotalTimeoutMultiplier = ms_per_char;
  timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
  (void)SetCommTimeouts(port, &timeouts);
}

// 8 data bits, binary, no flow control, DTR and RTS held off; every
// member not set here stays zero.
bool set_line(HANDLE port, int baud, int parity, int stop_bits) {
  DCB control{};
  control.DCBlength = sizeof control;
  control.BaudRate = static_cast<DWORD>(baud);
  control.fBinary = TRUE;
  control.fParity = parity != kParityNone ? TRUE : FALSE;
  control.ByteSize = 8;
  control.Parity = static_cast<BYTE>(parity);
  control.StopBits = static_cast<BYTE>(stop_bits == 1 ? ONESTOPBIT : TWOSTOPBITS);
  return SetCommState(port, &control) != FALSE;
}

// "COM3" and "\\.\COM3" name the same port; only the second form opens
// COM10 and above. Any other name (a device path) is opened as given.
std::string win32_device_path(const std::string& device) {
  if (device.size() > 3 && (device[0] == 'C' || device[0] == 'c') && (device[1] == 'O' || device[1] == 'o') &&
      (device[2] == 'M' || device[2] == 'm') &&
      device.find_first_not_of("0123456789", 3) == std::string::npos) {
    return "\\\\.\\" + device;
  }
  return device;
}

PortOpenError open_error_of(DWORD error) {
  switch (error) {
    // Windows answers "access denied" for a port that another program holds.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return PortOpenError::kBusy;
    // A folder or a file opened like a device.
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      return PortOpenError::kNotSerial;
    default:
      // Missing (ERROR_FILE_NOT_FOUND) and the rest: system_error tells which.
      return PortOpenError::kCannotOpen;
  }
}

void clear_line_errors(HANDLE port) {
  DWORD errors = 0;
  COMSTAT status{};
  (void)ClearCommError(port, &errors, &status);
}

void restore_settings(HANDLE port, DCB& state, COMMTIMEOUTS& timeouts) {
  (void)SetCommState(port, &state);
  (void)SetCommTimeouts(port, &timeouts);
}

HANDLE new_event() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

void close_event(OVERLAPPED& record) {
  if (record.hEvent) CloseHandle(record.hEvent);
  record.hEvent = nullptr;
}

// An operation we stop waiting for is cancelled and awaited, so that its
// record and buffer are free before anything else uses them.
void abandon(HANDLE port, OVERLAPPED& record) {
  DWORD ignored = 0;
  if (CancelIoEx(port, &record) || GetLastError() != ERROR_NOT_FOUND) {
    (void)GetOverlappedResult(port, &record, &ignored, TRUE);
  }
}

}  // namespace

std::string com_port_device_name(int port) { return "\\\\.\\COM" + std::to_string(port); }

CComPort::CComPort() = default;

CComPort::~CComPort() { Close(); }

bool CComPort::Open(int port, int baud, int parity, int stop_bits) {
  return OpenPath(com_port_device_name(port), baud, parity, stop_bits);
}

bool CComPort::OpenPath(const std::string& device, int baud, int parity, int stop_bits) {
  if (m_bOpened) Close();
  m_failure = {};
  const std::string path = win32_device_path(device);
  HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    m_failure.error = open_error_of(error);
    m_failure.system_error = static_cast<int>(error);
    return false;
  }
  // A file, a disk or a printer opens too; only a serial port has a line state.
  m_savedState = DCB{};
  m_savedState.DCBlength = sizeof m_savedState;
  m_savedTimeouts = COMMTIMEOUTS{};
  if (GetCommState(port, &m_savedState) == FALSE || GetCommTimeouts(port, &m_savedTimeouts) == FALSE) {
    m_failure.error = PortOpenError::kNotSerial;
    m_failure.system_error = static_cast<int>(GetLastError());
    CloseHandle(port);
    return false;
  }
  m_ovRead = OVERLAPPED{};
  m_ovWrite = OVERLAPPED{};
  m_ovEvent = OVERLAPPED{};
  m_eventPending = false;
  set_timeouts(port, char_ms(baud, parity, stop_bits));
  m_ovRead.hEvent = new_event();
  m_ovWrite.hEvent = new_event();
  m_ovEvent.hEvent = new_event();
  const bool line_set = set_line(port, baud, parity, stop_bits);
  const bool queues_set = SetupComm(port, kDriverQueueSize, kDriverQueueSize) != FALSE;
  const bool mask_set = SetCommMask(port, EV_RXCHAR) != FALSE;
  // Whatever an earlier program left in the driver's queues is no reply of the box's.
  (void)PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  clear_line_errors(port);
  if (line_set && queues_set && mask_set && m_ovRead.hEvent && m_ovWrite.hEvent && m_ovEvent.hEvent) {
    m_hPort = port;
    m_bOpened = 1;
    m_timing.baud = baud > 0 ? static_cast<std::uint32_t>(baud) : 0;
    m_timing.bits_per_char = line_bits_per_char(parity, stop_bits);
    m_lowLatency.Engage(-1, device);
    m_timing.adapter_latency_ms = m_lowLatency.state().adapter_latency_ms();
    return true;
  }
  m_failure.error = PortOpenError::kLineSettings;
  m_failure.system_error = static_cast<int>(GetLastError());
  restore_settings(port, m_savedState, m_savedTimeouts);
  close_event(m_ovRead);
  close_event(m_ovWrite);
  close_event(m_ovEvent);
  CloseHandle(port);
  return false;
}

bool CComPort::Close() {
  if (!m_bOpened || !m_hPort) return true;
  // The driver writes into m_eventMask until the wait is over.
  if (m_eventPending) abandon(m_hPort, m_ovEvent);
  m_eventPending = false;
  close_event(m_ovRead);
  close_event(m_ovWrite);
  close_event(m_ovEvent);
  // Clears any pending line error and puts the port back as we found it.
  // The handle is closed even when the device has gone (access denied):
  // keeping it would hold the port busy.
  (void)SetCommMask(m_hPort, 0);
  clear_line_errors(m_hPort);
  restore_settings(m_hPort, m_savedState, m_savedTimeouts);
  m_lowLatency.Restore();
  CloseHandle(m_hPort);
  m_hPort = nullptr;
  m_bOpened = 0;
  m_timing = LineTiming{};
  return true;
}

int CComPort::Write(const std::uint8_t* bytes, int count) {
  if (!m_bOpened || count <= 0) return 0;
  DWORD written = 0;
  if (WriteFile(m_hPort, bytes, static_cast<DWORD>(count), &written, &m_ovWrite)) {
    return static_cast<int>(written);
  }
  if (GetLastError() != ERROR_IO_PENDING) return 0;
  // As long as the driver may take (see set_timeouts): at 9600 baud a
  // byte takes more than a millisecond.
  const std::uint64_t baud = m_timing.baud > 0 ? m_timing.baud : 115200;
  const std::uint64_t wire_ms = (static_cast<std::uint64_t>(count) * m_timing.bits_per_char * 1000 + baud - 1) / baud;
  const DWORD write_wait = static_cast<DWORD>(std::min<std::uint64_t>(wire_ms + kWriteTimeoutMs + kWriteSlackMs, MAXDWORD - 1));
  if (WaitForSingleObject(m_ovWrite.hEvent, write_wait) != WAIT_OBJECT_0) {
    abandon(m_hPort, m_ovWrite);
    return 0;
  }
  if (!GetOverlappedResult(m_hPort, &m_ovWrite, &written, FALSE)) return 0;
  return static_cast<int>(written);
}

int CComPort::BytesWaiting() {
  if (!m_bOpened) return 0;
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(m_hPort, &errors, &status)) return 0;
  return static_cast<int>(status.cbInQue);
}

int CComPort::Read(std::uint8_t* buffer, int max) {
  if (!m_bOpened || max <= 0) return 0;
  const int queued = BytesWaiting();
  if (queued <= 0) return 0;
  const DWORD wanted = static_cast<DWORD>(queued < max ? queued : max);
  DWORD got = 0;
  if (ReadFile(m_hPort, buffer, wanted, &got, &m_ovRead)) return static_cast<int>(got);
  if (GetLastError() != ERROR_IO_PENDING) return 0;
  if (WaitForSingleObject(m_ovRead.hEvent, kPendingReadWaitMs) != WAIT_OBJECT_0) {
    abandon(m_hPort, m_ovRead);
    return 0;
  }
  if (!GetOverlappedResult(m_hPort, &m_ovRead, &got, FALSE)) return 0;
  return static_cast<int>(got);
}

bool CComPort::ReadWait(std::uint8_t* buffer, int count, std::uint32_t timeout_ms) {
  ComPortStream stream(*this);
  return byte_stream_read_wait(stream, *m_clock, buffer, count, timeout_ms);
}

bool CComPort::ArmReceiveEvent() {
  if (m_eventPending) return true;
  m_eventMask = 0;
  (void)ResetEvent(m_ovEvent.hEvent);
  if (WaitCommEvent(m_hPort, &m_eventMask, &m_ovEvent)) {
    (void)SetEvent(m_ovEvent.hEvent);  // a character came already
    return true;
  }
  if (GetLastError() != ERROR_IO_PENDING) return false;
  m_eventPending = true;
  return true;
}

void CComPort::CollectReceiveEvent() {
  if (!m_eventPending) return;
  DWORD ignored = 0;
  if (GetOverlappedResult(m_hPort, &m_ovEvent, &ignored, FALSE) || GetLastError() != ERROR_IO_INCOMPLETE) {
    m_eventPending = false;
  }
}

void CComPort::WaitForMore(int missing, std::uint32_t timeout_ms, Clock& clock) {
  if (!m_bOpened) {
    if (timeout_ms > 0) clock.SleepMs(1);
    return;
  }
  const int seen = BytesWaiting();
  if (seen > 0) {
    // The bulk of a block is still on the wire: sleep through it rather
    // than wake for every character the driver reports.
    const std::uint64_t ahead_us = line_wait_ahead_us(m_timing, static_cast<std::uint32_t>(std::max(missing, 1)));
    if (ahead_us > 0) {
      clock.SleepUs(static_cast<std::uint32_t>(std::min<std::uint64_t>(ahead_us, std::uint64_t{timeout_ms} * 1000)));
      return;
    }
  }
  if (!ArmReceiveEvent()) {
    // A driver without the event: look again after a tick.
    if (timeout_ms > 0) clock.SleepMs(1);
    return;
  }
  // A character that came before the wait was armed may not signal it.
  if (BytesWaiting() > seen) return;
  clock.WaitSignalled(m_ovEvent.hEvent, timeout_ms);
  CollectReceiveEvent();
}

bool CComPort::PurgeTx() { return m_bOpened && PurgeComm(m_hPort, PURGE_TXCLEAR) != FALSE; }

bool CComPort::PurgeRx() { return m_bOpened && PurgeComm(m_hPort, PURGE_RXCLEAR) != FALSE; }

bool CComPort::Purge() { return PurgeRx() || PurgeTx(); }
