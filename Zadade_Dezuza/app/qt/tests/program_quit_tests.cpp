// Quitting the program while it works. The built program (its own main)
// runs on the private X server with the real window and session, mock
// services and a canned reader answer; a person at its window
// (person_input_plugin.cpp) clicks Export All Clips… and Export, and the test
// sends the signal a logout sends. SIGTERM during Export All of twenty clips
// ends the program within 15 seconds with 0, no thread of it left (as its
// main counts them) and no process; the session's record is written after
// the signal; the clips that were finished are whole and in the session's
// export history, and the ones that were not leave nothing in the folder.
// Those checks can fail: a thread the program is told to leave running is
// named by its main as it ends, and a process left by the person at its
// window is found among the test's descendants.
// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "library/dezuza_export_ledger.h"
#include "testsupport/canned_reader_answer.h"
#include "testsupport/test_media.h"

#include "app/qt/tests/program_folders.h"
#include "testsupport/line_reading_child.h"
#include "testsupport/stack_watch.h"
#include "testsupport/test_time.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <set>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;

constexpr int recordingCount = 10;  // two clips each
constexpr int clipCount = 2 * recordingCount;

// Whole: ffprobe reads the file to its end without an error, and it lasts as
// long as its record says.
void expectWhole(const DezuzaExportRecord& record) {
  ProcessSpec spec;
  spec.executable = "ffprobe";
  spec.arguments = {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", record.mediaPath};
  spec.standardOutput.mode = OutputMode::capture;
  spec.standardError.mode = OutputMode::capture;
  const auto probed = runProcess(spec);
  ASSERT_TRUE(probed.exit.succeeded()) << record.mediaPath << ": " << probed.standardErrorTail;
  EXPECT_TRUE(probed.standardErrorTail.empty()) << record.mediaPath << ": " << probed.standardErrorTail;
  const double seconds = std::stod(probed.standardOutput);
  EXPECT_NEAR(seconds, record.exportedEnd - record.exportedStart, 0.5) << record.mediaPath;
}

TEST(ProgramQuit, SigtermDuringExportAllEndsTheProgramAndLeavesOnlyWholeRecordedClips) {
  screenApplication();
  ProgramFolders folders("program-quit-export-all");
  // The sheet starts in the folder the last export went to.
  const fs::path exportFolder = folders.rememberedExportFolder();
  std::vector<std::string> recordings;
  for (int index = 0; index < recordingCount; ++index) {
    const int tone = 300 + 40 * index;  // a content of its own: copies would be dropped
    recordings.push_back(
        dedava::testing::testMedia("program-quit-" + std::to_string(tone) + ".mp4",
                                   {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=40", "-f", "lavfi",
                                    "-i", "sine=f=" + std::to_string(tone) + ":d=40", "-shortest", "-c:v", "libx264",
                                    "-c:a", "aac", "-pix_fmt", "yuv420p"})
            .string());
  }
  auto environment = folders.onScreen();
  environment.merge(ProgramFolders::person("export all", clipCount));
  environment["DEDAVA_USE_MOCKS"] = "1";
  environment["DEDAVA_CANNED_LLM_RESPONSE"] = dedava::testing::twoClipReaderAnswer;
  ProcessSpec spec = folders.spec(environment);
  spec.arguments = recordings;
  spec.standardErrorTailBytes = 1024 * 1024;
  LeftProcesses leftBehind;
  LineReadingChild program(spec);

  // Every wait before the signal ends in time for the quit and the checks
  // after it (a minute) to run before ctest's timeout; on a loaded machine
  // the framing of the first clip alone reads every half second of it for minutes.
  constexpr auto afterTheSignal = 60s;
  const auto line = [](const std::string& wanted) {
    return [wanted](const std::string& read) { return read == wanted; };
  };
  if (!program.waitForLine(line("clips listed"), timeLeftBeforeTheTimeout(afterTheSignal))) {
    keepScreenshot(grabScreen(), QStringLiteral("ProgramQuit.ClipsNotListed"));
    FAIL() << "the clip list never showed its " << clipCount << " clips: " << program.process().standardErrorTail();
  }
  if (!program.waitForLine(line("export started"), timeLeftBeforeTheTimeout(afterTheSignal))) {
    keepScreenshot(grabScreen(), QStringLiteral("ProgramQuit.ExportNotStarted"));
    FAIL() << "the export never showed its work running: " << program.process().standardErrorTail();
  }
  // The first clip has reached the export history.
  const auto record = sessionRecord(folders.library());
  ASSERT_TRUE(record) << "no session was saved under " << folders.library();
  const fs::path session = record->parent_path().parent_path();
  std::vector<DezuzaExportRecord> history;
  if (!pumpUntil(
          [&] {
            history = DezuzaExportLedger::load(session);
            return !history.empty();
          },
          timeLeftBeforeTheTimeout(afterTheSignal))) {
    keepScreenshot(grabScreen(), QStringLiteral("ProgramQuit.NothingExported"));
    FAIL() << "no clip reached the export history: " << program.process().standardErrorTail();
  }

  leaveTheRecordBehind(*record);
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.process().sendSignal(SIGTERM));
  const auto exit = program.process().waitFor(15000ms);
  ASSERT_TRUE(exit) << "still running 15 s after SIGTERM: " << program.process().standardErrorTail();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s);
  const std::string log = program.process().standardErrorTail();
  EXPECT_TRUE(exit->succeeded()) << log;
  EXPECT_EQ(log.find(threadsLeftText), std::string::npos) << "a thread outlived the program: " << log;
  EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());
  const auto left = leftBehind.afterTheProgram();
  EXPECT_TRUE(left.empty()) << "the program left processes running: " << LeftProcesses::describe(left);
  expectSavedAtQuit(*record, recordings);

  // The history reads back; what it lists is whole, and nothing else is in the folder.
  history = DezuzaExportLedger::load(session);
  ASSERT_FALSE(history.empty());
  EXPECT_LT(history.size(), static_cast<std::size_t>(clipCount)) << "the export went on to its end";
  std::set<fs::path> recorded;
  for (const auto& exported : history) {
    SCOPED_TRACE(exported.mediaPath);
    for (const auto& file : exported.outputURLs()) {
      if (file.empty()) continue;
      EXPECT_TRUE(fs::is_regular_file(file)) << file;
      recorded.insert(file.lexically_normal());
    }
    expectWhole(exported);
  }
  for (const auto& entry : fs::recursive_directory_iterator(exportFolder)) {
    if (entry.is_directory()) continue;
    EXPECT_TRUE(recorded.count(entry.path().lexically_normal())) << "left behind: " << entry.path();
  }

  // The log names the clips the quit stopped: each one the history lacks (a
  // clip may still have got through as the quit stopped it), the one being
  // exported among them.
  const std::string stopped = "Export All: the quit stops it before it exported ";
  const auto at = log.find(stopped);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string named = log.substr(at, log.find('\n', at) - at);
  const long count = std::strtol(named.c_str() + stopped.size(), nullptr, 10);
  EXPECT_GE(count, clipCount - static_cast<long>(history.size())) << named;
  EXPECT_NE(named.find(" of " + std::to_string(clipCount) + " clips: "), std::string::npos) << named;
  EXPECT_NE(named.find(", being exported)"), std::string::npos) << named;
  EXPECT_NE(named.find(" into " + exportFolder.string()), std::string::npos) << named;
}

