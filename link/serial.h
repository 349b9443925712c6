#pragma once
// Plain functions over the one process-wide serial line. The protocol and
// the session never hold a port of their own.
#include <cstdint>
#include <string>

#include "link/byte_stream.h"
#include "link/error_code.h"
#include "link/port_open_failure.h"

// Puts a stream in the port's place (tests, the in-process virtual box);
// nullptr goes back to g_port. While a stream is attached, opening and
// closing succeed without touching any device.
void stb_attach_stream(ByteStream* stream);
ByteStream& stb_stream();

ErrorCode stb_open_port(int port, int baud, int parity, int stop_bits);      // 0 or 2
ErrorCode stb_open_device(const std::string& device, int baud, int parity, int stop_bits);  // 0 or 2
// Opening sets the line the waits are reckoned for (link/timing_table.h),
// also while a stream is attached; closing goes back to the usual line.
ErrorCode stb_close_port();                                                 // always 0
// The device a 1-based port number names on this platform.
std::string stb_device_name(int port);
// Why the last stb_open_port or stb_open_device returned 2.
PortOpenFailure stb_port_open_failure();
int stb_read(std::uint8_t* buffer, int max);
// Waits until something may have arrived or `timeout_ms` has passed.
void stb_wait_readable(std::uint32_t timeout_ms);
ErrorCode stb_read_wait(std::uint8_t* buffer, int count, std::uint32_t timeout_ms);  // 0 or 1
int stb_write(const std::uint8_t* bytes, int count);
int stb_write_char(std::uint8_t byte);
ErrorCode stb_send_echoed(const std::uint8_t* bytes, int count, std::uint32_t timeout_ms);  // 0, 3, 23, 4
ErrorCode stb_purge();     // 0 or 1
ErrorCode stb_purge_tx();  // 0 or 1
