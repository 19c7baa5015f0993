// Start-up of the application model: its problems, the scripted quit, the
// display values and the per-process scratch root.
#include "app_model_test_support.h"
#include "foundation/core_log.h"
#include "llmserving/llama_server_launcher.h"
#include "testsupport/bounded_child.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scratch_folder.h"
#include "transcription/mock_transcriber.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using namespace std::chrono_literals;
using testing::ModelFixture;

// Checks what the application model does between its construction and its first idle moment, and
// the values it derives from launch settings. A test fills an AppLaunchConfig and, if needed,
// AppServices, builds a ModelFixture from them and then drives the fixture's main executor by
// hand, since start-up problems and the scripted quit arrive through it. Log lines are collected
// through a sink that points into this fixture, which is why TearDown replaces it before the
// members go. Reference transcript files are written to the scratch folder and loaded with the
// same function that a retry is compared against.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreLog::setSinkForTesting([this](const std::string& line) { lines.push_back(line); });
  }
  void TearDown() override { CoreLog::setSinkForTesting({}); }
  std::vector<std::string> lines;
  testing::ScratchFolder scratch{"startup"};
};

TEST_F(Startup, ProblemsComeAfterConstructionInOrder) {
  // The four refused settings differ in the sentence that ends their message, which tells the
  // consequence for that key. The last key has no consequence of its own and gets the general "The
  // setting is left out."
  AppLaunchConfig config;
  config.invalidValues = {{"DEDAVA_QUIT_AFTER_SECONDS", "-5", "a number of seconds in 0...1000000000"},
                          {"DEDAVA_LLM_PORT", "abc", "a port in 1...65535"},
                          {"DEDAVA_OPENROUTER_ENDPOINT", "http://10.0.0.5/api/v1", "a loopback address"},
                          {"DEDAVA_MOCK_HELD_REQUEST", "sorting", "one of reading and ordering"}};
  AppServices services;
  services.llmConfigurationErrorMessage = "The local model is missing.";
  services.referenceTranscriptWarning = "Reference transcript at /x contains no `Name: text` lines; the speaker pass runs without it.";
  ModelFixture fixture(config, services);
  EXPECT_TRUE(fixture.model->problems.get().empty()) << "nothing is reported before make() returns";
  // The reports wait on the main executor, so a caller of make() can attach observers before the
  // first one arrives.
  fixture.main.runUntilIdle();
  // The order is fixed: refused settings as the configuration lists them, then the model
  // configuration error, then the reference transcript warning.
  EXPECT_EQ(fixture.messages(),
            (std::vector<std::string>{
                "Launch setting refused: DEDAVA_QUIT_AFTER_SECONDS=-5 is not valid; it must be a number of seconds in "
                "0...1000000000. No scripted quit is scheduled.",
                "Launch setting refused: DEDAVA_LLM_PORT=abc is not valid; it must be a port in 1...65535. LLM work "
                "is refused until the app is relaunched with a valid value or without the key.",
                "Launch setting refused: DEDAVA_OPENROUTER_ENDPOINT=http://10.0.0.5/api/v1 is not valid; it must be "
                "a loopback address. The key check and the remote model use OpenRouter's own address.",
                "Launch setting refused: DEDAVA_MOCK_HELD_REQUEST=sorting is not valid; it must be one of reading "
                "and ordering. The setting is left out.",
                "The local model is missing.", *services.referenceTranscriptWarning}));
  for (const auto& problem : fixture.model->problems.get()) {
    EXPECT_EQ(problem.category, ProjectProblem::Category::configuration);
  }
  // Six problems but five lines: four refused settings and the transcript warning.
  ASSERT_EQ(lines.size(), 5u) << "the configuration error is not logged";
  // Searching backwards from position 0 can match only at the start, so a result of 0 means
  // "begins with".
  EXPECT_EQ(lines[0].rfind("ERROR: AppModel: Launch setting refused: DEDAVA_QUIT_AFTER_SECONDS=-5", 0), 0u);
  EXPECT_EQ(lines[1].rfind("ERROR: AppModel: Launch setting refused: DEDAVA_LLM_PORT=abc", 0), 0u);
  EXPECT_EQ(lines[2].rfind("ERROR: AppModel: Launch setting refused: DEDAVA_OPENROUTER_ENDPOINT=", 0), 0u);
  // This line is compared in full: it carries the severity but no "AppModel: " part, unlike the
  // refused settings.
  EXPECT_EQ(lines[4], "ERROR: " + *services.referenceTranscriptWarning + "\n");
  const auto& problems = fixture.model->problems.get();
  // A refused setting cannot be mended while the program runs, so it offers no retry. The
  // transcript warning, last in the list at index 5, does, because its file can be edited and read
  // again.
  EXPECT_FALSE(fixture.model->retry(problems[0].id));
  EXPECT_EQ(fixture.model->retry(problems[5].id)->title, "Retry");
}

