/*
 * Checks command-line values and words the messages for what is wrong with them. The validator
 * makers build their sentence once and capture it by copy, since the validator outlives the call;
 * CLI11 takes an empty answer as acceptance and any other as the error. Number validators also
 * rewrite the text as decimal. For words the parser could not place, leftover_problem finds the
 * command they belong to and closest_name looks for a likely intended spelling.
 */
#include "cli/usage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli/text_format.h"
#include "link/parity.h"

namespace {

// A slip of one edit in every three letters still reads as the same word.
constexpr std::size_t kLettersPerSlip = 3;
// A shorter beginning says too little about the word meant.
constexpr std::size_t kShortestPrefix = 3;

std::string lower(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string number_text(std::uint64_t value, NumberStyle style) {
  // Zero is written "0" in either style, without a prefix.
  if (style == NumberStyle::kDecimal || value == 0) return std::to_string(value);
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Three names with " or " give "a, b or c"; a single name gets no separator.
std::string joined(const std::vector<std::string>& names, const char* last_separator) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? last_separator : ", ";
    text += names[i];
  }
  return text;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> command_names(const CLI::App& program) {
  std::vector<std::string> names;
  // The filter accepts everything so that commands not used on this command line are listed too;
  // without a filter CLI11 gives only the parsed ones.
  for (const CLI::App* command : program.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(command->get_name());
  }
  return names;
}

// Every spelling of every flag: "--baud", "-y", "--yes", "--help".
std::vector<std::string> flag_names(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// A lone "-" is an ordinary argument, not a flag.
bool looks_like_flag(const std::string& word) { return word.size() > 1 && word.front() == '-'; }

std::string unknown_command_text(const std::string& word, const CLI::App& program) {
  const std::vector<std::string> names = command_names(program);
  std::string text = "unknown command '" + word + "'";
  // The full list of commands is given only when no name is close enough to suggest.
  if (const auto meant = closest_name(word, names)) return text + "; did you mean '" + *meant + "'?";
  return text + "\ncommands: " + joined(names, ", ");
}

// "--baud=50" is the flag "--baud" with its value.
std::string unknown_flag_text(const std::string& word, const CLI::App& command, bool is_program) {
  // Without a '=' find gives npos, and substr then takes the whole word.
  const std::string flag = word.substr(0, word.find('='));
  std::string text = "unknown flag '" + flag + "'";
  if (!is_program) text += " for '" + command.get_name() + "'";
  if (const auto meant = closest_name(flag, flag_names(command))) text += "; did you mean '" + *meant + "'?";
  return text;
}

const CLI::App* chosen_command(const CLI::App& program) {
  const std::vector<const CLI::App*> chosen = program.get_subcommands([](const CLI::App* c) { return c->parsed(); });
  return chosen.empty() ? nullptr : chosen.front();
}

}  // namespace

// Counts the insertions, deletions, replacements and swaps of neighbours that turn a into b.
// "prot" and "port" are 1 apart, where a plain edit distance would give 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Optimal string alignment: the last two rows of the table are kept.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  // Row 0: reaching the first j letters of b from nothing takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
      // A swap builds on the row two back, which exists only from i = 2. For "prot" and "port" at
      // i = 3, j = 3 it takes before[1], which is 0, and adds 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // The two swaps move each row back by one without copying: before gets row i - 1, previous
    // gets row i, and current gets the oldest row to overwrite.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[b.size()];
}

// Looks first for a name within the allowed number of slips, then for a single name that the word
// begins. Case is ignored, but the name is returned in its own spelling.
std::optional<std::string> closest_name(std::string_view word, const std::vector<std::string>& names) {
  const std::string wanted = lower(word);
  // Leading dashes do not count as letters, so "--buad" has 4 and is allowed one slip, enough for
  // "--baud". A word of dashes alone gives npos, which min turns into 0 letters.
  const std::size_t letters = wanted.size() - std::min(wanted.find_first_not_of('-'), wanted.size());
  // One letter says nothing about another one: only its other case is a slip.
  const std::size_t allowed = letters < 2 ? 0 : std::max<std::size_t>(1, letters / kLettersPerSlip);
  std::optional<std::string> best;
  // Starting one above the limit makes the strict comparison accept a distance equal to it. Of
  // equally close names the first one wins.
  std::size_t best_distance = allowed + 1;
  for (const std::string& name : names) {
    const std::size_t distance = edit_distance(wanted, lower(name));
    if (distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  if (best) return best;
  // A beginning of one name only: "insp" for "inspect".
  std::vector<std::string> started;
  // The dashes stay in the comparison, so "--prot" finds "--protocol", which is 4 edits away. If
  // several names begin this way, none is suggested.
  for (const std::string& name : names) {
    if (letters >= kShortestPrefix && lower(name).rfind(wanted, 0) == 0) started.push_back(name);
  }
  if (started.size() == 1) return started.front();
  return std::nullopt;
}

// Both limits are inclusive. zero_too admits 0 besides the range and adds it to the sentence, as
// in "must be 0 or a whole number from ...".
CLI::Validator whole_number(const std::string& flag, std::uint64_t lowest, std::uint64_t highest, NumberStyle style,
                            bool zero_too) {
  std::string rule = flag + " must be ";
  if (zero_too) rule += "0 or ";
  rule += "a whole number from " + number_text(lowest, style) + " to " + number_text(highest, style);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const auto value = parse_unsigned(text);
        const bool fits = value && ((*value >= lowest && *value <= highest) || (zero_too && *value == 0));
        if (!fits) return rule;
        // The rewritten text is what CLI11 converts next, so a hexadecimal entry also works for a
        // plain int option.
        text = std::to_string(*value);
        return "";
      },
      "");
}

// The comparison is by value, so "49" and "0x31" both match a listed 0x31. An option stored as a
// string receives the decimal form.
CLI::Validator listed_number(const std::string& flag, const std::vector<std::uint64_t>& values, NumberStyle style) {
  std::vector<std::string> shown;
  for (const std::uint64_t value : values) shown.push_back(number_text(value, style));
  const std::string rule = flag + " must be one of " + joined(shown, " or ");
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const auto value = parse_unsigned(text);
        if (!value || std::find(values.begin(), values.end(), *value) == values.end()) return rule;
        text = std::to_string(*value);
        return "";
      },
      "");
}

