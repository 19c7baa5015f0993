// Included into every test program by zareve_add_test: the folders and
// programs a test names (its generated media, fixtures, tools it runs) reach
// it through its environment, which ctest sets, and not as compiled-in paths,
// so the objects are the same for a clone in any folder and the compiler cache
// serves them all.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace zareve_test_paths {

// The value ctest gives the program for `key`; run by hand without it, a
// placeholder that names the variable, so a failure says what is missing.
inline const char* named(const char* key) {
  const char* value = std::getenv(key);
  return value != nullptr ? value : "(not set: run this test through ctest, which names it)";
}

// The folder where the test programs of a build keep their generated media;
// run by hand without ctest, a "test-media" folder in the working folder.
inline std::filesystem::path testMediaDirectory() {
  if (const char* named = std::getenv("ZAREVE_TEST_MEDIA_DIR"); named != nullptr && *named != '\0') return named;
  return std::filesystem::current_path() / "test-media";
}

}  // namespace zareve_test_paths

#define ZAREVE_TEST_MEDIA_DIR (::zareve_test_paths::testMediaDirectory())
