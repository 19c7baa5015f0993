// The checks before a run creates anything: the memory floor of the AI
// setup (with the user's choice to run anyway) and the AI preflight: the
// reader pack, then the endpoint's health, probed only where this process
// cannot start the model itself.
#include "model_test_support.h"

#include "appmodel/tests/llm_lease_support.h"
#include "foundation/digest.h"
#include "llmserving/mock_llama_client.h"
#include "shell/dezuza_system_requirements.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace dedava::dezuza {

namespace {

using testing::SessionFixture;
using Stage = DezuzaFailure::Stage;
using Health = LlamaServerHealthState;

// Runs the memory floor and the AI preflight on application models built with a chosen backend,
// client, launcher and reader pack. The Preflight struct joins a session fixture with an open run;
// a test calls one check and then reads the run's failure, phase and status text. A counting
// client shows that no probe was made, and a fake HTTP server plays the endpoint where the probe's
// answer matters. Several refusals are compared word for word, so a change of wording in the model
// has to be made here as well.
constexpr std::uint64_t GiB = 1ull << 30;

// Wraps the mock client in one that counts probes, so a test can require that the endpoint was not
// asked at all.
std::shared_ptr<dedava::testing::ProbeCountingClient> countingMockClient() {
  return std::make_shared<dedava::testing::ProbeCountingClient>(
      std::make_shared<MockLlamaClient>(MockLlamaClient::CheckPrompts{}, std::nullopt));
}

// A session model over a non-mock (unless asked) application model with the backend and client given.
struct Preflight {
  // Builds the fixture from the two static helpers and then opens a run on it. Without a launcher
  // the process cannot start a model itself, which is what makes the preflight probe the endpoint.
  Preflight(bool mocks, LLMBackend backend, std::shared_ptr<LlamaCompleting> client,
            std::shared_ptr<LlamaServerLauncher> launcher = nullptr,
            std::shared_ptr<LLMPackBootstrap> readerPack = nullptr, std::optional<std::int64_t> port = std::nullopt)
      : session(configOf(mocks, backend, std::move(readerPack), port),
                servicesOf(std::move(client), std::move(launcher))) {
    flow = session.model->makeFlow({"/recordings/talk.mov"});
    session.model->flow.set(flow);
  }
  // Static, like servicesOf, because it runs in the initializer list before the session exists.
  static AppLaunchConfig configOf(bool mocks, LLMBackend backend, std::shared_ptr<LLMPackBootstrap> readerPack,
                                  std::optional<std::int64_t> port) {
    AppLaunchConfig config;
    config.useMocks = mocks;
    config.llmBackend = backend;
    config.readerPackOverride = std::move(readerPack);
    config.llmPort = port;
    return config;
  }
  static AppServices servicesOf(std::shared_ptr<LlamaCompleting> client,
                                std::shared_ptr<LlamaServerLauncher> launcher) {
    AppServices services;
    services.client = std::move(client);
    services.llamaServerLauncher = std::move(launcher);
    return services;
  }
  // Checks the run held in flow, so a test that remakes the model has to replace flow before
  // calling this.
  bool preflight() { return session.run(session.model->passesAIPreflight(flow)); }
  std::optional<DezuzaFailure> failure() const { return flow->failure.get(); }

  SessionFixture session;
  std::shared_ptr<DezuzaFlow> flow;
};

TEST(SessionPreflight, TheMemoryFloorFollowsTheBackendInUseAndTheUsersChoice) {
  // The memory size is text because it goes into an environment variable as it stands.
  struct Row {
    const char* gib;
    bool mocks;
    LLMBackend backend;
    bool overridden;
    bool passes;
  };
  // The rows place the local floor above 28 and at most at 64, and the remote one above 16 and at
  // most at 28. The same 28 therefore fails with the local backend and passes with OpenRouter.
  const Row rows[] = {
      {"16", false, LLMBackend::local, false, false},
      {"28", false, LLMBackend::local, false, false},
      {"64", false, LLMBackend::local, false, true},
      {"16", false, LLMBackend::local, true, true},
      {"28", false, LLMBackend::openRouter, false, true},
      {"16", false, LLMBackend::openRouter, false, false},
      // Mock mode counts as local, whatever the backend setting says.
      {"28", true, LLMBackend::openRouter, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.gib) + (row.mocks ? " mocks" : "") + " " + std::string(rawValue(row.backend)));
    // Set for one row only and in place before the model is built, so the result does not depend
    // on the memory of the machine running the tests.
    dedava::testing::ScopedEnvironmentValue memory("DEDAVA_PHYSICAL_MEMORY_GB", row.gib);
    const auto client = countingMockClient();
    Preflight p(row.mocks, row.backend, client);
    // The user's choice lifts the floor: 16 fails in the first row and passes with this setting.
    if (row.overridden) p.session.settings.setBoolean("dezuza.runBelowMemoryFloor", true);
    EXPECT_EQ(p.session.model->passesMemoryFloor(*p.flow, {}), row.passes);
    if (row.passes) {
      EXPECT_FALSE(p.failure());
      continue;
    }
    // The refusal has to speak of the backend the check judged by, which under mocks is the local
    // one even in the row set to OpenRouter.
    const LLMBackend judged = row.mocks ? LLMBackend::local : row.backend;
    // The message takes bytes: "16" becomes 16 * 2^30 = 17179869184. The multiplication is done in
    // 64 bits, since the product would not fit in 32.
    const auto refusal = DezuzaSystemRequirements::refusalMessage(std::stoull(row.gib) * GiB, judged, false);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(p.failure(), DezuzaFailure(Stage::systemRequirements, *refusal));
    EXPECT_EQ(p.flow->phase(), DezuzaFlow::Phase::failed);
    // The floor is decided from the memory size alone, before anything is asked of the endpoint.
    EXPECT_EQ(client->probes, 0);
  }
}

