#pragma once
// The virtual box: the bootloader's side of both protocol generations, as a
// reactive state machine. Bytes from the tool go in with Receive; bytes for
// the tool come out of Take once their due time has come. BoxStream runs it
// in-process (virtual time), PtyBox on a pseudo-terminal (real time).
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/byte_stream.h"
#include "link/clock.h"

namespace emu {

// Exchanges in which the rate-driven faults may strike (bits of FaultOptions::scope).
enum FaultScope : std::uint32_t {
  kFaultInHandshake = 1u << 0,  // comtest echo and probe answer
  kFaultInCommands = 1u << 1,   // command echo or packet and its first reply
  kFaultInTransfer = 1u << 2,   // data blocks and their acknowledgements
  kFaultInBurn = 1u << 3,       // burn reports
  kFaultInDump = 1u << 4,       // dump headers, blocks and the tool's requests for them
  kFaultEverywhere = 0x1Fu,
};

// Seeded, deterministic faults.
struct FaultOptions {
  std::uint32_t seed = 1;
  double corrupt_packet_rate = 0;   // packet generation: per packet, both directions
  double drop_packet_rate = 0;      // packet generation: per packet, both directions
  double corrupt_byte_rate = 0;     // per byte sent to the tool
  double drop_byte_rate = 0;        // per byte sent to the tool
  double raw_block_error_rate = 0;  // raw transfer blocks answered "E"
  double raw_dump_block_corrupt_rate = 0;  // raw dump blocks sent with a bad CRC
  std::string status1_command;      // command text prefix answered with status 1 ...
  std::uint32_t status1_code = 0;   // ... and this value
  std::uint32_t reply_delay_ms = 0; // every reply (echoes aside) is due this much later
  bool silent = false;              // answers nothing at all
  std::uint32_t scope = kFaultEverywhere;  // where the rates above apply
  std::uint32_t max_faults = 0;     // rate-driven faults stop after this many; 0: no limit
  bool burn_fails = false;          // the burn reports failure after its first report
  // Raw block dump: this block goes out twice, as when the tool's "O" for it
  // reached the box garbled; -1: none.
  std::int64_t raw_dump_repeat_block = -1;
  bool raw_stream_without_crc = false;  // raw stream dump: the final CRC never comes
  // A weak flash cell: every burn that writes over this flash offset leaves
  // the byte there inverted, while the box reports success; -1: none.
  std::int64_t weak_flash_byte = -1;
  // The box freezes for good in these exchanges (FaultScope bits; 0: never)
  // once it has sent this many bytes in them: nothing goes out afterwards,
  // in any exchange, echoes included.
  std::uint32_t fall_silent_in = 0;
  std::uint64_t fall_silent_after_bytes = 0;
  // The box carries out the first command that starts with this text, then
  // freezes as above before it answers; empty: never.
  std::string freeze_on_command;
};

struct BoxOptions {
  // 0: a raw box that reports no version (and dumps like 0x20); 0x10, 0x20,
  // 0x21 raw; 0x30, 0x31 packet.
  std::uint32_t protocol_version = 0x30;
  std::vector<std::uint8_t> flash;   // a chunk chain, padded with 0xFF to flash_size
  std::uint32_t flash_size = 0x200000;
  std::uint8_t flash_code = 6;       // reported in the chunk list (6: 2 MiB)
  std::uint32_t line_baud = 0;       // 0: unpaced; else bytes are spaced at this rate
  std::uint32_t bits_per_byte = 11;  // 8E1: start, 8 data, parity, stop
  // PtyBox on a paced line: the tool's receiver hands bytes over in groups of
  // this many, or once the line has been quiet for 4 byte times, as a UART's
  // receive FIFO does (8 for a 16550A). 0 or 1: each byte as it falls due.
  std::uint32_t receiver_fifo_bytes = 0;
  // A USB-serial adapter between the line and the tool: it hands the box's
  // bytes over in USB packets of this many bytes, or when its latency timer
  // runs out. 0: a native UART (receiver_fifo_bytes applies instead).
  std::uint32_t usb_packet_bytes = 0;
  std::uint32_t usb_latency_ms = 16;
  std::uint32_t burn_report_kib = 64;  // a "B" report every this many KiB burnt
  std::uint32_t burn_report_interval_ms = 2;  // time between two burn reports
  // A slow burn: no report for this long after the burn command (a re-sent
  // burn is answered "still working" meanwhile).
  std::uint32_t burn_quiet_ms = 0;
  std::uint8_t aux_byte = 0;         // second byte of the chunk list
  FaultOptions faults;
};

struct BoxStats {
  std::uint32_t handshakes = 0;
  std::uint32_t commands = 0;
  std::uint32_t transfers = 0;
  std::uint32_t compressed_transfers = 0;
  std::uint32_t moves = 0;
  std::uint32_t burns = 0;
  // The bytes the last burn wrote: all that was staged since the address,
  // the amount its progress reports count up to.
  std::uint64_t last_burn_bytes = 0;
  std::uint32_t reboots = 0;
  std::uint32_t reboots_during_burn = 0;  // reboot commands that came while a burn ran
  std::uint32_t dumps = 0;
  std::uint32_t command_retries = 0;   // repeated commands answered again, not executed again
  std::uint32_t transfer_failures = 0; // transfers refused at their end (stream that does not decode)
  std::uint32_t packets_rejected = 0;  // tool packets with a bad header or data CRC
  std::uint32_t faults_injected = 0;
  bool fell_silent = false;             // the freeze of fall_silent_in has struck
  std::uint64_t bytes_received = 0;
  std::uint64_t bytes_sent = 0;
  std::vector<std::string> command_log;  // every command text as received, without "\r"; repeats not listed
};

// Flash code of the chunk list for a flash size; 0 when no code stands for it.
std::uint8_t flash_code_for_size(std::uint32_t flash_size);

class VirtualBox {
 public:
  explicit VirtualBox(BoxOptions options);
  ~VirtualBox();
  VirtualBox(const VirtualBox&) = delete;
  VirtualBox& operator=(const VirtualBox&) = delete;

