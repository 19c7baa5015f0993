// Media fixtures made with ffmpeg's lavfi sources the first time a test needs
// them and cached in the build tree, so no media file is ever committed.
#pragma once

#include "foundation/process.h"
#include "testsupport/media_file_lock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace dedava::testing {

// A folder name for a set of inputs: FNV-1a over them, each closed by a NUL.
inline std::string inputsKey(const std::vector<std::string>& inputs) {
  std::uint64_t digest = 14695981039346656037ull;
  for (const std::string& input : inputs) {
    for (unsigned char c : input) digest = (digest ^ c) * 1099511628211ull;
    digest = (digest ^ 0u) * 1099511628211ull;
  }
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(digest));
  return key;
}

// The file `name` that make(partial) writes, made the first time a test of
// the build asks for it with these inputs (see madeOnce). Every test program
// of a build shares the folder, and two programs may ask for one name with
// different inputs, so each set of inputs gets its own subfolder (the file
// keeps its name). make reports its own failures and returns false then.
template <typename Make>
std::filesystem::path testFile(const std::string& name, const std::vector<std::string>& inputs, Make&& make) {
  return madeOnce(std::filesystem::path(ZAREVE_TEST_MEDIA_DIR) / inputsKey(inputs), name, std::forward<Make>(make));
}

// Runs ffmpeg with the arguments (output path appended) unless the named file
// exists (see testFile).
inline std::filesystem::path testMedia(const std::string& name, const std::vector<std::string>& arguments) {
  return testFile(name, arguments, [&](const std::filesystem::path& partial) {
    ProcessSpec spec;
    spec.executable = "ffmpeg";
    spec.arguments = {"-nostdin", "-hide_banner", "-v", "error", "-y"};
    spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
    spec.arguments.push_back(partial.string());
    auto result = runProcess(spec);
    if (!result.exit.succeeded()) {
      ADD_FAILURE() << "ffmpeg could not make " << name << ": " << result.standardErrorTail;
      return false;
    }
    return true;
  });
}

}  // namespace dedava::testing
