// Included into every benchmark by bench/CMakeLists.txt: the folder where a
// benchmark keeps what it generates between runs ("bench-media" beside the
// program) and the build's programs it runs are found from the running
// program's own place, not compiled in as absolute paths, so the objects are
// the same for a clone in any folder and the compiler cache serves them.
#pragma once

#include <filesystem>
#include <string>

namespace zareve_bench {

inline std::filesystem::path programFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// A file of the build named relative to the benchmark's folder.
inline std::string besideProgram(const char* relative) {
  return (programFolder() / relative).lexically_normal().string();
}

}  // namespace zareve_bench