  // Bytes from the tool, arriving at `now_ms`.
  void Receive(const std::uint8_t* bytes, std::size_t count, std::uint32_t now_ms);
  // Bytes for the tool that are due by `now_ms`.
  std::size_t Available(std::uint32_t now_ms) const;
  std::size_t Take(std::uint8_t* out, std::size_t max, std::uint32_t now_ms);
  // Lets time-driven work (burn reports) happen at `now_ms`.
  void Tick(std::uint32_t now_ms);
  // Drops what is due but not yet taken (the tool purged its receive queue);
  // bytes still on their way (not yet due) are kept, as on a real line.
  void DropPendingOutput(std::uint32_t now_ms);

  // The same operations on the caller's own nanosecond time base (64 bits, no
  // wrapping). A box is driven either through these or the millisecond ones.
  void ReceiveNs(const std::uint8_t* bytes, std::size_t count, std::uint64_t now_ns);
  std::size_t AvailableNs(std::uint64_t now_ns) const;
  std::size_t TakeNs(std::uint8_t* out, std::size_t max, std::uint64_t now_ns);
  void TickNs(std::uint64_t now_ns);
  void DropPendingOutputNs(std::uint64_t now_ns);
  // When the next output byte falls due or time-driven work is next to be
  // done; nothing when the box is idle.
  std::optional<std::uint64_t> NextEventNs() const;
  // Milliseconds from `now_ms` to that moment: 0 when it has come, nothing when idle.
  std::optional<std::uint32_t> MsUntilNextEvent(std::uint32_t now_ms) const;

  const std::vector<std::uint8_t>& flash() const;
  const BoxStats& stats() const;
  const BoxOptions& options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The tool's end of an in-process link; time comes from the clock seam.
class BoxStream : public ByteStream {
 public:
  // The box's time is read from `clock`, the clock of the link it serves.
  BoxStream(VirtualBox& box, Clock& clock) : box_(box), clock_(clock) {}
  int BytesWaiting() override;
  int Read(std::uint8_t* buffer, int max) override;
  int Write(const std::uint8_t* bytes, int count) override;
  bool PurgeRx() override;
  bool PurgeTx() override { return true; }
  // Moves `clock` to the box's next event (never past the time-out), as a
  // port blocked on its descriptor would wake when bytes come in.
  void WaitForMore(int missing, std::uint32_t timeout_ms, Clock& clock) override;
  std::uint32_t AdapterLatencyMs() const override;

 private:
  VirtualBox& box_;
  Clock& clock_;
};

// The virtual box on a pseudo-terminal, served by a thread in real time.
class PtyBox {
 public:
  explicit PtyBox(BoxOptions options);
  ~PtyBox();  // stops the thread and closes the terminal
  PtyBox(const PtyBox&) = delete;
  PtyBox& operator=(const PtyBox&) = delete;

  bool Start();
  void Stop();
  // The slave side's path, to be opened like any serial device.
  const std::string& device_path() const;
  // Snapshots taken under the box's lock.
  std::vector<std::uint8_t> Flash();
  BoxStats Stats();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emu
