// The stamp of the running build: executable, version, commit, build time.
#pragma once

#include "foundation/json_value.h"

#include <filesystem>
#include <optional>
#include <string>

namespace dedava {

struct BuildIdentity {
  static constexpr const char* commitInfoKey = "DedavaGitCommit";
  static constexpr const char* dirtyInfoKey = "DedavaGitDirty";
  static constexpr const char* buildDateInfoKey = "DedavaBuildDate";

  std::string executableName;
  std::optional<std::string> marketingVersion;
  std::optional<std::string> buildNumber;
  std::optional<std::string> gitCommit;
  std::optional<bool> gitDirty;
  std::optional<TimePoint> builtAt;
  std::optional<TimePoint> executableModifiedAt;

  // From a name, an information dictionary (text keys, any values) and an
  // optional modification time. A value of the wrong type gives an absent field.
  static BuildIdentity make(std::string executableName, const Json& infoDictionary,
                            std::optional<TimePoint> executableModifiedAt);
  // The running executable (/proc/self/exe) with the stamp compiled into it,
  // computed anew on each call.
  static BuildIdentity current();
  // The stamp written by the build: "CFBundleShortVersionString",
  // "CFBundleVersion" and the three Dedava keys.
  static Json stampedInfoDictionary();

  std::optional<std::string> commitLabel() const;
  std::string summary() const;

  Json toJson() const;
  static BuildIdentity fromJson(const Json& json, const JsonPath& path);

  bool operator==(const BuildIdentity&) const = default;
};

}  // namespace dedava