TEST(ProgramQuit, AThreadAndAProcessLeftRunningAreNamedAsTheProgramEnds) {
  screenApplication();
  ProgramFolders folders("program-quit-left-running");
  auto environment = folders.onScreen();
  environment.merge(ProgramFolders::person("leave a process", 0));
  environment["DEDAVA_USE_MOCKS"] = "1";
  constexpr const char* threadName = "left-by-a-test";
  environment["DEDAVA_TEST_THREAD_LEFT_RUNNING"] = threadName;
  LeftProcesses leftBehind;
  LineReadingChild program(folders.spec(environment));

  const auto started = program.waitForLine(
      [](const std::string& read) { return read.rfind("process left ", 0) == 0 || read.rfind("no process", 0) == 0; },
      withinTestTime(60s));
  ASSERT_TRUE(started) << "the person never left a process: " << program.process().standardErrorTail();
  const int pid = std::atoi(started->substr(std::string("process left ").size()).c_str());
  ASSERT_GT(pid, 0) << *started;
  ASSERT_TRUE(program.process().sendSignal(SIGTERM));
  const auto exit = program.process().waitFor(15000ms);
  ASSERT_TRUE(exit) << "still running 15 s after SIGTERM: " << program.process().standardErrorTail();
  const std::string log = program.process().standardErrorTail();

  // Its main names the thread and ends as it would have without it.
  EXPECT_TRUE(exit->succeeded()) << log;
  EXPECT_NE(log.find(std::string(threadsLeftText) + ": 1 thread: "), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("\"") + threadName + "\""), std::string::npos) << log;
  // The process has nothing of the program's environment, but it is the
  // test's descendant through the program.
  const auto left = leftBehind.afterTheProgram();
  ASSERT_EQ(left.size(), 1u) << LeftProcesses::describe(left);
  EXPECT_EQ(left.front().pid, pid);
  EXPECT_EQ(left.front().commandLine, "/bin/sleep 600");
}

