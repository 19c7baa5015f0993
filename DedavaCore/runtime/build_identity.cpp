/*
 * Describes the running program by its name, file time and compiled-in stamp, and renders that as
 * a text line or JSON. current() packs the stamp into a dictionary and hands it to make, so it
 * passes the same type checks as a dictionary from elsewhere. What is not known stays an empty
 * optional, which summary leaves out, except that it says so when the commit is absent.
 */
#include "runtime/build_identity.h"

#include "foundation/json_codec.h"
#include "runtime/build_stamp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace dedava {

namespace {

// A missing key and a value that is not text look the same to the caller; a number is not
// converted.
std::optional<std::string> textValue(const Json& dictionary, const char* key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

BuildIdentity BuildIdentity::make(std::string executableName, const Json& infoDictionary,
                                  std::optional<TimePoint> executableModifiedAt) {
  BuildIdentity identity;
  identity.executableName = std::move(executableName);
  identity.executableModifiedAt = executableModifiedAt;
  // The name and the file time are already set, so they survive a dictionary that is no object.
  if (!infoDictionary.is_object()) return identity;
  identity.marketingVersion = textValue(infoDictionary, "CFBundleShortVersionString");
  identity.buildNumber = textValue(infoDictionary, "CFBundleVersion");
  identity.gitCommit = textValue(infoDictionary, commitInfoKey);
  // Left empty unless a real boolean is there, which keeps "not known" apart from "not dirty".
  if (auto it = infoDictionary.find(dirtyInfoKey); it != infoDictionary.end() && it->is_boolean()) {
    identity.gitDirty = it->get<bool>();
  }
  if (auto date = textValue(infoDictionary, buildDateInfoKey)) identity.builtAt = parseIso8601(*date);
  return identity;
}

Json BuildIdentity::stampedInfoDictionary() {
  Json dictionary = Json::object();
  dictionary["CFBundleShortVersionString"] = buildstamp::marketingVersion();
  dictionary["CFBundleVersion"] = buildstamp::buildNumber();
  // Without a commit the dirty flag would describe nothing, so both keys stay out and the two
  // fields end up empty.
  if (!buildstamp::gitCommit().empty()) {
    dictionary[commitInfoKey] = buildstamp::gitCommit();
    dictionary[dirtyInfoKey] = buildstamp::gitDirty();
  }
  dictionary[buildDateInfoKey] = buildstamp::buildDate();
  return dictionary;
}

BuildIdentity BuildIdentity::current() {
  std::error_code error;
  // The kernel's link to the running program, so the name does not depend on how the program was
  // called. The error code keeps a failed read from throwing.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  std::string name = error ? std::string("zareve-veduri") : executable.filename().string();
  std::optional<TimePoint> modified;
  struct stat info {};
  // The path is only usable if the link was read; when either step fails, the modification time
  // stays absent.
  if (!error && ::stat(executable.c_str(), &info) == 0) {
    // Seconds and nanoseconds are added first and then cut to the resolution of TimePoint.
    modified = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
  }
  return make(name, stampedInfoDictionary(), modified);
}

std::optional<std::string> BuildIdentity::commitLabel() const {
  if (!gitCommit) return std::nullopt;
  // A shorter commit text is taken whole, since substr stops at its end.
  std::string label = gitCommit->substr(0, 12);
  // An unknown dirty state adds no mark.
  if (gitDirty.value_or(false)) label += "+dirty";
  return label;
}

std::string BuildIdentity::summary() const {
  // Version 1.2, build 34 and a dirty commit give "name 1.2 (34), commit 0123456789ab+dirty",
  // followed by whichever times are known.
  std::string first = executableName;
  if (marketingVersion) first += " " + *marketingVersion;
  if (buildNumber) first += " (" + *buildNumber + ")";
  std::string text = first;
  if (auto label = commitLabel()) text += ", commit " + *label;
  else text += ", unstamped (no commit recorded)";
  if (builtAt) text += ", built " + formatIso8601(*builtAt);
  if (executableModifiedAt) text += ", binary modified " + formatIso8601(*executableModifiedAt);
  return text;
}

Json BuildIdentity::toJson() const {
  // The keys here have to match those in fromJson, or a written identity does not read back equal.
  return JsonObjectWriter()
      .set("executableName", executableName)
      .set("marketingVersion", marketingVersion)
      .set("buildNumber", buildNumber)
      .set("gitCommit", gitCommit)
      .set("gitDirty", gitDirty)
      .set("builtAt", builtAt)
      .set("executableModifiedAt", executableModifiedAt)
      .take();
}

BuildIdentity BuildIdentity::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  BuildIdentity identity;
  // The name is the one field asked for as required; an identity from an unstamped build lacks
  // others.
  identity.executableName = reader.required<std::string>("executableName");
  identity.marketingVersion = reader.optional<std::string>("marketingVersion");
  identity.buildNumber = reader.optional<std::string>("buildNumber");
  identity.gitCommit = reader.optional<std::string>("gitCommit");
  identity.gitDirty = reader.optional<bool>("gitDirty");
  identity.builtAt = reader.optional<TimePoint>("builtAt");
  identity.executableModifiedAt = reader.optional<TimePoint>("executableModifiedAt");
  return identity;
}

}  // namespace dedava
