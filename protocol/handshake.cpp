/*
 * Finds out which generation answers on the link: it sends the comtest command, then the probe,
 * and compares the reply with the probe. stb_sync builds both once and repeats handshake_attempt
 * until a version is recognised, the caller cancels or the attempts run out. The version is only
 * reported, not selected on the link.
 */
#include <array>
#include <cstdio>
#include <cstring>

#include "link/clock.h"
#include "link/serial.h"
#include "link/timing_table.h"
#include "protocol/command_support.h"
#include "protocol/protocol.h"

namespace {

static_assert(sizeof kHandshakeProbe == kHandshakeProbeLength + 1);

// Slept before every attempt, so 200 attempts spend 20 seconds here alone.
constexpr std::uint32_t kSettleMs = 100;
constexpr int kProgressEvery = 5;
constexpr std::uint8_t kCarriageReturn = 0x0D;

using ProbeBytes = std::array<std::uint8_t, kHandshakeProbeLength>;

ProbeBytes probe_bytes() {
  ProbeBytes bytes{};
  // Copies 18 bytes, leaving the literal's terminating zero out of the probe.
  std::memcpy(bytes.data(), kHandshakeProbe, bytes.size());
  return bytes;
}

// "comtest 18\r"
struct ComtestCommand {
  char text[32];
  int length;
};

ComtestCommand comtest_command() {
  ComtestCommand command{};
  // snprintf does not count the terminator, so length is 11 for this command, exactly the bytes to
  // send.
  command.length =
      std::snprintf(command.text, sizeof command.text, "%s %d\r", kHandshakeCommandWord, kHandshakeProbeLength);
  return command;
}

// What an attempt that recognised neither generation returns.
constexpr std::uint32_t kNoGeneration = 0;

// One attempt: kNoGeneration, or the version it found.
std::uint32_t handshake_attempt(BoxLink& link, const ComtestCommand& command, const ProbeBytes& probe) {
  link.clock().SleepMs(kSettleMs);
  // A failed discard is not fatal: whatever stays behind spoils at most this attempt.
  stb_purge(link);

  const auto* command_bytes = reinterpret_cast<const std::uint8_t*>(command.text);
  if (stb_send_echoed(link, command_bytes, command.length, link.WaitMs(timing::kHandshakeEcho)) != kOk) {
    // Ends whatever the bootloader took in of the broken command.
    stb_write_char(link, kCarriageReturn);
    return kNoGeneration;
  }
  if (stb_write(link, probe.data(), kHandshakeProbeLength) < kHandshakeProbeLength) return kNoGeneration;

  ProbeBytes reply{};
  if (stb_read_wait(link, reply.data(), kHandshakeProbeLength, link.WaitMs(timing::kHandshakeProbeReply)) != kOk) {
    return kNoGeneration;
  }
  if (reply == probe) return kHandshakeRaw;
  // Every byte must match: 'S' (0x53) has to come back as 0xAC. A reply that is part echo, part
  // complement counts as neither generation.
  if (stb_invert_match(reply.data(), probe.data(), kHandshakeProbeLength)) return kHandshakePacket;
  return kNoGeneration;
}

}  // namespace

bool stb_invert_match(const std::uint8_t* reply, const std::uint8_t* probe, int count) {
  for (int i = 0; i < count; ++i) {
    if (reply[i] != probe_complement(probe[i])) return false;
  }
  return true;
}

ErrorCode stb_sync(BoxLink& link, std::uint32_t* version_out, ProgressCallback progress, CancelCallback cancel) {
  const ComtestCommand command = comtest_command();
  const ProbeBytes probe = probe_bytes();

  stb_purge(link);
  for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
    // Checked only between attempts, so a cancel takes effect once the running attempt has ended.
    if (cancelled(cancel)) return kErrCancelled;
    // Reports the attempt number, not a percentage: 0, 5, 10 and so on up to 195.
    if (attempt % kProgressEvery == 0) report(progress, attempt);

    const std::uint32_t version = handshake_attempt(link, command, probe);
    if (version != kNoGeneration) {
      // Written only on success; a caller may pass null.
      if (version_out != nullptr) *version_out = version;
      return kOk;
    }
  }
  return kErrNoTarget;
}
