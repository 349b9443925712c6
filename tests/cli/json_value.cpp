/*
 * Reads JSON text into a JsonValue tree by recursive descent in a single pass. parse_json builds a
 * Parser, whose Document asks Value for the root; Value picks a reader from the first character,
 * and Array and Object call back into Value for what they hold. The readers share one cursor,
 * pos_, which moves forward past whatever they accept. A false from any of them travels straight
 * up and becomes nullopt, so a half-filled tree never reaches the caller.
 */
#include "tests/cli/json_value.h"

#include <cctype>
#include <cstdlib>

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<JsonValue> Document() {
    JsonValue value;
    if (!Value(value, 0)) return std::nullopt;
    SkipSpace();
    // Text left after the root refuses the document: "1 2" stops here with the cursor on the 2.
    if (pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  // The root has depth 0 and each container adds one, so a value at depth 64 is read and one at 65
  // is refused. This bounds the recursion on deeply nested input.
  static constexpr int kMaxDepth = 64;

  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    // substr shortens the count at the end of the text, so a cut-off word compares unequal instead
    // of being read past the end.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool Value(JsonValue& out, int depth) {
    if (depth > kMaxDepth) return false;
    SkipSpace();
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{') return Object(out, depth);
    if (c == '[') return Array(out, depth);
    if (c == '"') {
      out.kind = JsonValue::Kind::String;
      return String(out.text);
    }
    if (Literal("true")) {
      out.kind = JsonValue::Kind::Bool;
      out.boolean = true;
      return true;
    }
    // boolean keeps its default of false, so setting the kind is enough; null likewise needs no
    // change to a fresh value.
    if (Literal("false")) {
      out.kind = JsonValue::Kind::Bool;
      return true;
    }
    if (Literal("null")) return true;
    return Number(out);
  }

  bool Number(JsonValue& out) {
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    // Gathers any run of number characters without checking their order; strtod judges the run
    // afterwards.
    while (pos_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
                                   text_[pos_] == 'e' || text_[pos_] == 'E' || text_[pos_] == '+' || text_[pos_] == '-')) {
      ++pos_;
    }
    if (pos_ == start) return false;
    // strtod needs a terminating null, which a string_view does not promise, hence the copy.
    const std::string number(text_.substr(start, pos_ - start));
    char* end = nullptr;
    out.number = std::strtod(number.c_str(), &end);
    out.kind = JsonValue::Kind::Number;
    // The whole run must have been used: for "1.2.3" strtod stops at the second dot, and the value
    // is refused.
    return end == number.c_str() + number.size();
  }

  // Writes one to three bytes by size of code, which four hex digits keep at 0xFFFF or less. For
  // 0xE9 the two-byte branch gives 0xC3 0xA9.
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool String(std::string& out) {
    ++pos_;  // opening quote
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would be refused.
      if (static_cast<unsigned char>(c) < 0x20) return false;  // raw control characters are not allowed
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (pos_ + 4 > text_.size()) return false;
          const std::string hex(text_.substr(pos_, 4));
          char* end = nullptr;
          const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
          // A character that is no hex digit stops strtoul early, as the G in "12G4" does, and
          // refuses the string.
          if (end != hex.c_str() + 4) return false;
          AppendUtf8(out, static_cast<unsigned>(code));
          pos_ += 4;
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool Array(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Array;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      JsonValue item;
      // After a comma a value must follow: in "[1,]" Value meets the bracket, finds no number
      // there and fails.
      if (!Value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      SkipSpace();
      if (pos_ >= text_.size()) return false;
      const char c = text_[pos_++];
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  bool Object(JsonValue& out, int depth) {
    out.kind = JsonValue::Kind::Object;
    ++pos_;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '"') return false;
      std::string key;
      if (!String(key)) return false;
      SkipSpace();
      if (pos_ >= text_.size() || text_[pos_++] != ':') return false;
      JsonValue member;
      if (!Value(member, depth + 1)) return false;
      // A repeated key overwrites the earlier member, so the last one wins.
      out.members[key] = std::move(member);
      SkipSpace();
      if (pos_ >= text_.size()) return false;
      const char c = text_[pos_++];
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // Static, so the returned reference stays valid and lookups can be chained through missing
  // members.
  static const JsonValue kMissing;
  const auto found = members.find(key);
  return found == members.end() ? kMissing : found->second;
}

std::optional<JsonValue> parse_json(std::string_view text) { return Parser(text).Document(); }
