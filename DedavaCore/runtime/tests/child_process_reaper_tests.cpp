/*
 * Tests the table of child process ids, the signal handling that kills those children when the
 * process dies, and the pidfiles through which a later run finds a server left behind. Tests that
 * change signal handling or end a process do so in a forked copy, which reports through its exit
 * status or a pipe. The pidfile tests combine real sleep processes with the id of a child that has
 * already exited, standing in for an owner that is gone. A server is killed only when its record,
 * its owner, its executable and the list of allowed programs all agree.
 */
#include "runtime/child_process_reaper.h"

#include "foundation/locations.h"
#include "foundation/uuid.h"
#include "foundation/core_log.h"
#include "foundation/durable_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Record = ChildProcessReaper::PidfileRecord;

// Ids far above any pid_max, so the exit hook's SIGKILL can reach nobody.
constexpr std::int32_t kFakePid = 2'000'000'000;

// Counts entries instead of testing for presence, so an id registered twice shows up as 2.
std::size_t countOf(std::int32_t pid) {
  auto pids = ChildProcessReaper::registeredPids();
  return static_cast<std::size_t>(std::count(pids.begin(), pids.end(), pid));
}

TEST(ChildProcessReaper, IgnoresNonPositiveIds) {
  auto before = ChildProcessReaper::registeredPids();
  ChildProcessReaper::registerPid(0);
  ChildProcessReaper::registerPid(-5);
  EXPECT_EQ(ChildProcessReaper::registeredPids(), before);
}

TEST(ChildProcessReaper, TableNeverDropsAChild) {
  for (std::int32_t i = 0; i < 200; ++i) ChildProcessReaper::registerPid(kFakePid + i);
  for (std::int32_t i = 0; i < 200; ++i) EXPECT_EQ(countOf(kFakePid + i), 1u) << i;
  ChildProcessReaper::unregisterPid(kFakePid + 3);
  EXPECT_EQ(countOf(kFakePid + 3), 0u);
  ChildProcessReaper::registerPid(kFakePid + 500);
  // Ids registered before this test come first, and size minus 200 is their number. With none of
  // them, the freed entry is index 3.
  auto pids = ChildProcessReaper::registeredPids();
  // The freed entry is reused first.
  EXPECT_EQ(pids[3 + (pids.size() - 200)], kFakePid + 500);
  // Registering does not look for duplicates, but a single unregister removes each entry with that
  // id.
  ChildProcessReaper::registerPid(kFakePid + 7);
  EXPECT_EQ(countOf(kFakePid + 7), 2u);
  ChildProcessReaper::unregisterPid(kFakePid + 7);
  EXPECT_EQ(countOf(kFakePid + 7), 0u);
  // Ids 3 and 7 are already out of the table, so this also passes ids that are not registered.
  for (std::int32_t i = 0; i < 200; ++i) ChildProcessReaper::unregisterPid(kFakePid + i);
  ChildProcessReaper::unregisterPid(kFakePid + 500);
  for (auto pid : ChildProcessReaper::registeredPids()) EXPECT_LT(pid, kFakePid);
}

