/*
 * Builds a JSON text in one string by appending. Values and keys first pass through BeforeValue,
 * which places the commas from a stack holding one "nothing written yet" flag per open object or
 * array. Strings are copied in plain runs, with single bytes escaped and UTF-8 sequences validated
 * in between. The caller must pair each Begin with its End and give each key a value, as nesting
 * is not checked.
 */
#include "cli/json_writer.h"

#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  struct Form {
    unsigned char first_lead, last_lead, payload_mask;
    std::size_t length;
    std::uint32_t min_value;
  };
  // Leads 0xC0, 0xC1 and 0xF5 upwards match no row, and neither does a stray continuation byte, so
  // they count as invalid.
  constexpr Form kForms[] = {{0xC2, 0xDF, 0x1F, 2, 0x80}, {0xE0, 0xEF, 0x0F, 3, 0x800}, {0xF0, 0xF4, 0x07, 4, 0x10000}};
  const Form* form = nullptr;
  for (const Form& candidate : kForms) {
    if (lead >= candidate.first_lead && lead <= candidate.last_lead) form = &candidate;
  }
  if (form == nullptr) return 0;
  const std::size_t length = form->length;
  const std::uint32_t min_value = form->min_value;
  std::uint32_t value = lead & form->payload_mask;
  // A sequence cut off by the end of the text is invalid; checked before the loop reads past it.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (next & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // Refuses overlong forms too: E0 80 80 decodes to 0, below the 0x800 a three-byte form must
  // reach.
  if (value < min_value || value > 0x10FFFF || surrogate) return 0;
  return length;
}

// \u00XX for a byte; the writer runs for every text a box reports, so no
// formatting call per byte.
void append_escape(std::string& out, unsigned char value) {
  constexpr char kHexDigits[] = "0123456789ABCDEF";
  // The high and low half of the byte pick one digit each: 0x1B ends in "1B".
  const char escaped[] = {'\\', 'u', '0', '0', kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
  out.append(escaped, sizeof escaped);
}

// Printable ASCII that needs no escape.
bool is_plain(unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\'; }

// Appends `text` quoted, straight into the document.
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    // Most texts are plain: a run of them goes in at once.
    std::size_t plain_end = i;
    while (plain_end < text.size() && is_plain(static_cast<unsigned char>(text[plain_end]))) ++plain_end;
    if (plain_end > i) {
      out.append(text.substr(i, plain_end - i));
      i = plain_end;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    // A valid sequence is copied whole; otherwise one byte is escaped and the scan resumes at the
    // next, which may start a valid sequence.
    if (byte >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        append_escape(out, byte);  // taken as a Latin-1 character
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          append_escape(out, byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

void JsonWriter::BeforeValue() {
  // The comma of a pair was settled when Key ran, so the value after the colon adds none.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_in_scope_.empty()) {
    // For [1,2] the first number finds true and only clears it; the second finds false and writes
    // the comma.
    if (!first_in_scope_.back()) out_ += ',';
    first_in_scope_.back() = false;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  first_in_scope_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  // Needs an open scope, since pop_back on an empty vector is undefined. The enclosing scope was
  // already marked as used by BeginObject.
  first_in_scope_.pop_back();
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  first_in_scope_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  first_in_scope_.pop_back();
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  BeforeValue();
  append_quoted(out_, key);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  BeforeValue();
  append_quoted(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Decimal(double value, int digits) {
  BeforeValue();
  char text[40];
  // JSON has no NaN or infinity, and no sign is needed for what is written here.
  if (!(value >= 0 && value < 1e15)) value = 0;
  // Below 1e15 at most 16 digits stand before the point, even after rounding up, so the buffer
  // holds up to 22 places.
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  out_ += text;
  return *this;
}

JsonWriter& JsonWriter::Number(std::uint64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}
