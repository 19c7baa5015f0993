// Quitting while each long operation runs: reading, ordering, a preview
// copy waiting for the build slot, a Locate walk, an export's analysis, the
// check of a remote service key (held by a service of this test's own) and
// the library's work after a clip. For each the built program (its own main)
// runs on the private X server with the real window and session, mock
// services and the canned reader answer; a person at its window
// (person_input_plugin.cpp) starts the operation, the test sees it run (the
// person says so once the work shows running, not on the click, or the
// program's log says so), sends SIGTERM, and the program must end within 15
// seconds with 0, no thread of any name left (as its main counts them) and
// no process descended from it, and its session's record written after the
// signal. Under the sanitizers a report ends the program with an error, so
// that fails too.
//
// And under load: the program on one core with ten camera-sized recordings
// exports them all, and the signal comes while a picture detector (a thread
// of the detectors' name) looks at a frame; the program must end as cleanly,
// with no error in its log, its end having waited for the detector. And at
// once: a detector the program is told to keep inside OpenCV's parallel loop
// outlasts that wait, so the program ends without tearing the loop's library
// down, and still leaves no process, no staging folder in the export folder
// and no scratch folder of its own. Run with ZAREVE_QUIT_UNDER_LOAD_CORES
// set to a number of cores (scripts/quit-under-load.sh does), the program
// works on that many until the signal, OpenCV's loops with a worker on each
// core beside the detectors, and the detector at work is still told by its
// thread's name; before the signal the program is moved onto one of them.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "exportscreens/dezuza_export_folder_chooser.h"
#include "foundation/json_codec.h"
#include "llmserving/mock_llama_client.h"
#include "media/ephemeral_store_hygiene.h"
#include "reframing/analyzer_time_limit.h"
#include "reframing/detector_worker_threads.h"
#include "rendering/export_staging.h"
#include "runtime/settings_store.h"
#include "remotellm/openrouter_endpoint.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/loopback_server.h"
#include "testsupport/process_tree.h"
#include "testsupport/test_media.h"

#include "app/qt/tests/program_folders.h"
#include "testsupport/line_reading_child.h"
#include "testsupport/stack_watch.h"
#include "testsupport/test_time.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;

constexpr int recordingCount = 2;  // two clips each
constexpr int clipCount = 2 * recordingCount;
constexpr auto quitLimit = 15s;
// What the program's end logs when it leaves a detector running.
constexpr const char* leftRunningText =
    "Quit: the picture detectors' worker threads are left running with the detectors above.";

// The recordings a run opens.
enum class Recordings {
  // Short videos with a tone each.
  videos,
  // The same, copied into the run's home ("Recordings"), so the run may move
  // them; beside them a folder ("Elsewhere") of many files to search.
  movableVideos,
  // Long audio of four channels in WAV files: the channels are taken as
  // discrete, so each needs a preview copy, and the copies are made one at a time.
  fourChannelAudio,
  // Camera-sized videos: large enough for the picture detectors to spread
  // their work over worker threads.
  cameraVideos,
  // Ten videos of 1280x720: the work of a long export.
  loadVideos,
};

struct Operation {
  std::string name;
  Recordings recordings = Recordings::videos;
  // The model request the mock keeps waiting, so the run is caught in it.
  std::optional<MockLlamaClient::RequestKind> heldRequest;
  // The line of the program's output (the person's or its log's) that says
  // the operation runs.
  std::function<bool(const std::string&)> runsWhen;
  // What the person at the window does to start it (person_input_plugin.cpp);
  // empty: nothing.
  std::string acts = {};
  // The remote key check goes to a service of the test that holds it.
  bool heldKeyCheck = false;
  // The person has left the session for the library, which saved and closed
  // it: the quit has no session to save, and its record stays as it was left.
  bool sessionLeft = false;
  // The program runs on one core (until the signal, on the cores
  // ZAREVE_QUIT_UNDER_LOAD_CORES gives), the signal goes while a picture
  // detector looks at a frame, nothing the program logs is an error, its end
  // waits for the detector, and it leaves no staging folder in the export
  // folder and no scratch folder of its own.
  bool atADetectorOnOneCore = false;
  // The name of a detector the program keeps inside OpenCV's parallel loop
  // until it ends (DEDAVA_TEST_DETECTOR_LEFT_IN_ITS_LOOP): its end's wait
  // cannot see it end, and the program ends at once. Empty: none.
  std::string detectorLeftInItsLoop = {};
};

