// The launcher against the real llama-server on the tiny test model: free
// port, key in the environment only, log lines, crash report, stop, pid file
// and orphan reaping. After every test no server started here may be left
// running.
//
// Needs ZAREVE_LLAMA_SERVER and ZAREVE_TINY_MODEL; CTest sets both.

#include "foundation/http_client.h"
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "llmserving/llama_completion_outcome.h"
#include "llmserving/llama_server_client.h"
#include "llmserving/llama_server_launcher.h"
#include "llmserving/llama_server_log_tail.h"
#include "llmserving/tests/test_files.h"
#include "runtime/child_process_reaper.h"
#include "testsupport/captured_log.h"
#include "testsupport/fifo_reads.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Launcher = LlamaServerLauncher;

// Every model path of this program contains this text, so its servers can be
// told from any other llama-server on the machine.
std::string marker() { return "zareve-launcher-run-" + std::to_string(::getpid()); }

// Streams the file to its end instead of sizing it first, which matters for /proc entries because
// they report a size of zero. A path that cannot be opened gives an empty string, so callers
// cannot tell a missing file from an empty one.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The refusal of a start that must not launch anything (none: it started).
std::optional<Launcher::LaunchError> refusedStart(Launcher& launcher) {
  // Only LaunchError counts as a refusal. A ProcessError from the spawn itself passes through, so
  // a test that uses this helper cannot mistake a failed spawn for a refused start.
  try {
    launcher.start();
  } catch (const Launcher::LaunchError& error) {
    return error;
  }
  return std::nullopt;
}

// Finds servers by reading each process's command line from /proc rather than asking the launcher,
// so a child the launcher has lost track of is still seen. A process that ends during the scan, or
// a zombie, reads as an empty command line and is not listed.
std::vector<std::int32_t> serversOfThisProgram() {
  std::vector<std::int32_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    // Process folders have all-digit names; entries such as "self" or "meminfo" are skipped, which
    // also keeps std::stoi below from throwing on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string commandLine = readFile("/proc/" + name + "/cmdline");
    // The arguments in cmdline are separated by NUL bytes, but std::string::find searches past
    // them, so the marker is found wherever the model path stands.
    if (commandLine.find(marker()) != std::string::npos && commandLine.find("-m") != std::string::npos) {
      found.push_back(std::stoi(name));
    }
  }
  ::closedir(proc);
  return found;
}

// Gives each test its own scratch folder holding the model link, the log and the pid file, so no
// test meets files left by another. The marker in the model path is what ties a running server to
// this test program.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("ZAREVE_LLAMA_SERVER");
    const char* model = std::getenv("ZAREVE_TINY_MODEL");
    // A fatal failure here skips the test body, but TearDown still runs; it then simply finds no
    // servers.
    ASSERT_TRUE(server != nullptr && model != nullptr) << "run through ctest (ZAREVE_LLAMA_SERVER, ZAREVE_TINY_MODEL)";
    binary_ = server;
    models_ = scratch_.path() / marker();
    fs::create_directories(models_);
    // The link, not its target, is the path passed to the server. That puts the marker on the
    // server's command line; passing the real model path would make serversOfThisProgram() blind.
    fs::create_symlink(model, models_ / "tiny.gguf");
  }

  // The suite's leftover check: after each test no server started by this
  // program runs any more (a leftover is killed and the test fails).
  void TearDown() override {
    // The marker includes this program's pid, so killing what is found cannot hit the servers of a
    // second test program running at the same time. The list is taken before the kill, so the
    // check below still reports them.
    auto leftovers = serversOfThisProgram();
    for (auto pid : leftovers) ::kill(pid, SIGKILL);
    EXPECT_TRUE(leftovers.empty()) << leftovers.size() << " llama-server process(es) left running";
  }

  // Builds settings without touching the disk. The logs folder is not created here, so a plain
  // start must make it; tests that plant a pid file or log first create the folder themselves.
  // With the default port the launcher chooses one at start.
  Launcher::Config config(int port = Launcher::Config::freePort) const {
    Launcher::Config config;
    config.engine = LLMServingEngine::llamaServer;
    config.binaryURL = binary_;
    config.modelURL = models_ / "tiny.gguf";
    config.port = port;
    config.contextSize = 512;
    config.threads = 2;
    config.kvCacheType = "f16";  // q8_0 blocks do not divide the tiny model's 16-wide heads
    config.logFileURL = scratch_.path() / "logs" / "dedava-llama-server.log";
    config.pidFileURL = scratch_.path() / "logs" / "dedava-llama-server.pid";
    return config;
  }

  std::string log(const Launcher::Config& config) const { return readFile(config.logFileURL); }

  // Resumes one character after each hit, so overlapping matches count too: "aa" occurs twice in
  // "aaa". An empty text gives 0.
  static int countOf(const std::string& text, const std::string& piece) {
    int count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
  }

  // Polls /v1/models with the key until it answers 200 (the server loads the model first).
  static long waitForModels(const LlamaServerTarget& target, std::optional<std::string> key) {
    // Stays 0 if no request is ever answered, so a timeout returns either 0 or 503 and neither can
    // pass for the 200 or 401 the callers expect.
    long status = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
      HttpRequest request;
      request.url = target.endpoint() + "/v1/models";
      // Limits each request, so one hanging connection uses up two seconds of the sixty and not
      // all of them.
      request.totalTimeout = 2000ms;
      if (key) request.headers.push_back({"Authorization", "Bearer " + *key});
      try {
        status = performHttp(request).status;
        // 503 is the answer while the model is still loading, so it is retried. Any other status
        // is final, including the 401 for a missing key. A refused connection arrives as HttpError
        // and is retried as well.
        if (status != 503) return status;
      } catch (const HttpError&) {
      }
      std::this_thread::sleep_for(100ms);
    }
    return status;
  }

  // Polls every 20 ms for up to 30 seconds. The predicate may run many times, so it must be
  // repeatable and without lasting effects.
  template <typename Predicate>
  static bool eventually(Predicate predicate) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (predicate()) return true;
      std::this_thread::sleep_for(20ms);
    }
    // One last check after the deadline catches a condition that became true during the final
    // sleep.
    return predicate();
  }

  testing::ScratchFolder scratch_{"launcher"};
  fs::path binary_;
  fs::path models_;
};

