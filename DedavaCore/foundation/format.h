// Locale-free number text. Everything that ends up in a command line, a digest,
// a stored record or a log line goes through these, never through printf or
// iostreams, whose output follows the process locale ("1,5" under de_DE).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

// Shortest text that reads back as the same double ("0.1", "1", "1e+20").
// Non-finite values give "nan", "inf" or "-inf".
std::string formatShortest(double value);

// Fixed notation with the given number of decimals, like "%.3f".
std::string formatFixed(double value, int decimals);

std::string formatInteger(std::int64_t value);

// Whole-string parses; leading or trailing garbage, blanks and an empty text
// give none. Doubles accept the C locale's notation only.
std::optional<double> parseDouble(std::string_view text);
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace dedava
