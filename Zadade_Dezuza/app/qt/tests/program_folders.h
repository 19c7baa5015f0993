// The built program's surroundings in the app's screen tests: scratch home
// and XDG folders, a library, the environment to start it with (a person at
// its window among it), and what it leaves behind (its processes, every
// process descended from the test, its threads as its main counts them, its
// first session's record).
#pragma once

#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "exportscreens/dezuza_export_folder_chooser.h"
#include "foundation/uuid.h"
#include "runtime/settings_store.h"
#include "testsupport/sanitizer_options.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/ui_test_support.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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

// Every process descended from this test that the program left running.
// Made before the program starts: the test becomes a child subreaper, so a
// process the program started and did not end comes to the test when the
// program ends (where it would otherwise go to init and out of reach of a
// search by parentage), whatever its environment. The test's own helpers
// running as it is made (the X server) and what they start are not counted.
class LeftProcesses {
 public:
  struct Process {
    int pid = 0;
    std::string commandLine;
  };

  LeftProcesses() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
      ADD_FAILURE() << "the test cannot adopt what the program leaves (PR_SET_CHILD_SUBREAPER): "
                    << std::strerror(errno);
    }
    for (const auto& [pid, task] : descendants()) helpers_[pid] = task.startTicks;
  }

  // The descendants still running once `grace` has passed since the program
  // ended, each then killed; those that ended on their way to the test are
  // reaped.
  std::vector<Process> afterTheProgram(std::chrono::milliseconds grace = std::chrono::seconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    std::vector<Process> left;
    for (;;) {
      left.clear();
      for (const auto& [pid, task] : reapedDescendants()) {
        if (task.state != 'Z' && task.state != 'X') left.push_back({pid, commandLineOf(pid)});
      }
      if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const auto& process : left) ::kill(process.pid, SIGKILL);
    const auto reapedBy = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!reapedDescendants().empty() && std::chrono::steady_clock::now() < reapedBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return left;
  }

  // "pid 4711: sleep 600, pid 4712: …".
  static std::string describe(const std::vector<Process>& processes) {
    std::string text;
    for (const auto& process : processes) {
      text += (text.empty() ? "pid " : ", pid ") + std::to_string(process.pid) + ": " + process.commandLine;
    }
    return text;
  }

 private:
  struct Task {
    int parent = 0;
    char state = '?';
    std::uint64_t startTicks = 0;
  };

  // The parent, state (field 3) and start time (field 22) of a process's
  // stat line, counted after the last ')': its name may hold anything.
  static std::optional<Task> taskOf(const fs::path& folder) {
    std::ifstream in(folder / "stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    Task task;
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
      if (index == 3) task.state = field.front();
      if (index == 4) task.parent = std::atoi(field.c_str());
      if (index == 22) task.startTicks = std::strtoull(field.c_str(), nullptr, 10);
    }
    return task;
  }

  static std::string commandLineOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!line.empty() && line.back() == '\0') line.pop_back();
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.empty()) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::getline(comm, line);
      line = "[" + line + "]";
    }
    return line;
  }

  // Every process whose chain of parents leads to this test.
  static std::map<int, Task> descendants() {
    std::map<int, Task> tasks;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (auto task = taskOf(it->path())) tasks[std::stoi(name)] = *task;
    }
    const int self = ::getpid();
    std::map<int, Task> found;
    for (const auto& [pid, task] : tasks) {
      // Up the chain; a loop cannot happen, but a chain longer than the table is cut.
      int at = task.parent;
      for (std::size_t step = 0; at > 1 && at != self && step < tasks.size(); ++step) {
        const auto above = tasks.find(at);
        if (above == tasks.end()) break;
        at = above->second.parent;
      }
      if (at == self) found[pid] = task;
    }
    return found;
  }

  // The descendants that are not the test's helpers' (or a helper's child),
  // once the ended children among them are reaped.
  std::map<int, Task> reapedDescendants() {
    auto found = descendants();
    std::map<int, Task> own;
    for (const auto& [pid, task] : found) {
      bool ofHelper = false;
      for (int at = pid; !ofHelper && found.count(at); at = found.at(at).parent) {
        const auto helper = helpers_.find(at);
        ofHelper = helper != helpers_.end() && helper->second == found.at(at).startTicks;
      }
      if (ofHelper) continue;
      if (task.state == 'Z' && task.parent == ::getpid()) {
        ::waitpid(pid, nullptr, WNOHANG);
        continue;
      }
      own[pid] = task;
    }
    return own;
  }

  // Pid -> start time of the test's own processes.
  std::map<int, std::uint64_t> helpers_;
};

// The program's environment: scratch home and XDG folders (its own runtime
// folder, so it never meets another program's socket), a library, and the
// memory of a machine above every floor.
struct ProgramFolders {
  explicit ProgramFolders(const std::string& name) : folder(name), runtime(runtimeFolder.path()) {
    for (const char* place : {"config", "data", "cache", "state", "Library"}) {
      fs::create_directories(folder.path() / place);
    }
  }
  fs::path library() const { return folder.path() / "Library"; }
  // A folder for exports, made, that the program's settings remember as the
  // one the last export went to: the export sheets start in it.
  fs::path rememberedExportFolder() const {
    const fs::path exports = folder.path() / "Exports";
    fs::create_directories(exports);
    SettingsStore(folder.path() / "config" / "zareve-veduri" / "settings.json")
        .setString(std::string(DezuzaExportFolderChooser::lastFolderKey), exports.string());
    return exports;
  }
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
  dedava::testing::RuntimeFolder runtimeFolder;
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
  Json behind = parseJson(DurableFile::read(record, dedava::testing::anyTestFile()));
  ASSERT_TRUE(behind.is_object()) << record;
  behind["staleOnDisk"] = true;
  DurableFile::write(dumpJsonPretty(behind), record);
}

// Once the program has ended: the record is the program's again, with every
// recording in it.
inline void expectSavedAtQuit(const fs::path& record, const std::vector<std::string>& recordings) {
  const std::string text = DurableFile::readIfReadable(record, dedava::testing::anyTestFile()).value_or("");
  Json saved;
  ASSERT_NO_THROW(saved = parseJson(text)) << record;
  EXPECT_FALSE(saved.contains("staleOnDisk")) << "the session's record was not saved after the signal: " << record;
  for (const auto& recording : recordings) {
    EXPECT_NE(text.find(fs::path(recording).filename().string()), std::string::npos)
        << fs::path(recording).filename() << " is not in " << record;
  }
}

}  // namespace dedava::dezuza::testing