TEST_F(LauncherTest, StartsTheRealServerOnAFreePortWithTheKeyInItsEnvironmentOnly) {
  auto settings = config();
  Launcher launcher(settings);
  EXPECT_TRUE(launcher.ownsItsPort());
  // Before the first start no port is chosen yet, so the endpoint shows port 0. The target object
  // stays valid and takes the real port once the launch succeeds.
  EXPECT_EQ(launcher.target()->endpoint(), "http://127.0.0.1:0");
  launcher.start();
  ASSERT_TRUE(launcher.isRunning());
  auto pid = launcher.spawnedProcessIdentifier();
  ASSERT_TRUE(pid);
  int port = *launcher.launchedPort();
  auto current = launcher.target()->current();
  EXPECT_EQ(current.endpoint, "http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(current.apiKey);
  // 64 lowercase hex digits stand for 32 bytes of key.
  EXPECT_TRUE(std::regex_match(*current.apiKey, std::regex("[0-9a-f]{64}")));

  std::string commandLine = readFile("/proc/" + std::to_string(*pid) + "/cmdline");
  EXPECT_EQ(commandLine.find(*current.apiKey), std::string::npos);
  // The NUL after the port is part of the match: a search for port 8080 must not succeed on
  // "80801". It is appended as a char because a "\0" in a string literal would end the text there.
  EXPECT_NE(commandLine.find(std::string("--port") + '\0' + std::to_string(port) + '\0'), std::string::npos);
  // environ shows the environment the process was given at exec, so this proves the key was handed
  // over at launch.
  std::string environment = readFile("/proc/" + std::to_string(*pid) + "/environ");
  EXPECT_NE(environment.find("LLAMA_API_KEY=" + *current.apiKey + '\0'), std::string::npos);

  std::string text = log(settings);
  const std::string stamp = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] launcher: )";
  EXPECT_TRUE(std::regex_search(text, std::regex(stamp + "spawning llama-server: " + binary_.string() + " -m " +
                                                 settings.modelURL.string() + " --port " + std::to_string(port) + "\n")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(stamp + R"(modality: TEXT-ONLY \(no --mmproj surface\)\n)")));
  // The line appears because config() sets f16, which differs from the default q8_0 named in the
  // message.
  EXPECT_NE(text.find("] launcher: ⚠️ KV cache type: k=f16 v=f16 — OFF-AUDIT (audited default q8_0); launcher-bound "
                      "serving identities record it and artifact digests fold it\n"),
            std::string::npos);
  EXPECT_NE(text.find("launcher: spawned pid " + std::to_string(*pid) + ", port " + std::to_string(port) + "\n"),
            std::string::npos);
  // One line with three tab-separated fields: server pid, owner pid, binary path. The owner pid
  // lets a later start tell a live launcher's server from an orphan.
  EXPECT_EQ(readFile(settings.pidFileURL),
            std::to_string(*pid) + "\t" + std::to_string(::getpid()) + "\t" + binary_.string() + "\n");
  EXPECT_EQ(LlamaServerLogTail::registeredLogFile(), settings.logFileURL);
  auto capture = LauncherSpawnBinding::capture(current.endpoint);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->serverPID, *pid);
  EXPECT_EQ(capture->kvCacheType, "f16");
  EXPECT_EQ(capture->endpointKey, "127.0.0.1:" + std::to_string(port));

  EXPECT_EQ(waitForModels(*launcher.target(), current.apiKey), 200);
  // Asked only after the keyed request got its 200, so the server is known to be loaded and the
  // 401 comes from the missing key.
  EXPECT_EQ(waitForModels(*launcher.target(), std::nullopt), 401);

  // A second start changes nothing.
  int launcherLines = countOf(log(settings), "] launcher: ");
  // While the child runs, start() must keep the pid and the key and write no launcher line. Only
  // lines with the launcher prefix are counted, since the server may write its own output to the
  // same log at any moment.
  launcher.start();
  EXPECT_EQ(launcher.target()->apiKey(), current.apiKey);
  EXPECT_EQ(launcher.spawnedProcessIdentifier(), pid);
  EXPECT_EQ(countOf(log(settings), "] launcher: "), launcherLines);

  launcher.stop();
  EXPECT_EQ(launcher.state(), Launcher::State::idle);
  EXPECT_EQ(launcher.spawnedProcessIdentifier(), std::nullopt);
  // stop() withdraws the key but leaves the last endpoint in place, so the target still names
  // where the server was.
  EXPECT_EQ(launcher.target()->current().endpoint, current.endpoint);
  EXPECT_EQ(launcher.target()->apiKey(), std::nullopt);
  EXPECT_FALSE(fs::exists(settings.pidFileURL));
  EXPECT_EQ(LlamaServerLogTail::registeredLogFile(), std::nullopt);
  EXPECT_EQ(LauncherSpawnBinding::capture(current.endpoint), std::nullopt);
  // Signal 0 only asks whether the pid exists. A zombie would still answer with 0, so a non-zero
  // result shows the child was reaped as well as killed.
  EXPECT_NE(::kill(*pid, 0), 0);
  EXPECT_NE(log(settings).find("launcher: llama-server pid " + std::to_string(*pid) + " terminated ("),
            std::string::npos);
}

