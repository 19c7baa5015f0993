#include "foundation/json_fault_words.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/utf8_text.h"

#include <cstddef>
#include <cstdio>
#include <set>
#include <vector>

namespace dedava {

namespace {

// Follows a parse to the first place the text stops being JSON, or to the
// first key an object names twice (which parseJson refuses too).
class FaultFinder : public nlohmann::json_sax<Json> {
 public:
  struct Fault {
    std::size_t position = 0;  // bytes read when it went wrong, the faulty one included
    bool numberTooLarge = false;
  };
  std::optional<Fault> fault;
  std::optional<std::string> repeatedKey;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (keys_.empty() || keys_.back().insert(name).second) return true;
    repeatedKey = name;
    return false;
  }
  bool end_object() override {
    if (!keys_.empty()) keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    // 406: a number no number type holds.
    fault = Fault{position, error.id == 406};
    return false;
  }

 private:
  std::vector<std::set<std::string>> keys_;
};

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "line 3, column 14" of the character that starts at `at` (or of the end).
std::string placeOf(std::string_view text, std::size_t at) {
  std::int64_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  std::int64_t column = 1;
  for (std::size_t i = lineStart; i < at && i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return "line " + formatInteger(line) + ", column " + formatInteger(column);
}

// A key or a number as it can be shown: cut after 40 characters, control
// characters shown as "?".
std::string shown(std::string_view value) {
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t length = utf8SequenceLength(value, i).value_or(1);
    if (++characters > 40) return out + "\u2026";
    const auto c = static_cast<unsigned char>(value[i]);
    out += (c < 0x20 || c == 0x7F) ? std::string("?") : std::string(value.substr(i, length));
    i += length;
  }
  return out;
}

// What stands at `at`, named so it can be read: “}”, a line break, a tab.
std::string characterAt(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c == '\n') return "a line break";
  if (c == '\t') return "a tab";
  if (c == '\r') return "a carriage return";
  if (c < 0x20 || c == 0x7F) {
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
    return std::string("the control character U+") + code;
  }
  const std::size_t length = utf8SequenceLength(text, at).value_or(1);
  return "\u201C" + std::string(text.substr(at, length)) + "\u201D";
}

// The first byte that is not part of valid UTF-8; none when all of it is.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto length = utf8SequenceLength(text, i);
    if (!length) return i;
    i += *length;
  }
  return std::nullopt;
}

bool isNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `at` lies inside a text ("…"): the text before it is JSON so far,
// so its quotes are counted as they stand, escaped ones left out.
bool insideText(std::string_view text, std::size_t at) {
  bool inside = false;
  for (std::size_t i = 0; i < at; ++i) {
    if (inside && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      inside = !inside;
    }
  }
  return inside;
}

}  // namespace

std::optional<std::string> jsonFaultInWords(std::string_view text) {
  std::size_t firstVisible = 0;
  while (firstVisible < text.size() && isJsonBlank(text[firstVisible])) ++firstVisible;
  if (firstVisible == text.size()) return std::string("it is empty");

  FaultFinder finder;
  Json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json, true, false);
  if (finder.repeatedKey) return "it names \u201C" + shown(*finder.repeatedKey) + "\u201D twice in one object";
  if (!finder.fault) {
    try {
      parseJson(text);
      return std::nullopt;
    } catch (const JsonDecodeError&) {
      return std::string("it is not JSON");  // refused for a reason no finder above knows
    }
  }
  const std::size_t position = finder.fault->position;
  if (position > text.size()) return "it ends at " + placeOf(text, text.size()) + " before it is complete";
  const std::size_t at = position == 0 ? 0 : position - 1;
  if (const auto invalid = firstInvalidUtf8(text); invalid && *invalid <= at) {
    return placeOf(text, *invalid) + " holds a byte that is not UTF-8 text";
  }
  if (finder.fault->numberTooLarge) {
    std::size_t start = at;
    while (start > 0 && isNumberCharacter(text[start - 1])) --start;
    return placeOf(text, start) + " holds the number \u201C" + shown(text.substr(start, at + 1 - start)) +
           "\u201D, which is too large to read";
  }
  if (insideText(text, at)) {
    return placeOf(text, at) + " holds " + characterAt(text, at) + " inside a text, which JSON does not allow there";
  }
  // A word that is no JSON literal ("tru", "True", "x") is named whole.
  std::size_t start = at;
  while (start > 0 && isWordCharacter(text[start - 1])) --start;
  std::size_t end = at;
  while (end < text.size() && isWordCharacter(text[end])) ++end;
  if (end > start) {
    return placeOf(text, start) + " holds \u201C" + shown(text.substr(start, end - start)) +
           "\u201D, which JSON does not allow there";
  }
  return placeOf(text, at) + " holds " + characterAt(text, at) + ", which JSON does not allow there";
}

}  // namespace dedava
