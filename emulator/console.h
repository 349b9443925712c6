#pragma once
// The bootloader's plain-text console, which both generations keep for the
// handshake: typed characters are echoed and collected into a line, and
// "comtest N" makes the next N bytes come back as probe answers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/box_context.h"

namespace emu::detail {

class CommandLine {
 public:
  enum class Step {
    kIgnore,   // a line end on an empty line: nothing to echo
    kEcho,     // echo the character, the line goes on
    kLineEnd,  // echo the character; the line is complete in text()
  };
  Step Feed(std::uint8_t byte);
  const std::string& text() const { return text_; }
  // Whether the characters so far may still become the handshake command.
  bool InHandshake() const;
  void Clear();

 private:
  std::string text_;
  bool overflowed_ = false;
};

// Probe length of a complete "comtest N" line; nothing for any other line.
// Garbage typed before the command word is skipped, so a stray prefix
// never keeps the handshake from succeeding.
std::optional<std::uint32_t> comtest_length(const std::string& line);

// Answers the probe bytes after "comtest N".
class HandshakeProbe {
 public:
  void Start(std::uint32_t count, Nanos at);
  // Whether the next byte is a probe byte; a probe left unfinished for a
  // while is given up, since the tool starts every attempt afresh.
  bool Expects(Nanos at);
  // Takes one probe byte; true when it was the last.
  bool Take(Nanos at);
  void Cancel() { remaining_ = 0; }

 private:
  std::uint32_t remaining_ = 0;
  Nanos last_at_ = 0;
};

// Echoes or answers one text byte, shared by both sides: returns a complete
// line (and clears the collector) when the byte ended one.
struct ConsoleStep {
  std::optional<std::string> line;
};
ConsoleStep console_feed(BoxContext& ctx, CommandLine& line, std::uint8_t byte, Nanos at);

// Answers a probe byte: the byte itself or its complement.
void probe_answer(BoxContext& ctx, HandshakeProbe& probe, std::uint8_t byte, Nanos at, bool complement);

// A reboot command: counted, noted when it cuts a running burn short, and
// the flash forgets what was staged.
void reboot(BoxContext& ctx, const BurnSchedule& burn);

// A burn progress report's digits for `kib` kilobytes burnt (the lowest
// digits when there are more).
std::string burn_digits(std::uint32_t kib);

// Command words and numbers.
std::vector<std::string> split_words(const std::string& text);
bool parse_u32(const std::string& word, std::uint32_t* value);
bool parse_i32(const std::string& word, std::int32_t* value);

}  // namespace emu::detail