TEST_F(LauncherTest, AKilledChildIsLoggedAndTheNextStartLaunchesAFreshOne) {
  auto settings = config();
  Launcher launcher(settings);
  launcher.start();
  auto first = launcher.spawnedProcessIdentifier();
  ASSERT_TRUE(first);
  auto firstKey = launcher.target()->apiKey();
  // Kills the child behind the launcher's back, so its end has to be noticed without any call to
  // stop().
  ASSERT_EQ(::kill(*first, SIGKILL), 0);
  const std::string line = "launcher: llama-server pid " + std::to_string(*first) + " terminated (signal 9)\n";
  EXPECT_TRUE(eventually([&] { return log(settings).find(line) != std::string::npos; })) << log(settings);
  // An unexpected end leaves the state at ended, while stop() leaves it at idle. It is read
  // without polling, so the state must already be set when the log line becomes visible.
  EXPECT_EQ(launcher.state(), Launcher::State::ended);
  EXPECT_FALSE(launcher.isRunning());
  // Polled separately because the reaper may drop the pid a moment after the log line is written.
  EXPECT_TRUE(eventually([&] {
    auto pids = ChildProcessReaper::registeredPids();
    return std::find(pids.begin(), pids.end(), *first) == pids.end();
  }));

  launcher.start();
  auto second = launcher.spawnedProcessIdentifier();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  // Each launch makes a new key, so a client holding the key of the dead server cannot use it on
  // the next one.
  EXPECT_NE(launcher.target()->apiKey(), firstKey);
  launcher.stop();
  EXPECT_FALSE(fs::exists(settings.pidFileURL));
}