TEST(SessionPreflight, NoProbeWhereThisProcessStartsTheModelOrUnderMocks) {
  dedava::testing::ScratchFolder folder("preflight-launcher");
  // The launcher's program does nothing but exit with 1, so a preflight that passes cannot have
  // relied on a model being served.
  const auto launcher =
      dedava::testing::standInLauncher(folder, dedava::testing::standInProgram(folder, "server", "exit 1"), 1);
  for (const bool mocks : {true, false}) {
    SCOPED_TRACE(mocks ? "mocks" : "on demand");
    const auto client = countingMockClient();
    // Each case has a single reason to skip the probe: mocks without a launcher, or a launcher
    // without mocks.
    Preflight p(mocks, LLMBackend::local, client, mocks ? nullptr : launcher);
    EXPECT_TRUE(p.preflight());
    EXPECT_EQ(client->probes, 0);
    // Passing without a probe leaves the run's first status text in place.
    EXPECT_EQ(p.flow->statusDetail.get(), DezuzaFlow::startingText);
  }
}

TEST(SessionPreflight, ADamagedReaderPackFailsBeforeAnyProbe) {
  dedava::testing::ScratchFolder folder("preflight-pack");
  // Pins the digest of "weights a", computed here so that it always belongs to that text.
  const LLMModelBootstrap::PinnedModel pinned{"Test pack: a.gguf",
                                              "test/pack",
                                              std::string(40, 'a'),
                                              "a.gguf",
                                              9,
                                              hexString(Sha256::of(std::string("weights a")))};
  auto pack = std::make_shared<LLMPackBootstrap>(
      LLMPackBootstrap::PinnedPack{"Test pack", "test/pack", std::string(40, 'a'), "test-pack", {pinned}},
      folder.path(), ResumableDownloader{}, [](const std::filesystem::path&) { return std::optional<std::int64_t>(); });
  std::filesystem::create_directories(pack->destinationURL());
  // "weights b" has nine characters, as "weights a" does, so the length gives nothing away and
  // only the digest shows the damage.
  folder.write("test-pack/a.gguf", "weights b");

  const auto client = countingMockClient();
  Preflight p(false, LLMBackend::local, client, nullptr, pack);
  std::vector<std::string> statuses;
  // Values are recorded only on didChange, when reading the property gives the new text. The token
  // has to stay alive for as long as the changes are wanted.
  const ObservationToken watching = p.flow->statusDetail.observe([&](ObservedChange change) {
    if (change == ObservedChange::didChange) statuses.push_back(p.flow->statusDetail.get());
  });
  EXPECT_FALSE(p.preflight());
  ASSERT_TRUE(p.failure());
  EXPECT_EQ(p.failure()->stage, Stage::damagedModel);
  // The message has to name the damaged file; the rest of its wording is left open here.
  EXPECT_NE(p.failure()->message.find("a.gguf"), std::string::npos) << p.failure()->message;
  // The first text set is about checking the pack, which shows that the check comes before any
  // talk of starting the AI.
  EXPECT_EQ(statuses.front(), "Checking the AI model…");
  EXPECT_EQ(client->probes, 0);
}

