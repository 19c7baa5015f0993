/*
 * Wraps a payload under its case name and, on reading, finds the single member that names a listed
 * case.
 */
#include "foundation/json_case.h"

#include "foundation/json_codec.h"

namespace dedava {

Json encodeJsonCase(std::string_view name, Json payload) {
  Json object = Json::object();
  object[std::string(name)] = std::move(payload);
  return object;
}

JsonCase decodeJsonCase(const Json& json, const JsonPath& path, std::initializer_list<std::string_view> cases) {
  if (!json.is_object()) throwJsonTypeError(path, "an object", json);
  const Json* found = nullptr;
  std::string name;
  int count = 0;
  for (auto candidate : cases) {
    const auto member = json.find(std::string(candidate));
    if (member == json.end()) continue;
    // Counting on after the first match is what exposes a second case member; a name listed twice
    // in cases would also count twice.
    ++count;
    found = &*member;
    name = std::string(candidate);
  }
  if (count != 1) throw JsonDecodeError::dataCorrupted(path.text(), std::string(jsonCaseCountProblem));
  const JsonPath payloadPath = path.key(name);
  if (!found->is_object()) throwJsonTypeError(payloadPath, "an object", *found);
  // payload points into json, which must outlive the result.
  return JsonCase{name, found, payloadPath};
}

}  // namespace dedava