TEST_F(Startup, ReferenceTranscriptRetryReloadsTheFile) {
  // A comment and a blank line: the file can be read but yields no speaker lines, which is a
  // warning and not a read error.
  const auto file = scratch.write("reference.txt", "# only a comment\n\n");
  AppLaunchConfig config;
  config.referenceTranscript = file;
  auto loaded = AppServices::loadReferenceTranscript(file);
  ASSERT_TRUE(loaded.warning);
  EXPECT_EQ(*loaded.warning, "Reference transcript at " + file.string() +
                                 " contains no `Name: text` lines; the speaker pass runs without it.");
  AppServices services;
  services.referenceTranscriptWarning = loaded.warning;
  services.transcriber = std::make_shared<MockTranscriber>();
  ModelFixture fixture(config, services);
  int rebuilds = 0;
  // Setting the pipeline is how a retry shows that it was rebuilt. The returned token is kept in a
  // variable so that the observation lasts for the whole test.
  auto watch = fixture.model->pipeline.observe([&](ObservedChange change) {
    if (change == ObservedChange::didChange) ++rebuilds;
  });
  fixture.main.runUntilIdle();
  ASSERT_EQ(fixture.model->problems.get().size(), 1u);

  // Still empty: the retry reports the warning again as a new problem.
  auto first = fixture.model->problems.get()[0].id;
  // retryProblem gives a task, which is spawned on the manual executor; finish() then pumps that
  // executor until the job is done.
  fixture.finish(spawn(fixture.main, fixture.model->retryProblem(first)));
  // The old problem is replaced, not joined by a second one: the count stays 1 while the id
  // changes.
  ASSERT_EQ(fixture.model->problems.get().size(), 1u);
  EXPECT_NE(fixture.model->problems.get()[0].id, first);
  // The pipeline is rebuilt even though the file gave no lines.
  EXPECT_EQ(rebuilds, 1);

  // Three lines give two entries. "Bob:" has no text and is dropped, and "Cy: a: b" is split at
  // its first colon only, so its text keeps the second one.
  scratch.write("reference.txt", "Ada: Hello there\nBob:\nCy: a: b\n");
  fixture.finish(spawn(fixture.main, fixture.model->retryProblem(fixture.model->problems.get()[0].id)));
  EXPECT_TRUE(fixture.model->problems.get().empty());
  EXPECT_EQ(rebuilds, 2);
  ASSERT_TRUE(fixture.model->referenceTranscriptLines());
  ASSERT_EQ(fixture.model->referenceTranscriptLines()->size(), 2u) << "a name with nothing after it is skipped";
  EXPECT_EQ((*fixture.model->referenceTranscriptLines())[1].text, "a: b");
  // Model and pipeline must hold the same lines after a retry; otherwise the speaker pass would
  // work from an outdated reference.
  EXPECT_EQ(fixture.model->pipeline.get()->referenceTranscript(), *fixture.model->referenceTranscriptLines());
}

TEST_F(Startup, AnUnreadableReferenceFileGivesALoadWarning) {
  const auto missing = scratch.path() / "missing.txt";
  auto loaded = AppServices::loadReferenceTranscript(missing);
  EXPECT_FALSE(loaded.lines);
  ASSERT_TRUE(loaded.warning);
  // Only the start is compared, because the reason after the colon comes from the failed read.
  EXPECT_EQ(loaded.warning->rfind("Reference transcript could not be loaded from " + missing.string() + ": ", 0), 0u);
  // Without a configured path there is nothing to load, and that is no problem to report.
  EXPECT_FALSE(AppServices::loadReferenceTranscript(std::nullopt).warning);
}

