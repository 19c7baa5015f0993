// How many bytes this process has read so far: the kernel's count of what
// read(2) and its kin returned (rchar in /proc/self/io), so a test can tell
// what a call read without timing it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace dedava::testing {

inline std::uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  ADD_FAILURE() << "/proc/self/io has no rchar line";
  return 0;
}

}  // namespace dedava::testing
