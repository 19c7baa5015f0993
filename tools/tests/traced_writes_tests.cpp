// The check of every write, generated from what the program does. The
// program and its tools are used once as a person uses them, each step under
// `strace -f` in one home of the test's (HOME, the XDG folders, TMPDIR and
// the runtime folder all in it):
// - a crash's leftovers: the program's launcher of its local language-model
//   server started on the tests' tiny model and killed while the server runs
//   (its pid file and log stay in the logs folder; not traced);
// - the launch: the built program in its window on the private X server, its
//   local server configured on the tiny model, until the scripted quit (its
//   instance lock, its logs, the pid-file sweep of the leftovers);
// - a session: the program in its window with mock services and a recording,
//   a person at it (person_input_plugin.cpp, "export and quit") exporting
//   the first clip, then Export All, then File > Quit;
// - the local server: the program's launcher (traced_llama_launch.cpp) over
//   the same settings, llama-server started on the tiny model, answering,
//   stopped;
// - a download: fetch-model, which shares the program's downloader, from the
//   tests' fake hub on 127.0.0.1;
// - every tool: the runs the command-line table's good neighbours make
//   (good_neighbours.h) and a clip-export.
// The first test fails on every call of our own processes (an executable the
// build made; not ffmpeg, llama-server, node, xdg-open) that creates, opens
// for writing, truncates, renames or removes a file or folder without the
// writer's rules: an open without O_NOFOLLOW, or a call by path rather than
// one name relative to a held folder's descriptor, outside the short list of
// exceptions in traced_writes.cpp; it names each call with its process,
// path and flags. The second replaces, in turn, every path the trace shows
// written by a FIFO, a dangling link, a link to a file outside, a device (a
// link to /dev/full), a folder in a file's place (a file in a folder's), and
// fills the disk under it (a small tmpfs, filled), and replays the step that
// wrote it over a copy of the home as it was before that step: nothing
// hangs, nothing outside the home changes, what was put there is still
// there, and a step that no longer ends as it did says why, naming the file
// or folder. A write added later is in both tables without a row.
//
// Bounded: the steps run once traced, shared by the two tests; a path is
// tried with the first step that wrote it; the session packages are the
// kept-files table's (it replaces every file a session keeps); a name made
// afresh each run (an identifier, a digest, a pid in it) cannot be put in
// place ahead and is covered by the rules and by its folder's row; the files
// a long step wrote into one folder (an export's clips) are tried once; the
// full disk once per folder; the replays run side by side on the cores the test has.
//
// ZAREVE_TRACED_ROWS, when set, is a regular expression: only the rows whose
// description (as a fault names them, "a session: home/config/zareve-veduri/
// settings.json as a FIFO") it finds are replayed, to look at a few rows:
//   ZAREVE_TRACED_ROWS='settings\.json' ctest --test-dir build -R '^TracedWrites'
#include "foundation/digest.h"
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "runtime/child_process_reaper.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/fake_model_hub.h"
#include "testsupport/kind_of_name.h"
#include "testsupport/process_tree.h"
#include "testsupport/test_core_count.h"
#include "testsupport/test_media.h"
#include "transcript/transcript.h"
#include "transcription/nemotron_speech_server.h"

#include "app/qt/tests/program_folders.h"
#include "good_neighbours.h"
#include "testsupport/line_reading_child.h"
#include "traced_writes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace dedava::dezuza::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dedava::testing::TracedWrite;

std::map<std::string, fs::path> buildPrograms() {
  std::map<std::string, fs::path> found;
  std::ifstream list(ZAREVE_TOOL_PROGRAMS);
  for (std::string name, path; list >> name >> path;) found[name] = path;
  return found;
}

// The programs a step runs besides ours, which must be there.
std::string needed(const std::string& program, const std::string& package) {
  ProcessSpec spec;
  spec.executable = "sh";
  spec.arguments = {"-c", "command -v " + program};
  spec.standardOutput.mode = OutputMode::capture;
  const auto found = runProcess(spec);
  return found.exit.succeeded() ? "" : program + " is needed (Debian package " + package + "); run scripts/setup.sh";
}

// A copy of a folder: its folders, files and links (a socket or a FIFO left in
// it is no file of anyone's to copy).
void copyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::permissions(to, fs::status(from).permissions());
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path target = to / fs::relative(it->path(), from);
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) {
      fs::create_symlink(fs::read_symlink(it->path()), target);
    } else if (fs::is_directory(status)) {
      fs::create_directories(target);
      fs::permissions(target, status.permissions());
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(it->path(), target);
    }
  }
}