TEST_F(LauncherTest, AFixedPortIsReusedAndStopKeepsAPidFileOfAnotherChild) {
  int port = Launcher::freeLoopbackPort();
  auto settings = config(port);
  Launcher launcher(settings);
  EXPECT_FALSE(launcher.ownsItsPort());
  EXPECT_EQ(launcher.target()->endpoint(), Launcher::endpoint(port));
  launcher.start();
  EXPECT_EQ(launcher.launchedPort(), port);
  // As if a newer start had written its own child's pid file meanwhile.
  std::ofstream(settings.pidFileURL, std::ios::trunc) << "999999\t" << ::getpid() << "\t" << binary_.string() << "\n";
  // The file now names pid 999999 and not the launcher's child. stop() removes a pid file only
  // when it names the child being stopped, so this one has to survive.
  launcher.stop();
  EXPECT_TRUE(fs::exists(settings.pidFileURL));
  fs::remove(settings.pidFileURL);
  launcher.start();
  // A configured port stays the same across stop and start, unlike the free-port mode where each
  // launch chooses its own.
  EXPECT_EQ(launcher.launchedPort(), port);
  EXPECT_EQ(launcher.target()->endpoint(), Launcher::endpoint(port));
  launcher.stop();
}

TEST_F(LauncherTest, AStalePidFileOfADeadOwnerIsReapedAtTheNextStart) {
  auto settings = config();
  fs::create_directories(settings.pidFileURL.parent_path());
  pid_t deadOwner = 0;
  {
    // Runs "true" to its end to get the pid of a process that has been waited for and is gone,
    // which serves as the dead owner in the record.
    ProcessSpec quick;
    quick.executable = "true";
    ChildProcess owner(quick);
    deadOwner = owner.pid();
    owner.wait();
  }
  // The orphan: a server the launcher's own program runs, started as a
  // launch of an owner that died starts it.
  ProcessSpec server;
  server.executable = binary_.string();
  // The model path carries the marker, so TearDown would find this server too if the reaping did
  // not happen.
  server.arguments = {"-m", (models_ / "tiny.gguf").string(), "--port", std::to_string(Launcher::freeLoopbackPort()),
                      "--host", "127.0.0.1", "-c", "512"};
  server.standardOutput.mode = OutputMode::discard;
  server.standardError.mode = OutputMode::discard;
  ChildProcess orphan(server);
  // The pause makes the pid file clearly newer than the process it names. A record older than the
  // process could refer to an earlier holder of the same pid.
  std::this_thread::sleep_for(50ms);
  std::ofstream(settings.pidFileURL) << orphan.pid() << "\t" << deadOwner << "\t" << binary_.string() << "\n";

  Launcher launcher(settings);
  launcher.start();
  // The orphan is a child of this test, so its exit status can be collected here; that is how the
  // test learns it was ended by SIGKILL and did not exit by itself.
  auto exit = orphan.waitFor(10s);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->signaled);
  EXPECT_EQ(exit->signal, SIGKILL);
  auto pid = launcher.spawnedProcessIdentifier();
  ASSERT_TRUE(pid);
  EXPECT_EQ(ChildProcessReaper::parsePidfile(readFile(settings.pidFileURL))->serverPID, *pid);
  launcher.stop();
}

// A pid record that names a program this one never starts (here sleep, whose
// run of the same user was recorded after it started, by an owner that is
// gone) is no leftover of the launcher's: neither it nor its file is touched.
TEST_F(LauncherTest, APidRecordOfAnotherProgramIsLeftAloneProcessAndFile) {
  auto settings = config();
  fs::create_directories(settings.pidFileURL.parent_path());
  ProcessSpec quick;
  quick.executable = "true";
  ChildProcess owner(quick);
  const pid_t deadOwner = owner.pid();
  owner.wait();
  ProcessSpec sleeper;
  sleeper.executable = "sleep";
  sleeper.arguments = {"30"};
  ChildProcess other(sleeper);
  std::this_thread::sleep_for(50ms);
  // The path is resolved through links so the record names the real executable. All else about the
  // record looks like a genuine orphan, leaving the program itself as the reason to spare it.
  const std::string record = std::to_string(other.pid()) + "\t" + std::to_string(deadOwner) + "\t" +
                             fs::canonical(*findExecutable("sleep")).string() + "\n";
  std::ofstream(settings.pidFileURL) << record;
  Launcher launcher(settings);
  EXPECT_EQ(launcher.reapStaleOrphanIfNeeded(), std::nullopt);
  // An empty result means the process was still running after 300 ms.
  EXPECT_FALSE(other.waitFor(300ms)) << "the other program was killed";
  EXPECT_EQ(readFile(settings.pidFileURL), record);
  // Must be ended here: its command line has no marker, so TearDown would not find it.
  other.sendSignal(SIGKILL);
  other.wait();
}