// A session that refuses every save from some point on: its write lock file
// replaced by a link to a file outside it while the session is open.
struct RefusedSaves {
  explicit RefusedSaves(const std::string& name) : folders(name), outside(folders.folder.path() / "outside.lock") {
    DurableFile::write("kept outside\n", outside);
  }
  static fs::path recording() {
    // Longer than the mock transcript, so the canned reader answer finds its clips in it.
    return dedava::testing::testMedia(
        "refused-settings.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=40", "-f", "lavfi", "-i", "sine=f=440:d=40",
         "-shortest", "-c:v", "libx264", "-c:a", "aac", "-pix_fmt", "yuv420p"});
  }
  ProcessSpec spec(std::map<std::string, std::string> more, std::vector<std::string> arguments) const {
    auto environment = folders.onScreen();
    environment["DEDAVA_USE_MOCKS"] = "1";
    environment["DEDAVA_CANNED_LLM_RESPONSE"] = dedava::testing::twoClipReaderAnswer;
    environment.merge(more);
    ProcessSpec made = folders.spec(environment);
    made.arguments = std::move(arguments);
    made.standardErrorTailBytes = 1024 * 1024;
    return made;
  }
  // The lock replaced, once the session's package is there; its path.
  std::optional<fs::path> refuseSaves(std::chrono::milliseconds limit) {
    std::optional<fs::path> record;
    if (!pumpUntil([&] { return (record = sessionRecord(folders.library())).has_value(); }, limit)) return std::nullopt;
    const fs::path lock = record->parent_path() / ".dedava-cli-write.lock";
    std::error_code ignored;
    fs::remove(lock, ignored);
    fs::create_symlink(outside, lock);
    return lock;
  }
  // The program started on the recording with a person at its window who
  // does `acts`, pausing once for the test to change the session.
  ProcessSpec withPerson(const std::string& acts) const {
    auto person = ProgramFolders::person(acts, 2);
    person["ZAREVE_PERSON_GO"] = go().string();
    return spec(person, {recording().string()});
  }
  fs::path go() const { return folders.folder.path() / "go"; }
  // The first line the person tells that starts with a prefix (or says what
  // went wrong for the person), within a time.
  static auto told(LineReadingChild& program) {
    return [&program](const std::string& prefix, std::chrono::milliseconds limit) {
      return program.waitForLine(
          [&](const std::string& said) { return said.starts_with(prefix) || said.starts_with("the person "); },
          withinTestTime(limit));
    };
  }
  // Once the person says the clips are listed: the lock replaced (after
  // `before`, given the lock's path), and the person told to go on. The
  // lock's path; none, and the failure added, when it did not come to that.
  std::optional<fs::path> refuseSavesOnceListed(LineReadingChild& program,
                                                const std::function<void(const fs::path&)>& before = {}) {
    const auto listed = told(program)("clips listed", 240s);
    if (!listed || *listed != "clips listed") {
      ADD_FAILURE() << "the session listed no clips: " << program.process().standardErrorTail();
      return std::nullopt;
    }
    const auto lock = refuseSaves(10s);
    if (!lock) {
      ADD_FAILURE() << "no session under " << folders.library();
      return std::nullopt;
    }
    if (before) before(*lock);
    DurableFile::write("", go().string() + ".1");
    return lock;
  }
  std::string failureLog() const {
    return DurableFile::readIfReadable(folders.library().parent_path() / "failures.log", dedava::testing::anyTestFile())
        .value_or("");
  }
  // The program still running after the person's quit was cancelled; SIGTERM
  // (what a logout sends) then ends it as expectEndedWithTheRefusalRecorded says.
  void expectRunningThenEndedBySigtermWithTheRefusalRecorded(LineReadingChild& program, const fs::path& lock) const {
    EXPECT_FALSE(program.process().waitFor(2000ms)) << "the person's cancelled quit ended the program";
    ASSERT_TRUE(program.process().sendSignal(SIGTERM));
    const auto exit = program.process().waitFor(30000ms);
    expectEndedWithTheRefusalRecorded(exit, program.process().standardErrorTail(), lock);
  }
  // The program ended by itself with 0; the refused save said in its log and
  // kept in the failure log, and the file outside unchanged.
  void expectEndedWithTheRefusalRecorded(const std::optional<ProcessExit>& exit, const std::string& log,
                                         const fs::path& lock) const {
    ASSERT_TRUE(exit) << "still running: " << log;
    EXPECT_TRUE(exit->succeeded()) << log;
    const std::string ended = "The program ended after its last save of the session failed (";
    const std::string refusal = "The dedava-cli write lock file " + lock.string() + " was not used: it is a link";
    EXPECT_NE(log.find(ended), std::string::npos) << log;
    EXPECT_NE(log.find(refusal), std::string::npos) << log;
    const std::string failures = failureLog();
    EXPECT_NE(failures.find(ended), std::string::npos) << failures;
    EXPECT_NE(failures.find(refusal), std::string::npos) << failures;
    EXPECT_EQ(dedava::testing::fileContents(outside), "kept outside\n");
    EXPECT_TRUE(processesWith("DEDAVA_LIBRARY_ROOT=" + folders.library().string()).empty());
  }

  ProgramFolders folders;
  fs::path outside;
};

