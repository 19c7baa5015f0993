// Locale-free number text. Everything that ends up in a command line, a digest,
// a stored record or a log line goes through these, never through printf or
// iostreams, whose output follows the process locale ("1,5" under de_DE).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

// Shortest text that reads back as the same double ("0.1", "1", "1e+20").
// Non-finite values give "nan", "inf" or "-inf".
std::string formatShortest(double value);
// The same for a single-precision value: the shortest text that reads back
// as the same float ("-0.01", not the double's "-0.009999999776482582").
std::string formatShortestFloat(float value);

// The shortest decimal that reads back as the same double, in plain notation
// with ".0" kept on whole values, the way user texts show seconds and frame
// rates: "30.0", "29.97002997002997", "100000.0". Magnitudes below 0.0001 or
// from 1e15 on use formatShortest's exponent form; non-finite values too.
std::string formatShortestDecimal(double value);

// Fixed notation with the given number of decimals, like "%.3f".
std::string formatFixed(double value, int decimals);

std::string formatInteger(std::int64_t value);

// The integer with leading zeros up to `width` digits ("07", "2025"); a
// negative value keeps its sign in front of the padded digits.
std::string formatZeroPadded(std::int64_t value, int width);

// A byte count as a file size in decimal units, the way file managers show it:
// "0 bytes", "1 byte", "999 bytes", "128 KB", "1.5 MB", "1.07 GB", "2 TB"
// (no decimals for KB, one for MB, two from GB on; trailing zeros dropped).
std::string formatFileSize(std::int64_t bytes);

// ASCII letters lower-cased, every other byte kept: file extensions, header
// names, keywords. Unlike std::tolower it ignores the process locale, which
// could otherwise rewrite bytes of UTF-8 text.
std::string asciiLowercased(std::string_view text);

// The text as a sentence: with a final period unless it already ends in one
// (so a description that is a full sentence does not get "..").
std::string withFinalPeriod(std::string text);

// The pieces with the separator between each two.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// The text without leading and trailing ASCII blanks (space, tab, line
// breaks, vertical tab, form feed).
std::string_view trimmedAsciiBlanks(std::string_view text);

// Whole-string parses; leading or trailing garbage, blanks and an empty text
// give none. Doubles accept the C locale's notation only.
std::optional<double> parseDouble(std::string_view text);
// A base-10 integer: one optional sign and digits, fitting 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text);

// The whole text as a decimal floating-point literal, as text file formats
// write them: an optional "+" or "-", digits with an optional point and an
// optional exponent, or the spellings of infinity and not-a-number ("inf",
// "infinity", "nan", any letter case). Hexadecimal is no literal. A magnitude
// beyond the double range reads as infinity, one below it as zero.
std::optional<double> parseFloatLiteral(std::string_view text);

}  // namespace dedava
