// A private temporary folder for one test, removed when the test is done.
#pragma once

#include "foundation/durable_file.h"
#include "foundation/locations.h"
#include "foundation/uuid.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <string_view>

namespace dedava::testing {

// The whole file as bytes; empty when it cannot be read.
inline std::string fileContents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // In blocks: a byte at a time took most of a digest of a recording.
  std::ostringstream contents;
  if (in) contents << in.rdbuf();
  return std::move(contents).str();
}

// The rule of a test's read of a whole file through the program's reader:
// room for any file a test makes, links followed.
inline DurableFile::ReadRule anyTestFile() {
  return {.limit = std::size_t{1} << 30, .links = DurableFile::Links::follow};
}

class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix = "test")
      : ScratchFolder(At{}, Locations::privateTemporary() / (std::string(prefix) + "-" + Uuid::random().text())) {}
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes the bytes to a file of that name in the folder and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const {
    std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 protected:
  // The folder at exactly that path.
  struct At {};
  ScratchFolder(At, std::filesystem::path path) : path_(std::move(path)) { std::filesystem::create_directories(path_); }

 private:
  std::filesystem::path path_;
};

// A private folder for a local socket (a program's runtime folder): right in
// the temporary folder under a short name, since a socket's address holds 107
// bytes; mode 0700, removed when the test is done.
class RuntimeFolder : public ScratchFolder {
 public:
  RuntimeFolder()
      : ScratchFolder(At{}, std::filesystem::temp_directory_path() / ("zv-" + Uuid::random().text().substr(0, 8))) {
    makePrivateDirectory(path());
  }
};

}  // namespace dedava::testing