// With every save refused, the person chooses File > Quit in the menu bar:
// the quit is cancelled with the message and the program keeps running.
// SIGTERM (what a logout sends) then ends it with 0, the refused save in the
// log and the failure log.
TEST(ProgramQuit, WithEverySaveRefusedThePersonsQuitIsCancelledAndSigtermStillEndsTheProgram) {
  screenApplication();
  RefusedSaves p("program-quit-refused-saves");
  LineReadingChild program(p.withPerson("quit, refused"));
  const auto told = RefusedSaves::told(program);
  const auto lock = p.refuseSavesOnceListed(program);
  ASSERT_TRUE(lock);

  const auto cancelled = told("quit cancelled: ", 60s);
  keepScreenshot(grabScreen(), QStringLiteral("ProgramQuit.CancelledByARefusedSave"));
  ASSERT_TRUE(cancelled && cancelled->starts_with("quit cancelled: "))
      << "the window showed no cancelled quit: " << program.process().standardErrorTail();
  EXPECT_NE(cancelled->find("Quit was cancelled \u2014 saving the session failed (The dedava-cli write lock file " +
                            lock->string() + " was not used: it is a link"),
            std::string::npos)
      << *cancelled;
  p.expectRunningThenEndedBySigtermWithTheRefusalRecorded(program, *lock);
}

