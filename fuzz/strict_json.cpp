/*
 * Validates the whole text as UTF-8, then parses it by recursive descent with one cursor that only
 * moves forward. A value is chosen by its first character, and objects and arrays call back into
 * the value step with a greater depth. Each string is decoded as it closes and joins one shared
 * list, so a key comes before its value and repeated keys all stay. A false from any step ends the
 * parse without backtracking, and the strings gathered so far are dropped.
 */
#include "fuzz/strict_json.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;
constexpr std::uint32_t kHighSurrogateFirst = 0xD800;
constexpr std::uint32_t kLowSurrogateFirst = 0xDC00;
constexpr std::uint32_t kSurrogateLast = 0xDFFF;
constexpr int kMaxDepth = 256;

bool is_surrogate(std::uint32_t code) { return code >= kHighSurrogateFirst && code <= kSurrogateLast; }

// Length of the UTF-8 sequence at `at` and its code point, or 0 when the
// bytes there are not a well-formed sequence.
std::size_t utf8_sequence(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  std::uint32_t smallest = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    code = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    code = lead & 0x07;
    smallest = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the continuation bytes without a bounds test of its
  // own.
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // `smallest` refuses overlong forms: C0 AF decodes to 0x2F, below the 0x80 a two-byte sequence
  // must reach. F4 90 80 80 gives 0x110000, past the last code point.
  if (code < smallest || code > kMaxCodePoint || is_surrogate(code)) return 0;
  return length;
}

// Expects a code point that is no surrogate and at most 0x10FFFF; it checks neither. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class StrictReader {
 public:
  explicit StrictReader(std::string_view text) : text_(text) {}

  std::optional<std::vector<std::string>> Document() {
    // String() copies bytes of 0x80 and above unchecked, so it relies on this pass.
    if (!is_valid_utf8(text_)) return std::nullopt;
    if (!Value(0)) return std::nullopt;
    SkipSpace();
    // Anything but white space behind the value fails here, such as the 1 in "01", since Number()
    // stops after a leading zero.
    if (pos_ != text_.size()) return std::nullopt;
    return std::move(strings_);
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
  }

  bool Expect(char c) {
    if (AtEnd() || Peek() != c) return false;
    ++pos_;
    return true;
  }

  bool Literal(std::string_view word) {
    // Near the end substr gives a shorter piece, which cannot equal the word, so a cut-off "tru"
    // fails.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool Value(int depth) {
    // Bounds the recursion, and so the stack, on deeply nested input. The outermost value has
    // depth 0.
    if (depth > kMaxDepth) return false;
    SkipSpace();
    if (AtEnd()) return false;
    switch (Peek()) {
      case '{':
        return Object(depth);
      case '[':
        return Array(depth);
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  bool Digits() {
    const std::size_t start = pos_;
    while (!AtEnd() && is_digit(Peek())) ++pos_;
    return pos_ > start;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool Number() {
    // The result is ignored because the sign is optional; a lone "-" fails at the digit test.
    Expect('-');
    if (AtEnd() || !is_digit(Peek())) return false;
    if (Peek() == '0') {
      ++pos_;
    } else {
      Digits();
    }
    if (Expect('.') && !Digits()) return false;
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (!Digits()) return false;
    }
    return true;
  }

  bool Hex4(std::uint32_t& code) {
    if (pos_ + 4 > text_.size()) return false;
    code = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_digit(text_[pos_++]);
      if (digit < 0) return false;
      code = (code << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // A \u escape, with the low half of a surrogate pair when the first is a high half.
  bool UnicodeEscape(std::string& out) {
    std::uint32_t code = 0;
    if (!Hex4(code)) return false;
    if (code >= kLowSurrogateFirst && code <= kSurrogateLast) return false;
    if (code >= kHighSurrogateFirst && code < kLowSurrogateFirst) {
      std::uint32_t low = 0;
      if (!Literal("\\u") || !Hex4(low)) return false;
      if (low < kLowSurrogateFirst || low > kSurrogateLast) return false;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
    }
    append_utf8(out, code);
    return true;
  }

  bool Escape(std::string& out) {
    if (AtEnd()) return false;
    const char escape = text_[pos_++];
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out += escape;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        return UnicodeEscape(out);
      default:
        return false;
    }
  }

  bool String() {
    ++pos_;  // the opening quote
    std::string out;
    while (!AtEnd()) {
      const char c = text_[pos_++];
      if (c == '"') {
        strings_.push_back(std::move(out));
        return true;
      }
      // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
      // would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (!Escape(out)) return false;
      } else {
        out += c;
      }
    }
    return false;
  }

  bool Array(int depth) {
    ++pos_;
    SkipSpace();
    // Only an empty array may close here. After a comma the loop demands a value, so "[1,]" fails.
    if (Expect(']')) return true;
    for (;;) {
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Expect(']')) return true;
      if (!Expect(',')) return false;
    }
  }

  bool Object(int depth) {
    ++pos_;
    SkipSpace();
    if (Expect('}')) return true;
    for (;;) {
      SkipSpace();
      // The quote is tested first because String() skips its opening character unseen.
      if (AtEnd() || Peek() != '"' || !String()) return false;
      SkipSpace();
      if (!Expect(':')) return false;
      if (!Value(depth + 1)) return false;
      SkipSpace();
      if (Expect('}')) return true;
      if (!Expect(',')) return false;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string> strings_;
};

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code = 0;
    // A non-zero length moves `at` on by at least one byte, so the loop ends; empty text is valid.
    const std::size_t length = utf8_sequence(text, at, code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::optional<std::vector<std::string>> strict_json_strings(std::string_view document) {
  return StrictReader(document).Document();
}
