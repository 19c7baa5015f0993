// Results of long work that several test programs of a build ask for alike
// (a conversation put together and diarized, say), made once and kept in the
// build's test media folder. ctest runs the suites of a program as separate
// processes, often at once; the first that asks makes the result while the
// others wait for it (MediaFileLock) and then read it.
//
// A result is named by everything it depends on: the inputs its caller
// describes and the running test program itself, which links the code under
// test, so a rebuilt program never reads what an older one made. A result is
// written aside and moved into place only once its work has finished without
// a test failure: work that fails leaves nothing, and the next test that asks
// does it again and fails the same way.
#pragma once

#include "foundation/digest.h"
#include "media/media_cache.h"
#include "testsupport/media_file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace dedava::testing {

// The running test program's digest, read once per process.
inline const std::string& runningProgramDigest() {
  static const std::string digest = MediaContentHash::fullDigest("/proc/self/exe");
  return digest;
}

// A file's digest, or "absent": the work that needs the file says itself
// what is missing. Each version of a file (its size and time of change) is
// read once per process.
inline std::string fileDigestOrAbsent(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return "absent";
  const auto size = fs::file_size(file, error);
  const auto changed = fs::last_write_time(file, error);
  if (error) return "absent";
  const std::string version =
      file.string() + "\n" + std::to_string(size) + "\n" + std::to_string(changed.time_since_epoch().count());
  static std::mutex mutex;
  static std::map<std::string, std::string> digests;
  std::lock_guard lock(mutex);
  auto [known, isNew] = digests.try_emplace(version);
  if (isNew) known->second = MediaContentHash::fullDigest(file);
  return known->second;
}

// The key a result made from `inputs` is kept under: the inputs and the
// running test program, digested.
inline std::string keptKey(const std::string& inputs) {
  return hexString(Sha256::of(inputs + "\n" + runningProgramDigest())).substr(0, 24);
}

// Failures the running test has reported so far.
inline int failuresOfTheRunningTest() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr) return 0;
  int failures = 0;
  for (int part = 0; part < test->result()->total_part_count(); ++part) {
    if (test->result()->GetTestPartResult(part).failed()) ++failures;
  }
  return failures;
}

// The folder that make(folder) filled for `inputs`, made by the first caller
// of this build that asks. `name` stands for one result of a build (it tells
// the kept folders apart for a person): a new result under a name replaces
// what an earlier build of the program kept under it. Throws what make
// throws, and when make reported a test failure.
template <typename Make>
std::filesystem::path keptFolder(const std::string& name, const std::string& inputs, Make&& make) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(ZAREVE_TEST_MEDIA_DIR) / "kept";
  fs::create_directories(root);
  const fs::path kept = root / (name + "-" + keptKey(inputs));
  return folderMadeOnce(kept, [&](const fs::path& partial) {
    const int failuresBefore = failuresOfTheRunningTest();
    make(partial);
    if (failuresOfTheRunningTest() > failuresBefore) {
      throw std::runtime_error(name + " was not kept: making it failed (see the failures above)");
    }
    for (const auto& entry : fs::directory_iterator(root)) {
      const std::string other = entry.path().filename().string();
      if (entry.is_directory() && other.size() == kept.filename().string().size() && other.starts_with(name + "-")) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
        fs::remove(entry.path().string() + ".lock", ignored);
      }
    }
  });
}

}  // namespace dedava::testing
