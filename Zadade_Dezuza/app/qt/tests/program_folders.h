// The built program's surroundings in the app's screen tests: scratch home
// and XDG folders, a library, the environment to start it with (a person at
// its window among it), and what it leaves behind (its processes, its threads
// as its main counts them, its first session's record).
#pragma once

#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "foundation/uuid.h"
#include "testsupport/sanitizer_options.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/ui_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {

namespace fs = std::filesystem;

// The processes, other than this test's own, whose environment holds the marker.
inline std::vector<std::string> processesWith(const std::string& marker) {
  std::vector<std::string> found;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::stringstream content;
    content << environ.rdbuf();
    if (content.str().find(marker) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// The program's environment: scratch home and XDG folders (its own runtime
// folder, so it never meets another program's socket), a library, and the
// memory of a machine above every floor.
struct ProgramFolders {
  explicit ProgramFolders(const std::string& name)
      : folder(name), runtime(fs::temp_directory_path() / ("zv-" + Uuid::random().text().substr(0, 8))) {
    for (const char* place : {"config", "data", "cache", "state", "Library"}) {
      fs::create_directories(folder.path() / place);
    }
    // Short: a socket's address holds 107 bytes.
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
  }
  ~ProgramFolders() {
    std::error_code ignored;
    fs::remove_all(runtime, ignored);
  }
  fs::path library() const { return folder.path() / "Library"; }
  ProcessSpec spec(std::map<std::string, std::string> more = {}) const {
    ProcessSpec spec;
    spec.executable = ZAREVE_PROGRAM;
    spec.inheritEnvironment = false;
    spec.environment = {
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"HOME", folder.path().string()},
        {"DEDAVA_PHYSICAL_MEMORY_GB", "64"},
        {"DEDAVA_LIBRARY_ROOT", library().string()},
        {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
        {"XDG_DATA_HOME", (folder.path() / "data").string()},
        {"XDG_CACHE_HOME", (folder.path() / "cache").string()},
        {"XDG_STATE_HOME", (folder.path() / "state").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
    };
    spec.environment.merge(dedava::testing::sanitizerOptions());
    for (auto& [key, value] : more) spec.environment[key] = value;
    spec.standardOutput.mode = OutputMode::capture;
    spec.standardError.mode = OutputMode::capture;
    return spec;
  }
  // A person at the program's window (person_input_plugin.cpp) who does
  // `acts` once the clip list shows `clipCount` clips.
  static std::map<std::string, std::string> person(const std::string& acts, int clipCount) {
    return {{"QT_PLUGIN_PATH", ZAREVE_TEST_PLUGINS},
            {"QT_QPA_GENERIC_PLUGINS", "zareve-person"},
            {"ZAREVE_PERSON_ACTS", acts},
            {"ZAREVE_PERSON_CLIPS", std::to_string(clipCount)}};
  }
  std::map<std::string, std::string> onScreen() const {
    const auto& server = screenServer();
    return {{"DISPLAY", server.display()}, {"XAUTHORITY", server.authorityFile().string()}, {"QT_QPA_PLATFORM", "xcb"}};
  }
  dedava::testing::ScratchFolder folder;
  fs::path runtime;
};

// The session record of the first session under the library; none yet.
inline std::optional<fs::path> sessionRecord(const fs::path& library) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(library, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename() == "project.json" && it->path().parent_path().extension() == ".dedavaproj") {
      return it->path();
    }
  }
  return std::nullopt;
}

// What the program's main logs when a thread it started outlived it.
inline constexpr const char* threadsLeftText = "threads of the program were still running when it ended";

// Just before the signal: the session's record on disk falls behind the
// program's (it carries a mark the program's copy has not), so that only a
// save made after the signal can bring it back.
inline void leaveTheRecordBehind(const fs::path& record) {
  Json behind = parseJson(DurableFile::read(record));
  ASSERT_TRUE(behind.is_object()) << record;
  behind["staleOnDisk"] = true;
  DurableFile::write(dumpJsonPretty(behind), record);
}

// Once the program has ended: the record is the program's again, with every
// recording in it.
inline void expectSavedAtQuit(const fs::path& record, const std::vector<std::string>& recordings) {
  const std::string text = DurableFile::readIfReadable(record).value_or("");
  Json saved;
  ASSERT_NO_THROW(saved = parseJson(text)) << record;
  EXPECT_FALSE(saved.contains("staleOnDisk")) << "the session's record was not saved after the signal: " << record;
  for (const auto& recording : recordings) {
    EXPECT_NE(text.find(fs::path(recording).filename().string()), std::string::npos)
        << fs::path(recording).filename() << " is not in " << record;
  }
}

}  // namespace dedava::dezuza::testing
