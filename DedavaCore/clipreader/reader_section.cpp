/*
 * Writes sections as JSON and reads them back, refusing malformed ranges on the way in. Both
 * directions go through the same pair of range helpers, so a range has one stored form, and the
 * path passed down lets an error name the element that failed.
 */
#include "clipreader/reader_section.h"

#include "foundation/json_codec.h"

namespace dedava::TranscriptReader {

Json encodeUnitRange(const IndexRange& range) { return Json::array({range.lower, range.upper}); }

IndexRange decodeUnitRange(const Json& json, const JsonPath& path) {
  if (!json.is_array()) throwJsonTypeError(path, "a list of two unit indices", json);
  if (json.size() < 2) throw JsonDecodeError(path.text(), "holds fewer than two unit indices");
  const IndexRange range{decodeJson<std::int64_t>(json[0], path.index(0)),
                         decodeJson<std::int64_t>(json[1], path.index(1))};
  // Equal bounds pass because ranges are closed: [4,4] is one unit, while [5,4] is refused.
  if (range.lower > range.upper) throw JsonDecodeError(path.text(), "has its first unit after its last");
  return range;
}

Json Section::toJson() const {
  Json object = JsonObjectWriter().set("index", index).set("exactInputTokens", exactInputTokens).take();
  object["ownedRows"] = encodeUnitRange(ownedRows);
  object["displayedRows"] = encodeUnitRange(displayedRows);
  return object;
}

Section Section::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  // Reports an absent range under that range's own key, before json.at could fail with an error
  // that lacks the path.
  auto range = [&](std::string_view key) {
    if (!reader.has(key)) throw JsonDecodeError(path.key(key).text(), "is missing");
    return decodeUnitRange(json.at(std::string(key)), path.key(key));
  };
  Section section;
  section.index = reader.required<std::int64_t>("index");
  section.ownedRows = range("ownedRows");
  section.displayedRows = range("displayedRows");
  section.exactInputTokens = reader.required<std::int64_t>("exactInputTokens");
  return section;
}

}  // namespace dedava::TranscriptReader