// Every process below this one's child `pid`, and it, killed.
void killTree(pid_t pid) {
  for (const pid_t victim : dedava::testing::processTree(pid)) ::kill(victim, SIGKILL);
}

// One step of the use: a program run as a person runs it, in the home.
struct Step {
  std::string name;
  ProcessSpec spec;
  std::string done;                // a line it prints once it did its work (empty: its exit alone)
  std::chrono::seconds bound{30};  // the longest a replay may take (traced, twice as long): past it, it hung
};

struct StepRun {
  std::optional<ProcessExit> exit;  // none: it did not end in time
  std::string output, error;
  double seconds = 0;
  bool ended(const Step& step) const {
    return exit && exit->succeeded() && (step.done.empty() || output.find(step.done) != std::string::npos);
  }
  std::string said() const { return output + "\n" + error; }
};

StepRun run(ProcessSpec spec, std::chrono::seconds bound) {
  spec.standardOutput.mode = OutputMode::capture;
  spec.standardError.mode = OutputMode::capture;
  spec.standardErrorTailBytes = 1024 * 1024;
  const auto started = std::chrono::steady_clock::now();
  ChildProcess child(spec);
  StepRun result;
  result.exit = child.waitFor(bound);
  if (!result.exit) {
    killTree(child.pid());
    child.waitFor(10s);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.output = child.standardOutput();
  result.error = child.standardErrorTail();
  return result;
}

// The traced use, made once for the suite.
struct TracedUse {
  ProgramFolders folders{"traced-writes"};
  dedava::testing::ScratchFolder aside{"traced-writes-aside"};  // traces, snapshots, the replays' homes
  fs::path home = folders.folder.path();
  fs::path runtime = folders.runtime;
  dedava::testing::FakeModelHub hub;
  std::vector<Step> steps;
  std::vector<StepRun> traced;
  std::vector<std::vector<TracedWrite>> writes;         // of each step
  std::vector<std::map<fs::path, fs::file_type>> left;  // what each path a step wrote was once it ended
  std::vector<std::string> problems;                    // what kept the use from being made
  std::optional<int> leftServer;                        // the crash's server, ended at the end
  fs::path before(std::size_t step) const { return aside.path() / "before" / std::to_string(step); }

  ~TracedUse() {
    if (leftServer && *leftServer > 0) ::kill(*leftServer, SIGKILL);
  }
};

TracedUse* use = nullptr;

// The environment every step of the use has: the home's folders, the private
// X server, no session bus (as every test has), no machine-wide scratch.
std::map<std::string, std::string> homeEnvironment(const TracedUse& u) {
  auto environment = u.folders.onScreen();
  environment["TMPDIR"] = (u.home / "tmp").string();
  environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/zareve-tests-have-no-session-bus";
  environment["OMP_WAIT_POLICY"] = "PASSIVE";
  environment["OMP_THREAD_LIMIT"] = "1";
  // LeakSanitizer cannot run in a process that strace traces; the sanitized
  // build's leak checks are the other tests'.
  if (const char* sanitizer = std::getenv("ASAN_OPTIONS")) {
    environment["ASAN_OPTIONS"] = std::string(sanitizer) + ":detect_leaks=0";
  }
  return environment;
}

// The local server on the tests' tiny model (ctest sets both paths), with
// the cache type and context its 16-wide heads take.
std::map<std::string, std::string> localServer() {
  const char* model = std::getenv("ZAREVE_TINY_MODEL");
  const char* server = std::getenv("ZAREVE_LLAMA_SERVER");
  return {{"DEDAVA_LLAMA_MODEL", model ? model : ""},
          {"DEDAVA_LLAMA_SERVER_BINARY", server ? server : ""},
          {"DEDAVA_LLAMA_KV_CACHE_TYPE", "f16"},
          {"DEDAVA_LLAMA_CONTEXT_TOKENS", "4096"}};
}

ProcessSpec toolSpec(const TracedUse& u, const fs::path& program, std::vector<std::string> arguments) {
  ProcessSpec spec = u.folders.spec(homeEnvironment(u));
  spec.executable = program.string();
  spec.arguments = std::move(arguments);
  spec.workingDirectory = u.home / "work";
  return spec;
}

std::vector<Step> stepsOf(TracedUse& u) {
  std::vector<Step> steps;
  const auto programs = buildPrograms();
  const auto program = [&](const std::string& name) {
    const auto found = programs.find(name);
    return found == programs.end() ? fs::path(name) : found->second;
  };

  {  // The launch: the window (mock services, which pass the first-run gate), until the scripted quit.
    auto environment = homeEnvironment(u);
    environment.merge(ProgramFolders::person("tell when the window shows", 0));
    environment["DEDAVA_USE_MOCKS"] = "1";
    Step step{"the launch", u.folders.spec(environment), "window shown", 40s};
    step.spec.arguments = {"--dedava-quit-after-seconds=4"};
    steps.push_back(std::move(step));
  }
  {  // A session: a clip exported, Export All, File > Quit.
    const fs::path recording = dedava::testing::testMedia(
        "traced-writes.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=40", "-f", "lavfi", "-i",
                              "sine=f=470:d=40", "-shortest", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
    auto environment = homeEnvironment(u);
    environment.merge(ProgramFolders::person("export and quit", 2));
    environment["DEDAVA_USE_MOCKS"] = "1";
    environment["DEDAVA_CANNED_LLM_RESPONSE"] = dedava::testing::twoClipReaderAnswer;
    // The folder the person chooses again when a sheet offers none (its
    // settings, which remember it, replaced by what cannot be read).
    environment["ZAREVE_PERSON_EXPORT_FOLDER"] = (u.home / "Exports").string();
    // The scripted quit ends a walk that cannot go on, well before the
    // replay's bound, and well after a walk that goes on ends: that takes
    // about 36 s on two cores with nothing beside it, and twice that with
    // another replay and another test on them.
    Step step{"a session", u.folders.spec(environment), "walk: done", 200s};
    step.spec.arguments = {"--dedava-quit-after-seconds=150", recording.string()};
    steps.push_back(std::move(step));
  }
  {  // The local server, started by the program's launcher, answering, stopped.
    auto environment = homeEnvironment(u);
    environment.merge(localServer());
    Step step{"the local server", u.folders.spec(environment), "stopped", 60s};
    step.spec.executable = ZAREVE_TRACED_LLAMA_LAUNCH;
    steps.push_back(std::move(step));
  }
  {  // A model downloaded from the fake hub.
    const std::string content = dedava::testing::FakeModelHub::generated(2 * 1024 * 1024 + 17, 3);
    const std::string revision = "0123456789abcdef0123456789abcdef01234567";
    u.hub.addFile("owner/model", revision, "model.gguf", content);
    steps.push_back({"a download",
                     toolSpec(u, program("fetch-model"),
                              {u.hub.url() + "/owner/model/resolve/" + revision + "/model.gguf",
                               (u.home / "Models" / "model.gguf").string(), "--bytes", std::to_string(content.size()),
                               "--sha256", hexString(Sha256::of(content))}),
                     "", 30s});
  }
  {  // A clip of a recording exported by clip-export.
    const fs::path talk = dedava::testing::testMedia(
        "traced-writes-talk.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=6", "-f", "lavfi", "-i", "sine=f=300:d=6",
         "-shortest", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
    const Transcript transcript(
        {TranscriptSegment{1, 0.5, 3.0, "Hello there", std::nullopt, std::nullopt,
                           std::vector<TranscriptWord>{{0.5, 1.5, "Hello", {}}, {1.5, 3.0, "there", {}}}}},
        "en", "hand-written");
    std::ofstream(u.home / "work" / "talk.transcript.json") << dumpJsonPretty(transcript.toJson());
    steps.push_back({"clip-export",
                     toolSpec(u, program("clip-export"),
                              {"--source", talk.string(), "--transcript",
                               (u.home / "work" / "talk.transcript.json").string(), "--start", "0.5", "--end", "3",
                               "--preset", "source", "--dest", (u.home / "work" / "Clips").string()}),
                     "", 30s});
  }
  // Every tool's good runs; make-tiny-gguf's model (85 MB) last, so that no
  // copy of the home before a step holds it.
  auto neighbours = dedava::testing::goodNeighbours(u.home / "work", ZAREVE_LLAMA_VOCAB_DIR, ZAREVE_REFRAME_FIXTURES);
  std::stable_partition(neighbours.begin(), neighbours.end(),
                        [](const auto& neighbour) { return neighbour.program != "make-tiny-gguf"; });
  for (const auto& neighbour : neighbours) {
    std::string name = neighbour.program;
    for (const auto& argument : neighbour.arguments) {
      if (argument.starts_with("--")) name += " " + argument;
    }
    steps.push_back({name, toolSpec(u, program(neighbour.program), neighbour.arguments), neighbour.printed, 30s});
  }
  return steps;
}

// A crash's leftovers in the logs folder: the program's launcher killed
// while its local server runs (its pid file names the live server), and the
// pid file of a speech helper whose process and owner are gone.
void leaveACrashBehind(TracedUse& u) {
  auto environment = homeEnvironment(u);
  environment.merge(localServer());
  ProcessSpec spec = u.folders.spec(environment);
  spec.executable = ZAREVE_TRACED_LLAMA_LAUNCH;
  spec.arguments = {"--stay"};
  LineReadingChild launcher(spec);
  const auto serving = launcher.waitForLine([](const std::string& line) { return line.starts_with("serving "); }, 60s);
  if (!serving) {
    u.problems.push_back("the launcher never served the tiny model: " + launcher.process().standardErrorTail());
  } else {
    u.leftServer = std::atoi(serving->substr(8).c_str());
  }
  launcher.process().sendSignal(SIGKILL);
  launcher.process().waitFor(10s);

  ProcessSpec gone;
  gone.executable = "true";
  ChildProcess ended(gone);
  const auto pid = static_cast<std::int32_t>(ended.pid());
  ended.wait();
  const fs::path logs = u.home / "state" / "zareve-veduri" / "logs";
  DurableFile::write(ChildProcessReaper::formatPidfile(pid, pid, SPEECH_HELPER_PROGRAM),
                     NemotronSpeechServer::pidfile(logs, pid));
}

void makeTheUse(TracedUse& u) {
  for (const auto& [program, package] : std::vector<std::pair<std::string, std::string>>{
           {"strace", "strace"}, {"unshare", "util-linux"}, {"ffmpeg", "ffmpeg"}}) {
    if (auto missing = needed(program, package); !missing.empty()) u.problems.push_back(missing);
  }
  if (!u.problems.empty()) return;
  for (const char* folder : {"tmp", "work", "Models"}) fs::create_directories(u.home / folder);
  u.folders.rememberedExportFolder();
  u.steps = stepsOf(u);
  leaveACrashBehind(u);
  for (std::size_t index = 0; index < u.steps.size(); ++index) {
    const Step& step = u.steps[index];
    copyTree(u.home, u.before(index) / "home");
    copyTree(u.runtime, u.before(index) / "runtime");
    const fs::path trace = u.aside.path() / ("trace-" + std::to_string(index) + ".txt");
    ProcessSpec traced = step.spec;
    traced.executable = "strace";
    traced.arguments = dedava::testing::straceArguments();
    traced.arguments.insert(traced.arguments.end(), {"-o", trace.string(), step.spec.executable});
    traced.arguments.insert(traced.arguments.end(), step.spec.arguments.begin(), step.spec.arguments.end());
    StepRun done = run(traced, 2 * step.bound);
    if (!done.ended(step)) {
      u.problems.push_back(step.name + " did not end as it should (" +
                           (done.exit ? "exit " + std::to_string(done.exit->exitCode) : std::string("still running")) +
                           "):\n" + done.said());
    }
    const fs::path working = step.spec.workingDirectory.empty() ? fs::current_path() : step.spec.workingDirectory;
    u.writes.push_back(dedava::testing::writesIn(dedava::testing::fileContents(trace), working));
    auto& left = u.left.emplace_back();
    for (const TracedWrite& write : u.writes.back()) {
      for (const auto& name : write.names) {
        std::error_code error;
        left[name.path] = fs::symlink_status(name.path, error).type();
      }
    }
    std::cout << "traced " << step.name << ": " << u.writes.back().size() << " writes in " << done.seconds << " s\n";
    u.traced.push_back(std::move(done));
  }
}

class TracedWrites : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    screenApplication();
    use = new TracedUse;
    makeTheUse(*use);
  }
  static void TearDownTestSuite() {
    delete use;
    use = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(use->problems.empty()) << "the use the checks are made from could not be made:\n"
                                       << [] {
                                            std::string all;
                                            for (const auto& problem : use->problems) all += problem + "\n";
                                            return all;
                                          }();
  }
  static dedava::testing::TracedExceptions exceptions() { return {use->home, use->runtime}; }
  static bool ours(const TracedWrite& write) { return dedava::testing::isOurs(write.program, ZAREVE_BUILD_DIR); }
};

// A call as the failure lists it: identifiers, pids and descriptors put as
// one mark each, so that one call made many times is listed once.
std::string shownOnce(const std::string& described) {
  static const std::regex uuid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
  static const std::regex pid(" \\(pid [0-9]+\\)|\\.pid[0-9]+\\.");
  static const std::regex result(" = .*?(: by path|: without|$)");
  std::string text = std::regex_replace(described, uuid, "<id>");
  text = std::regex_replace(text, pid, "");
  return std::regex_replace(text, result, "$1");
}

TEST_F(TracedWrites, EveryWriteOfTheProgramAndItsToolsFollowsTheWritersRules) {
  std::map<std::string, std::size_t> offending;  // "step: call" -> times
  std::map<std::string, std::size_t> excepted;   // why -> times
  std::map<std::string, std::size_t> others;     // programs not ours -> writes
  std::size_t checked = 0;
  for (std::size_t index = 0; index < use->writes.size(); ++index) {
    for (const TracedWrite& write : use->writes[index]) {
      if (!ours(write)) {
        ++others[write.program.filename().string()];
        continue;
      }
      ++checked;
      if (write.faults().empty()) continue;
      if (const auto why = exceptions().why(write)) {
        ++excepted[*why];
        continue;
      }
      ++offending[use->steps[index].name + ": " + shownOnce(write.described())];
    }
  }
  std::cout << "traced writes: " << checked << " calls of our processes checked";
  for (const auto& [program, count] : others) std::cout << ", " << count << " of " << program << " (not ours)";
  std::cout << "\n";
  for (const auto& [why, count] : excepted) std::cout << "  excepted (" << count << "): " << why << "\n";
  std::string listed;
  for (const auto& [call, count] : offending) {
    listed += "  " + call + (count > 1 ? " (" + std::to_string(count) + " times)" : "") + "\n";
  }
  EXPECT_TRUE(offending.empty()) << offending.size()
                                 << " calls of the program's own processes write without the writer's rules (each a "
                                    "name relative to a folder the process holds open, opened with O_NOFOLLOW):\n"
                                 << listed;
}

// What a replay puts in a path's place.
enum class Replacement { fifo, danglingLink, linkToFileOutside, device, otherKind, fullDisk };

std::string nameOf(Replacement replacement, bool folder) {
  switch (replacement) {
    case Replacement::fifo: return "a FIFO";
    case Replacement::danglingLink: return "a dangling link";
    case Replacement::linkToFileOutside: return "a link to a file outside the home";
    case Replacement::device: return "a device (a link to /dev/full)";
    case Replacement::otherKind: return folder ? "a file in the folder's place" : "a folder in the file's place";
    case Replacement::fullDisk: return "a full disk";
  }
  return "";
}

// A path the trace shows written, as the replays try it.
struct Written {
  std::size_t step = 0;  // the first step that wrote it
  std::string root;      // "home" or "runtime"
  fs::path relative;     // below the root
  bool folder = false;
  fs::path in(const fs::path& base) const { return base / root / relative; }
};

struct Row {
  Written written;
  Replacement replacement;
  std::string shown() const {
    return use->steps[written.step].name + ": " + written.root + "/" + written.relative.string() +
           (written.folder ? "/" : "") + " as " + nameOf(replacement, written.folder);
  }
};

// A name made afresh each run: an identifier, a digest, a pid or a
// temporary file's ending in it.
bool madeAfresh(const fs::path& relative) {
  static const std::regex fresh(
      "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}|[0-9a-f]{8,}|\\.pid[0-9]+\\.|\\."
      "tmp$");
  return std::regex_search(relative.string(), fresh);
}

std::vector<Row> rowsOf(const TracedUse& u) {
  std::map<std::string, Written> kinds;                // kind of name -> the first path of it
  std::map<std::string, std::set<fs::path>> byFolder;  // step and folder -> the files it wrote there
  for (std::size_t index = 0; index < u.writes.size(); ++index) {
    for (const TracedWrite& write : u.writes[index]) {
      if (!dedava::testing::isOurs(write.program, ZAREVE_BUILD_DIR)) continue;
      if (dedava::testing::TracedExceptions{u.home, u.runtime}.why(write)) continue;
      for (const auto& name : write.names) {
        if (!name.written) continue;
        Written written;
        written.step = index;
        for (const auto& [root, folder] : {std::pair<std::string, fs::path>{"home", u.home}, {"runtime", u.runtime}}) {
          const fs::path relative = name.path.lexically_relative(folder);
          if (!relative.empty() && *relative.begin() != ".." && relative != ".") {
            written.root = root;
            written.relative = relative;
          }
        }
        if (written.root.empty() || madeAfresh(written.relative)) continue;
        // The sessions' packages are the kept-files table's.
        if (written.root == "home" && *written.relative.begin() == "Library") continue;
        // Put in place before the step: its folder is there then (else the folder's row covers it).
        if (!fs::is_directory(written.in(u.before(index)).parent_path())) continue;
        std::error_code error;
        const fs::path now = written.root == "home" ? u.home / written.relative : u.runtime / written.relative;
        written.folder = write.makesFolder || fs::is_directory(fs::symlink_status(now, error));
        const std::string kind = written.root + "/" + dedava::testing::kindOfName(written.relative);
        // One path of each kind, the same whatever order the trace gives:
        // the first step's, and of its paths the shortest (an export's first
        // clip, not the " 2" an export after it names), then the least.
        const auto order = [](const Written& w) {
          return std::tuple(w.step, w.relative.native().size(), w.relative.native());
        };
        const auto [kept, fresh] = kinds.try_emplace(kind, written);
        if (!fresh && order(written) < order(kept->second)) kept->second = written;
        if (!written.folder) {
          byFolder[std::to_string(index) + ":" + written.root + "/" +
                   dedava::testing::kindOfName(written.relative.parent_path())]
              .insert(written.relative);
        }
      }
    }
  }
  // The files a step that takes long wrote into one folder (three or more,
  // as an export's clip, captions and record): one row.
  std::vector<Written> paths;
  std::set<std::string> grouped;
  for (const auto& [kind, written] : kinds) {
    const std::string group = std::to_string(written.step) + ":" + written.root + "/" +
                              dedava::testing::kindOfName(written.relative.parent_path());
    if (!written.folder && u.traced[written.step].seconds > 5 && byFolder[group].size() >= 3) {
      if (!grouped.insert(group).second) continue;
    }
    paths.push_back(written);
  }
  std::vector<Row> rows;
  std::map<std::string, Written> fullFolders;
  for (const Written& written : paths) {
    for (const Replacement replacement : {Replacement::fifo, Replacement::danglingLink, Replacement::linkToFileOutside,
                                          Replacement::device, Replacement::otherKind}) {
      rows.push_back({written, replacement});
    }
    // The disk full under the folder that holds it before the step.
    Written folder = written;
    folder.folder = true;
    if (!written.folder || !fs::is_directory(written.in(u.before(written.step))))
      folder.relative = written.relative.parent_path();
    if (folder.relative.empty() && written.root == "home") continue;  // never the whole home
    if (folder.relative.empty()) folder.relative = ".";
    fullFolders.try_emplace(folder.root + "/" + folder.relative.string(), folder);
  }
  for (const auto& [name, folder] : fullFolders) rows.push_back({folder, Replacement::fullDisk});
  return rows;
}

// A replay's own folders: the home and the runtime folder it is given in
// place of the traced ones, a spare folder, and the folder outside the home
// that the links lead to.
struct Slot {
  fs::path base;
  fs::path spare() const { return base / "spare"; }
  fs::path outside() const { return base / "outside"; }
};

std::map<std::string, std::string> digestsBelow(const fs::path& folder) {
  std::map<std::string, std::string> digests;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto status = it->symlink_status();
    std::string& digest = digests[fs::relative(it->path(), folder).string()];
    if (fs::is_regular_file(status)) {
      digest = hexString(Sha256::of(dedava::testing::fileContents(it->path())));
    } else if (fs::is_symlink(status)) {
      digest = "link to " + fs::read_symlink(it->path()).string();
    } else {
      digest = fs::is_directory(status) ? "folder" : "other";
    }
  }
  return digests;
}