// The reference transcript is the person's file, and may be a link; a FIFO
// or a device in its place is refused without waiting, with the reason.
TEST_F(Startup, AReferenceThatIsAFifoOrADeviceGivesALoadWarningWithoutWaiting) {
  const auto fifo = testing::makeFifo(scratch.path() / "reference-fifo.txt");
  const auto linked = scratch.path() / "reference-link.txt";
  // A link to a regular file is followed and read, so the refusals below depend on what the path
  // leads to and not on its being a link.
  std::filesystem::create_symlink(scratch.write("reference.txt", "Ana: Hello.\n"), linked);
  EXPECT_TRUE(AppServices::loadReferenceTranscript(linked).lines);
  struct Case {
    std::filesystem::path file;
    std::string reason;
  };
  // Opening a FIFO for reading can wait for a writer without end, and /dev/zero never reaches an
  // end of file, so a plain read of either would hang or grow.
  const Case cases[] = {{fifo, "it is a FIFO, not a file"}, {"/dev/zero", "it is a character device, not a file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // In a child process of its own, stopped when it waits or grows.
    const auto run = testing::runInBoundedChild([&] {
      // The returned text is what the parent sees as run.printed. It is absent when the child had
      // to be stopped.
      const auto loaded = AppServices::loadReferenceTranscript(c.file);
      return std::string(loaded.lines ? "lines; " : "no lines; ") + loaded.warning.value_or("no warning");
    });
    // A non-fatal check, with the comparison guarded below, so that a stopped child in the first
    // case does not keep the second from running.
    EXPECT_TRUE(run.printed) << "stopped: " << run.stopped;
    if (run.printed) {
      EXPECT_EQ(*run.printed, "no lines; Reference transcript could not be loaded from " + c.file.string() +
                                  ": The file could not be read: " + c.reason + ".");
    }
  }
}

TEST_F(Startup, TheScriptedQuitAsksTheHostToTerminate) {
  AppLaunchConfig config;
  config.quitAfterSeconds = 5;
  ModelFixture fixture(config);
  // The clock is the executor's own: 4 seconds is still short of 5, and one more second reaches
  // the limit.
  fixture.main.advance(4s);
  EXPECT_FALSE(fixture.main.isTerminationRequested());
  fixture.main.advance(1s);
  EXPECT_TRUE(fixture.main.pumpUntil([&] { return fixture.main.isTerminationRequested(); }, 10s));

  AppLaunchConfig now;
  // Zero is a real value and means quit at once, without any advance of the clock. An unset value,
  // tested last, means no quit at all.
  now.quitAfterSeconds = 0;
  ModelFixture immediate(now);
  EXPECT_TRUE(immediate.main.pumpUntil([&] { return immediate.main.isTerminationRequested(); }, 10s));

  ModelFixture none;
  none.main.advance(1000s);
  EXPECT_FALSE(none.main.isTerminationRequested());
}

TEST_F(Startup, DisplayValuesFollowTheLaunchSettings) {
  struct Case {
    bool mocks;
    LLMBackend backend;
    std::optional<std::int64_t> port;
    std::string display;
    bool remote;
  };
  // Mocks win over a stored remote backend, a port is ignored in remote mode, and the local
  // backend shows an address only when a port was given; otherwise it is still unknown.
  for (const auto& item : std::vector<Case>{
           {true, LLMBackend::openRouter, std::nullopt, "this computer", false},
           {false, LLMBackend::openRouter, 8080, "OpenRouter", true},
           {false, LLMBackend::local, 8080, LlamaServerLauncher::endpoint(8080), false},
           {false, LLMBackend::local, std::nullopt, "this computer", false},
       }) {
    AppLaunchConfig config;
    config.useMocks = item.mocks;
    config.llmBackend = item.backend;
    config.llmPort = item.port;
    ModelFixture fixture(config);
    EXPECT_EQ(fixture.model->llmEndpointDisplay(), item.display);
    EXPECT_EQ(fixture.model->usesRemoteLLM(), item.remote);
    EXPECT_EQ(fixture.model->generatedPackageProvenanceForDisplay(),
              generatedPackageProvenance(item.mocks, item.backend));
  }
  EXPECT_EQ(LlamaServerLauncher::endpoint(8080).find("127.0.0.1:8080"), std::string("http://").size());
}

TEST_F(Startup, OneScratchRootPerBaseForTheLifeOfTheProcess) {
  testing::ScratchFolder other("startup-other");
  const auto root = AppModel::ephemeralStoreRoot(scratch.path());
  EXPECT_EQ(root.parent_path(), scratch.path());
  EXPECT_EQ(root.filename().string().rfind("DedavaEphemeral-", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(root)) << "claimed: made with its owner marker";
  EXPECT_TRUE(std::filesystem::exists(root / ".dedava-owner.pid"));
  // The same base gives the same root again, so parts of the program that ask separately share one
  // folder.
  EXPECT_EQ(AppModel::ephemeralStoreRoot(scratch.path()), root);
  const auto second = AppModel::ephemeralStoreRoot(other.path());
  EXPECT_NE(second, root);
  EXPECT_EQ(second.parent_path(), other.path());
  const auto bases = AppModel::ephemeralStoreBases();
  // Membership is checked instead of equality, since the record belongs to the process and other
  // tests may have added bases.
  EXPECT_TRUE(bases.contains(scratch.path()) && bases.contains(other.path())) << "the start-up clean-up sweeps both";
}

}  // namespace
}  // namespace dedava