// The package's write lock replaced by a link while the session is open,
// then the person trims a clip on its clip screen: the trim is refused like
// every other write of the session (none of them lands without the lock), the
// clip screen says it is not saved and moment-edits.json does not hold it;
// File > Quit is cancelled saying that edit is not saved; SIGTERM then ends
// the program with 0 and records that its latest changes are missing, which
// they are.
TEST(ProgramQuit, ATrimWithTheWriteLockReplacedIsRefusedAndTheQuitsRecordSaysExactlyWhatIsMissing) {
  screenApplication();
  RefusedSaves p("program-quit-refused-trim");
  LineReadingChild program(p.withPerson("trim, then quit, refused"));
  const auto told = RefusedSaves::told(program);
  std::string editsBefore;
  fs::path edits;
  const auto lock = p.refuseSavesOnceListed(program, [&](const fs::path& replaced) {
    edits = replaced.parent_path().parent_path() / "moment-edits.json";
    editsBefore = DurableFile::readIfReadable(edits, dedava::testing::anyTestFile()).value_or("(none)");
  });
  ASSERT_TRUE(lock);

  const std::string refusal = "The dedava-cli write lock file " + lock->string() + " was not used: it is a link";
  const auto trimmed = told("trim: ", 60s);
  keepScreenshot(grabScreen(), QStringLiteral("ProgramQuit.ATrimRefusedWithTheWriteLockALink"));
  ASSERT_TRUE(trimmed && trimmed->starts_with("trim: ")) << program.process().standardErrorTail();
  EXPECT_NE(trimmed->find("Latest edits are not saved"), std::string::npos) << *trimmed;
  EXPECT_NE(trimmed->find(refusal), std::string::npos) << *trimmed;
  EXPECT_EQ(DurableFile::readIfReadable(edits, dedava::testing::anyTestFile()).value_or("(none)"), editsBefore)
      << "the trim was saved without the session's write lock";

  const auto cancelled = told("quit cancelled: ", 60s);
  ASSERT_TRUE(cancelled && cancelled->starts_with("quit cancelled: "))
      << "the window showed no cancelled quit: " << program.process().standardErrorTail();
  EXPECT_NE(cancelled->find("Quit was cancelled \u2014 saving the session failed (The latest edit is not saved yet: " +
                            refusal),
            std::string::npos)
      << *cancelled;
  p.expectRunningThenEndedBySigtermWithTheRefusalRecorded(program, *lock);
  const std::string failures = p.failureLog();
  EXPECT_NE(failures.find("The program ended after its last save of the session failed (The latest edit is not "
                          "saved yet: " +
                          refusal),
            std::string::npos)
      << failures;
  EXPECT_NE(failures.find("the latest changes are missing from the session."), std::string::npos) << failures;
  EXPECT_EQ(DurableFile::readIfReadable(edits, dedava::testing::anyTestFile()).value_or("(none)"), editsBefore);
}

// With every save refused, the scripted quit ends the program with 0, the
// refused save in the log and the failure log.
TEST(ProgramQuit, WithEverySaveRefusedTheScriptedQuitStillEndsTheProgram) {
  screenApplication();
  RefusedSaves p("program-quit-refused-scripted");
  LineReadingChild program(p.spec({}, {"--dedava-quit-after-seconds=20", RefusedSaves::recording().string()}));
  const auto lock = p.refuseSaves(15s);
  ASSERT_TRUE(lock) << "no session under " << p.folders.library() << ": " << program.process().standardErrorTail();
  const auto exit = program.process().waitFor(withinTestTime(90s));
  p.expectEndedWithTheRefusalRecorded(exit, program.process().standardErrorTail(), *lock);
}

}  // namespace
}  // namespace dedava::dezuza::testing