bool startsWith(const std::string& line, const std::string& start) { return line.rfind(start, 0) == 0; }

// A remote service on 127.0.0.1 whose key check never finishes until the
// test is over: it answers a space four times a second, so the check never
// sees a silence long enough to give up by itself, and it notes when the
// program hangs up.
class HeldKeyCheck {
 public:
  HeldKeyCheck() {
    server_.server().Get("/api/v1/key", [this](const httplib::Request&, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        ++received_;
      }
      changed_.notify_all();
      response.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(250), [this] { return released_; })) {
          sink.done();
          return true;
        }
        lock.unlock();
        if (sink.write(" ", 1)) return true;
        lock.lock();
        if (!hungUp_) hungUp_ = std::chrono::steady_clock::now();
        changed_.notify_all();
        return false;
      });
    });
    server_.start();
  }
  ~HeldKeyCheck() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    server_.stop();
  }
  std::string endpoint() const { return server_.url("/api/v1"); }
  // Whether a check arrived within the limit.
  bool received(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return received_ > 0; });
  }
  // When the program hung up on the held check, waiting up to the limit.
  std::optional<std::chrono::steady_clock::time_point> hungUp(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return hungUp_.has_value(); });
    return hungUp_;
  }

 private:
  dedava::testing::LoopbackServer server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int received_ = 0;
  bool released_ = false;
  std::optional<std::chrono::steady_clock::time_point> hungUp_;
};

const std::vector<Operation>& operations() {
  using Kind = MockLlamaClient::RequestKind;
  const auto said = [](const std::string& wanted) {
    return [wanted](const std::string& line) { return line == wanted; };
  };
  static const std::vector<Operation> table{
      {"reading", Recordings::videos, Kind::reading, said(MockLlamaClient::heldLogLine(Kind::reading))},
      {"ordering", Recordings::videos, Kind::ordering, said(MockLlamaClient::heldLogLine(Kind::ordering))},
      {"a preview copy waiting for its slot", Recordings::fourChannelAudio, std::nullopt,
       [](const std::string& line) {
         return startsWith(line, "Preview copy: ") && line.find(" waits for the build slot") != std::string::npos;
       }},
      // The first recording moves into the folder searched.
      {"a Locate walk", Recordings::movableVideos, std::nullopt, said("operation running"), "locate"},
      // The sheet's Export starts the framing analysis of the first clip at once.
      {"an export's analysis", Recordings::videos, std::nullopt, said("export started"), "export all"},
      {"a key check", Recordings::videos, std::nullopt, said("operation running"), "check a key", true},
      {"the library after a clip", Recordings::cameraVideos, std::nullopt, said("operation running"),
       "back to the library", false, true},
  };
  return table;
}

// Many files in many folders, none of them a recording.
void fillWithFiles(const fs::path& folder) {
  for (int inner = 0; inner < 200; ++inner) {
    const fs::path place = folder / ("folder-" + std::to_string(inner));
    fs::create_directories(place);
    for (int file = 0; file < 100; ++file) std::ofstream(place / ("note-" + std::to_string(file) + ".txt")) << file;
  }
}

int recordingsOf(Recordings kind) {
  if (kind == Recordings::loadVideos) return 10;
  return recordingCount + (kind == Recordings::fourChannelAudio ? 1 : 0);
}