// A pid file that is a FIFO, or far longer than a pid file, is neither
// waited on nor trusted: the orphan check before a start and the stop each
// skip it and say why, the start writes its own pid file in its place, and
// the stop removes what it could not read.
TEST_F(LauncherTest, APidFileThatIsAFifoOrOversizedIsNotWaitedOnOrTrusted) {
  auto settings = config();
  const fs::path pidFile = settings.pidFileURL;
  fs::create_directories(pidFile.parent_path());
  struct Case {
    std::string what;
    std::function<void()> place;
    std::string reason;
  };
  const Case cases[] = {
      {"a FIFO", [&] { testing::makeFifo(pidFile); }, "it is a FIFO, not a file"},
      {"a file past a mebibyte",
       [&] {
         // 1 << 20 is 1048576 bytes, 128 times the 8192-byte limit named in the expected message.
         testing::writeOversized(pidFile, 1 << 20,
                                 ChildProcessReaper::formatPidfile(999999, ::getpid(), binary_.string()));
       },
       "it holds more than 8192 bytes"},
  };
  const std::string line = "ERROR: ChildProcessReaper: the pid file " + pidFile.string() + " was not read: ";
  Launcher launcher(settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Created anew for each case, so the count of three at the end does not include lines from the
    // case before.
    testing::CapturedLog captured;
    fs::remove(pidFile);
    c.place();
    EXPECT_EQ(testing::readsWithoutWaiting(pidFile, [&] { return launcher.reapStaleOrphanIfNeeded(); }), std::nullopt);
    // symlink_status looks at the entry without opening it, so a FIFO cannot block the test. The
    // orphan check on its own must leave the entry where it is.
    EXPECT_TRUE(fs::exists(fs::symlink_status(pidFile)));
    testing::readsWithoutWaiting(pidFile, [&] {
      launcher.start();
      return 0;
    });
    auto pid = launcher.spawnedProcessIdentifier();
    ASSERT_TRUE(pid);
    EXPECT_EQ(ChildProcessReaper::parsePidfile(readFile(pidFile))->serverPID, *pid);

    // The start has just written a valid pid file, so the unreadable one is put back to make
    // stop() meet it as well.
    fs::remove(pidFile);
    c.place();
    testing::readsWithoutWaiting(pidFile, [&] {
      launcher.stop();
      return 0;
    });
    EXPECT_FALSE(fs::exists(fs::symlink_status(pidFile)));
    const std::string expected = line + c.reason + "; no server it may name is stopped, and the file can be removed\n";
    const auto lines = captured.lines();
    // Three lines, one per attempted read: the direct orphan check, the same check inside start(),
    // and stop().
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 3) << ::testing::PrintToString(lines);
  }
}

TEST_F(LauncherTest, AnUnwritableLogRefusesTheStartAndNoChildIsLaunched) {
  auto settings = config();
  fs::create_directories(settings.logFileURL);  // the log path is a folder
  Launcher launcher(settings);
  if (const auto error = refusedStart(launcher); !error) {
    ADD_FAILURE() << "started";
  } else {
    EXPECT_EQ(error->kind(), Launcher::LaunchError::Kind::logFileUnwritable);
    EXPECT_EQ(error->path(), settings.logFileURL.string());
    EXPECT_EQ(error->reason(), "the log file could not be opened for writing");
    EXPECT_NE(std::string(error->what()).find(settings.logFileURL.string()), std::string::npos);
  }
  EXPECT_EQ(launcher.state(), Launcher::State::idle);
  EXPECT_EQ(launcher.target()->apiKey(), std::nullopt);
  EXPECT_TRUE(serversOfThisProgram().empty());
  EXPECT_FALSE(fs::exists(settings.pidFileURL));

  auto refusing = config();
  refusing.logFileURL = scratch_.path() / "other.log";
  // Replaces the launcher's append function with one that fails like a full disk. The log can be
  // opened here, so this reaches the refusal after the opening step.
  Launcher failingAppend(refusing, [](int, std::string_view) {
    throw std::system_error(ENOSPC, std::generic_category(), "write");
  });
  const auto appendRefused = refusedStart(failingAppend);
  ASSERT_TRUE(appendRefused) << "started";
  // rfind with position 0 tests for a prefix. The rest is the system's own error text, which
  // differs between platforms, so it is not compared.
  EXPECT_EQ(appendRefused->reason().rfind("the log file could not be appended to (write: ", 0), 0u)
      << appendRefused->reason();
  EXPECT_TRUE(serversOfThisProgram().empty());
}