// A check that stopped on an error found nothing damaged: the banner says the
// model could not be checked, as its sentence does, and Repair reopens the
// program to check it again.
TEST(SessionPreflight, APackWhoseCheckStoppedIsTitledAsNotChecked) {
  dedava::testing::ScratchFolder folder("preflight-unchecked-pack");
  const LLMModelBootstrap::PinnedModel pinned{"Test pack: a.gguf", "test/pack", std::string(40, 'a'), "a.gguf", 9,
                                              std::string(64, 'b')};
  // A relative folder, checked from a current folder that is gone: the check
  // cannot even name the files.
  struct GoneCurrentFolder {
    // Enters the folder and then removes it, which leaves the process with a current folder that
    // no longer exists. Relative paths can then not be made absolute.
    explicit GoneCurrentFolder(const std::filesystem::path& gone) {
      std::filesystem::create_directories(gone);
      std::filesystem::current_path(gone);
      std::filesystem::remove(gone);
    }
    // Goes back to the earlier folder, or later tests in this process would inherit the missing
    // one. It runs before the scratch folder is destroyed, since that was declared first.
    ~GoneCurrentFolder() { std::filesystem::current_path(previous); }
    // Filled in before the constructor's body runs, so it holds the folder from before the change.
    std::filesystem::path previous = std::filesystem::current_path();
  } gone(folder.path() / "gone");
  auto pack = std::make_shared<LLMPackBootstrap>(
      LLMPackBootstrap::PinnedPack{"Test pack", "test/pack", std::string(40, 'a'), "test-pack", {pinned}}, "models",
      ResumableDownloader{}, [](const std::filesystem::path&) { return std::optional<std::int64_t>(); });

  const auto client = countingMockClient();
  Preflight p(false, LLMBackend::local, client, nullptr, pack);
  // Counts calls in place of a real relaunch, which would end the test program.
  int relaunches = 0;
  p.session.remakeModel([&](DezuzaConfiguration& configuration, DezuzaModel::Neighbours&) {
    configuration.relaunch = [&] { ++relaunches; };
  });
  // The first run was opened on the model that has just been replaced, so a new one is made and
  // set as the open run.
  p.flow = p.session.model->makeFlow({"/recordings/talk.mov"});
  p.session.model->flow.set(p.flow);
  EXPECT_FALSE(p.preflight());
  ASSERT_TRUE(p.failure());
  EXPECT_EQ(p.failure()->title(), "The AI model couldn't be checked");
  // A stage of its own, apart from damagedModel: the error came from the check and says nothing
  // about the files.
  EXPECT_EQ(rawValue(p.failure()->stage), "uncheckedModel");
  EXPECT_TRUE(p.failure()->message.starts_with("The AI model could not be checked (")) << p.failure()->message;
  EXPECT_EQ(p.failure()->actionTitle(), "Repair");
  EXPECT_EQ(client->probes, 0);

  // For this stage retry() starts the repair task and not the run. The relaunch is requested by
  // the time that task ends, and once only.
  p.session.model->retry();
  ASSERT_TRUE(p.session.model->repairTask) << "Repair started nothing";
  p.session.finish(*p.session.model->repairTask);
  EXPECT_EQ(relaunches, 1);
}

