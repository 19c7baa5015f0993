/*
 * Locates the speech helper program on disk. resolve gathers candidate paths from an environment
 * override and from the running program's own location, returns the first that is an executable
 * regular file, and throws Missing with the paths it tried when none is. The overload without
 * arguments supplies the process's real environment and installation.
 */
#include "transcription/nemotron_speech_binary.h"

#include "foundation/locations.h"

#include <unistd.h>

extern char** environ;

namespace dedava {

namespace fs = std::filesystem;

namespace {

std::string searchedText(const std::vector<fs::path>& searched) {
  std::string text;
  for (std::size_t i = 0; i < searched.size(); ++i) {
    if (i > 0) text += ", ";
    text += searched[i].string();
  }
  return text;
}

// The error code overload turns a missing path into false instead of an exception. The file type
// is checked because directories can carry the execute bit too.
bool isExecutableFile(const fs::path& file) {
  std::error_code error;
  return fs::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

// The base class is built first, so the message reads the list before it is moved into the member.
NemotronSpeechBinary::Missing::Missing(std::vector<fs::path> searched)
    : std::runtime_error("The speech recognizer's helper program is missing (looked in " + searchedText(searched) +
                         "). Reinstall the app; nothing was saved."),
      searched_(std::move(searched)) {}

// Relies on Linux's /proc; if the link cannot be read, the override is the one candidate left.
NemotronSpeechBinary::Installation NemotronSpeechBinary::Installation::current() {
  std::error_code error;
  auto executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return {executable};
}

std::optional<fs::path> NemotronSpeechBinary::Installation::auxiliaryExecutable(std::string_view executableName) const {
  if (!mainExecutable) return std::nullopt;
  // For /usr/bin/app this gives /usr/libexec, the application folder and the name. The ".." is
  // removed textually, without following links.
  fs::path candidate =
      (mainExecutable->parent_path() / ".." / "libexec" / Locations::applicationFolder / executableName)
          .lexically_normal();
  std::error_code error;
  if (!fs::exists(candidate, error)) return std::nullopt;
  return candidate;
}

NemotronSpeechBinary::Environment NemotronSpeechBinary::processEnvironment() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    // Split at the first equals sign, so A=b=c gives the value b=c.
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

fs::path NemotronSpeechBinary::resolve(const Environment& environment, const Installation& installation) {
  std::vector<fs::path> candidates;
  // An empty override counts as unset, and an unusable one falls through to the installed helper.
  if (auto found = environment.find(overrideVariable); found != environment.end() && !found->second.empty()) {
    candidates.emplace_back(found->second);
  }
  if (auto auxiliary = installation.auxiliaryExecutable(name)) {
    candidates.push_back(*auxiliary);
  } else if (installation.mainExecutable) {
    // Tried when nothing exists at the libexec path; a file there that cannot be executed still
    // rules this out.
    candidates.push_back(installation.mainExecutable->parent_path() / name);
  }
  for (const auto& candidate : candidates) {
    if (isExecutableFile(candidate)) return candidate;
  }
  throw Missing(std::move(candidates));
}

fs::path NemotronSpeechBinary::resolve() { return resolve(processEnvironment(), Installation::current()); }

}  // namespace dedava