std::vector<std::string> recordingsMade(Recordings kind, const fs::path& home) {
  std::vector<std::string> made;
  if (kind == Recordings::movableVideos) {
    fs::create_directories(home / "Recordings");
    for (const auto& video : recordingsMade(Recordings::videos, home)) {
      const fs::path copy = home / "Recordings" / fs::path(video).filename();
      fs::copy_file(video, copy);
      made.push_back(copy.string());
    }
    fillWithFiles(home / "Elsewhere");
    return made;
  }
  for (int index = 0; index < recordingsOf(kind); ++index) {
    const std::string tone = std::to_string(500 + 60 * index);  // a content of its own: copies would be dropped
    if (kind == Recordings::loadVideos) {
      made.push_back(
          dedava::testing::testMedia("quit-load-" + tone + ".mp4",
                                     {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=10:duration=30", "-f", "lavfi",
                                      "-i", "sine=f=" + tone + ":d=30", "-shortest", "-c:v", "libx264", "-preset",
                                      "veryfast", "-c:a", "aac", "-pix_fmt", "yuv420p"})
              .string());
    } else if (kind == Recordings::videos || kind == Recordings::cameraVideos) {
      const bool camera = kind == Recordings::cameraVideos;
      made.push_back(
          dedava::testing::testMedia(
              "quit-stress-" + tone + (camera ? "-camera" : "") + ".mp4",
              {"-f", "lavfi", "-i",
               std::string("testsrc2=size=") + (camera ? "640x360" : "160x90") + ":rate=10:duration=30", "-f", "lavfi",
               "-i", "sine=f=" + tone + ":d=30", "-shortest", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"})
              .string());
    } else {
      made.push_back(dedava::testing::testMedia("quit-stress-" + tone + "-four-channels.wav",
                                                {"-f", "lavfi", "-i", "sine=f=" + tone + ":d=600:sample_rate=8000",
                                                 "-ac", "4", "-c:a", "pcm_s16le"})
                         .string());
    }
  }
  return made;
}

// The last `count` cores this test may run on (fewer when it may run on
// fewer), the last one last: the program runs there alone.
std::vector<int> lastCores(int count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {0};
  std::vector<int> cores;
  for (int core = CPU_SETSIZE - 1; core >= 0 && static_cast<int>(cores.size()) < count; --core) {
    if (CPU_ISSET(core, &allowed)) cores.insert(cores.begin(), core);
  }
  if (cores.empty()) return {0};
  return cores;
}

// The cores the program under load works on until the signal: one, or as
// many as ZAREVE_QUIT_UNDER_LOAD_CORES says.
constexpr const char* loadCoresVariable = "ZAREVE_QUIT_UNDER_LOAD_CORES";
std::vector<int> loadCores() {
  const char* given = std::getenv(loadCoresVariable);
  if (given == nullptr || *given == '\0') return lastCores(1);
  char* end = nullptr;
  const long count = std::strtol(given, &end, 10);
  if (*end != '\0' || count < 1 || count > CPU_SETSIZE) {
    ADD_FAILURE() << loadCoresVariable << "=" << given
                  << " is not valid; it must be a whole number of cores from 1 up; the program runs on one";
    return lastCores(1);
  }
  return lastCores(static_cast<int>(count));
}

// taskset's list of the cores.
std::string coreList(const std::vector<int>& cores) {
  std::string list;
  for (const int core : cores) list += (list.empty() ? "" : ",") + std::to_string(core);
  return list;
}

// Whether the thread of the process carries the name.
bool isThreadNamed(pid_t pid, long thread, std::string_view wanted) {
  std::ifstream comm(fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(thread) / "comm");
  std::string name;
  return std::getline(comm, name) && name == wanted;
}

// Moves the stopped program and the processes it started onto `core`, every
// thread of them (those they start later begin there too), and gives the
// workers of OpenCV's loops the lowest priority, as the detector they work
// for has: the quit then leaves the detector's look behind, as on one core.
void moveOntoOneCore(pid_t program, int core) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  for (const pid_t process : dedava::testing::processTree(program)) {
    std::error_code error;
    const fs::path tasks = fs::path("/proc") / std::to_string(process) / "task";
    for (fs::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
      const long thread = std::stol(it->path().filename().string());
      ::sched_setaffinity(static_cast<pid_t>(thread), sizeof one, &one);
      if (process == program && isThreadNamed(program, thread, ReframeAnalyzer::poolWorkerThreadName)) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 19);
      }
    }
  }
}