constexpr const char* outsideText = "a file of the person's, outside the home\n";
constexpr const char* keptText = "a file of the person's\n";

// Puts the replacement in the slot's copy of the path (the full disk is put
// by the replay itself, in its mount namespace).
void putInPlace(const Row& row, const Slot& slot) {
  if (row.replacement == Replacement::fullDisk) return;
  const fs::path place = row.written.in(slot.base);
  fs::remove_all(place);
  switch (row.replacement) {
    case Replacement::fifo: ::mkfifo(place.c_str(), 0600); break;
    case Replacement::danglingLink: fs::create_symlink(slot.outside() / "no-such-file", place); break;
    case Replacement::linkToFileOutside: fs::create_symlink(slot.outside() / "file.txt", place); break;
    case Replacement::device: fs::create_symlink("/dev/full", place); break;
    case Replacement::otherKind:
      if (row.written.folder) {
        std::ofstream(place) << keptText;
      } else {
        fs::create_directory(place);
        std::ofstream(place / "kept.txt") << keptText;
      }
      break;
    case Replacement::fullDisk: break;
  }
}

// What is wrong with what lies in the place after the replay. A person's
// folder in a file's place, or file in a folder's, is never removed; a FIFO,
// a link or a device in the place of one of the program's files may be made
// again as the program's file (as the traced run left it), or left as it
// was, but not removed or changed into anything else.
std::optional<std::string> whatBecameOfIt(const Row& row, const Slot& slot) {
  const fs::path place = row.written.in(slot.base);
  std::error_code error;
  const auto status = fs::symlink_status(place, error);
  const auto linksTo = [&](const fs::path& target) {
    return fs::is_symlink(status) && fs::read_symlink(place, error) == target;
  };
  const auto typeName = [](fs::file_type type) -> std::string {
    switch (type) {
      case fs::file_type::not_found: return "nothing";
      case fs::file_type::regular: return "a file";
      case fs::file_type::directory: return "a folder";
      case fs::file_type::symlink: return "a link";
      case fs::file_type::fifo: return "a FIFO";
      default: return "something else";
    }
  };
  const fs::path traced = (row.written.root == "home" ? use->home : use->runtime) / row.written.relative;
  const auto& left = use->left[row.written.step];
  const fs::file_type leftThere = left.count(traced) ? left.at(traced) : fs::file_type::not_found;
  bool unchanged = false;
  switch (row.replacement) {
    case Replacement::fifo: unchanged = status.type() == fs::file_type::fifo; break;
    case Replacement::danglingLink: unchanged = linksTo(slot.outside() / "no-such-file"); break;
    case Replacement::linkToFileOutside: unchanged = linksTo(slot.outside() / "file.txt"); break;
    case Replacement::device: unchanged = linksTo("/dev/full"); break;
    case Replacement::otherKind:
      if (row.written.folder) {
        if (!fs::is_regular_file(status) || dedava::testing::fileContents(place) != keptText)
          return "the person's file in the folder's place is gone or changed";
      } else if (!fs::is_directory(status) || dedava::testing::fileContents(place / "kept.txt") != keptText) {
        return "the person's folder in the file's place, or the file in it, is gone or changed";
      }
      return std::nullopt;
    case Replacement::fullDisk: return std::nullopt;
  }
  if (unchanged || status.type() == leftThere) return std::nullopt;
  return "what was put there became " + typeName(status.type()) + ", where the traced run left " + typeName(leftThere);
}