// The server's log replaced by what the launcher never makes there: a link
// to a file outside (which must stay as it was), a link to nothing (whose
// target must not be made), a FIFO (which must not hold the start). The
// start is refused, saying what is there, and no child is launched.
TEST_F(LauncherTest, ALogThatIsNoPlainFileRefusesTheStartAndIsNeverWrittenThrough) {
  auto settings = config();
  fs::create_directories(settings.logFileURL.parent_path());
  const fs::path outside = scratch_.write("outside.log", "kept\n");
  const std::string linkReason =
      "it is a link, and only what lies inside " + settings.logFileURL.parent_path().string() + " is written";
  struct Case {
    std::function<void()> place;
    std::string reason;
  };
  const Case cases[] = {
      {[&] { fs::create_symlink(outside, settings.logFileURL); }, linkReason},
      {[&] { fs::create_symlink(scratch_.path() / "made-by-the-log", settings.logFileURL); }, linkReason},
      {[&] { testing::makeFifo(settings.logFileURL); }, "it is a FIFO, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Removes the link or FIFO itself and never a link's target, so the outside file is still
    // there for the check after the loop.
    fs::remove(settings.logFileURL);
    c.place();
    Launcher launcher(settings);
    const auto error = refusedStart(launcher);
    ASSERT_TRUE(error) << "started";
    EXPECT_EQ(error->kind(), Launcher::LaunchError::Kind::logFileUnwritable);
    EXPECT_EQ(error->reason(), "the log file could not be opened for writing (" + c.reason + ")");
    EXPECT_TRUE(serversOfThisProgram().empty());
  }
  EXPECT_EQ(readFile(outside), "kept\n");
  EXPECT_FALSE(fs::exists(scratch_.path() / "made-by-the-log"));
}

TEST_F(LauncherTest, AFailedSpawnIsLoggedAndPublishesNothing) {
  auto settings = config();
  settings.binaryURL = scratch_.path() / "no-such-llama-server";
  Launcher launcher(settings);
  // The missing binary surfaces as ProcessError, not LaunchError: the log was opened first, which
  // is why the failure can be recorded in it.
  EXPECT_THROW(launcher.start(), ProcessError);
  EXPECT_NE(log(settings).find("launcher: spawn FAILED: "), std::string::npos);
  EXPECT_EQ(LlamaServerLogTail::registeredLogFile(), std::nullopt);
  EXPECT_EQ(launcher.target()->apiKey(), std::nullopt);
  EXPECT_EQ(launcher.state(), Launcher::State::idle);
}

TEST_F(LauncherTest, StopWithoutAStartTouchesNothingAndTheMLXRuntimeIsNotStartedHere) {
  auto settings = config();
  fs::create_directories(settings.pidFileURL.parent_path());
  // The launcher below never started a child, so this record is not its own. The inner block also
  // runs the destructor, and the file must survive that as well as stop().
  std::ofstream(settings.pidFileURL) << "1\t1\t/bin/x\n";
  {
    Launcher launcher(settings);
    launcher.stop();
  }
  EXPECT_TRUE(fs::exists(settings.pidFileURL));

  settings.engine = LLMServingEngine::raver;
  Launcher raver(settings);
  const auto error = refusedStart(raver);
  ASSERT_TRUE(error) << "started";
  EXPECT_EQ(error->kind(), Launcher::LaunchError::Kind::engineUnavailableOnThisComputer);
  EXPECT_EQ(raver.state(), Launcher::State::idle);
}

TEST_F(LauncherTest, DestroyingTheLauncherStopsItsChild) {
  auto settings = config();
  std::optional<std::int32_t> pid;
  {
    Launcher launcher(settings);
    launcher.start();
    // The pid is copied out before the block ends. The destructor has to wait for the child to be
    // reaped, because the probe below is made once and without polling.
    pid = launcher.spawnedProcessIdentifier();
  }
  ASSERT_TRUE(pid);
  EXPECT_NE(::kill(*pid, 0), 0);
}

TEST_F(LauncherTest, TheLocalClientServesThroughTheLaunchedServer) {
  auto settings = config();
  settings.contextSize = 2048;
  Launcher launcher(settings);
  launcher.start();
  const std::string model = settings.modelURL.string();
  ModelSamplingProfile profile;
  profile.id = "tiny-launcher";
  profile.temperature = 0;
  profile.topK = 1;
  // The audited entry is computed from the model file itself, so hash, architecture and name agree
  // with what the server loads whichever tiny model is configured.
  const auto declared = ModelBytes::declaredIdentity(model);
  const AuditedModel entry{"tiny", ModelBytes::sha256Hex(model).value_or(""), declared.architecture, declared.name,
                           LLMServingEngine::llamaServer, profile, 2048, "test model"};
  // The client shares the launcher's target object, so it gets the launched port and key from
  // there and needs neither in its own settings.
  auto clientConfig = LlamaServerClientConfig::make("", launcher.target(), "configured", true, 60, 60, false, 0, profile);
  LlamaServerClient client(clientConfig, {entry});
  TaskContext task;
  // Polled because the server answers health checks before the model is loaded; the other calls
  // need a serving client.
  bool isServing = eventually([&] { return client.healthState(task).kind == LlamaServerHealthState::Kind::serving; });
  ASSERT_TRUE(isServing) << toString(client.healthState(task).kind) << ": " << client.healthState(task).reason;

  LlamaCompletionRequest request{{{"user", "Say yes."}}, 4, std::nullopt, false};
  const auto count = client.exactInputTokens(task, request);
  EXPECT_GT(count.inputTokens, 0);
  EXPECT_EQ(count.servedContextTokens, 2048);

  std::vector<LlamaCompletionAttemptObservation> observed;
  auto trace = std::make_shared<LlamaCompletionAttemptTrace>();
  trace->observer = [&](const LlamaCompletionAttemptObservation& o) { observed.push_back(o); };
  task.attemptTrace = trace;
  // Leaves retries to the caller, which is why exactly one attempt is expected below even when the
  // answer is classified as a failure.
  task.producerOwnsRetries = true;
  try {
    auto result = client.completePreflighted(task, client.requireExactFit(task, "launcher test", request), request);
    EXPECT_EQ(result.promptTokens, count.inputTokens);
  } catch (const LlamaServerClientError& error) {
    // Random weights may run to the token limit or answer blank; either is a classified answer.
    EXPECT_TRUE(error.kind() == LlamaServerClientError::Kind::truncated ||
                error.kind() == LlamaServerClientError::Kind::stochasticFailurePersisted)
        << error.what();
  }
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0].transportOutcome, "http-response");
  EXPECT_EQ(observed[0].promptTokens, count.inputTokens);
  // Equal hashes show that the body whose tokens were counted is the very body that was sent, so
  // the preflight count holds for the real request.
  EXPECT_EQ(observed[0].requestBodySHA256, count.requestBodySHA256);
  EXPECT_TRUE(observed[0].outcome.has_value());
  launcher.stop();
}

