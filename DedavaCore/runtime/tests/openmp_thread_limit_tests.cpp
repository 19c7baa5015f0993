// The OpenMP thread limit's restart, in a program that puts it in place as
// the programs that read pictures do (openmp_limit_probe.cpp), run from a
// copy under a name of its own: the restarted program keeps that name, and
// so does a thread it starts; with the limit given it is not started again;
// moved before the restart, it starts again from where it lies now; and when
// its file was deleted or replaced, the program itself is still what starts
// again, with the limit.
#include "foundation/process.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace dedava {
namespace {

namespace fs = std::filesystem;

TEST(OpenMPThreadLimit, TheProgramStartsAgainWithTheLimitUnderItsOwnName) {
  struct Case {
    std::string what;
    std::function<void(const testing::ScratchFolder&, const fs::path&)> beforeTheRestart;
    std::string givenLimit;
    std::string output;
  };
  const auto moved = [](const testing::ScratchFolder& folder, const fs::path& program) {
    fs::rename(program, folder.path() / "moved-probe");
  };
  const auto deleted = [](const testing::ScratchFolder&, const fs::path& program) { fs::remove(program); };
  // Another program where the file was, and under the name the system gives
  // a deleted file ("… (deleted)").
  const auto replaced = [](const testing::ScratchFolder& folder, const fs::path& program) {
    fs::remove(program);
    for (const std::string name : {program.filename().string(), program.filename().string() + " (deleted)"}) {
      fs::permissions(folder.write(name, "#!/bin/sh\necho another program ran\n"), fs::perms::owner_all);
    }
  };
  const std::vector<Case> cases = {
      {"as it was started", nullptr, "", "name=limited-probe\nthread=limited-probe\nstarted with OMP_THREAD_LIMIT=1\n"},
      {"with the limit given", nullptr, "3",
       "name=limited-probe\nthread=limited-probe\nstarted with OMP_THREAD_LIMIT=3\n"},
      {"its file moved", moved, "", "name=moved-probe\nthread=moved-probe\nstarted with OMP_THREAD_LIMIT=1\n"},
      // The file is gone: the process is named after the link it starts through.
      {"its file deleted", deleted, "", "name=exe\nthread=exe\nstarted with OMP_THREAD_LIMIT=1\n"},
      {"its file replaced by another program", replaced, "", "name=exe\nthread=exe\nstarted with OMP_THREAD_LIMIT=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchFolder folder("openmp-limit");
    const fs::path program = folder.path() / "limited-probe";
    fs::copy_file(ZAREVE_OPENMP_LIMIT_PROBE, program);
    ProcessSpec spec;
    spec.executable = program.string();
    spec.removedEnvironment = {"OMP_THREAD_LIMIT"};
    if (!c.givenLimit.empty()) spec.environment["OMP_THREAD_LIMIT"] = c.givenLimit;
    spec.interactiveInput = true;
    spec.standardOutput.mode = OutputMode::capture;
    spec.standardError.mode = OutputMode::capture;
    ChildProcess probe(spec);
    if (c.beforeTheRestart) c.beforeTheRestart(folder, program);
    probe.writeInput("\n");
    probe.closeInput();
    const ProcessExit exit = probe.wait();
    EXPECT_TRUE(exit.succeeded()) << probe.standardErrorTail();
    EXPECT_EQ(probe.standardOutput(), c.output) << probe.standardErrorTail();
  }
}

}  // namespace
}  // namespace dedava
