// A kept or written path's kind of name: its path with identifiers, digests,
// numbers and a session package's name put as one mark each, so that the
// files of one kind (the records of a session, the clips of an export, the
// pid files of the helpers) are tried once by the tables that replace them.
#pragma once

#include <filesystem>
#include <regex>
#include <string>

namespace dedava::testing {

inline std::string kindOfName(const std::filesystem::path& relative) {
  static const std::regex uuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
  static const std::regex package("[^/]*\\.dedavaproj");
  static const std::regex hex("[0-9a-f]{8,}");
  static const std::regex number("[0-9]+");
  std::string kind = std::regex_replace(relative.string(), uuid, "<id>");
  kind = std::regex_replace(kind, package, "<package>.dedavaproj");
  kind = std::regex_replace(kind, hex, "<hex>");
  return std::regex_replace(kind, number, "<n>");
}

}  // namespace dedava::testing
