#include "app/toolkit/dialog_template.h"

namespace tk {
namespace {

// DLGTEMPLATEEX: version 1, then 0xFFFF where the old DLGTEMPLATE has its style.
constexpr std::uint16_t kExVersion = 1;
constexpr std::uint16_t kExSignature = 0xFFFF;
constexpr std::size_t kStyleOffset = 12;
constexpr std::size_t kMenuOffset = 26;  // after the item count and x, y, cx, cy
constexpr std::uint32_t kDsSetFont = 0x40;
// A name field: 0 for none, 0xFFFF and a number, or a string ending in 0.
constexpr std::uint16_t kNoName = 0x0000;
constexpr std::uint16_t kOrdinal = 0xFFFF;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t at() const { return at_; }
  void seek(std::size_t at) { at_ = at; }
  std::optional<std::uint16_t> Word() {
    if (at_ + 2 > bytes_.size()) return std::nullopt;
    const auto value = static_cast<std::uint16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
    at_ += 2;
    return value;
  }
  std::optional<std::uint32_t> Dword() {
    const auto low = Word();
    const auto high = Word();
    if (!low || !high) return std::nullopt;
    return static_cast<std::uint32_t>(*low | (static_cast<std::uint32_t>(*high) << 16));
  }
  bool Skip(std::size_t count) {
    if (at_ + count > bytes_.size()) return false;
    at_ += count;
    return true;
  }
  // A string ending in 0, read up to and past its end.
  std::optional<std::u16string> String() {
    std::u16string text;
    for (;;) {
      const auto unit = Word();
      if (!unit) return std::nullopt;
      if (*unit == 0) return text;
      text.push_back(static_cast<char16_t>(*unit));
    }
  }
  bool SkipName() {
    const auto first = Word();
    if (!first) return false;
    if (*first == kNoName) return true;
    if (*first == kOrdinal) return Word().has_value();
    at_ -= 2;
    return String().has_value();
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<DialogFont> ReadDialogFont(std::span<const std::uint8_t> dialog) {
  Reader read(dialog);
  if (read.Word() != kExVersion || read.Word() != kExSignature) return std::nullopt;
  read.seek(kStyleOffset);
  const auto style = read.Dword();
  if (!style || (*style & kDsSetFont) == 0) return std::nullopt;
  read.seek(kMenuOffset);
  if (!read.SkipName() || !read.SkipName()) return std::nullopt;  // menu, window class
  if (!read.String()) return std::nullopt;                          // title
  DialogFont font;
  font.points_offset = read.at();
  const auto points = read.Word();
  // The weight, then italic and character set, one byte each.
  if (!points || !read.Skip(4)) return std::nullopt;
  auto face = read.String();
  if (!face) return std::nullopt;
  font.points = *points;
  font.face = std::move(*face);
  return font;
}

bool SetDialogPointSize(std::vector<std::uint8_t>& dialog, int points) {
  const auto font = ReadDialogFont(dialog);
  if (!font || points <= 0 || points > 0xFFFF) return false;
  dialog[font->points_offset] = static_cast<std::uint8_t>(points & 0xFF);
  dialog[font->points_offset + 1] = static_cast<std::uint8_t>(points >> 8);
  return true;
}

}  // namespace tk
