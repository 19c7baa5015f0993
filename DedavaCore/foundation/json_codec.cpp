/*
 * Turns JSON text into checked values and back, and reads or writes numbers, UUIDs and dates with
 * errors that name the failing place. Text enters through parseJson, which refuses repeated keys,
 * and codecs or a JsonObjectReader then take typed values out, extending a JsonPath at each step
 * so that an error can quote it. On the way out, the dump functions first walk the tree with
 * requireFinite and then write it compactly, indented, or in a spaced layout built by hand in
 * appendSpaced. Date reading works in whole seconds and is narrowed to TimePoint only after a
 * range check.
 */
#include "foundation/json_codec.h"

#include "foundation/format.h"

#include <cmath>
#include <ctime>
#include <set>

namespace dedava {

// The problem is a sentence fragment: path "document.id" with "is missing" gives: The value at
// "document.id" is missing. The base is initialized before path_, so path is still intact when the
// message is built.
JsonDecodeError::JsonDecodeError(std::string path, const std::string& problem)
    : std::runtime_error("The value at \"" + path + "\" " + problem + "."), path_(std::move(path)) {}

JsonDecodeError JsonDecodeError::dataCorrupted(std::string path, const std::string& description) {
  return JsonDecodeError(Verbatim{}, std::move(path), description);
}

// An empty path is the root and adds no dot: "id" stays "id", while under "document" it becomes
// "document.id".
JsonPath JsonPath::key(std::string_view name) const {
  if (text_.empty()) return JsonPath(std::string(name));
  return JsonPath(text_ + "." + std::string(name));
}

JsonPath JsonPath::index(std::size_t position) const {
  return JsonPath(text_ + "[" + formatInteger(static_cast<std::int64_t>(position)) + "]");
}

namespace {

// The parser tells 2 from 2.0, so the first is reported as a whole number and the second as a
// number.
std::string_view typeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a Boolean";
    case Json::value_t::string: return "a text";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a whole number";
    default: return "an unknown value";
  }
}

// Walks the tree recursively, because one infinite or NaN value at any depth must stop the whole
// write.
void requireFinite(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      if (!std::isfinite(value.get<double>())) {
        throw JsonEncodeError("A number that is not finite cannot be written as JSON.");
      }
      break;
    case Json::value_t::array:
    case Json::value_t::object:
      for (const auto& element : value) requireFinite(element);
      break;
    default: break;
  }
}

// An indent of -1 writes everything on one line. The strict handler throws on invalid UTF-8
// instead of replacing bytes, and the catch turns that into JsonEncodeError, so callers handle one
// type for both failures.
std::string dumpChecked(const Json& value, int indent) {
  requireFinite(value);
  try {
    return value.dump(indent, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& error) {
    throw JsonEncodeError(std::string("A text is not valid UTF-8 and cannot be written as JSON: ") + error.what());
  }
}

void appendIndent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// Writes a value at the current position: the caller has already indented its first line, and
// depth serves only the members and the closing bracket. At depth 0, an object's members get two
// spaces and its closing brace none.
void appendSpaced(std::string& out, const Json& value, int depth) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& [key, member] : value.items()) {  // nlohmann keeps object keys sorted
        if (!first) out += ",\n";
        first = false;
        appendIndent(out, depth + 1);
        // Keys go through the string case too, so they get the same escaping as text values.
        appendSpaced(out, Json(key), depth + 1);
        out += " : ";
        appendSpaced(out, member, depth + 1);
      }
      out += "\n";
      appendIndent(out, depth);
      out += "}";
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ",\n";
        appendIndent(out, depth + 1);
        appendSpaced(out, value[i], depth + 1);
      }
      out += "\n";
      appendIndent(out, depth);
      out += "]";
      return;
    }
    // This branch bypasses dumpChecked, so it relies on dumpJsonSpacedPretty having run
    // requireFinite over the whole tree.
    case Json::value_t::number_float: out += formatShortest(value.get<double>()); return;
    case Json::value_t::string:
      for (char c : dumpChecked(value, -1)) {
        // Writes "a/b" as "a\/b", a valid JSON escape that reads back as the same text.
        if (c == '/') out += '\\';
        out += c;
      }
      return;
    default: out += dumpChecked(value, -1); return;
  }
}

}  // namespace

void throwJsonTypeError(const JsonPath& path, std::string_view expected, const Json& found) {
  throw JsonDecodeError(path.text(), "should be " + std::string(expected) + " but is " + std::string(typeName(found)));
}

