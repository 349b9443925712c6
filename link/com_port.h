#pragma once
// The serial port. POSIX termios in com_port_posix.cpp, Win32 in
// com_port_win32.cpp; CMake compiles exactly one of them.
#include <cstdint>
#include <string>

#include "link/byte_stream.h"
#include "link/clock.h"
#include "link/low_latency.h"
#include "link/parity.h"
#include "link/port_open_failure.h"
#include "link/timing_table.h"
#if !defined(_WIN32)
#include "link/line_snapshot.h"
#endif

#if defined(_WIN32)
#include <windows.h>
#endif


constexpr int kDriverQueueSize = 10000;   // receive and transmit queue of the driver
constexpr std::uint32_t kWriteTimeoutMs = 5000;

class CComPort {
 public:
  CComPort();
  ~CComPort();
  CComPort(const CComPort&) = delete;
  CComPort& operator=(const CComPort&) = delete;

  // The clock of the port's own waits (writes, draining, sleeps); the
  // system clock until another is set.
  void SetClock(Clock& clock) { m_clock = &clock; }
  // Where the port's warnings go (low latency refused); none by default.
  void SetLogSink(LowLatencyMode::LogSink sink) { m_lowLatency.SetLogSink(std::move(sink)); }

  // port is 1-based: COM1 on Windows, /dev/ttyS0 on Linux.
  bool Open(int port, int baud, int parity, int stop_bits);
  // Opens a device by path (POSIX device node, or "\\.\COMn" on Windows).
  bool OpenPath(const std::string& device, int baud, int parity, int stop_bits);
  bool Close();
  int Write(const std::uint8_t* bytes, int count);
  int BytesWaiting();
  int Read(std::uint8_t* buffer, int max);
  bool ReadWait(std::uint8_t* buffer, int count, std::uint32_t timeout_ms);
  bool PurgeTx();
  bool PurgeRx();
  bool Purge();
  bool IsOpen() const { return m_bOpened != 0; }
  // Blocks on the device until more bytes may be there, up to `timeout_ms`
  // measured on `clock`.
  void WaitForMore(int missing, std::uint32_t timeout_ms, Clock& clock);
  // The line as it was opened (speed, character size, adapter latency); the
  // port's wire-time sleeps are reckoned for it.
  const LineTiming& timing() const { return m_timing; }
  // Low-latency mode as found at the last opening.
  const LowLatencyState& low_latency() const { return m_lowLatency.state(); }
  void UseSerialDriver(SerialDriverControl& driver) { m_lowLatency.UseDriver(driver); }
  const PortOpenFailure& LastOpenFailure() const { return m_failure; }

 private:
#if defined(_WIN32)
  // Arms an overlapped wait for received characters unless one is pending.
  bool ArmReceiveEvent();
  // Takes the armed wait's result when it has completed.
  void CollectReceiveEvent();

  HANDLE m_hPort = nullptr;
  OVERLAPPED m_ovRead{};
  OVERLAPPED m_ovWrite{};
  OVERLAPPED m_ovEvent{};  // the receive wait (WaitCommEvent)
  DWORD m_eventMask = 0;   // written by the driver when that wait completes
  bool m_eventPending = false;
  // The port's settings before we opened it, put back on close.
  DCB m_savedState{};
  COMMTIMEOUTS m_savedTimeouts{};
#else
  bool Fail(PortOpenError error, int system_error, int fd = -1);
  void RestoreLine();

  int m_hPort = -1;  // file descriptor
  LineSnapshot m_savedLine;  // the device's settings before we opened it
#endif
  int m_bOpened = 0;
  Clock* m_clock = &system_clock();
  LineTiming m_timing;
  LowLatencyMode m_lowLatency;
  PortOpenFailure m_failure;
};

// The device name of a 1-based port number on this platform.
std::string com_port_device_name(int port);

// Byte-stream view of a port.
class ComPortStream : public ByteStream {
 public:
  explicit ComPortStream(CComPort& port) : port_(port) {}
  int BytesWaiting() override { return port_.BytesWaiting(); }
  int Read(std::uint8_t* buffer, int max) override { return port_.Read(buffer, max); }
  int Write(const std::uint8_t* bytes, int count) override { return port_.Write(bytes, count); }
  bool PurgeRx() override { return port_.PurgeRx(); }
  bool PurgeTx() override { return port_.PurgeTx(); }
  void WaitForMore(int missing, std::uint32_t timeout_ms, Clock& clock) override {
    port_.WaitForMore(missing, timeout_ms, clock);
  }
  std::uint32_t AdapterLatencyMs() const override { return port_.low_latency().adapter_latency_ms(); }

 private:
  CComPort& port_;
};
