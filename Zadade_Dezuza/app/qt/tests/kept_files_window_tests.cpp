// The files the program reads before its window shows, each replaced in turn
// by what the program cannot have put there: the settings file and the
// failure log beside the library as a FIFO, a link to /dev/zero, a link to a
// file outside the home and a 2 GB sparse file. The built program on the
// private X server (mock services) must show its window and end by itself at
// the scripted quit, the file outside left as it was; one still running 30 s
// after it was due has hung and is killed.
#include "foundation/digest.h"

#include "app/qt/tests/program_folders.h"
#include "testsupport/line_reading_child.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <functional>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;

constexpr int quitAfterSeconds = 3;
// The address space the program is given: one that reads a device without
// end fails, rather than taking the machine's memory.
constexpr rlim_t addressSpaceBound = rlim_t{8} << 30;
// A guard against a program that never ends, not a timing.
constexpr auto hangGuard = 30s;

struct Replacement {
  std::string name;
  std::function<void(const fs::path& file, const fs::path& outside)> make;
};

// This process's address space bounded while it lives, so the programs it
// starts are too (not under AddressSanitizer, whose shadow memory needs more).
class BoundedAddressSpace {
 public:
  BoundedAddressSpace() {
#if !defined(__SANITIZE_ADDRESS__)
    if (::getrlimit(RLIMIT_AS, &saved_) != 0) return;
    struct rlimit bound = saved_;
    bound.rlim_cur = std::min(addressSpaceBound, saved_.rlim_max);
    isBounded_ = ::setrlimit(RLIMIT_AS, &bound) == 0;
#endif
  }
  ~BoundedAddressSpace() {
    if (isBounded_) ::setrlimit(RLIMIT_AS, &saved_);
  }
  BoundedAddressSpace(const BoundedAddressSpace&) = delete;
  BoundedAddressSpace& operator=(const BoundedAddressSpace&) = delete;

 private:
  struct rlimit saved_ {};
  bool isBounded_ = false;
};

TEST(KeptFilesWindow, TheWindowShowsAndTheProgramEndsWhateverLiesInPlaceOfAFileItReadsFirst) {
  screenApplication();
  const BoundedAddressSpace bounded;
  const std::vector<std::pair<std::string, fs::path>> files = {
      {"the settings file", fs::path("config") / "zareve-veduri" / "settings.json"},
      {"the failure log", fs::path("failures.log")},
  };
  const std::vector<Replacement> replacements = {
      {"a FIFO", [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& file, const fs::path&) { fs::create_symlink("/dev/zero", file); }},
      {"a link to a file outside the home",
       [](const fs::path& file, const fs::path& outside) { fs::create_symlink(outside, file); }},
      {"a 2 GB sparse file",
       [](const fs::path& file, const fs::path&) {
         std::ofstream(file, std::ios::binary).close();
         fs::resize_file(file, std::uintmax_t{2} << 30);
       }},
  };
  bool pictured = false;
  for (const auto& [what, relative] : files) {
    for (const Replacement& replacement : replacements) {
      SCOPED_TRACE(what + " as " + replacement.name);
      ProgramFolders folders("kept-files-window");
      dedava::testing::ScratchFolder elsewhere("kept-files-window-outside");
      const fs::path outside = elsewhere.write("outside.json", "{\"kept\": \"outside\"}\n");
      const fs::path file = folders.folder.path() / relative;
      fs::create_directories(file.parent_path());
      replacement.make(file, outside);
      auto environment = folders.onScreen();
      environment.merge(ProgramFolders::person("tell when the window shows", 0));
      environment["DEDAVA_USE_MOCKS"] = "1";
      ProcessSpec spec = folders.spec(environment);
      spec.arguments = {"--dedava-quit-after-seconds=" + std::to_string(quitAfterSeconds)};
      LineReadingChild program(spec);

      const auto shown = program.waitForLine([](const std::string& line) { return line == "window shown"; }, hangGuard);
      EXPECT_TRUE(shown) << "the window never showed: " << program.process().standardErrorTail();
      if (shown && !pictured) {
        pictured = true;
        std::this_thread::sleep_for(1s);  // drawn, not only shown
        keepScreenshot(grabScreen(), QStringLiteral("KeptFilesWindow.SettingsAsAFifo"));
      }
      const auto exit = program.process().waitFor(hangGuard + std::chrono::seconds(quitAfterSeconds));
      if (!exit) {
        program.process().sendSignal(SIGKILL);
        program.process().waitFor(5s);
      }
      EXPECT_TRUE(exit) << "still running 30 s after the scripted quit: " << program.process().standardErrorTail();
      if (!exit) continue;
      EXPECT_TRUE(exit->succeeded()) << program.process().standardErrorTail();
      EXPECT_EQ(dedava::testing::fileContents(outside), "{\"kept\": \"outside\"}\n");
      EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());
    }
  }
}

}  // namespace
}  // namespace dedava::dezuza::testing
