// What a test leaves in the temporary folder: this test program run again
// for the tests a filter names, with an empty temporary folder of its own
// (TMPDIR), and the names found in that folder once the program has ended.
#pragma once

#include "foundation/process.h"
#include "testsupport/scratch_folder.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace dedava::testing {

struct TemporaryLeftovers {
  ProcessResult run;
  // Sorted; inside the private temporary folder (which the program keeps and
  // the scratch folders live in) what is in it, as "zareve-veduri-0/name".
  std::vector<std::string> names;
};

// `removed` are variables the run goes without.
inline TemporaryLeftovers leftInTheTemporaryFolder(const std::string& filter,
                                                   const std::vector<std::string>& removed = {}) {
  const ScratchFolder folder("temporary-leftovers");
  ProcessSpec spec;
  spec.executable = std::filesystem::read_symlink("/proc/self/exe").string();
  spec.arguments = {"--gtest_filter=" + filter};
  spec.environment["TMPDIR"] = folder.path().string();
  spec.removedEnvironment = removed;
  TemporaryLeftovers leftovers{runProcess(spec), {}};
  const std::string privateFolder = std::string(Locations::applicationFolder) + "-" + std::to_string(::getuid());
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    if (name != privateFolder) {
      leftovers.names.push_back(name);
      continue;
    }
    for (const auto& inside : std::filesystem::directory_iterator(entry.path())) {
      leftovers.names.push_back(name + "/" + inside.path().filename().string());
    }
  }
  std::sort(leftovers.names.begin(), leftovers.names.end());
  return leftovers;
}

}  // namespace dedava::testing