CLI::Validator share(const std::string& flag) {
  const std::string rule = flag + " must be a number from 0 to 1";
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        // strtod skips leading space, and for an empty text it would stop at the end with the
        // value 0, which the checks below would accept.
        if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return rule;
        char* end = nullptr;
        errno = 0;
        const double value = std::strtod(text.c_str(), &end);
        const bool number = errno == 0 && end == text.c_str() + text.size();
        // "nan" is a number to strtod but fails both comparisons, so it is refused.
        return number && value >= 0.0 && value <= 1.0 ? "" : rule;
      },
      "");
}

CLI::Validator one_of(const std::string& flag, const std::vector<std::string>& names) {
  const std::string rule = flag + " must be one of " + joined(names, " or ");
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        // Case is ignored only for the comparison; the value is passed on as it was typed.
        const std::string given = lower(text);
        const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return lower(n) == given; });
        return known ? "" : rule;
      },
      "");
}

CLI::Validator parity_flag() {
  return one_of("--parity", std::vector<std::string>(kParityNames.begin(), kParityNames.end()));
}

CLI::Validator non_empty_path(const std::string& name, const std::string& hint) {
  const std::string rule = name + " must not be empty: " + hint;
  return CLI::Validator([=](std::string& text) -> std::string { return text.empty() ? rule : ""; }, "");
}

// Shortens CLI11's message where its form is known and otherwise returns it whole.
std::string parse_error_text(const CLI::ParseError& error) {
  const std::string text = error.what();
  const std::size_t colon = text.find(": ");
  // "--port: 1 required TEXT missing" says that the value was left out.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && colon != std::string::npos &&
      text.find(" required ", colon) != std::string::npos) {
    return text.substr(0, colon) + " needs a value";
  }
  // CLI11 puts the option's name in front of a validator's sentence, which
  // names the option itself.
  if (colon != std::string::npos && colon > 0) {
    const std::string name = text.substr(0, colon);
    const std::string rest = text.substr(colon + 2);
    // Drops the doubled name: "--runs: --runs must be ..." becomes "--runs must be ...". The space
    // after the name keeps a longer option that begins alike from matching.
    if (rest.rfind(name + " ", 0) == 0) return rest;
  }
  return text;
}

// An empty result means that nothing was left over. With a command chosen, an unknown flag inside
// it is reported first, then an unknown flag before it, and last a surplus argument.
std::string leftover_problem(const CLI::App& program) {
  // false asks for the program's own leftovers only; the command's are fetched separately below,
  // so that the message can name the right place.
  const std::vector<std::string> outside = program.remaining(false);
  const CLI::App* command = chosen_command(program);
  if (command == nullptr) {
    if (outside.empty()) return "a command is required: " + joined(command_names(program), ", ");
    const std::string& word = outside.front();
    return looks_like_flag(word) ? unknown_flag_text(word, program, true) : unknown_command_text(word, program);
  }
  const std::vector<std::string> inside = command->remaining(false);
  if (!inside.empty() && looks_like_flag(inside.front())) return unknown_flag_text(inside.front(), *command, false);
  // A flag before the command is the program's; an argument too many comes
  // back from the command to the program.
  if (inside.empty() && !outside.empty() && looks_like_flag(outside.front())) {
    return unknown_flag_text(outside.front(), program, true);
  }
  // The command's own leftovers take precedence over the program's.
  const std::vector<std::string>& left = inside.empty() ? outside : inside;
  if (left.empty()) return "";
  return "unexpected argument '" + left.front() + "' for '" + command->get_name() + "'";
}

// For a program named "/usr/bin/tool" and the command "inspect" this gives "Run 'tool inspect
// --help' for more information."; without a command the hint points to the program's own help.
std::string help_hint(const CLI::App& program) {
  std::string line = "Run '" + base_name(program.get_name());
  if (const CLI::App* command = chosen_command(program)) line += " " + command->get_name();
  return line + " --help' for more information.";
}