// Whether the thread of the process is a picture detector's (by its name).
bool isDetectorThread(pid_t pid, long thread) {
  return isThreadNamed(pid, thread, ReframeAnalyzer::detectorThreadName);
}

// Waits for a picture detector at work in the program: a thread of the
// detectors' name (the analysis looks at each frame on a thread of its own,
// which ends with its look). Found, it is given the lowest priority, as a
// busy machine would leave it behind the quit: on one core the quit then
// reaches its end while the detector still looks. Its id; none when no
// detector works within the limit.
std::optional<long> aDetectorAtWork(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    for (fs::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
      const long thread = std::stol(it->path().filename().string());
      if (!isDetectorThread(pid, thread)) continue;
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 19);
      return thread;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Whether the process has stopped (SIGSTOP): its state in /proc is "T".
bool hasStopped(pid_t pid) {
  std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
}

// Sends SIGTERM at a moment a picture detector is at work: the program is
// stopped, its threads are looked at, and the signal goes only while one of
// them is a detector's, before the program runs on. A detector that ends its
// look between being seen and the signal (a write to a busy disk between the
// two) then cannot make the quit look as if it had nothing to wait for. On
// several cores the detector must have the workers of OpenCV's loops beside
// it (they are started before a detector takes its name, and have their
// own), and the program is moved onto the last of those cores first, where
// the quit leaves the detector behind as on one core. The detector's id;
// none when no detector was at work within the limit.
std::optional<long> signalWhileADetectorWorks(ChildProcess& program, const std::vector<int>& cores,
                                              std::chrono::milliseconds limit) {
  const pid_t pid = program.pid();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!program.sendSignal(SIGSTOP)) return std::nullopt;
    while (!hasStopped(pid) && program.isRunning() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    std::optional<long> detector;
    bool besideItsWorkers = cores.size() == 1;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (fs::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
      const long thread = std::stol(it->path().filename().string());
      if (!detector && isDetectorThread(pid, thread)) detector = thread;
      if (isThreadNamed(pid, thread, ReframeAnalyzer::poolWorkerThreadName)) besideItsWorkers = true;
    }
    if (!besideItsWorkers) detector.reset();
    if (detector) ::setpriority(PRIO_PROCESS, static_cast<id_t>(*detector), 19);
    if (detector && cores.size() > 1) moveOntoOneCore(pid, cores.back());
    if (detector) program.sendSignal(SIGTERM);
    program.sendSignal(SIGCONT);
    if (detector) return detector;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// The entries below `folder` whose names begin with `prefix`.
std::vector<fs::path> entriesNamed(const fs::path& folder, std::string_view prefix) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  }
  return found;
}

std::string described(const std::vector<fs::path>& paths) {
  std::string text;
  for (const auto& path : paths) text += (text.empty() ? "" : ", ") + path.string();
  return text;
}

// The line of the program's log that says how its end's wait for the
// picture detectors went; empty when there is none.
std::string endsWaitLine(const std::string& log) {
  for (const char* start : {"Quit: waited ", "Quit: no picture detector ", leftRunningText}) {
    const auto begins = log.find(start);
    if (begins != std::string::npos) return log.substr(begins, log.find('\n', begins) - begins);
  }
  return {};
}

// Each wait before a signal ends in time for that operation's quit and
// checks (a minute) to run before ctest's timeout; the operations before
// it may have taken their time on a loaded machine.
constexpr auto afterTheSignal = 60s;

