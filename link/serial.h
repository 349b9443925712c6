#pragma once
// Plain functions over one link's serial line (link/link.h).
#include <cstdint>
#include <string>

#include "link/byte_stream.h"
#include "link/link.h"
#include "link/error_code.h"
#include "link/port_open_failure.h"

// Puts a stream in the port's place (Link::Attach).
void stb_attach_stream(Link& link, ByteStream* stream);
ByteStream& stb_stream(Link& link);

ErrorCode stb_open_port(Link& link, int port, int baud, int parity, int stop_bits);      // 0 or 2
ErrorCode stb_open_device(Link& link, const std::string& device, int baud, int parity, int stop_bits);  // 0 or 2
// Opening sets the line the waits are reckoned for (link/timing_table.h),
// also while a stream is attached; closing goes back to the usual line.
ErrorCode stb_close_port(Link& link);                                                 // always 0
// The device a 1-based port number names on this platform.
std::string stb_device_name(int port);
// Why the last stb_open_port or stb_open_device returned 2.
PortOpenFailure stb_port_open_failure(Link& link);
int stb_read(Link& link, std::uint8_t* buffer, int max);
// Waits until something may have arrived or `timeout_ms` has passed.
void stb_wait_readable(Link& link, std::uint32_t timeout_ms);
ErrorCode stb_read_wait(Link& link, std::uint8_t* buffer, int count, std::uint32_t timeout_ms);  // 0 or 1
int stb_write(Link& link, const std::uint8_t* bytes, int count);
int stb_write_char(Link& link, std::uint8_t byte);
ErrorCode stb_send_echoed(Link& link, const std::uint8_t* bytes, int count, std::uint32_t timeout_ms);  // 0, 3, 23, 4
ErrorCode stb_purge(Link& link);     // 0 or 1
ErrorCode stb_purge_tx(Link& link);  // 0 or 1
