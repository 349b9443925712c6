/*
 * Turns the text of a resource script into dialog templates, menus and strings, line by line.
 * Tokenize cuts a line into tokens and Fields groups them between commas; Parser::Parse picks a
 * reader by a statement's first tokens, and the reader takes further lines through NextTokens up
 * to the closing END. Parse and the readers share the position line_, so a reader leaves it on its
 * END line and Parse goes on from there. A header has to be included before a statement uses its
 * names. The first error ends the whole parse.
 */
#include "app/toolkit/resource_script.h"

#include <cctype>
#include <charconv>
#include <sstream>

namespace tk {
namespace {

// One line split into tokens: quoted strings (without the quotes, "" inside
// standing for one quote), commas, '|' and words.
struct Token {
  // The kind tells a quoted "," from a separating one: Fields splits on kComma and does not look
  // at the text.
  enum Kind { kWord, kString, kComma, kBar } kind;
  std::string text;
};

// LTEXT "A, ""B""",5 gives the word LTEXT, the string A, "B", a comma and the word 5.
std::vector<Token> Tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // The cast matters for bytes above 127, such as UTF-8 text: isspace is undefined for a
    // negative char. A carriage return counts as space, so lines ending in CR LF read the same.
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      // Seen only where a token would start: "//" inside quotes stays in the string, and in a//b
      // it stays in the word.
      break;
    } else if (c == ',') {
      tokens.push_back({Token::kComma, ","});
      ++i;
    } else if (c == '|') {
      tokens.push_back({Token::kBar, "|"});
      ++i;
    } else if (c == '"') {
      std::string text;
      ++i;
      // A string that is not closed ends with its line.
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            text += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += line[i++];
      }
      tokens.push_back({Token::kString, text});
    } else {
      // The character at start is none of the stops, as the branches above have tested them, so a
      // word has at least one character and the outer loop moves on.
      const std::size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != ',' && line[i] != '|' &&
             line[i] != '"')
        ++i;
      tokens.push_back({Token::kWord, std::string(line.substr(start, i - start))});
    }
  }
  return tokens;
}

// The comma-separated fields of a statement after its keyword; a field is
// the tokens between commas.
std::vector<std::vector<Token>> Fields(const std::vector<Token>& tokens, std::size_t from) {
  // Starting with one field means fields[0] exists even for a statement without tokens. Empty
  // fields are kept: "a,,b" gives three, the middle one empty.
  std::vector<std::vector<Token>> fields(1);
  for (std::size_t i = from; i < tokens.size(); ++i) {
    if (tokens[i].kind == Token::kComma) {
      fields.emplace_back();
    } else {
      fields.back().push_back(tokens[i]);
    }
  }
  return fields;
}

// Serves one script: symbols_ and lines_ are added to during a parse and not cleared afterwards.
class Parser {
 public:
  Parser(const std::map<std::string, std::string>& headers, std::string* error) : headers_(headers), error_(error) {}