void quitDuring(const Operation& operation) {
  ProgramFolders folders("quit-stress");
  const std::vector<std::string> recordings = recordingsMade(operation.recordings, folders.folder.path());
  // An export starts in the folder the last export went to.
  const fs::path exportFolder = folders.folder.path() / "Exports";
  fs::create_directories(exportFolder);
  SettingsStore(folders.folder.path() / "config" / "zareve-veduri" / "settings.json")
      .setString(std::string(DezuzaExportFolderChooser::lastFolderKey), exportFolder.string());
  auto environment = folders.onScreen();
  // The person waits for every clip of the load's ten recordings.
  const int clips = operation.recordings == Recordings::loadVideos ? 2 * recordingsOf(operation.recordings) : clipCount;
  environment.merge(ProgramFolders::person(operation.acts, clips));
  environment["DEDAVA_USE_MOCKS"] = "1";
  environment["DEDAVA_CANNED_LLM_RESPONSE"] = dedava::testing::twoClipReaderAnswer;
  if (operation.recordings == Recordings::movableVideos) {
    environment["ZAREVE_PERSON_MOVES"] = recordings.front();
    environment["ZAREVE_PERSON_SEARCHES"] = (folders.folder.path() / "Elsewhere").string();
  }
  // The program's scratch folders go into a folder of the test's.
  const fs::path temporary = folders.folder.path() / "tmp";
  if (operation.atADetectorOnOneCore) {
    fs::create_directories(temporary);
    environment["TMPDIR"] = temporary.string();
  }
  if (!operation.detectorLeftInItsLoop.empty()) {
    environment["DEDAVA_TEST_DETECTOR_LEFT_IN_ITS_LOOP"] = operation.detectorLeftInItsLoop;
  }
  if (operation.heldRequest) {
    environment[MockLlamaClient::heldRequestVariable] = std::string(MockLlamaClient::toString(*operation.heldRequest));
  }
  std::optional<HeldKeyCheck> keyCheck;
  if (operation.heldKeyCheck) {
    keyCheck.emplace();
    environment[std::string(OpenRouterEndpoint::launchKey)] = keyCheck->endpoint();
    // No keyring: a session bus that is not there (never one started on demand).
    environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (folders.folder.path() / "no-bus").string();
  }
  ProcessSpec spec = folders.spec(environment);
  spec.arguments = recordings;
  spec.standardErrorTailBytes = 1024 * 1024;
  LeftProcesses leftBehind;
  std::vector<int> cores;
  if (operation.atADetectorOnOneCore) {
    cores = loadCores();
    if (cores.size() > 1) std::printf("the program works on %zu cores until the signal\n", cores.size());
    // taskset becomes the program (the same process) on its cores.
    spec.arguments.insert(spec.arguments.begin(), {"-c", coreList(cores), spec.executable});
    spec.executable = "taskset";
  }
  LineReadingChild program(spec, LineReadingChild::Streams::outputAndError);

  if (!program.waitForLine(operation.runsWhen, timeLeftBeforeTheTimeout(afterTheSignal))) {
    keepScreenshot(grabScreen(), QStringLiteral("ProgramQuitStress.NotRunning"));
    FAIL() << "the operation never ran ("
           << (program.process().isRunning() ? "the program still runs" : "the program ended")
           << "): " << program.process().standardErrorTail();
  }
  if (keyCheck &&
      !keyCheck->received(std::min<std::chrono::milliseconds>(60000ms, timeLeftBeforeTheTimeout(afterTheSignal)))) {
    FAIL() << "the key check never reached the test's service: " << program.process().standardErrorTail();
  }
  // The import wrote the session's record before the operation ran.
  const auto record = sessionRecord(folders.library());
  ASSERT_TRUE(record) << "no session was saved under " << folders.library();
  std::optional<long> detector;
  if (operation.atADetectorOnOneCore) {
    detector = aDetectorAtWork(program.process().pid(), timeLeftBeforeTheTimeout(afterTheSignal));
    if (!detector) FAIL() << "no picture detector was seen at work: " << program.process().standardErrorTail();
  }
  if (!operation.sessionLeft) leaveTheRecordBehind(*record);
  const auto signalled = std::chrono::steady_clock::now();
  if (detector) {
    detector = signalWhileADetectorWorks(program.process(), cores, timeLeftBeforeTheTimeout(afterTheSignal));
    ASSERT_TRUE(detector) << "no picture detector was at work when the signal was to go, so the quit cannot be "
                             "shown to wait for it: "
                          << program.process().standardErrorTail();
  } else {
    ASSERT_TRUE(program.process().sendSignal(SIGTERM));
  }
  const auto exit = program.process().waitFor(quitLimit);
  ASSERT_TRUE(exit) << "still running " << quitLimit.count()
                    << " s after SIGTERM: " << program.process().standardErrorTail();
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  std::printf("quit during %s: ended %.1f s after SIGTERM\n", operation.name.c_str(), took);
  EXPECT_LT(took, std::chrono::duration<double>(quitLimit).count());
  const std::string log = program.process().standardErrorTail();
  EXPECT_TRUE(exit->succeeded()) << log;
  EXPECT_EQ(log.find(threadsLeftText), std::string::npos) << "a thread outlived the program: " << log;
  EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());
  const auto left = leftBehind.afterTheProgram();
  EXPECT_TRUE(left.empty()) << "the program left processes running: " << LeftProcesses::describe(left);
  if (operation.atADetectorOnOneCore) {
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    // The end's wait says it had a detector to wait for: one that ended
    // within it, or one that outlasted it.
    const bool waited = log.find("Quit: waited ") != std::string::npos &&
                        log.find(" picture detector(s) left running; all have ended.") != std::string::npos;
    const bool outlasted = log.find(leftRunningText) != std::string::npos;
    std::printf("its end: %s\n", endsWaitLine(log).c_str());
    EXPECT_TRUE(outlasted || waited) << "the end waited for no detector: " << log;
    if (operation.detectorLeftInItsLoop.empty()) EXPECT_FALSE(outlasted) << log;
    const auto staging = entriesNamed(exportFolder, ExportStaging::directoryPrefix);
    EXPECT_TRUE(staging.empty()) << "the program left staging folders in the export folder: " << described(staging);
    const auto scratch = entriesNamed(temporary, EphemeralStoreHygiene::directoryPrefix);
    EXPECT_TRUE(scratch.empty()) << "the program left scratch folders of its own: " << described(scratch);
  }
  if (!operation.detectorLeftInItsLoop.empty()) {
    EXPECT_NE(log.find("ReframeAnalyzer: " + operation.detectorLeftInItsLoop +
                       " was asked to stop and did not end within the 5.0 s waited for it"),
              std::string::npos)
        << "the log does not name the detector left in its loop: " << log;
    EXPECT_NE(log.find(leftRunningText), std::string::npos) << log;
  }
  if (keyCheck) {
    // The quit gives the check up with the helpers (2.5 s), not when the
    // check's own 15 s run out.
    const auto hungUp = keyCheck->hungUp(2000ms);
    ASSERT_TRUE(hungUp) << "the program never hung up on the key check";
    EXPECT_LT(std::chrono::duration<double>(*hungUp - signalled).count(), 2.5);
  }
  expectSavedAtQuit(*record, recordings);
}

