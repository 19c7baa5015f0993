// The packages opened lately, newest first: a small JSON list in the
// application's state folder that the file menu reads. Noting a package moves
// it to the front; the list keeps at most `capacity` entries. A list that
// cannot be read counts as empty; one that cannot be written is logged and
// left as it was.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <vector>

namespace dedava {

class RecentDocuments {
 public:
  static constexpr std::size_t capacity = 10;

  // $XDG_STATE_HOME/zareve-veduri/recent-documents.json.
  static std::filesystem::path standardFile();

  explicit RecentDocuments(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }
  std::vector<std::filesystem::path> documents() const;
  void note(const std::filesystem::path& package);

 private:
  std::vector<std::filesystem::path> load() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;  // one read-change-write at a time
};

}  // namespace dedava