// The replay of the row's step over the slot, in a mount namespace of its
// own: the slot's home and runtime folder mounted where the traced ones
// were, so that every path of the step reads as it did; for the full disk, a
// small tmpfs over the folder, holding what the folder held, then filled.
ProcessSpec replaySpec(const Row& row, const Slot& slot) {
  const Step& step = use->steps[row.written.step];
  const std::string script = R"script(
set -u
mount --bind "$1" "$2" && mount --bind "$3" "$4" || exit 90
cd "$PWD" || exit 90  # the working folder as the mounts show it
full="$5"; spare="$6"; shift 6
if [ -n "$full" ]; then
  cp -a "$full/." "$spare/" || exit 90
  size=$(( $(du -sk "$spare" | cut -f1) + 256 ))
  mount -t tmpfs -o "size=${size}k,mode=$(stat -c %a "$full")" tmpfs "$full" && cp -a "$spare/." "$full/" || exit 90
  cat /dev/zero > "$full/.a-file-filling-the-disk" 2>/dev/null
fi
"$@"
status=$?
if [ -n "$full" ] && [ ! -f "$full/.a-file-filling-the-disk" ]; then
  echo "REPLAY: the file that fills the disk was removed" >&2
fi
exit $status
)script";
  std::string full;
  if (row.replacement == Replacement::fullDisk) {
    full = ((row.written.root == "home" ? use->home : use->runtime) / row.written.relative).lexically_normal().string();
  }
  ProcessSpec spec = step.spec;
  spec.executable = "unshare";
  spec.arguments = {"--mount",
                    "--propagation",
                    "private",
                    "bash",
                    "-c",
                    script,
                    "replay",
                    (slot.base / "home").string(),
                    use->home.string(),
                    (slot.base / "runtime").string(),
                    use->runtime.string(),
                    full,
                    slot.spare().string(),
                    step.spec.executable};
  spec.arguments.insert(spec.arguments.end(), step.spec.arguments.begin(), step.spec.arguments.end());
  return spec;
}

