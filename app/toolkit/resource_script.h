#pragma once
// Reads the wizard's resource script (res/upgrade.rc): its dialog templates,
// menus and strings, in the subset of the resource language that script uses,
// so that a toolkit without a resource compiler builds the same pages.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tk {

enum class ControlKind { kLabel, kGroupBox, kPicture, kComboBox, kEdit, kListView, kProgress, kRadioButton, kCheckBox, kButton };

struct ControlTemplate {
  ControlKind kind = ControlKind::kLabel;
  std::string text;
  int id = -1;      // -1: a control the code never reaches
  int bitmap = 0;   // pictures: the bitmap shown
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  std::set<std::string> styles;             // the style names given, without those after NOT
  bool visible = true;
  bool enabled = true;
  bool Has(const char* style) const { return styles.count(style) != 0; }
};

struct DialogTemplate {
  int id = 0;
  int width = 0, height = 0;
  std::string caption;
  std::vector<ControlTemplate> controls;
};

struct MenuItemTemplate {
  std::string text;
  int command = 0;
};

struct ResourceScript {
  std::map<int, DialogTemplate> dialogs;
  std::map<int, std::vector<MenuItemTemplate>> menus;  // the first popup's items
  std::map<int, std::string> strings;
};

// `headers` gives the text of each file the script includes by a quoted name
// (its #defines name the ids); files included in angle brackets are the
// platform's and are skipped. Nothing on failure, with `error` saying where.
std::optional<ResourceScript> parse_resource_script(std::string_view script,
                                                    const std::map<std::string, std::string>& headers,
                                                    std::string* error);

}  // namespace tk