// Runs `body` in a forked child and returns its wait status.
template <typename Body>
int inForkedProcess(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    // Ends the copy here; returning would let it go on running the remaining tests. _exit also
    // skips the exit handlers inherited from the parent.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(ChildProcessReaper, AnIgnoredSignalStaysIgnored) {
  int status = inForkedProcess([] {
    ::signal(SIGPIPE, SIG_IGN);
    // After registering, SIGTERM must have something other than the default action, while the
    // SIGPIPE ignored beforehand must be left as it was. Exit code 0 means both hold.
    ChildProcessReaper::registerPid(kFakePid);
    struct sigaction pipe {
    }, term{};
    sigaction(SIGPIPE, nullptr, &pipe);
    sigaction(SIGTERM, nullptr, &term);
    _exit(pipe.sa_handler == SIG_IGN && term.sa_handler != SIG_DFL ? 0 : 1);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

bool isGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The process name stands in parentheses and may itself contain spaces or a ')', so the search
  // is for the last one. The state letter follows one space later: in "812 (sleep) Z" the ')' is
  // at index 10 and the state at 12. A zombie counts as gone, since it is dead and merely not yet
  // waited for.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(ChildProcessReaper, AFatalSignalKillsRegisteredChildrenAndStillEndsTheProcess) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int status = inForkedProcess([&] {
    // From here on the runner registers the children it starts, which is how the signal handling
    // learns of the sleep.
    ChildProcessReaper::attachToProcessRunner();
    ProcessSpec spec;
    spec.executable = "sleep";
    spec.arguments = {"30"};
    auto* child = new ChildProcess(spec);  // left running on purpose
    std::int32_t pid = child->pid();
    // The copy shares no memory with the test, so the id travels through the pipe.
    if (::write(pipeFds[1], &pid, sizeof pid) != sizeof pid) _exit(3);
    raise(SIGTERM);
    // Reached only if the signal did not end the process.
    _exit(2);
  });
  // The process must die of SIGTERM itself, not exit with a code, so that its parent sees the real
  // cause.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  std::int32_t sleeper = 0;
  ASSERT_EQ(::read(pipeFds[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
  close(pipeFds[0]);
  close(pipeFds[1]);
  bool gone = false;
  // Waits up to 2 s, because the kill takes effect asynchronously.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = isGone(sleeper);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST(ChildProcessReaper, RunnerRegistersChildrenOnlyWhileTheyRun) {
  ChildProcessReaper::attachToProcessRunner();
  ProcessSpec spec;
  spec.executable = "sleep";
  spec.arguments = {"30"};
  ChildProcess child(spec);
  EXPECT_EQ(countOf(child.pid()), 1u);
  auto started = std::chrono::steady_clock::now();
  // The grace period is 0.5 s; returning in under 400 ms shows that it ends as soon as the child
  // does.
  ChildProcessReaper::terminate(child, 0.5);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);  // SIGTERM was enough
  EXPECT_FALSE(child.isRunning());
  EXPECT_EQ(countOf(child.pid()), 0u);
}

TEST(ChildProcessReaper, TerminateKillsAChildThatIgnoresTheRequest) {
  ProcessSpec spec;
  spec.executable = "sh";
  // An ignored signal stays ignored across exec, so the sleep ignores SIGTERM too, and exec keeps
  // the process id. The word is printed after the trap is set; waiting for it keeps SIGTERM from
  // arriving too early.
  spec.arguments = {"-c", "trap '' TERM; echo ready; exec sleep 30"};
  std::atomic<bool> ready{false};
  spec.onStandardOutputLine = [&](const std::string&) { ready = true; };
  ChildProcess child(spec);
  for (int i = 0; i < 500 && !ready; ++i) std::this_thread::sleep_for(10ms);
  auto started = std::chrono::steady_clock::now();
  ChildProcessReaper::terminate(child, 0.0);
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(child.isRunning());
  // Even with a grace of 0 the child gets a short time before SIGKILL.
  EXPECT_GE(elapsed, 45ms);
  // The exit can still be fetched after terminate has ended the child.
  auto exit = child.wait();
  EXPECT_TRUE(exit.signaled);
  EXPECT_EQ(exit.signal, SIGKILL);
}

TEST(ChildProcessReaper, PidfileTextTable) {
  // The fields are server id, owner id and executable path, separated by tabs.
  EXPECT_EQ(ChildProcessReaper::formatPidfile(4242, 17, "/x/server"), "4242\t17\t/x/server\n");
  // Blank lines are skipped and the first line with text decides. Everything after the second tab
  // is the path, further tabs included, and it may be missing. Both ids must be there and fit 32
  // bits, so 99999999999 is refused; signs are accepted.
  const std::vector<std::pair<std::string, std::optional<Record>>> cases = {
      {"4242\t17\t/x/server\n", Record{4242, 17, "/x/server"}},
      {"12\t34", Record{12, 34, ""}},
      {"\n\n12\t34\t/a\tb\nsecond\tline\n", Record{12, 34, "/a\tb"}},
      {"+12\t-3\t/p", Record{12, -3, "/p"}},
      {"12", std::nullopt},
      {"\t12\t34", std::nullopt},
      {"a\t34\t/p", std::nullopt},
      {"12\t\t/p", std::nullopt},
      {"99999999999\t1\t/p", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ChildProcessReaper::parsePidfile(text), expected) << text;
}

TEST(ChildProcessReaper, StaleServerDecisionTable) {
  const Record record{500, 400, "/srv/llama-server"};
  struct Case {
    const char* what;
    Record record;
    std::optional<double> recordedAt;
    bool ownerAlive, serverAlive;
    std::optional<fs::path> executable;
    std::optional<double> started;
    std::optional<std::int32_t> expected;
  };
  // The first two rows are the ones that kill; each other row breaks one condition. The start may
  // be up to 1 s after the record: 1001.0 against 1000.0 passes, 1001.5 does not. Paths are
  // compared in normal form, so "/srv/./llama-server" matches, but an empty recorded path matches
  // nothing, not even an empty executable.
  const std::vector<Case> cases = {
      {"stale", record, 1000.0, false, true, fs::path("/srv/llama-server"), 999.0, 500},
      {"started within a second", record, 1000.0, false, true, fs::path("/srv/./llama-server"), 1001.0, 500},
      {"owner alive", record, 1000.0, true, true, fs::path("/srv/llama-server"), 999.0, std::nullopt},
      {"server gone", record, 1000.0, false, false, fs::path("/srv/llama-server"), 999.0, std::nullopt},
      {"other program", record, 1000.0, false, true, fs::path("/usr/bin/vim"), 999.0, std::nullopt},
      {"started later", record, 1000.0, false, true, fs::path("/srv/llama-server"), 1001.5, std::nullopt},
      {"no record time", record, std::nullopt, false, true, fs::path("/srv/llama-server"), 999.0, std::nullopt},
      {"no path", Record{500, 400, ""}, 1000.0, false, true, fs::path(""), 999.0, std::nullopt},
      {"no server", Record{0, 400, "/srv/llama-server"}, 1000.0, false, true, fs::path("/srv/llama-server"), 999.0,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Id 400 is the owner in every record, so any other id asked about is the server.
    auto decision = ChildProcessReaper::staleServerToKill(
        c.record, c.recordedAt, [&](std::int32_t pid) { return pid == 400 ? c.ownerAlive : c.serverAlive; },
        [&](std::int32_t) { return c.executable; }, [&](std::int32_t) { return c.started; });
    EXPECT_EQ(decision, c.expected) << c.what;
  }
}

class PidfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = Locations::privateTemporary() / ("pidfiles-" + Uuid::random().text());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  static std::int32_t deadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    // Without this wait the child would remain a zombie and its id would still be in use.
    waitpid(pid, nullptr, 0);
    return pid;
  }
  // A running sleep and its record in the folder, as a server's left by an
  // owner that is gone.
  struct Recorded {
    std::unique_ptr<ChildProcess> process;
    fs::path executable;
    fs::path file;
  };
  Recorded recordOfARunningSleepWhoseOwnerIsGone() {
    ProcessSpec spec;
    spec.executable = "/bin/sleep";
    spec.arguments = {"30"};
    Recorded recorded{std::make_unique<ChildProcess>(spec), {}, folder_ / "server.pid"};
    // Gives the new process time to be running sleep before its executable is read.
    std::this_thread::sleep_for(50ms);
    // /bin/sleep may be a link, so the record takes the path the kernel reports for the running
    // process.
    const auto exe = ChildProcessReaper::executablePath(recorded.process->pid());
    // A function that returns a value cannot use ASSERT, hence the fallback path on the next line.
    EXPECT_TRUE(exe.has_value()) << "the sleep's executable cannot be read";
    recorded.executable = exe.value_or("/bin/sleep");
    // Formats the record by hand because writePidfile would name this live test process as the
    // owner.
    DurableFile::write(
        ChildProcessReaper::formatPidfile(recorded.process->pid(), deadPid(), recorded.executable.string()),
        recorded.file);
    return recorded;
  }
  fs::path folder_;
};

TEST_F(PidfileTest, ReapsAServerWhoseOwnerIsGone) {
  const Recorded server = recordOfARunningSleepWhoseOwnerIsGone();
  // The second argument lists the programs that may be killed; the result is the id of the one
  // that was.
  EXPECT_EQ(ChildProcessReaper::reapStaleProcess(server.file, {server.executable}), server.process->pid());
  auto exit = server.process->waitFor(2s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->signal, SIGKILL);
  EXPECT_FALSE(fs::exists(server.file));
}

TEST_F(PidfileTest, KeepsFilesOfLiveOwnersAndDropsFilesOfDeadServers) {
  ProcessSpec spec;
  spec.executable = "/bin/sleep";
  spec.arguments = {"30"};
  ChildProcess server(spec);
  fs::path owned = folder_ / "owned.pid";
  // The owner recorded here is the test itself, which is alive, so both the server and its file
  // stay.
  ChildProcessReaper::writePidfile(owned, server.pid(), "/bin/sleep");
  EXPECT_EQ(ChildProcessReaper::reapStaleProcess(owned, {"/bin/sleep"}), std::nullopt);
  EXPECT_TRUE(fs::exists(owned));
  EXPECT_TRUE(server.isRunning());

  // The id is alive but runs sleep, not the recorded program, as after an id has been reused.
  // Nothing is killed and the file stays.
  fs::path otherProgram = folder_ / "other.pid";
  DurableFile::write(ChildProcessReaper::formatPidfile(server.pid(), deadPid(), "/usr/bin/vim"), otherProgram);
  EXPECT_EQ(ChildProcessReaper::reapStaleProcess(otherProgram, {"/bin/sleep"}), std::nullopt);
  EXPECT_TRUE(fs::exists(otherProgram));
  EXPECT_TRUE(server.isRunning());

  // With the server dead there is nothing to kill, and the file is removed as useless.
  fs::path bothGone = folder_ / "gone.pid";
  DurableFile::write(ChildProcessReaper::formatPidfile(deadPid(), deadPid(), "/bin/sleep"), bothGone);
  EXPECT_EQ(ChildProcessReaper::reapStaleProcess(bothGone, {"/bin/sleep"}), std::nullopt);
  EXPECT_FALSE(fs::exists(bothGone));

  // Text that does not parse is left in place.
  fs::path garbage = folder_ / "garbage.pid";
  DurableFile::write("not a pid file", garbage);
  EXPECT_EQ(ChildProcessReaper::reapStaleProcess(garbage, {"/bin/sleep"}), std::nullopt);
  EXPECT_TRUE(fs::exists(garbage));
}

TEST_F(PidfileTest, AFailedPidfileWriteIsLogged) {
  std::vector<std::string> lines;
  CoreLog::setSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  // The parent folder does not exist, so the write fails; the failure is logged and not thrown.
  ChildProcessReaper::writePidfile(folder_ / "missing" / "server.pid", 42, "/bin/sleep");
  // Cleared before the assertions, since the sink refers to a local variable and a failed ASSERT
  // returns at once.
  CoreLog::setSinkForTesting({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR: ChildProcessReaper.writePidfile: couldn't write ")) << lines[0];
}

// The logs folder, a folder of the program's own, replaced by a link to a
// folder elsewhere: nothing in that folder is read, removed or acted on.
TEST_F(PidfileTest, APidFileInALogsFolderThatIsALinkIsNeverLookedAt) {
  const fs::path state = folder_ / "state";
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(state / "zareve-veduri");
  fs::create_directories(elsewhere);
  const char* previous = std::getenv("XDG_STATE_HOME");
  // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer is used
  // only to tell set from unset.
  const std::string kept = previous ? previous : "";
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  // The logs path depends on the variable just set, and its parent folder must exist before the
  // link can be made.
  fs::create_directory_symlink(elsewhere, Locations::logs());
  const fs::path recorded = elsewhere / "server.pid";
  // With both ids dead, reaping would normally delete this file, so its survival shows that the
  // link was not followed.
  const std::string record = ChildProcessReaper::formatPidfile(deadPid(), deadPid(), "/bin/sleep");
  DurableFile::write(record, recorded);
  EXPECT_EQ(ChildProcessReaper::reapStaleProcess(Locations::logs() / "server.pid", {"/bin/sleep"}), std::nullopt);
  ChildProcessReaper::removePidfile(Locations::logs() / "server.pid");
  EXPECT_EQ(ChildProcessReaper::readPidfile(Locations::logs() / "server.pid"), std::nullopt);
  ChildProcessReaper::writePidfile(Locations::logs() / "other.pid", 42, "/bin/sleep");
  // The environment is put back before the checks, so that a failing one leaves no changed
  // variable for other tests.
  if (previous) {
    ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
  EXPECT_TRUE(fs::exists(recorded));
  std::ifstream in(recorded);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), record);
  EXPECT_FALSE(fs::exists(elsewhere / "other.pid"));
}

// A record naming a program that is not one of the helpers the program
// starts is no leftover of its own, however stale it looks.
TEST_F(PidfileTest, ARecordOfAProgramThatIsNoHelperIsLeftAlone) {
  const Recorded other = recordOfARunningSleepWhoseOwnerIsGone();
  // The same kind of record is reaped when the list holds its executable; here the list names
  // another program, and that alone spares it.
  EXPECT_EQ(ChildProcessReaper::reapStaleProcess(other.file, {folder_ / "llama-server"}), std::nullopt);
  EXPECT_TRUE(other.process->isRunning());
  EXPECT_TRUE(fs::exists(other.file));
  // Ends the sleep here, since the reaper was right to leave it running.
  other.process->sendSignal(SIGKILL);
  other.process->wait();
}

TEST(ChildProcessReaper, ProcessQueries) {
  EXPECT_TRUE(ChildProcessReaper::processIsAlive(getpid()));
  // Id 0 needs its own answer: to kill() it means the caller's process group, so a plain probe
  // would succeed.
  EXPECT_FALSE(ChildProcessReaper::processIsAlive(0));
  EXPECT_FALSE(ChildProcessReaper::executablePath(-1));
  auto started = ChildProcessReaper::startTime(getpid());
  ASSERT_TRUE(started.has_value());
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The start time is in seconds since the epoch; the extra second leaves room for rounding.
  EXPECT_LE(*started, now + 1.0);
  EXPECT_GT(*started, now - 3600.0);
}

}  // namespace
}  // namespace dedava