// Goes through the mapping from health to refusal without a server or a session. No value means
// that the run may go on.
TEST(SessionPreflight, EveryHealthStateHasItsRefusal) {
  const std::string e = "http://127.0.0.1:8080";
  const std::string local = "The local AI server (" + e + ")";
  struct Row {
    bool remote;
    Health state;
    std::optional<std::string> refusal;
  };
  // An unreachable endpoint stops a local run but not a remote one. Remote details are shown as
  // they are, while local ones are set into a sentence: "It has no slot endpoint" gains a full
  // stop, and "Its digest is unknown." keeps its single one.
  const Row rows[] = {
      {true, Health::servingUnauthorizedModel("Not the pinned model."), "Not the pinned model."},
      {true, Health::servingUnwatchable("No slots."), "No slots."},
      {true, Health::answeredNotReady(429), "OpenRouter answered HTTP 429. Nothing from it was kept; retry."},
      {true, Health::unreachable(), std::nullopt},
      {true, Health::serving(), std::nullopt},
      {false, Health::serving(), std::nullopt},
      {false, Health::unreachable(),
       local + " is not reachable and no on-demand model is installed. Start the server or install a model, then "
               "retry. Nothing was generated."},
      {false, Health::answeredNotReady(503),
       local + " is still loading its model. Wait for it to finish loading, then retry. Nothing was generated."},
      {false, Health::servingUnauthorizedModel("Its digest is unknown."),
       local + " is serving a model this build does not authorize, so nothing was transcribed or generated. Its "
               "digest is unknown."},
      {false, Health::servingUnwatchable("It has no slot endpoint"),
       local + " does not report its progress, so nothing was transcribed or generated. It has no slot endpoint. "
               "Serve it with --slots on the pinned llama-server build, then retry."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(toString(row.state.kind) + (row.remote ? " remote" : " local"));
    EXPECT_EQ(DezuzaModel::aiStackRefusal(row.state, e, row.remote), row.refusal);
  }
}

TEST(SessionPreflight, ALocalEndpointStillLoadingAndOneThatIsNoLlamaServer) {
  dedava::testing::FakeLlamaServer server;
  server.http().Get("/v1/models", [&](const httplib::Request&, httplib::Response& response) {
    // Counted before the comparison below, so the first request already reads 1 and gets 503, and
    // every later one gets 404.
    server.count("/v1/models");
    response.status = server.hits("/v1/models") == 1 ? 503 : 404;
    response.set_content("{}", "application/json");
  });
  server.start();
  const auto port = dedava::testing::portOf(server.endpoint());
  // The order has to match the server's answers: the first session meets the 503, the second the
  // 404. One more request by the first would shift them.
  for (const int status : {503, 404}) {
    SCOPED_TRACE(status);
    // Neither launcher nor pack is given, so the preflight has to probe the fake server on its
    // port.
    Preflight p(false, LLMBackend::local, dedava::testing::localClient(server.endpoint()), nullptr, nullptr, port);
    std::vector<std::string> statuses;
    const ObservationToken watching = p.flow->statusDetail.observe([&](ObservedChange change) {
      if (change == ObservedChange::didChange) statuses.push_back(p.flow->statusDetail.get());
    });
    EXPECT_FALSE(p.preflight());
    // Taken from the application model, so the expected sentence names the endpoint in the same
    // form as the refusal.
    const std::string endpoint = p.session.appModel->llmEndpointDisplay();
    const std::string expected =
        status == 503 ? "The local AI server (" + endpoint +
                            ") is still loading its model. Wait for it to finish loading, then retry. Nothing was "
                            "generated."
                      : "Something on the local AI endpoint (" + endpoint +
                            ") answers HTTP 404 and is not a usable llama-server. Stop it or free the port, then "
                            "retry. Nothing was generated.";
    EXPECT_EQ(p.failure(), DezuzaFailure(Stage::aiUnavailable, expected));
    // Without a reader pack there is no checking text first; the status goes straight to starting
    // the AI.
    EXPECT_EQ(statuses.front(), "Starting the AI…");
  }
  server.stop();
}

// Leaving the session while the local endpoint is probed cancels the probe,
// which then reads as unreachable: the run that was left records nothing, no
// failure on screen and no line in the failure log.
TEST(SessionPreflight, LeavingTheSessionDuringTheProbeRecordsNoFailure) {
  // Enough for the local floor on any machine, so the run is not refused before it reaches the
  // probe.
  dedava::testing::ScopedEnvironmentValue memory("DEDAVA_PHYSICAL_MEMORY_GB", "64");
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool released = false;
  dedava::testing::FakeLlamaServer server;
  // Runs on the server's side: it reports that the probe has arrived and then holds back the
  // answer, so the session can be left with the request still open.
  server.http().Get("/v1/models", [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex);
    asked = true;
    changed.notify_all();
    // The limit lets the handler end by itself if an assertion returns from the test before
    // released is set.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    response.status = 503;
    response.set_content("{}", "application/json");
  });
  server.start();
  Preflight p(false, LLMBackend::local, dedava::testing::localClient(server.endpoint()), nullptr, nullptr,
              dedava::testing::portOf(server.endpoint()));
  // A real two-second recording, because this test starts a run from dropped files, where others
  // only open one on an invented path.
  const std::filesystem::path recording = dedava::testing::testMedia(
      "preflight-talk.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=2"});
  DezuzaModel& model = *p.session.model;
  model.flow.set(nullptr);  // no session open: the drop starts one
  model.start({recording});
  // Kept apart from the model's open run, which leaving may replace. The checks at the end are
  // about this run.
  const auto run = model.flow.get();
  ASSERT_TRUE(p.session.main.pumpUntil(
      [&] {
        std::lock_guard lock(mutex);
        return asked;
      },
      std::chrono::seconds(20)))
      << "the endpoint was never probed; the run says: " << run->statusLine()
      << (run->failure.get() ? " / " + run->failure.get()->message : std::string());
  ASSERT_EQ(model.flow.get(), run);

  // Leaving has to end while the server is still holding its answer. Only a cancelled probe allows
  // that.
  const auto leaving = model.stopFlowAndReturnToLibrary({});
  ASSERT_TRUE(leaving);
  // The outcome is kept and asserted later, so the handler is released first even when leaving did
  // not end in time.
  const bool left = p.session.main.pumpUntil([&] { return leaving->isDone(); }, std::chrono::seconds(20));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(left) << "leaving did not end";
  // An unreachable local endpoint is normally a failure, as in the table of refusals. Here the
  // same reading must be dropped because the session was left.
  EXPECT_EQ(run->failure.get(), std::nullopt);
  EXPECT_NE(run->phase(), DezuzaFlow::Phase::failed);
  EXPECT_FALSE(std::filesystem::exists(p.session.folder.path() / "Library" / "failures.log"))
      << dedava::testing::fileContents(p.session.folder.path() / "Library" / "failures.log");
  server.stop();
}

}  // namespace
}  // namespace dedava::dezuza
