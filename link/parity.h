#pragma once
// The line's parity: the codes the port is opened with and the settings file
// stores (0 none, 1 odd, 2 even, 3 mark, 4 space), their names on the command
// line and in advice, and the parity a line has when nothing says otherwise.
#include <array>
#include <optional>
#include <string>
#include <string_view>

enum ParityCode : int { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4 };

constexpr ParityCode kDefaultParity = kParityEven;

// Indexed by code.
inline constexpr std::array<std::string_view, 5> kParityNames = {"none", "odd", "even", "mark", "space"};

constexpr bool is_parity_code(int code) { return code >= kParityNone && code <= kParitySpace; }

// "none" ... "space"; a number that is no parity code as its digits.
std::string parity_name(int code);

// A name in any case to its code.
std::optional<ParityCode> parity_from_name(std::string_view name);