  // Keeps the names whose value is a whole decimal number. Other defines are passed over without
  // an error; using such a name as an id fails later, in Number.
  bool ReadDefines(std::string_view text) {
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
      const std::vector<Token> tokens = Tokenize(line);
      if (tokens.size() >= 3 && tokens[0].text == "#define") {
        std::string value;
        // The pieces of a value are joined without spaces, so "( 40 )" becomes "(40)", loses its
        // parentheses and is read as 40.
        for (std::size_t i = 2; i < tokens.size(); ++i) value += tokens[i].text;
        if (value.size() >= 2 && value.front() == '(' && value.back() == ')') value = value.substr(1, value.size() - 2);
        int number = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        // The comparison with the end refuses a value with something after its digits: "40L" would
        // otherwise count as 40.
        if (ec == std::errc() && end == value.data() + value.size()) symbols_[tokens[1].text] = number;
      }
    }
    return true;
  }

  std::optional<ResourceScript> Parse(std::string_view script) {
    std::istringstream stream{std::string(script)};
    std::string line;
    while (std::getline(stream, line)) lines_.push_back(line);
    ResourceScript out;
    // A reader moves line_ to the END of its block; the increment here steps past it.
    for (line_ = 0; line_ < lines_.size(); ++line_) {
      const std::vector<Token> tokens = Tokenize(lines_[line_]);
      if (tokens.empty()) continue;
      const std::string& first = tokens[0].text;
      if (first == "#include") {
        if (tokens.size() < 2) return Fail("#include without a file");
        if (tokens[1].kind != Token::kString) continue;  // <windows.h>: the platform's own
        const auto header = headers_.find(tokens[1].text);
        if (header == headers_.end()) return Fail("no text for included file " + tokens[1].text);
        // Takes the header's own #define lines; an #include inside the header is not followed.
        ReadDefines(header->second);
      } else if (first.rfind('#', 0) == 0) {
        // Other directives are skipped, so a #define in the script itself adds no name, and the
        // lines on both sides of an #if are read.
        continue;
      } else if (first == "STRINGTABLE") {
        if (!ReadStrings(out)) return std::nullopt;
      } else if (tokens.size() == 3 && (tokens[1].text == "BITMAP" || tokens[1].text == "ICON" ||
                                        tokens[1].text == "RT_MANIFEST")) {
        continue;  // pictures and the manifest: the Win32 build's, files of their own
      } else if (tokens.size() >= 2 && tokens[1].text == "DIALOGEX") {
        if (!ReadDialog(tokens, out)) return std::nullopt;
      } else if (tokens.size() >= 2 && tokens[1].text == "MENU") {
        if (!ReadMenu(tokens, out)) return std::nullopt;
      } else {
        // An unknown statement fails the parse instead of being skipped, so the caller does not
        // get a result that silently lacks something.
        return Fail("unknown statement " + first);
      }
    }
    return out;
  }

 private:
  // Returns nullopt so that functions with an optional result can return the call itself. The bool
  // readers write "return Fail(...), false", where the comma operator drops the nullopt.
  std::nullopt_t Fail(const std::string& what) {
    if (error_ != nullptr) *error_ = "line " + std::to_string(line_ + 1) + ": " + what;
    return std::nullopt;
  }

  // Reads a field that is a single unquoted word: a name from the headers first, else a decimal or
  // hexadecimal number with an optional minus. "-1" gives -1 and "0x10" gives 16; an empty field
  // or several words give nothing.
  std::optional<int> Number(const std::vector<Token>& field) {
    if (field.size() != 1 || field[0].kind != Token::kWord) return std::nullopt;
    const std::string& word = field[0].text;
    if (const auto symbol = symbols_.find(word); symbol != symbols_.end()) return symbol->second;
    int number = 0;
    int base = 10;
    std::string_view digits = word;
    bool negative = false;
    if (!digits.empty() && digits.front() == '-') {
      negative = true;
      digits.remove_prefix(1);
    }
    // The prefix counts only with a digit position after it: a bare "0x" is read as decimal, stops
    // at the x and is refused below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
    }
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
    // Refuses a number too large for int as well as one with other characters after its digits.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -number : number;
  }

  // Steps past blank and comment lines, so an empty result means the end of the script and nothing
  // else. The increment comes first because line_ still stands on the line read last.
  std::vector<Token> NextTokens() {
    while (++line_ < lines_.size()) {
      std::vector<Token> tokens = Tokenize(lines_[line_]);
      if (!tokens.empty()) return tokens;
    }
    return {};
  }

  bool ReadStrings(ResourceScript& out) {
    if (NextTokens().empty()) return Fail("STRINGTABLE without BEGIN"), false;
    for (std::vector<Token> tokens = NextTokens(); !tokens.empty(); tokens = NextTokens()) {
      if (tokens[0].text == "END") return true;
      // From token 0, since a string's line has no keyword before its id.
      const auto fields = Fields(tokens, 0);
      // "ID "text"" or "ID, "text"".
      std::vector<Token> id_field = fields[0];
      std::string text;
      if (fields.size() == 2 && fields[1].size() == 1 && fields[1][0].kind == Token::kString) {
        text = fields[1][0].text;
      } else if (fields.size() == 1 && id_field.size() == 2 && id_field[1].kind == Token::kString) {
        text = id_field[1].text;
        // With the text gone the id stands alone in its field, the form Number accepts.
        id_field.pop_back();
      } else {
        return Fail("a string needs an id and a text"), false;
      }
      const auto id = Number(id_field);
      if (!id) return Fail("unknown string id"), false;
      // A repeated id replaces the earlier text.
      out.strings[*id] = text;
    }
    return Fail("STRINGTABLE without END"), false;
  }

  bool ReadMenu(const std::vector<Token>& head, ResourceScript& out) {
    const auto id = Number({head[0]});
    if (!id) return Fail("unknown menu id " + head[0].text), false;
    // The entry is made at once, so a menu without items is still in the map; a repeated id adds
    // to the same list.
    std::vector<MenuItemTemplate>& items = out.menus[*id];
    // 1 inside the menu's own block, 2 inside a popup, 3 inside a popup nested in that one. POPUP
    // lines match no branch; only their BEGIN and END count.
    int depth = 0;
    bool first_popup_done = false;
    for (std::vector<Token> tokens = NextTokens(); !tokens.empty(); tokens = NextTokens()) {
      const std::string& word = tokens[0].text;
      if (word == "BEGIN") {
        ++depth;
      } else if (word == "END") {
        if (--depth == 0) return true;
        // Back at 1, the first popup is closed and the items of later ones are passed over.
        // Closing a nested popup leads to 2 and changes nothing.
        if (depth == 1) first_popup_done = true;
      } else if (word == "MENUITEM" && depth == 2 && !first_popup_done) {
        const auto fields = Fields(tokens, 1);
        // Just a text and a command: a SEPARATOR in this place, or options after the command, fail
        // the parse.
        if (fields.size() != 2 || fields[0].size() != 1 || fields[0][0].kind != Token::kString)
          return Fail("a menu item needs a text and a command"), false;
        const auto command = Number(fields[1]);
        if (!command) return Fail("unknown menu command"), false;
        items.push_back({fields[0][0].text, *command});
      }
    }
    return Fail("menu without END"), false;
  }

  bool ReadDialog(const std::vector<Token>& head, ResourceScript& out) {
    const auto id = Number({head[0]});
    // Token 2 is the first after DIALOGEX: "7 DIALOGEX 0, 0, 200, 100" gives four fields, of which
    // the last two, 200 and 100, are kept as the size. The position is not read.
    const auto fields = Fields(head, 2);
    if (!id || fields.size() != 4) return Fail("a dialog needs an id and its rectangle"), false;
    DialogTemplate dialog;
    dialog.id = *id;
    const auto width = Number(fields[2]);
    const auto height = Number(fields[3]);
    if (!width || !height) return Fail("bad dialog size"), false;
    dialog.width = *width;
    dialog.height = *height;
    bool in_body = false;
    for (std::vector<Token> tokens = NextTokens(); !tokens.empty(); tokens = NextTokens()) {
      const std::string& word = tokens[0].text;
      // Between the head and BEGIN stand statements such as STYLE and FONT; the caption is the one
      // kept.
      if (!in_body) {
        if (word == "BEGIN") in_body = true;
        if (word == "CAPTION" && tokens.size() == 2) dialog.caption = tokens[1].text;
        continue;
      }
      if (word == "END") {
        // Stored only once its END is reached; a repeated id replaces the earlier dialog.
        out.dialogs[dialog.id] = std::move(dialog);
        return true;
      }
      ControlTemplate control;
      if (!ReadControl(tokens, control)) return false;
      dialog.controls.push_back(std::move(control));
    }
    return Fail("dialog without END"), false;
  }

  // Styles: names joined by '|', a name after NOT taken away.
  bool ReadStyles(const std::vector<Token>& field, ControlTemplate& control) {
    // NOT applies to the next name alone: "NOT WS_VISIBLE | WS_TABSTOP" hides the control and
    // still adds WS_TABSTOP.
    bool negate = false;
    for (const Token& token : field) {
      if (token.kind == Token::kBar) continue;
      if (token.kind != Token::kWord) return Fail("a style must be a name"), false;
      if (token.text == "NOT") {
        negate = true;
        continue;
      }
      if (token.text == "WS_VISIBLE") control.visible = !negate;
      // The reverse of WS_VISIBLE: the plain name disables the control, and the name after NOT
      // enables it.
      if (token.text == "WS_DISABLED") control.enabled = negate;
      if (negate) {
        control.styles.erase(token.text);
      } else {
        control.styles.insert(token.text);
      }
      negate = false;
    }
    return true;
  }

  bool ReadRect(const std::vector<std::vector<Token>>& fields, std::size_t at, ControlTemplate& control) {
    // Checked before the four reads below, which index from at without a test of their own.
    if (fields.size() < at + 4) return Fail("a control needs its rectangle"), false;
    const auto x = Number(fields[at]);
    const auto y = Number(fields[at + 1]);
    const auto w = Number(fields[at + 2]);
    const auto h = Number(fields[at + 3]);
    if (!x || !y || !w || !h) return Fail("bad control rectangle"), false;
    control.x = *x;
    control.y = *y;
    control.width = *w;
    control.height = *h;
    return true;
  }

  bool ReadId(const std::vector<Token>& field, int* id) {
    const auto number = Number(field);
    if (!number) return Fail("unknown control id"), false;
    *id = *number;
    return true;
  }

  // Class names are compared exactly, case included. Static and Button each cover several kinds,
  // told apart by the styles; a Button with none of the styles tested here is a push button.
  static std::optional<ControlKind> KindOfClass(const std::string& name, const ControlTemplate& control) {
    if (name == "Static") return control.Has("SS_BITMAP") ? ControlKind::kPicture : ControlKind::kLabel;
    if (name == "SysListView32") return ControlKind::kListView;
    if (name == "msctls_progress32") return ControlKind::kProgress;
    if (name == "Edit") return ControlKind::kEdit;
    if (name == "ComboBox") return ControlKind::kComboBox;
    if (name == "Button") {
      if (control.Has("BS_AUTORADIOBUTTON") || control.Has("BS_RADIOBUTTON")) return ControlKind::kRadioButton;
      if (control.Has("BS_AUTOCHECKBOX") || control.Has("BS_CHECKBOX")) return ControlKind::kCheckBox;
      if (control.Has("BS_GROUPBOX")) return ControlKind::kGroupBox;
      return ControlKind::kButton;
    }
    return std::nullopt;
  }

  bool ReadControl(const std::vector<Token>& tokens, ControlTemplate& control) {
    const std::string& word = tokens[0].text;
    const auto fields = Fields(tokens, 1);
    const auto text_of = [&](const std::vector<Token>& field, std::string* text) {
      if (field.size() != 1 || field[0].kind != Token::kString) return Fail(word + " needs a text"), false;
      *text = field[0].text;
      return true;
    };
    if (word == "CONTROL") {
      // CONTROL text, id, class, style, x, y, width, height
      if (fields.size() < 8) return Fail("CONTROL needs eight fields"), false;
      // A quoted first field is the control's text; otherwise it has to be the number or name of a
      // bitmap.
      if (fields[0].size() == 1 && fields[0][0].kind == Token::kString) {
        control.text = fields[0][0].text;
      } else {
        const auto bitmap = Number(fields[0]);
        if (!bitmap) return Fail("unknown picture"), false;
        control.bitmap = *bitmap;
      }
      if (!ReadId(fields[1], &control.id)) return false;
      std::string class_name;
      if (!text_of(fields[2], &class_name)) return false;
      // The styles have to be in the control before KindOfClass looks at them.
      if (!ReadStyles(fields[3], control) || !ReadRect(fields, 4, control)) return false;
      const auto kind = KindOfClass(class_name, control);
      if (!kind) return Fail("unknown control class " + class_name), false;
      control.kind = *kind;
      return true;
    }
    // The index of the id field: 1 after a text, 0 for the controls without one. In LTEXT "Name",
    // 5, 10, 20, 30, 8, WS_DISABLED the id is field 1, the rectangle fields 2 to 5 and the styles
    // field 6.
    std::size_t at = 0;
    if (word == "LTEXT" || word == "GROUPBOX" || word == "PUSHBUTTON" || word == "AUTOCHECKBOX" ||
        word == "AUTORADIOBUTTON") {
      if (!text_of(fields[0], &control.text)) return false;
      at = 1;
      control.kind = word == "LTEXT"        ? ControlKind::kLabel
                     : word == "GROUPBOX"   ? ControlKind::kGroupBox
                     : word == "PUSHBUTTON" ? ControlKind::kButton
                     : word == "AUTOCHECKBOX" ? ControlKind::kCheckBox
                                              : ControlKind::kRadioButton;
    } else if (word == "COMBOBOX") {
      control.kind = ControlKind::kComboBox;
    } else if (word == "EDITTEXT") {
      control.kind = ControlKind::kEdit;
    } else {
      return Fail("unknown control " + word), false;
    }
    // The size is tested first, as a short statement has no field at this index.
    if (fields.size() <= at || !ReadId(fields[at], &control.id) || !ReadRect(fields, at + 1, control)) return false;
    // Styles may be left out, which leaves the control visible and enabled; fields after them are
    // not read.
    if (fields.size() > at + 5 && !ReadStyles(fields[at + 5], control)) return false;
    return true;
  }

  // Refers to the caller's map, which has to outlive the parser.
  const std::map<std::string, std::string>& headers_;
  std::string* error_;
  // The names defined by the included headers; a later define of a name replaces the earlier
  // value.
  std::map<std::string, int> symbols_;
  std::vector<std::string> lines_;
  std::size_t line_ = 0;
};

}  // namespace

std::optional<ResourceScript> parse_resource_script(std::string_view script,
                                                    const std::map<std::string, std::string>& headers,
                                                    std::string* error) {
  // The error text is written only on failure, and the pointer to it may be null.
  Parser parser(headers, error);
  return parser.Parse(script);
}

}  // namespace tk
