// How the wizard fits a small screen, without a toolkit: the point size the
// font shrinks to, and the font of a dialog template rewritten in memory
// (the Win32 toolkit lays its pages out from such a copy).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/toolkit/dialog_template.h"
#include "app/toolkit/screen_fit.h"

namespace {

// A window whose size grows with its font, around a frame that does not.
struct Model {
  int frame_width;
  int frame_height;
  double width_per_point;
  double height_per_point;
  tk::Extent operator()(double points) const {
    return {frame_width + static_cast<int>(std::lround(width_per_point * points)),
            frame_height + static_cast<int>(std::lround(height_per_point * points))};
  }
};

bool Fits(tk::Extent size, tk::Extent room) { return size.width <= room.width && size.height <= room.height; }

struct FitCase {
  const char* name;
  double points;
  tk::Extent room;
  bool fits;             // whether the window fits at the size chosen
  double largest_exact;  // the largest size that fits, where one does
};

class FittingPointSizeTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittingPointSizeTest, ChoosesASizeThatFitsAndNoSmallerThanNeeded) {
  const Model window{40, 70, 110.0, 65.0};  // 10 pt: 1140 x 720
  const FitCase& c = GetParam();
  double last_asked = 0;
  const double chosen = tk::FittingPointSize(c.points, c.room, [&window, &last_asked](double points) {
    last_asked = points;
    return window(points);
  });
  // A window laid out by each measurement is left at the size chosen.
  EXPECT_EQ(last_asked, chosen);
  EXPECT_LE(chosen, c.points);
  EXPECT_GE(chosen, tk::kSmallestPointSize);
  EXPECT_EQ(Fits(window(chosen), c.room), c.fits) << window(chosen).width << " x " << window(chosen).height;
  if (c.fits) {
    EXPECT_GE(chosen, 0.85 * c.largest_exact);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, FittingPointSizeTest,
    ::testing::Values(FitCase{"fitsAlready", 10.0, {1920, 1040}, true, 10.0},
                      FitCase{"exactlyTheRoom", 10.0, {1140, 720}, true, 10.0},
                      // 1366 x 768 at 200 %: the taskbar and the frame off the height.
                      FitCase{"smallScreenLargeScale", 10.0, {1366, 690}, true, (690.0 - 70) / 65},
                      FitCase{"narrow", 10.0, {700, 2000}, true, (700.0 - 40) / 110},
                      FitCase{"tooSmallEvenAtTheSmallest", 10.0, {300, 200}, false, 0}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return info.param.name; });

TEST(FittingPointSize, AWindowThatMeasuresNothingKeepsItsFont) {
  EXPECT_EQ(tk::FittingPointSize(9.0, {100, 100}, [](double) { return tk::Extent{}; }), 9.0);
}

// A DIALOGEX as the resource compiler writes it: header, menu, class, title, font.
std::vector<std::uint8_t> DialogEx(std::uint32_t style, const std::vector<std::uint16_t>& menu,
                                   const std::vector<std::uint16_t>& window_class, const std::u16string& title,
                                   std::uint16_t points, const std::u16string& face) {
  std::vector<std::uint8_t> bytes;
  const auto word = [&bytes](std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  const auto dword = [&word](std::uint32_t value) {
    word(static_cast<std::uint16_t>(value & 0xFFFF));
    word(static_cast<std::uint16_t>(value >> 16));
  };
  const auto text = [&word](const std::u16string& s) {
    for (char16_t unit : s) word(unit);
    word(0);
  };
  word(1);
  word(0xFFFF);
  dword(0);      // help id
  dword(0);      // extended style
  dword(style);
  word(0);       // no items
  for (std::uint16_t v : {0, 0, 340, 193}) word(v);
  for (std::uint16_t v : menu) word(v);
  for (std::uint16_t v : window_class) word(v);
  text(title);
  word(points);
  word(400);  // weight
  bytes.push_back(0);
  bytes.push_back(1);
  text(face);
  return bytes;
}

constexpr std::uint32_t kChildWithFont = 0x40000040;  // WS_CHILD | DS_SETFONT

TEST(DialogTemplate, ReadsTheFontPastEachFormOfNameField) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> menu;
    std::vector<std::uint16_t> window_class;
  };
  const std::vector<Case> cases = {
      {"none", {0}, {0}},
      {"ordinals", {0xFFFF, 135}, {0xFFFF, 0x8002}},
      {"strings", {u'M', u'N', 0}, {u'C', u'l', u's', 0}},
  };
  for (const Case& c : cases) {
    const auto dialog = DialogEx(kChildWithFont, c.menu, c.window_class, u"Connect", 10, u"MS Sans Serif");
    const auto font = tk::ReadDialogFont(dialog);
    ASSERT_TRUE(font.has_value()) << c.name;
    EXPECT_EQ(font->points, 10) << c.name;
    EXPECT_EQ(font->face, u"MS Sans Serif") << c.name;
  }
}

TEST(DialogTemplate, ASmallerPointSizeChangesOnlyThePointSize) {
  const auto original = DialogEx(kChildWithFont, {0xFFFF, 135}, {0}, u"Select", 10, u"MS Sans Serif");
  auto copy = original;
  ASSERT_TRUE(tk::SetDialogPointSize(copy, 7));
  const auto font = tk::ReadDialogFont(copy);
  ASSERT_TRUE(font.has_value());
  EXPECT_EQ(font->points, 7);
  EXPECT_EQ(font->face, u"MS Sans Serif");
  ASSERT_EQ(copy.size(), original.size());
  int changed = 0;
  for (std::size_t i = 0; i < copy.size(); ++i) changed += copy[i] != original[i];
  EXPECT_EQ(changed, 1);  // 10 -> 7: the low byte
}

TEST(DialogTemplate, TemplatesWithoutAReadableFontAreLeftAlone) {
  const auto good = DialogEx(kChildWithFont, {0}, {0}, u"Process", 10, u"MS Sans Serif");
  std::vector<std::uint8_t> old_form = good;
  old_form[2] = 0;  // the old DLGTEMPLATE has its style where the signature is
  old_form[3] = 0;
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
      {"no font asked for", DialogEx(0x40000000, {0}, {0}, u"Process", 10, u"MS Sans Serif")},
      {"not a DIALOGEX", old_form},
      {"cut in the title", std::vector<std::uint8_t>(good.begin(), good.begin() + 32)},
      {"cut in the face", std::vector<std::uint8_t>(good.begin(), good.end() - 4)},
      {"empty", {}},
  };
  for (const auto& [name, dialog] : cases) {
    EXPECT_FALSE(tk::ReadDialogFont(dialog).has_value()) << name;
    auto copy = dialog;
    EXPECT_FALSE(tk::SetDialogPointSize(copy, 7)) << name;
    EXPECT_EQ(copy, dialog) << name;
  }
}

}  // namespace
