// Included into every test program by zareve_add_test: the folder where the
// program's generated test media is kept. ctest names it in the environment;
// a program started by hand from its build folder (as ctest starts it) finds
// the same folder without it.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace zareve_test_paths {

inline std::filesystem::path testMediaDirectory() {
  if (const char* named = std::getenv("ZAREVE_TEST_MEDIA_DIR"); named != nullptr && *named != '\0') return named;
  return std::filesystem::current_path() / "test-media";
}

}  // namespace zareve_test_paths

#define ZAREVE_TEST_MEDIA_DIR (::zareve_test_paths::testMediaDirectory())