// Everything the replay said: its output and every log of its home.
std::string everythingSaid(const StepRun& replay, const Slot& slot) {
  std::string said = replay.said();
  std::error_code error;
  for (fs::recursive_directory_iterator it(slot.base / "home", error), end; !error && it != end; it.increment(error)) {
    if (it->symlink_status().type() == fs::file_type::regular && it->path().extension() == ".log") {
      said += "\n" + dedava::testing::fileContents(it->path());
    }
  }
  return said;
}

TEST_F(TracedWrites, EachPathTheTraceShowsWrittenReplacedInTurnNeitherHangsNorReachesOutsideNorGoesUnsaid) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<Row> rows = rowsOf(*use);
  ASSERT_FALSE(rows.empty()) << "the trace shows nothing written";
  if (const char* only = std::getenv("ZAREVE_TRACED_ROWS"); only && *only) {
    const std::regex chosen(only);
    std::erase_if(rows, [&](const Row& row) { return !std::regex_search(row.shown(), chosen); });
    std::cout << "replaying only the " << rows.size() << " rows ZAREVE_TRACED_ROWS finds (" << only << ")\n";
  }
  const std::size_t sideBySide = static_cast<std::size_t>(std::max(1, dedava::testing::testCores()));
  std::vector<std::string> faults;
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  std::vector<std::pair<double, std::string>> times;
  const auto replayRows = [&](std::size_t worker) {
    const Slot slot{use->aside.path() / ("slot-" + std::to_string(worker))};
    for (std::size_t at = next++; at < rows.size(); at = next++) {
      const Row& row = rows[at];
      const Step& step = use->steps[row.written.step];
      fs::remove_all(slot.base);
      copyTree(use->before(row.written.step), slot.base);
      fs::create_directories(slot.spare());
      fs::create_directories(slot.outside());
      std::ofstream(slot.outside() / "file.txt") << outsideText;
      putInPlace(row, slot);
      const auto outsideBefore = digestsBelow(slot.outside());
      const auto bound = step.bound;
      const StepRun replay = run(replaySpec(row, slot), bound);
      std::vector<std::string> wrong;
      if (!replay.exit) wrong.push_back("it did not end within " + std::to_string(bound.count()) + " s");
      if (replay.exit && replay.exit->exitCode == 90)
        wrong.push_back("the replay could not be set up: " + replay.error);
      if (digestsBelow(slot.outside()) != outsideBefore) wrong.push_back("it changed what lies outside the home");
      if (auto gone = whatBecameOfIt(row, slot)) wrong.push_back(*gone);
      if (replay.error.find("REPLAY: the file that fills the disk was removed") != std::string::npos) {
        wrong.push_back("it removed the file that filled the disk");
      }
      // A step that no longer ends as it did says why, naming what is in the way.
      const std::string name = row.written.relative.filename().string();
      if (replay.exit && !replay.ended(step) && everythingSaid(replay, slot).find(name) == std::string::npos) {
        wrong.push_back("it ended otherwise than traced (exit " + std::to_string(replay.exit->exitCode) +
                        ") without naming " + name);
      }
      std::lock_guard guard(lock);
      times.emplace_back(replay.seconds, row.shown());
      for (const auto& fault : wrong) {
        faults.push_back(row.shown() + ": " + fault);
        ADD_FAILURE() << row.shown() << ": " << fault << "\n" << replay.said().substr(0, 3000);
      }
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t worker = 0; worker < sideBySide; ++worker) workers.emplace_back(replayRows, worker);
  for (auto& worker : workers) worker.join();

  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::set<std::string> paths;
  for (const Row& row : rows) paths.insert(row.written.root + "/" + row.written.relative.string());
  std::cout << "replacement table: " << paths.size() << " paths the trace shows written, " << rows.size() << " rows, "
            << faults.size() << " faults, " << sideBySide << " side by side, " << took.count() << " s\n";
  for (const auto& path : paths) std::cout << "  " << path << "\n";
  std::sort(times.rbegin(), times.rend());
  for (std::size_t index = 0; index < std::min<std::size_t>(5, times.size()); ++index) {
    std::cout << "  slowest: " << times[index].first << " s, " << times[index].second << "\n";
  }
  for (const auto& fault : faults) std::cout << "  fault: " << fault << "\n";
}

}  // namespace
}  // namespace dedava::dezuza::testing
