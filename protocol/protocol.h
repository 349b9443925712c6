#pragma once
// The front of the command protocol: callbacks, selected version, handshake,
// result texts.
#include <cstdint>

#include <functional>

#include "link/error_code.h"
#include "protocol/box_link.h"

// Both may carry their caller's context; an empty one is not called.
using ProgressCallback = std::function<void(int value)>;
// Exactly 1 means stop now.
using CancelCallback = std::function<int()>;

constexpr int kCancelRequested = 1;
// Versions the handshake reports.
constexpr std::uint32_t kHandshakeRaw = 0x20;
constexpr std::uint32_t kHandshakePacket = 0x30;
constexpr int kHandshakeAttempts = 200;
constexpr int kHandshakeProbeLength = 18;
// The probe; the bootloader echoes it (raw) or answers its complement (packet).
// Printable, so that its complement (all bytes >= 0x80) can never pass for an echo.
inline constexpr char kHandshakeProbe[kHandshakeProbeLength + 1] = "STB-sync-ABCDEFGHI";
// The command word that asks for the probe: "comtest <probe length>\r".
inline constexpr char kHandshakeCommandWord[] = "comtest";
// A packet-generation box answers every probe byte with this.
constexpr std::uint8_t probe_complement(std::uint8_t byte) { return static_cast<std::uint8_t>(0xFF - byte); }
constexpr int kResultTextSize = 256;

void stb_set_log_callback(BoxLink& link, Link::LogSink sink);
void stb_set_protocol(BoxLink& link, std::uint32_t version);

// 0 with *version_out = 0x20 or 0x30, 6 when cancelled, 7 after 200 attempts.
ErrorCode stb_sync(BoxLink& link, std::uint32_t* version_out, ProgressCallback progress, CancelCallback cancel);
// True when every reply byte is the complement of the probe byte.
bool stb_invert_match(const std::uint8_t* reply, const std::uint8_t* probe, int count);

// 1 and the text followed by "\r\n" in text_out (256 bytes) when the code has
// an entry; 0 and text_out untouched otherwise.
int stb_error_text(ErrorCode code, char* text_out);
