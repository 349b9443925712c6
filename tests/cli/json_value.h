#pragma once
// A small JSON reader for checking the program's --json output: parses a
// whole document into a tree, or reports that it is not valid JSON.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;

  bool Has(const std::string& key) const { return kind == Kind::Object && members.count(key) != 0; }
  // The member, or a null value when it is missing.
  const JsonValue& operator[](const std::string& key) const;
  const JsonValue& operator[](std::size_t index) const { return items.at(index); }
};

// Nothing when `text` is not exactly one JSON value (white space around it allowed).
std::optional<JsonValue> parse_json(std::string_view text);