// A debugger attached to the server: while it has not collected the
// server's end, the server is dead but cannot be reaped. The server is
// started through a wrapper that lets any process of this user trace it
// (the kernel's Yama rule allows only ancestors otherwise), then replaces
// itself with llama-server; the tracer attaches and holds on until its
// standard input closes.
std::string traceableWrapper(const fs::path& server) {
  // execv keeps the pid, so the pid the launcher recorded for the wrapper becomes that of
  // llama-server. The path is written as a JSON string, which Python reads as a quoted literal
  // even if it holds quotes or backslashes.
  return "#!/usr/bin/env python3\n"
         "import ctypes, os, sys\n"
         "ctypes.CDLL(None).prctl(ctypes.c_int(0x59616d61), ctypes.c_ulong(2**64 - 1), ctypes.c_ulong(0),\n"
         "                        ctypes.c_ulong(0), ctypes.c_ulong(0))\n"
         "os.execv(" + Json(server.string()).dump() + ", [" + Json(server.string()).dump() + "] + sys.argv[1:])\n";
}
// Prints exactly one line that tells success from failure, then blocks on standard input. The
// flush is needed because output to a pipe is buffered and the test would otherwise wait for a
// line that never arrives.
constexpr const char* kTracer =
    "import ctypes, os, sys\n"
    "libc = ctypes.CDLL(None, use_errno=True)\n"
    "if libc.ptrace(ctypes.c_long(0x4206), ctypes.c_int(int(sys.argv[1])), ctypes.c_void_p(0), ctypes.c_void_p(0)):\n"
    "    print('cannot trace:', os.strerror(ctypes.get_errno()), flush=True)\n"
    "    sys.exit(3)\n"
    "print('attached', flush=True)\n"
    "sys.stdin.read()\n";

