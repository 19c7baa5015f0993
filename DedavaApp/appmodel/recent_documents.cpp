#include "appmodel/recent_documents.h"

#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/held_folder.h"
#include "foundation/json_codec.h"
#include "foundation/locations.h"

#include <algorithm>

namespace dedava {

namespace {

constexpr std::size_t largestListBytes = std::size_t{4} << 20;

}  // namespace

std::filesystem::path RecentDocuments::standardFile() {
  // The application's state folder, the one that holds its logs.
  return Locations::logs().parent_path() / "recent-documents.json";
}

std::vector<std::filesystem::path> RecentDocuments::load() const {
  // A list of paths kept by this program: a link, a FIFO or a file longer
  // than such a list is read as no list.
  const auto bytes = DurableFile::readIfReadable(file_, {.limit = largestListBytes}, "RecentDocuments: the list",
                                                 "it is read as empty and written anew");
  if (!bytes) return {};
  try {
    std::vector<std::filesystem::path> paths;
    for (const auto& text : decodeJson<std::vector<std::string>>(parseJson(*bytes))) paths.emplace_back(text);
    return paths;
  } catch (const std::exception& error) {
    CoreLog::info("RecentDocuments: " + file_.string() + " is not a list of paths and is read as empty: " +
                  error.what());
    return {};
  }
}

std::vector<std::filesystem::path> RecentDocuments::documents() const {
  std::lock_guard lock(mutex_);
  return load();
}

void RecentDocuments::note(const std::filesystem::path& package) {
  std::lock_guard lock(mutex_);
  auto paths = load();
  std::erase(paths, package);
  paths.insert(paths.begin(), package);
  if (paths.size() > capacity) paths.resize(capacity);
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(path.string());
  try {
    HeldFolder::reach(file_.parent_path(), HeldFolder::Missing::create);
    DurableFile::write(dumpJsonPretty(encodeJson(texts)), file_);
  } catch (const std::exception& error) {
    CoreLog::info("RecentDocuments: could not remember " + package.string() + ": " + error.what());
  }
}

}  // namespace dedava