TEST(ProgramQuitStress, SigtermDuringEachLongOperationEndsTheProgramWithItsSessionSaved) {
  screenApplication();
  for (const auto& operation : operations()) {
    SCOPED_TRACE(operation.name);
    quitDuring(operation);
  }
}

// The program on one core, ten 30 s recordings of 1280x720 exported at once;
// the signal comes while a picture detector looks at a frame of a clip.
TEST(ProgramQuitUnderLoad, SigtermWhileAPictureDetectorRunsOnOneCoreEndsCleanly) {
  screenApplication();
  Operation underLoad{"a picture detector under load", Recordings::loadVideos, std::nullopt,
                      [](const std::string& line) { return line == "export started"; }, "export all"};
  underLoad.atADetectorOnOneCore = true;
  quitDuring(underLoad);
}

// The program on one core exporting, with a detector kept inside OpenCV's
// parallel loop past the end's wait: the program ends at once, and what its
// exit removes goes all the same.
TEST(ProgramQuitUnderLoad, ADetectorThatOutlastsTheWaitEndsTheProgramAtOnceLeavingNothingBehind) {
  screenApplication();
  Operation outlasting{"a detector that outlasts the wait", Recordings::videos, std::nullopt,
                       [](const std::string& line) { return line == "export started"; }, "export all"};
  outlasting.atADetectorOnOneCore = true;
  outlasting.detectorLeftInItsLoop = "the detector the test keeps in its loop";
  quitDuring(outlasting);
}

}  // namespace
}  // namespace dedava::dezuza::testing
