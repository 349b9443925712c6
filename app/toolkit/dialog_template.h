#pragma once
// The font of a dialog template in memory, as the resource compiler writes a
// DIALOGEX: read it, and give the copy a smaller point size so that the
// dialog manager lays the whole page out in that font.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tk {

struct DialogFont {
  int points = 0;
  std::u16string face;
  std::size_t points_offset = 0;  // where the point size's two bytes are
};

// Empty for a template that is not a DIALOGEX, names no font or is cut short.
std::optional<DialogFont> ReadDialogFont(std::span<const std::uint8_t> dialog);
// False, and `dialog` unchanged, where ReadDialogFont finds no font.
bool SetDialogPointSize(std::vector<std::uint8_t>& dialog, int points);

}  // namespace tk
