// Media fixtures made with ffmpeg's lavfi sources the first time a test needs
// them and cached in the build tree, so no media file is ever committed.
#pragma once

#include "foundation/process.h"
#include "foundation/uuid.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dedava::testing {

// Runs ffmpeg with the arguments (output path appended) unless the named file
// exists; tests of one program may run in parallel, so the file is written
// aside and renamed into place.
inline std::filesystem::path testMedia(const std::string& name, const std::vector<std::string>& arguments) {
  std::filesystem::path folder = ZAREVE_TEST_MEDIA_DIR;
  std::filesystem::create_directories(folder);
  std::filesystem::path file = folder / name;
  if (std::filesystem::exists(file)) return file;
  std::filesystem::path partial = folder / (Uuid::random().text() + "-" + name);
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-hide_banner", "-v", "error", "-y"};
  spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
  spec.arguments.push_back(partial.string());
  auto result = runProcess(spec);
  if (!result.exit.succeeded()) {
    std::filesystem::remove(partial);
    ADD_FAILURE() << "ffmpeg could not make " << name << ": " << result.standardErrorTail;
    return file;
  }
  std::filesystem::rename(partial, file);
  return file;
}

}  // namespace dedava::testing
