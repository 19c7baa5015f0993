// Stored form of an enumeration whose cases carry payloads: an object with one
// member named after the case, holding an object with the payload by label
// ("_0" for an unlabelled value, {} for none). Members named after no case are
// ignored on reading; zero or several case members fail.
#pragma once

#include "foundation/json_codec.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace dedava {

inline constexpr std::string_view jsonCaseCountProblem = "Invalid number of keys found, expected one.";

// {"<name>": payload}; the payload is an object.
Json encodeJsonCase(std::string_view name, Json payload = Json::object());

// Which case a stored value holds, and its payload object.
struct JsonCase {
  std::string name;
  const Json* payload = nullptr;  // an object inside the decoded value
  JsonPath path;                  // of the payload
};

// Throws JsonDecodeError: the value is no object, it holds no or several
// members named in `cases` ("Invalid number of keys found, expected one."),
// or the case member's value is no object.
JsonCase decodeJsonCase(const Json& json, const JsonPath& path, std::initializer_list<std::string_view> cases);

}  // namespace dedava
