// A private temporary folder for one test, removed afterwards.
#pragma once

#include "foundation/locations.h"
#include "foundation/uuid.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace dedava::testing {

// The random id in the name keeps folders of tests running at once apart. Paths taken from it are
// good only while the object lives.
class ScratchFolder {
 public:
  ScratchFolder() : path_(Locations::privateTemporary() / ("media-test-" + Uuid::random().text())) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    // Taking the error code keeps a failed removal from throwing out of the destructor, which
    // would end the whole test run.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace dedava::testing
