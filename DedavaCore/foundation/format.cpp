/*
 * Converts numbers to text and back through to_chars and from_chars, so the process locale never
 * changes a decimal point. The formatters write into stack buffers, and those for floating point
 * first send infinities and NaN to nonFiniteText. The parsers accept a text only when all of it is
 * used and return none otherwise. formatFileSize relies on both directions, since it parses its
 * own rounded text to choose the unit. A few small text helpers complete the set.
 */
#include "foundation/format.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace dedava {

namespace {

std::string nonFiniteText(double value) {
  if (std::isnan(value)) return "nan";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

// Gives the fewest digits that read back as the same double, in fixed or scientific form,
// whichever is shorter: 5.0 gives "5".
std::string formatShortest(double value) {
  if (!std::isfinite(value)) return nonFiniteText(value);
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

// Kept apart from the double version because widening first would add digits: 0.1f gives "0.1"
// here, but "0.10000000149011612" as a double.
std::string formatShortestFloat(float value) {
  if (!std::isfinite(value)) return nonFiniteText(value);
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

// Writes plain decimals with a point between 1e-4 and 1e15, so 5 gives "5.0", and zero is
// included. Outside that range the shortest form takes over, as 1e15 gives "1e+15", which also
// bounds the length the buffer must hold.
std::string formatShortestDecimal(double value) {
  const double magnitude = std::fabs(value);
  if (!std::isfinite(value) || (magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e15))) {
    return formatShortest(value);
  }
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return formatShortest(value);
  std::string text(buffer, end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string formatFixed(double value, int decimals) {
  if (!std::isfinite(value)) return nonFiniteText(value);
  if (decimals < 0) decimals = 0;
  // A double's fixed text can be ~310 digits before the point.
  char buffer[512];
  // Returns an empty text when the requested decimals do not fit the buffer.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::string formatInteger(std::int64_t value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

std::string formatFileSize(std::int64_t bytes) {
  const bool negative = bytes < 0;
  // Magnitude as unsigned so that the most negative value has one too.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
  const std::string sign = negative ? "-" : "";
  if (magnitude < 1000) return sign + std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double scaled = static_cast<double>(magnitude);
  for (int unit = 0; unit < 6; ++unit) {
    scaled /= 1000;
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    // The text is parsed, not the number, because only rounding shows the overflow: 999,999 bytes
    // is 999.999 KB, which rounds to "1000", so the loop goes on and returns "1 MB".
    std::string text = formatFixed(scaled, decimals);
    // A value that rounds up to 1000 of this unit reads as 1 of the next one.
    if (unit < 5 && parseDouble(text).value_or(0) >= 1000) continue;
    // Only zeros after a point may go; without this test "120" KB would shrink to "12".
    if (text.find('.') != std::string::npos) {
      while (text.back() == '0') text.pop_back();
      if (text.back() == '.') text.pop_back();
    }
    return sign + text + " " + units[unit];
  }
  return sign + formatFixed(scaled, 2) + " EB";
}

// The width counts digits without the sign: -5 at width 3 gives "-005". Longer numbers are never
// cut.
std::string formatZeroPadded(std::int64_t value, int width) {
  std::string digits = formatInteger(value);
  bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.erase(0, 1);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

std::string asciiLowercased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmedAsciiBlanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\v\f";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<double> parseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  // from_chars takes a leading minus but no plus. A value out of a double's range gives none here,
  // whereas parseFloatLiteral turns it into infinity or zero.
  if (body.front() == '+') body.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && body.front() == '-') return std::nullopt;  // "+-5" is not a number
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Rejects trailing characters, a lone "+" and values beyond 64 bits.
  if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether digits[.digits][e[sign]digits] covers the whole text, with at least
// one mantissa digit; `leadingExponent` receives the decimal exponent of the
// first non-zero mantissa digit (for out-of-range values).
bool isDecimalLiteral(std::string_view text, std::int64_t& leadingExponent) {
  std::size_t at = 0;
  std::int64_t integerDigits = 0;
  std::int64_t zerosAfterPoint = 0;
  bool seenNonZero = false;
  bool anyDigit = false;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    anyDigit = true;
    if (text[at] != '0') seenNonZero = true;
    // Leading zeros do not count, so "007" has one integer digit.
    if (seenNonZero) ++integerDigits;
  }
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && isDigit(text[at]); ++at) {
      anyDigit = true;
      if (!seenNonZero && text[at] == '0') ++zerosAfterPoint;
      if (text[at] != '0') seenNonZero = true;
    }
  }
  if (!anyDigit) return false;
  std::int64_t exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return false;
    for (; at < text.size() && isDigit(text[at]); ++at) {
      // Stops growing once past a billion, so a very long exponent cannot overflow; its remaining
      // digits are still consumed.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[at] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // Only the sign matters to the caller: "12.5e3" gives 2 + 3 = 5, and "0.01e-400" gives -400 - 1
  // = -401.
  leadingExponent = exponent + (integerDigits > 0 ? integerDigits : -zerosAfterPoint);
  return at == text.size();
}

}  // namespace

std::optional<double> parseFloatLiteral(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  const std::string lowered = asciiLowercased(body);
  if (lowered == "inf" || lowered == "infinity") return sign * std::numeric_limits<double>::infinity();
  // copysign sets the sign bit of a NaN, which a multiplication need not do.
  if (lowered == "nan") return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  std::int64_t leadingExponent = 0;
  // Checked before from_chars, which would accept a second sign, as in "+-5".
  if (!isDecimalLiteral(body, leadingExponent)) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value unset for both overflow and underflow, so the exponent decides:
    // "1e400" becomes infinity and "1e-400" zero.
    value = leadingExponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  // Multiplying keeps the sign of a zero: "-0" gives -0.0.
  return sign * value;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += separator;
    text += pieces[i];
  }
  return text;
}

// Takes the text by value, so the caller's own string stays unchanged.
std::string withFinalPeriod(std::string text) {
  if (text.empty() || text.back() != '.') text += '.';
  return text;
}

}  // namespace dedava
