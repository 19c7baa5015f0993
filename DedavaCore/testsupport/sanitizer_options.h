// The sanitizer settings a test hands on to a program it starts with an
// environment of its own.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

namespace dedava::testing {

// The sanitizer options this test runs under (its suppressions file among
// them), so that a program it starts is checked the same way; empty in a
// normal run.
inline std::map<std::string, std::string> sanitizerOptions() {
  std::map<std::string, std::string> options;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) options[name] = value;
  }
  return options;
}

}  // namespace dedava::testing