TEST_F(LauncherTest, StopReturnsWhileADebuggerHoldsTheEndOfTheServer) {
  auto settings = config();
  const fs::path wrapper = scratch_.path() / "traceable-llama-server";
  std::ofstream(wrapper) << traceableWrapper(binary_);
  fs::permissions(wrapper, fs::perms::owner_all);
  settings.binaryURL = wrapper;
  Launcher launcher(settings);
  launcher.start();
  const auto pid = launcher.spawnedProcessIdentifier();
  ASSERT_TRUE(pid);
  // Until execv runs, the command line begins with the script's interpreter. Only when it begins
  // with the server binary is the process the one to attach to.
  ASSERT_TRUE(eventually([&] { return readFile("/proc/" + std::to_string(*pid) + "/cmdline").find(binary_.string()) == 0; }))
      << "the wrapper did not become llama-server";

  ProcessSpec spec;
  spec.executable = "python3";
  spec.arguments = {"-c", kTracer, std::to_string(*pid)};
  spec.interactiveInput = true;
  std::promise<std::string> answered;
  // A promise accepts one value and throws on the second, so later lines are dropped by the
  // once_flag. The flag sits behind a shared_ptr because std::function needs a copyable callable
  // and once_flag is not copyable.
  spec.onStandardOutputLine = [&answered, once = std::make_shared<std::once_flag>()](const std::string& line) {
    std::call_once(*once, [&] { answered.set_value(line); });
  };
  ChildProcess tracer(spec);
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "the tracer did not start (install python3)";
  ASSERT_EQ(answer.get(), "attached");

  // Runs on another thread so that a stop() that hangs shows up as a failed 20-second wait and
  // does not block the whole test.
  auto stopping = std::async(std::launch::async, [&] { launcher.stop(); });
  const bool returned = stopping.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "stop() waits for a server the termination could not end";
  // The launcher is inspected only once stop() has returned; before that the other thread is still
  // working on it.
  if (returned) {
    EXPECT_EQ(launcher.state(), Launcher::State::idle);
    EXPECT_FALSE(fs::exists(settings.pidFileURL));
    EXPECT_EQ(launcher.target()->apiKey(), std::nullopt);
    EXPECT_NE(log(settings).find("did not end when it was stopped"), std::string::npos) << log(settings);
  }
  // The debugger lets go: the server's end is reaped and reported.
  tracer.closeInput();
  tracer.wait();
  // Comes after the tracer is gone, so stop() can finish even if it was still waiting, and the
  // launcher is not destroyed under it.
  stopping.wait();
  const std::string line = "launcher: llama-server pid " + std::to_string(*pid) + " terminated (";
  // The end is reported although stop() returned long before, so reaping must go on after the
  // launcher is idle.
  EXPECT_TRUE(eventually([&] { return log(settings).find(line) != std::string::npos; })) << log(settings);
  EXPECT_NE(::kill(*pid, 0), 0);
}

TEST(LauncherStatics, LogLineAndEndpoint) {
  EXPECT_EQ(Launcher::endpoint(18142), "http://127.0.0.1:18142");
  // regex_match must cover the whole text, so this also proves that logLine() adds the final
  // newline and nothing after it.
  EXPECT_TRUE(std::regex_match(Launcher::logLine("x y"),
                               std::regex(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] launcher: x y\n)")));
  int port = Launcher::freeLoopbackPort();
  // Port 0 would mean "choose any" to the system, so a usable result lies between 1 and 65535.
  EXPECT_GT(port, 0);
  EXPECT_LT(port, 65536);
}

}  // namespace
}  // namespace dedava
