/*
 * Collects and echoes typed bytes until a carriage return completes a line, and answers the probe
 * bytes that a handshake line announces. The count from comtest_length is what
 * HandshakeProbe::Start takes, and Expects must be true before probe_answer takes a byte, since
 * the countdown would otherwise wrap below zero. Echoes and answers leave through BoxContext,
 * which applies the faults set for their phase.
 */
#include "emulator/console.h"

#include <charconv>

#include "protocol/command_support.h"
#include "protocol/protocol.h"

namespace emu::detail {
namespace {

constexpr std::size_t kMaxLine = 256;
constexpr std::uint32_t kMaxProbe = 256;
// The tool sends the probe right behind the echo of the command and waits at
// least 100 ms before its next attempt: a shorter silence ends a stale probe.
constexpr Nanos kProbeGiveUp = 50 * kNanosPerMs;

}  // namespace

// Only a carriage return ends a line. The line feed of a CR LF pair finds the line empty and is
// ignored, while one inside a line is stored like a character. Characters past kMaxLine are echoed
// but not kept.
CommandLine::Step CommandLine::Feed(std::uint8_t byte) {
  const bool line_end = byte == '\r';
  if ((line_end || byte == '\n') && text_.empty() && !overflowed_) return Step::kIgnore;
  if (line_end) return Step::kLineEnd;
  if (text_.size() < kMaxLine) {
    text_.push_back(static_cast<char>(byte));
  } else {
    overflowed_ = true;
  }
  return Step::kEcho;
}

// An empty line counts as handshake, being a prefix of the word; so do "com" and "comtest 4", but
// not "comx".
bool CommandLine::InHandshake() const {
  const std::string word = kHandshakeCommandWord;
  if (text_.size() <= word.size()) return word.compare(0, text_.size(), text_) == 0;
  return text_.compare(0, word.size(), word) == 0;
}

void CommandLine::Clear() {
  text_.clear();
  overflowed_ = false;
}

std::optional<std::uint32_t> comtest_length(const std::string& line) {
  // The last occurrence counts: "xxcomtest 16" gives 16, while "comtest 4 5" and "comtest 300"
  // give nothing.
  const std::size_t at = line.rfind(kHandshakeCommandWord);
  if (at == std::string::npos) return std::nullopt;
  const std::vector<std::string> words = split_words(line.substr(at));
  std::uint32_t count = 0;
  if (words.size() != 2 || words[0] != kHandshakeCommandWord || !parse_u32(words[1], &count)) return std::nullopt;
  if (count == 0 || count > kMaxProbe) return std::nullopt;
  return count;
}

void HandshakeProbe::Start(std::uint32_t count, Nanos at) {
  remaining_ = count;
  last_at_ = at;
}

bool HandshakeProbe::Expects(Nanos at) {
  // The silence is measured from the latest probe byte, as Take moves last_at_.
  if (remaining_ != 0 && at > last_at_ + kProbeGiveUp) remaining_ = 0;
  return remaining_ != 0;
}

bool HandshakeProbe::Take(Nanos at) {
  last_at_ = at;
  --remaining_;
  return remaining_ == 0;
}

ConsoleStep console_feed(BoxContext& ctx, CommandLine& line, std::uint8_t byte, Nanos at) {
  ConsoleStep step;
  // Read before Feed changes the line, so a byte's phase depends on the characters before it; the
  // first one of any command is echoed as handshake.
  const Phase phase = line.InHandshake() ? Phase::kHandshake : Phase::kCommand;
  switch (line.Feed(byte)) {
    case CommandLine::Step::kIgnore:
      break;
    case CommandLine::Step::kEcho:
      ctx.Echo({byte}, at, phase);
      break;
    case CommandLine::Step::kLineEnd:
      ctx.Echo({byte}, at, phase);
      step.line = line.text();
      line.Clear();
      break;
  }
  return step;
}

void probe_answer(BoxContext& ctx, HandshakeProbe& probe, std::uint8_t byte, Nanos at, bool complement) {
  const auto answer = complement ? probe_complement(byte) : byte;
  ctx.Echo({answer}, at, Phase::kHandshake);
  if (probe.Take(at)) ++ctx.stats.handshakes;
}

// Call this before stopping the schedule, or the burn it cuts short is not counted.
void reboot(BoxContext& ctx, const BurnSchedule& burn) {
  ++ctx.stats.reboots;
  if (burn.active()) ++ctx.stats.reboots_during_burn;
  ctx.flash.Reset();
}

std::string burn_digits(std::uint32_t kib) {
  std::string digits(kBurnDigits, '0');
  // Fills from the right: in a width of 4, 123 becomes "0123" and 12345 becomes "2345".
  for (auto at = digits.rbegin(); at != digits.rend(); ++at, kib /= 10) *at = static_cast<char>('0' + kib % 10);
  return digits;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// The whole word must be a number. "12x" returns false although *value has already become 12, so
// use the value only on true.
bool parse_u32(const std::string& word, std::uint32_t* value) {
  const char* end = word.data() + word.size();
  const auto [ptr, error] = std::from_chars(word.data(), end, *value);
  return error == std::errc{} && ptr == end && !word.empty();
}

// Takes a leading minus but no plus.
bool parse_i32(const std::string& word, std::int32_t* value) {
  const char* end = word.data() + word.size();
  const auto [ptr, error] = std::from_chars(word.data(), end, *value);
  return error == std::errc{} && ptr == end && !word.empty();
}

}  // namespace emu::detail
