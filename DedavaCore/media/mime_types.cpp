/*
 * Answers questions about file types from tables filled once, at the first lookup, from the MIME
 * folders that the environment names. Extensions are looked up in the glob tables; the audio,
 * video and MIDI questions resolve aliases and then climb the parent links. Loading order matters:
 * the first folder to name an alias keeps it, and a later glob of equal weight changes nothing.
 * Type names are lowercased both when stored and when asked for.
 */
#include "media/mime_types.h"

#include "foundation/durable_file.h"
#include "foundation/format.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace dedava::mime_types {

namespace {

namespace fs = std::filesystem;

// Keeps empty parts, so that fields stay at their positions: "50::*.x" gives three, the second of
// them empty.
std::vector<std::string> splitted(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The mime folders, most important first.
std::vector<fs::path> databaseFolders() {
  std::vector<fs::path> folders;
  const char* home = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is treated as unset, and HOME is tried instead.
  if (home && *home == '/') {
    folders.push_back(fs::path(home) / "mime");
  } else if (const char* userHome = std::getenv("HOME"); userHome && *userHome == '/') {
    folders.push_back(fs::path(userHome) / ".local/share/mime");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An empty XDG_DATA_DIRS also selects the default pair. Of "share::/opt/share" only
  // /opt/share/mime is kept, as the other entries are not absolute.
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  for (const auto& dir : splitted(list, ':')) {
    if (!dir.empty() && dir.front() == '/') folders.push_back(fs::path(dir) / "mime");
  }
  return folders;
}

struct Glob {
  int weight = 0;
  std::string type;
};

class Database {
 public:
  Database() {
    for (const auto& folder : databaseFolders()) {
      readGlobs(folder / "globs2");
      // Parents from all the folders add up in one set, whereas emplace below leaves an alias that
      // is already known unchanged.
      readPairs(folder / "subclasses", [this](std::string child, std::string parent) {
        parents_[std::move(child)].insert(std::move(parent));
      });
      readPairs(folder / "aliases",
                [this](std::string alias, std::string type) { aliases_.emplace(std::move(alias), std::move(type)); });
    }
  }

  std::optional<std::string> typeForExtension(std::string_view extension) const {
    // The exact spelling comes first: a case-sensitive glob "*.C" answers for "C", while "c" goes
    // on to the lowercased table.
    if (auto exact = caseSensitive_.find(std::string(extension)); exact != caseSensitive_.end()) {
      return exact->second.type;
    }
    if (auto found = byExtension_.find(asciiLowercased(extension)); found != byExtension_.end()) return found->second.type;
    return std::nullopt;
  }

  // The type and every type it descends from.
  std::set<std::string> lineage(std::string_view type) const {
    std::set<std::string> seen;
    std::vector<std::string> pending = {canonical(type)};
    while (!pending.empty()) {
      std::string next = std::move(pending.back());
      pending.pop_back();
      // Skipping a type already seen walks a shared ancestor once and ends the loop even if the
      // subclass data forms a cycle.
      if (!seen.insert(next).second) continue;
      if (auto found = parents_.find(next); found != parents_.end()) {
        for (const auto& parent : found->second) pending.push_back(canonical(parent));
      }
    }
    return seen;
  }

 private:
  std::string canonical(std::string_view type) const {
    std::string key = asciiLowercased(type);
    // Follows one alias step only; the result is not looked up as an alias again.
    if (auto found = aliases_.find(key); found != aliases_.end()) return found->second;
    return key;
  }

  // The lines of one of the database's files: the user's own folder and the
  // system's, where a file may be a link but a FIFO or a device is passed
  // over, and one larger than any database's file is not read.
  static std::istringstream linesOf(const fs::path& file) {
    // 16 × 1,048,576 = 16,777,216 bytes. When no contents come back the stream is empty, so the
    // readers add nothing for that file.
    constexpr std::size_t largestDatabaseFileBytes = std::size_t{16} << 20;
    return std::istringstream(
        DurableFile::readIfReadable(file, {.limit = largestDatabaseFileBytes, .links = DurableFile::Links::follow},
                                    "mime_types: the MIME database file", "its types are not known")
            .value_or(""));
  }

  // "weight:type:glob[:flags]"; only plain "*.ext" globs name an extension.
  void readGlobs(const fs::path& file) {
    std::istringstream input = linesOf(file);
    for (std::string line; std::getline(input, line);) {
      if (line.empty() || line.front() == '#') continue;
      auto fields = splitted(line, ':');
      if (fields.size() < 3) continue;
      const std::string& pattern = fields[2];
      if (!pattern.starts_with("*.") || pattern.size() < 3) continue;
      std::string extension = pattern.substr(2);
      // A second dot or a further wildcard disqualifies the pattern: "*.tar.gz" is not registered.
      if (extension.find_first_of("*?[].") != std::string::npos) continue;
      // Text that is not a number gives weight 0, and the line still counts.
      int weight = std::atoi(fields[0].c_str());
      bool isCaseSensitive = fields.size() > 3 && fields[3].find("cs") != std::string::npos;
      auto& table = isCaseSensitive ? caseSensitive_ : byExtension_;
      std::string key = isCaseSensitive ? extension : asciiLowercased(extension);
      // With "50:video/a:*.x" read first, a later "50:video/b:*.x" leaves video/a in place, but
      // "60:video/b:*.x" replaces it.
      auto [entry, inserted] = table.try_emplace(key, Glob{weight, asciiLowercased(fields[1])});
      // Folders come most important first: a later one only wins with a greater weight.
      if (!inserted && weight > entry->second.weight) entry->second = Glob{weight, asciiLowercased(fields[1])};
    }
  }

  template <typename Add>
  static void readPairs(const fs::path& file, Add add) {
    std::istringstream input = linesOf(file);
    for (std::string line; std::getline(input, line);) {
      if (line.empty() || line.front() == '#') continue;
      std::istringstream words(line);
      std::string first, second;
      if (words >> first >> second) add(asciiLowercased(first), asciiLowercased(second));
    }
  }

  std::map<std::string, Glob> byExtension_;
  std::map<std::string, Glob> caseSensitive_;
  std::map<std::string, std::set<std::string>> parents_;
  std::map<std::string, std::string> aliases_;
};

const Database& database() {
  // Built at the first call, and concurrent first callers wait for that one load. Later changes to
  // the files go unnoticed until the process restarts.
  static const Database shared;
  return shared;
}

}  // namespace

std::optional<std::string> typeForExtension(std::string_view extension) {
  if (extension.empty()) return std::nullopt;
  return database().typeForExtension(extension);
}

bool isAudiovisual(std::string_view type) {
  // The lineage includes the type itself, so "video/x" passes even with empty tables; an
  // "application/" type needs an audio or video ancestor.
  for (const auto& member : database().lineage(type)) {
    if (member.starts_with("audio/") || member.starts_with("video/")) return true;
  }
  return false;
}

bool isMidi(std::string_view type) { return database().lineage(type).contains("audio/midi"); }

}  // namespace dedava::mime_types
