// Media fixtures made with ffmpeg's lavfi sources the first time a test needs
// them and cached in the build tree, so no media file is ever committed.
#pragma once

#include "foundation/process.h"
#include "foundation/uuid.h"
#include "testsupport/media_file_lock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace dedava::testing {

// The file `name` that make(partial) writes, made the first time a test of
// the build asks for it with these inputs. Every test program of a build
// shares the folder, and two programs may ask for one name with different
// inputs, so each set of inputs gets its own subfolder (the file keeps its
// name); programs run in parallel, so the file is written aside and renamed
// into place, and a program that finds another making it waits for it
// (MediaFileLock). make reports its own failures and leaves no file then.
template <typename Make>
std::filesystem::path testFile(const std::string& name, const std::vector<std::string>& inputs, Make&& make) {
  std::uint64_t digest = 14695981039346656037ull;  // FNV-1a over the inputs, each closed by a NUL
  for (const std::string& input : inputs) {
    for (unsigned char c : input) digest = (digest ^ c) * 1099511628211ull;
    digest = (digest ^ 0u) * 1099511628211ull;
  }
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(digest));
  std::filesystem::path folder = std::filesystem::path(ZAREVE_TEST_MEDIA_DIR) / key;
  std::filesystem::create_directories(folder);
  std::filesystem::path file = folder / name;
  if (std::filesystem::exists(file)) return file;
  MediaFileLock lock(file);
  if (std::filesystem::exists(file)) return file;
  std::filesystem::path partial = folder / (Uuid::random().text() + "-" + name);
  if (!make(partial)) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    return file;
  }
  std::filesystem::rename(partial, file);
  return file;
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