// The callback notes a repeated key while the library builds the value, and the error is thrown
// once parsing is done, so bad syntax is reported first if both occur.
Json parseJson(std::string_view text, const JsonPath& where) {
  // One set of keys per open object; a repeated key in the same object is refused.
  std::vector<std::set<std::string>> openObjects;
  std::string repeatedKey;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: openObjects.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!openObjects.empty()) openObjects.pop_back();
        break;
      case Json::parse_event_t::key:
        // insert reports false for a key already seen in the innermost open object. {"x":1,"x":2}
        // is refused, while {"a":{"x":1},"b":{"x":2}} passes because each object has its own set.
        // Only the first repeat is remembered for the message.
        if (!openObjects.empty() && !openObjects.back().insert(parsed.get<std::string>()).second && repeatedKey.empty()) {
          repeatedKey = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    (void)depth;
    // Returning false would drop the element from the parsed value.
    return true;
  };
  Json value;
  try {
    // The last two arguments make errors throw and comments count as bad syntax.
    value = Json::parse(text.begin(), text.end(), callback, true, false);
  } catch (const Json::exception& error) {
    // Bad syntax, and numbers no number type holds ("1e400"): both refused here.
    throw JsonDecodeError(where.text(), std::string("is not valid JSON (") + error.what() + ")");
  }
  if (!repeatedKey.empty()) {
    throw JsonDecodeError(where.text(), "holds the key \"" + repeatedKey + "\" more than once in one object");
  }
  return value;
}

std::string dumpJsonCompact(const Json& value) { return dumpChecked(value, -1); }

std::string dumpJsonPretty(const Json& value) { return dumpChecked(value, 2); }

std::string dumpJsonSpacedPretty(const Json& value) {
  requireFinite(value);
  std::string out;
  appendSpaced(out, value, 0);
  return out;
}

Json JsonCodec<double>::encode(double value) {
  if (!std::isfinite(value)) throw JsonEncodeError("A number that is not finite cannot be written as JSON.");
  return value;
}

// Whole numbers are accepted as well, so 3 reads as 3.0.
double JsonCodec<double>::decode(const Json& json, const JsonPath& path) {
  if (!json.is_number()) throwJsonTypeError(path, "a number", json);
  return json.get<double>();
}

Json JsonCodec<float>::encode(float value) { return JsonCodec<double>::encode(static_cast<double>(value)); }

float JsonCodec<float>::decode(const Json& json, const JsonPath& path) {
  double value = JsonCodec<double>::decode(json, path);
  auto narrowed = static_cast<float>(value);
  // 1e39 is finite as a double but infinite once narrowed, so it is refused; a tiny value such as
  // 1e-50 merely rounds to zero and is accepted.
  if (std::isfinite(value) && !std::isfinite(narrowed)) throw JsonDecodeError(path.text(), "is too large for a 32-bit number");
  return narrowed;
}

Uuid JsonCodec<Uuid>::decode(const Json& json, const JsonPath& path) {
  if (!json.is_string()) throwJsonTypeError(path, "a UUID text", json);
  auto text = json.get<std::string>();
  if (auto id = Uuid::parse(text)) return *id;
  throw JsonDecodeError(path.text(), "is not a UUID (\"" + text + "\")");
}

namespace {

// YYYY-MM-DDTHH:MM:SS(Z|+HH:MM|-HH:MM) as whole seconds, before it is narrowed
// to a time point (which holds only about 292 years either side of 1970).
std::optional<std::chrono::sys_seconds> parseIso8601Seconds(std::string_view text) {
  // Reads exactly count digits starting at a fixed position, with no sign or blank allowed, and
  // gives none if the text ends too soon.
  auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // The shortest form has 19 characters plus "Z". This check also keeps the fixed positions read
  // below inside the text.
  if (text.size() < 20) return std::nullopt;
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  int offsetMinutes = 0;
  // The zone must follow the seconds directly, so fractional seconds are refused: ".5Z" matches
  // neither form.
  std::string_view zone = text.substr(19);
  if (zone == "Z" || zone == "z") {
    offsetMinutes = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto zh = digits(20, 2), zm = digits(23, 2);
    if (!zh || !zm || *zh > 23 || *zm > 59) return std::nullopt;
    // "+05:30" gives 330 and "-02:00" gives -120.
    offsetMinutes = (*zh * 60 + *zm) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // date.ok() refuses days such as 30 February. Second 60 is allowed for leap seconds and rolls
  // over, so 23:59:60 becomes midnight of the next day.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // The offset is subtracted to reach UTC: 10:00:00+02:00 becomes 08:00:00.
  return std::chrono::sys_seconds(std::chrono::sys_days(date)) + std::chrono::hours(*hour) +
         std::chrono::minutes(*minute) + std::chrono::seconds(*second) - std::chrono::minutes(offsetMinutes);
}

// Both bounds round inwards, so each is a whole second that a TimePoint can hold.
constexpr std::chrono::sys_seconds earliestTimePoint = std::chrono::ceil<std::chrono::seconds>(TimePoint::min());
constexpr std::chrono::sys_seconds latestTimePoint = std::chrono::floor<std::chrono::seconds>(TimePoint::max());

// Compares in seconds, because converting an out-of-range date to TimePoint first would overflow.
bool fitsTimePoint(std::chrono::sys_seconds when) { return when >= earliestTimePoint && when <= latestTimePoint; }

}  // namespace

TimePoint JsonCodec<TimePoint>::decode(const Json& json, const JsonPath& path) {
  if (!json.is_string()) throwJsonTypeError(path, "an ISO-8601 date text", json);
  auto text = json.get<std::string>();
  auto when = parseIso8601Seconds(text);
  if (!when) throw JsonDecodeError(path.text(), "is not an ISO-8601 date (\"" + text + "\")");
  if (!fitsTimePoint(*when)) {
    throw JsonDecodeError(path.text(), "is a date outside the range that can be kept, " +
                                           formatIso8601(earliestTimePoint) + " to " + formatIso8601(latestTimePoint) +
                                           " (\"" + text + "\")");
  }
  return std::chrono::time_point_cast<TimePoint::duration>(*when);
}

std::string formatIso8601(TimePoint when) {
  // floor rounds towards the past also before 1970, so the time of day below is never negative:
  // half a second before 1970 prints as 23:59:59 on 31 December 1969. Fractions of a second are
  // lost.
  auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  auto days = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::year_month_day date{days};
  std::chrono::hh_mm_ss<std::chrono::seconds> time{seconds - days};
  auto two = [](std::int64_t v) { return formatZeroPadded(v, 2); };
  return formatZeroPadded(static_cast<int>(date.year()), 4) + "-" + two(static_cast<unsigned>(date.month())) + "-" + two(static_cast<unsigned>(date.day())) + "T" +
         two(time.hours().count()) + ":" + two(time.minutes().count()) + ":" + two(time.seconds().count()) + "Z";
}

// Half a second before 1970 gives "19691231T235959.500Z"; anything finer than a millisecond is
// floored away.
std::string formatCompactMillisecondStamp(TimePoint when) {
  auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(when);
  auto days = std::chrono::floor<std::chrono::days>(milliseconds);
  std::chrono::year_month_day date{days};
  std::chrono::hh_mm_ss<std::chrono::milliseconds> time{milliseconds - days};
  auto two = [](std::int64_t v) { return formatZeroPadded(v, 2); };
  return formatZeroPadded(static_cast<int>(date.year()), 4) + two(static_cast<unsigned>(date.month())) +
         two(static_cast<unsigned>(date.day())) + "T" + two(time.hours().count()) + two(time.minutes().count()) +
         two(time.seconds().count()) + "." + formatZeroPadded(time.subseconds().count(), 3) + "Z";
}

// Applies the same format and range checks as the TimePoint codec, but returns none instead of
// throwing.
std::optional<TimePoint> parseIso8601(std::string_view text) {
  auto when = parseIso8601Seconds(text);
  if (!when || !fitsTimePoint(*when)) return std::nullopt;
  return std::chrono::time_point_cast<TimePoint::duration>(*when);
}

// object_ is a reference, so the JSON value must outlive the reader. The body uses path_ because
// the parameter has been moved from.
JsonObjectReader::JsonObjectReader(const Json& object, JsonPath path) : object_(object), path_(std::move(path)) {
  if (!object_.is_object()) throwJsonTypeError(path_, "an object", object_);
}

// Null means the key is absent; a stored JSON null still gives a valid pointer, which is why has()
// and the typed getters test for it separately.
const Json* JsonObjectReader::find(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

bool JsonObjectReader::has(std::string_view key) const {
  const Json* value = find(key);
  return value != nullptr && !value->is_null();
}

// Throws at the first key outside the list, even if its value is null; an empty object passes.
void JsonObjectReader::refuseUnknownKeys(std::initializer_list<std::string_view> known) const {
  for (const auto& [key, value] : object_.items()) {
    bool isKnown = false;
    for (auto name : known) isKnown = isKnown || name == key;
    if (!isKnown) throw JsonDecodeError(path_.key(key).text(), "is not a known field");
  }
}

}  // namespace dedava
