// The language-model lease against stand-in servers on 127.0.0.1, on the
// virtual clock: what a fixed port may find serving there, the refusals, the
// lease count with the stop of the local server, and the remote service.
#include "appmodel/tests/llm_lease_support.h"
#include "foundation/json_codec.h"

#include "llmserving/mock_llama_client.h"
#include "remotellm/openrouter_client.h"
#include "remotellm/openrouter_error.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeLlamaServer;
using testing::ModelFixture;
using testing::ScratchFolder;
using K = LLMLeaseError::Kind;

// A fixed-port launcher of a program that would exit at once: it is never
// started while something serves on its port.
struct FixedPortLauncher {
  // The initializer writes the program into folder, so folder must stay declared before launcher.
  // The launcher is null if the configuration did not resolve.
  explicit FixedPortLauncher(int port)
      : launcher(testing::standInLauncher(folder, testing::standInProgram(folder, "llama-server", "exit 0"), port)) {}
  ScratchFolder folder{"lease-fixed-port"};
  std::shared_ptr<LlamaServerLauncher> launcher;
};

// Takes the value as a parameter, so the coroutine keeps its own copy and does not depend on the
// closure that called it.
Task<int> answer(int value) { co_return value; }

// Starts a lease whose body ignores the client and returns the value. A result of 7 therefore
// shows that the lease was granted and the body ran.
Job<int> leasedAnswer(ModelFixture& fixture, int value = 7) {
  auto model = fixture.model;
  return spawn(fixture.main, model->withLLMClient([value](std::shared_ptr<LlamaCompleting>) { return answer(value); }));
}

TEST(LLMLease, ALoadingServerOnAFixedPortIsWaitedForAndNothingIsStarted) {
  FakeLlamaServer server;
  server.http().Get("/v1/models", [&](const httplib::Request&, httplib::Response& response) {
    // Counting comes before the hits are read, so the first request sees 1. Requests 1 to 20 get
    // 503 and request 21 gets 200.
    server.count("/v1/models");
    response.status = server.hits("/v1/models") <= 20 ? 503 : 200;
    response.set_content("{}", "application/json");
  });
  server.start();
  // The port is known only once the server has started, so the launcher is made after it.
  FixedPortLauncher fixed(testing::portOf(server.endpoint()));
  AppServices services;
  services.client = testing::localClient(server.endpoint());
  services.llamaServerLauncher = fixed.launcher;
  ModelFixture fixture({}, services);
  // Puts the startup patience on the same virtual clock that the sleeps use, so minutes of waiting
  // pass without real time.
  fixture.model->llmStartupClock = [&] { return fixture.main.now(); };
  std::vector<bool> loading;
  auto watch = fixture.model->llmLoadingSince.observe([&](ObservedChange change) {
    if (change == ObservedChange::didChange) loading.push_back(fixture.model->llmLoadingSince.get().has_value());
  });
  const auto started = fixture.main.now();

  const auto job = leasedAnswer(fixture);
  testing::driveOnVirtualClock(fixture, job);
  EXPECT_EQ(job.result(), 7);
  // Twenty refused probes, each followed by a sleep of one second, make 20 seconds; the probe
  // after the last sleep succeeds, hence 21 hits.
  EXPECT_EQ(fixture.main.now() - started, std::chrono::seconds(20));
  // The loading mark is set once and cleared once, not touched again at each probe.
  EXPECT_EQ(loading, (std::vector<bool>{true, false}));
  EXPECT_EQ(server.hits("/v1/models"), 21);
  // No process id means that the launcher was never used, although it was configured for this
  // port.
  EXPECT_FALSE(fixed.launcher->spawnedProcessIdentifier().has_value());
}

// Each case serves something different on the launcher's port and expects its own refusal. In all
// of them the lease is given back, the loading mark is cleared and no process is started.
TEST(LLMLease, WhatAnswersOnAFixedPortDecidesTheRefusal) {
  testing::RegisteredTinyModel tiny("lease-identity");
  struct Case {
    std::string name;
    std::function<void(FakeLlamaServer&)> serve;
    K kind;
    std::string description;  // the start of it
  };
  const std::vector<Case> cases{
      {"a foreign server",
       [](FakeLlamaServer& server) { server.serveJson("GET", "/v1/models", 404, "{}"); },
       K::endpointNotReady,
       "Something on the LLM endpoint answers HTTP 404 and is not a usable llama-server, so the app cannot use it. "
       "Stop it or choose another port, then retry."},
      {"still loading after the patience",
       [](FakeLlamaServer& server) { server.serveJson("GET", "/v1/models", 503, "loading"); },
       K::endpointNotReady,
       "A llama-server on the LLM endpoint was still loading its model (HTTP 503) after 15 minutes. It was left "
       "running and not replaced; retry once it has loaded."},
      {"another model",
       [](FakeLlamaServer& server) {
         // Health and slots both answer well here, so what is left to refuse is the identity of
         // the served model.
         server.serveJson("GET", "/v1/models", 200, "{}");
         server.serveJson("GET", "/slots", 200, testing::idleSlotTable);
         server.serveProps([](int) { return Json{{"model_path", "relative.gguf"}}; });
       },
       K::unauthorizedModelServed,
       "A llama-server is running on the LLM endpoint, but its served model could not be authorized: "},
      {"slots refused",
       [](FakeLlamaServer& server) {
         // The model's properties are not served in this case, yet the refusal names the slots:
         // their failure is reported ahead of any identity problem.
         server.serveJson("GET", "/v1/models", 200, "{}");
         server.serveJson("GET", "/slots", 501, "{}");
       },
       K::unwatchableServer,
       "A llama-server is running on the LLM endpoint, but its progress cannot be watched: GET /slots returned HTTP "
       "501"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    FakeLlamaServer server;
    testCase.serve(server);
    server.start();
    FixedPortLauncher fixed(testing::portOf(server.endpoint()));
    AppServices services;
    // Requires an identity and knows only the tiny model, so a healthy answer alone does not open
    // the lease.
    services.client = testing::localClient(server.endpoint(), true, tiny.registry());
    services.llamaServerLauncher = fixed.launcher;
    ModelFixture fixture({}, services);
    fixture.model->llmStartupClock = [&] { return fixture.main.now(); };
    const auto started = fixture.main.now();

    const auto job = leasedAnswer(fixture);
    testing::driveOnVirtualClock(fixture, job);
    const auto failure = testing::leaseFailure(job);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), testCase.kind);
    // Looks for the expected text at position 0 only, which makes it a test of the beginning; the
    // rest may carry details of the failure.
    EXPECT_EQ(failure->errorDescription().rfind(testCase.description, 0), 0u) << failure->errorDescription();
    EXPECT_EQ(fixture.model->llmLeaseCount.get(), 0);
    EXPECT_FALSE(fixture.model->llmLoadingSince.get().has_value());
    EXPECT_FALSE(fixed.launcher->spawnedProcessIdentifier().has_value());
    // Only this case waits out the default patience of 15 minutes, or 900 virtual seconds, which
    // fits into the 2000 that the driving helper allows.
    if (testCase.name == "still loading after the patience") {
      EXPECT_GE(fixture.main.now() - started, std::chrono::seconds(900));
      const int probes = server.hits("/v1/models");
      // One probe at the start and one after each of the 900 sleeps give at least 901.
      EXPECT_GT(probes, 900);
      // Left running and not replaced.
      EXPECT_EQ(testing::localClient(server.endpoint())->healthState({}),
                LlamaServerHealthState::answeredNotReady(503));
    }
  }
}

TEST(LLMLease, NothingServingNeedsALauncherAndAUsableLocalModel) {
  struct Case {
    std::string name;
    std::optional<std::string> configurationError;
    std::string description;
  };
  // The install folder is asked for rather than written out, because the message names the one
  // that applies where the test runs.
  const std::vector<Case> cases{
      {"no launcher", std::nullopt,
       "The LLM isn't available: no llama model was found. Install a GGUF model in " +
           LlamaServerLaunchConfig::modelInstallDirectory().string() +
           ", or set DEDAVA_LLAMA_MODEL / LlamaServerModelPath. If you run llama-server yourself, it must serve that "
           "same model identity."},
      {"a misconfigured model", "The model is not in the audited registry.",
       "The LLM isn't available: The model is not in the audited registry."},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    AppServices services;
    // Nothing listens on this endpoint and no launcher is set, so the lease has neither a server
    // to use nor a way to start one.
    services.client = testing::localClient(testing::closedEndpoint());
    services.llmConfigurationErrorMessage = testCase.configurationError;
    ModelFixture fixture({}, services);
    const auto job = leasedAnswer(fixture);
    testing::driveOnVirtualClock(fixture, job);
    const auto failure = testing::leaseFailure(job);
    ASSERT_TRUE(failure.has_value());
    // A configuration message turns the refusal into misconfigured and becomes its text; without
    // one the general advice on installing a model is given.
    EXPECT_EQ(failure->kind(), testCase.configurationError ? K::misconfigured : K::notConfigured);
    EXPECT_EQ(failure->errorDescription(), testCase.description);
  }
}

// A model whose pack override is the pinned pack in a folder, its client a
// stand-in server on 127.0.0.1 that counts the lease's probes.
struct PackOverrideModel {
  // The fixture's initializer calls services(), which starts the server, so server must stay
  // declared before fixture. In that order it also outlives the model whose client talks to it.
  PackOverrideModel(const LLMPackBootstrap::PinnedPack& pinned, const fs::path& folder)
      : fixture(launch(pinned, folder), services(server)) {}
  static AppLaunchConfig launch(const LLMPackBootstrap::PinnedPack& pinned, const fs::path& folder) {
    AppLaunchConfig config;
    config.readerPackOverride = std::make_shared<LLMPackBootstrap>(
        pinned, folder, ResumableDownloader{}, [](const fs::path&) { return std::optional<std::int64_t>(); });
    return config;
  }
  static AppServices services(FakeLlamaServer& server) {
    // The server would pass the health probe, so a refusal in these tests cannot come from the
    // endpoint.
    server.serveJson("GET", "/v1/models", 200, "{}");
    server.start();
    AppServices services;
    services.client = testing::localClient(server.endpoint());
    return services;
  }
  FakeLlamaServer server;
  ModelFixture fixture;
};

TEST(LLMLease, ADamagedPackIsRefusedBeforeAnyProbe) {
  ScratchFolder folder("lease-damaged-pack");
  // Neither file is ever written to the folder, so both are named as damaged.
  const LLMPackBootstrap::PinnedPack pinned{
      "Test pack", "test/pack", std::string(40, 'a'), "test-pack",
      {{"Test pack: a.gguf", "test/pack", std::string(40, 'a'), "a.gguf", 10, std::string(64, '0')},
       {"Test pack: b.gguf", "test/pack", std::string(40, 'a'), "b.gguf", 10, std::string(64, '0')}}};
  PackOverrideModel model(pinned, folder.path());
  // Binds by reference, so both names stand for the members of model and nothing is copied.
  auto& [server, fixture] = model;

  const auto job = leasedAnswer(fixture);
  testing::driveOnVirtualClock(fixture, job);
  const auto failure = testing::leaseFailure(job);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), K::damagedReaderPack);
  EXPECT_EQ(failure->errorDescription(),
            "The AI model is damaged (a.gguf, b.gguf), so nothing was read. Go back to the Library and open this "
            "session again to repair it.");
  // The server was up and ready to answer; no hit shows that the pack is checked before the
  // endpoint.
  EXPECT_EQ(server.hits("/v1/models"), 0);
  EXPECT_EQ(fixture.model->llmLeaseCount.get(), 0);
}

// A check that stopped on an error it did not expect has not found the pack
// intact: the run is stopped before it starts, and the lease says why.
TEST(LLMLease, APackWhoseCheckFailedIsRefusedAsNotChecked) {
  ScratchFolder folder("lease-unchecked-pack");
  const LLMPackBootstrap::PinnedPack pinned{
      "Test pack", "test/pack", std::string(40, 'a'), "test-pack",
      {{"Test pack: a.gguf", "test/pack", std::string(40, 'a'), "a.gguf", 10, std::string(64, 'b')}}};
  // A relative folder, checked from a current folder that is gone: the check
  // cannot even name the files.
  struct GoneCurrentFolder {
    // Enters the folder and then removes it, which leaves the process with a current folder that
    // no longer exists.
    explicit GoneCurrentFolder(const fs::path& gone) {
      fs::create_directories(gone);
      fs::current_path(gone);
      fs::remove(gone);
    }
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow. The object is declared after the scratch folder and is destroyed first, so the
    // process has left before that folder is cleaned up.
    ~GoneCurrentFolder() { fs::current_path(previous); }
    // Initialized before the constructor's body runs, so it holds the folder from before the move.
    fs::path previous = fs::current_path();
  } gone(folder.path() / "gone");
  // The relative name has to be resolved against the current folder, and that is where the check
  // fails.
  PackOverrideModel model(pinned, "models");
  auto& [server, fixture] = model;

  // Asks for the check's own finding first; the lease below must then refuse with the same opening
  // words.
  const auto damage = fixture.finish(spawn(fixture.main, fixture.model->readerPackDamage()));
  ASSERT_TRUE(damage.has_value()) << "a check that failed counted as an intact pack";
  // Only the beginning is compared, because the reason in the brackets comes from the error that
  // stopped the check.
  EXPECT_EQ(damage->message().rfind("The AI model could not be checked (", 0), 0u) << damage->message();
  const auto job = leasedAnswer(fixture);
  testing::driveOnVirtualClock(fixture, job);
  const auto failure = testing::leaseFailure(job);
  ASSERT_TRUE(failure.has_value());
  // A failed check shares its kind with real damage, so only the text tells the two apart.
  EXPECT_EQ(failure->kind(), K::damagedReaderPack);
  EXPECT_EQ(failure->errorDescription().rfind("The AI model could not be checked (", 0), 0u)
      << failure->errorDescription();
  EXPECT_EQ(server.hits("/v1/models"), 0);
}

TEST(LLMLease, MocksTakeNoLease) {
  AppLaunchConfig config;
  config.useMocks = true;
  AppServices services;
  services.client = std::make_shared<MockLlamaClient>(MockLlamaClient::CheckPrompts{}, std::nullopt);
  auto transcriber = std::make_shared<testing::ReleaseCountingTranscriber>();
  services.transcriber = transcriber;
  ModelFixture fixture(config, services);
  std::shared_ptr<LlamaCompleting> handed;
  auto model = fixture.model;
  // The body writes to a local by reference, which works because the job is finished before the
  // test returns.
  const auto job = spawn(fixture.main, model->withLLMClient([&](std::shared_ptr<LlamaCompleting> client) {
    handed = client;
    return answer(3);
  }));
  EXPECT_EQ(fixture.finish(job), 3);
  // The body gets the model's own client itself, not a wrapper or a second one.
  EXPECT_EQ(handed, fixture.model->client());
  // The body ran outside the lease count, so there is no last release to schedule a stop and no
  // acquisition to make the transcriber let go.
  EXPECT_EQ(fixture.model->llmLeaseCount.get(), 0);
  EXPECT_FALSE(fixture.model->llmTeardownTask.has_value());
  EXPECT_EQ(transcriber->releases, 0);
}

TEST(LLMLease, AnInvalidLaunchPortRefusesEveryLeaseMocksIncluded) {
  ScratchFolder folder("lease-invalid-port");
  // The settings live in the test's own folder, so the settings of whoever runs the test cannot
  // change the outcome.
  SettingsStore settings(folder.path() / "settings.json");
  for (const bool useMocks : {false, true}) {
    SCOPED_TRACE(useMocks ? "mocks" : "local");
    AppLaunchConfig config = AppLaunchConfig::fromEnvironment({{"DEDAVA_LLM_PORT", "abc"}}, {"zareve-veduri"}, settings);
    // Set after the environment was read, so both rounds carry the same port error and differ only
    // in the use of mocks.
    config.useMocks = useMocks;
    AppServices services;
    services.client = std::make_shared<MockLlamaClient>(MockLlamaClient::CheckPrompts{}, std::nullopt);
    ModelFixture fixture(config, services);
    bool ran = false;
    auto model = fixture.model;
    const auto job = spawn(fixture.main, model->withLLMClient([&](std::shared_ptr<LlamaCompleting>) {
      ran = true;
      return answer(1);
    }));
    // Pumping without moving the virtual clock is enough, since the refusal does not wait for a
    // sleep.
    ASSERT_TRUE(fixture.main.pumpUntil([&] { return job.isDone(); }, 30s));
    const auto failure = testing::leaseFailure(job);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), K::misconfigured);
    EXPECT_EQ(failure->errorDescription(),
              "The LLM isn't available: DEDAVA_LLM_PORT=abc is not valid; it must be a port in 1...65535.");
    // The refusal comes before the body, even with mocks, which otherwise run it without a lease.
    EXPECT_FALSE(ran);
    EXPECT_EQ(fixture.model->llmLeaseCount.get(), 0);
    // Acquiring directly has to refuse as well, so a caller that does not go through withLLMClient
    // cannot get round the check.
    const auto acquired = spawn(fixture.main, model->acquireLLMLease());
    ASSERT_TRUE(fixture.main.pumpUntil([&] { return acquired.isDone(); }, 30s));
    EXPECT_THROW(acquired.result(), LLMLeaseError);
  }
}

// A serving endpoint on a fixed port, with a launcher whose stops are counted.
struct ServingFixture {
  // Works in a fixed order: the server starts first because the launcher needs its port, and the
  // model comes last because it takes both. That is why these two are held by pointers and made in
  // the body.
  ServingFixture() {
    server.serveJson("GET", "/v1/models", 200, "{}");
    server.start();
    fixed = std::make_unique<FixedPortLauncher>(testing::portOf(server.endpoint()));
    AppServices services;
    services.client = testing::localClient(server.endpoint());
    services.transcriber = transcriber;
    services.llamaServerLauncher = fixed->launcher;
    fixture = std::make_unique<ModelFixture>(AppLaunchConfig{}, services);
    // Counts the stop jobs that really run, as opposed to those that were only scheduled. The hook
    // and the observer both keep this pointer, so the object must not be moved.
    fixture->model->onReleaseLLMForTesting = [this]() -> Task<void> {
      ++stops;
      co_return;
    };
    // Notes the lease count after each change, so a test can check the whole sequence and not only
    // the final value.
    watch = fixture->model->llmLeaseCount.observe([this](ObservedChange change) {
      if (change == ObservedChange::didChange) counts.push_back(fixture->model->llmLeaseCount.get());
    });
  }

  FakeLlamaServer server;
  std::unique_ptr<FixedPortLauncher> fixed;
  std::shared_ptr<testing::ReleaseCountingTranscriber> transcriber =
      std::make_shared<testing::ReleaseCountingTranscriber>();
  std::unique_ptr<ModelFixture> fixture;
  int stops = 0;
  std::vector<std::int64_t> counts;
  // Declared last, so the token goes before the counts and the model that its callback reads.
  ObservationToken watch;
};

// Takes the model by value, so the coroutine keeps it alive across both leases. The second
// acquisition follows the first release directly, with no other wait in between.
Task<int> twoBodies(std::shared_ptr<AppModel> model) {
  auto body = [](std::shared_ptr<LlamaCompleting>) { return answer(1); };
  const int first = co_await model->withLLMClient(body);
  const int second = co_await model->withLLMClient(body);
  co_return first + second;
}

TEST(LLMLease, TwoBodiesInARowCountUpAndDownWithoutAStopBetween) {
  ServingFixture serving;
  auto& fixture = *serving.fixture;
  const auto job = spawn(fixture.main, twoBodies(fixture.model));
  testing::driveOnVirtualClock(fixture, job);
  EXPECT_EQ(job.result(), 2);
  EXPECT_EQ(serving.stops, 0);  // the second lease came before the stop job ran
  testing::finishTeardown(fixture);
  // The count does reach 0 between the bodies, which schedules a stop, but the next acquisition
  // takes over before it runs. Only the last release leads to a stop.
  EXPECT_EQ(serving.counts, (std::vector<std::int64_t>{1, 0, 1, 0}));
  EXPECT_EQ(serving.stops, 1);
  // Each acquisition asks the transcriber to let go, the second one included, although the server
  // was not stopped between them.
  EXPECT_EQ(serving.transcriber->releases, 2);
}

// Uses an error type that is not a lease error, to show that the lease passes it on unchanged
// instead of turning it into one of its own.
TEST(LLMLease, AFailingBodysErrorPassesAndItsLeaseIsReleased) {
  ServingFixture serving;
  auto& fixture = *serving.fixture;
  auto model = fixture.model;
  const auto job = spawn(fixture.main, model->withLLMClient([](std::shared_ptr<LlamaCompleting>) -> Task<int> {
    throw std::invalid_argument("the reading failed");
    // Never reached, but it makes the lambda a coroutine. The error is then raised inside the
    // task, as in a real body, and not by the call that creates the task.
    co_return 0;
  }));
  testing::driveOnVirtualClock(fixture, job);
  try {
    job.result();
    ADD_FAILURE() << "the body's error was lost";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "the reading failed");
  }
  testing::finishTeardown(fixture);
  EXPECT_EQ(serving.counts, (std::vector<std::int64_t>{1, 0}));
  EXPECT_EQ(serving.stops, 1);
}

// Two releases without an acquisition: the count is held at 0 rather than going to -2, no change
// is announced, and the two requests share one stop job.
TEST(LLMLease, AnUnbalancedReleaseStaysAtZeroAndSchedulesOneStop) {
  ServingFixture serving;
  auto& fixture = *serving.fixture;
  fixture.model->releaseLLMLease();
  fixture.model->releaseLLMLease();
  EXPECT_EQ(fixture.model->llmLeaseCount.get(), 0);
  EXPECT_TRUE(serving.counts.empty());
  testing::finishTeardown(fixture);
  EXPECT_EQ(serving.stops, 1);
}

TEST(LLMLease, AnAcquisitionWhileTheServerStopsWaitsForTheStop) {
  ServingFixture serving;
  auto& fixture = *serving.fixture;
  std::vector<std::string> events;
  // Takes the place of the fixture's counting hook, so stops is not used here. The sleep of five
  // virtual seconds holds the stop open until the clock is driven on.
  fixture.model->onReleaseLLMForTesting = [&]() -> Task<void> {
    events.push_back("stopping");
    co_await sleepFor(5s);
    events.push_back("stopped");
  };
  fixture.model->onEnsureLLMForTesting = [&] { events.push_back("ensuring"); };
  // A release at zero still schedules a stop, which is a short way to get one without leasing
  // first.
  fixture.model->releaseLLMLease();
  // Runs until the stop has begun. The clock is not advanced here, so the stop stays in its sleep
  // while the lease is requested.
  ASSERT_TRUE(fixture.main.pumpUntil([&] { return !events.empty(); }, 30s));

  const auto job = leasedAnswer(fixture);
  testing::driveOnVirtualClock(fixture, job);
  EXPECT_EQ(job.result(), 7);
  // The server is made ready only after the stop has ended; otherwise the stop under way could
  // take down what the new lease relies on.
  EXPECT_EQ(events, (std::vector<std::string>{"stopping", "stopped", "ensuring"}));
}

TEST(LLMLease, ARunningTranscriptionKeepsItsSpeechHelper) {
  ServingFixture serving;
  auto& fixture = *serving.fixture;
  // Two stages run at once, so a single end must not yet count as the end of all transcription.
  fixture.model->incrementRunningTranscriptionStages();
  fixture.model->incrementRunningTranscriptionStages();
  const auto first = leasedAnswer(fixture);
  testing::driveOnVirtualClock(fixture, first);
  EXPECT_EQ(serving.transcriber->releases, 0);

  fixture.model->decrementRunningTranscriptionStages();
  const auto second = leasedAnswer(fixture);
  testing::driveOnVirtualClock(fixture, second);
  // One of the two stages is still running, so the lease leaves the transcriber alone.
  EXPECT_EQ(serving.transcriber->releases, 0);

  fixture.model->decrementRunningTranscriptionStages();
  // The count goes 2, 1, 0 and this extra call leaves it at 0. At -1, the next stage to start
  // would bring it to 0 and look as if nothing were running.
  fixture.model->decrementRunningTranscriptionStages();  // never below none
  EXPECT_EQ(fixture.model->runningTranscriptionStages(), 0);
  const auto third = leasedAnswer(fixture);
  testing::driveOnVirtualClock(fixture, third);
  EXPECT_EQ(serving.transcriber->releases, 1);
}

// The server answers 503 without end, so the acquisition cannot finish by itself and is still
// waiting when the cancel comes.
TEST(LLMLease, ACancelledAcquisitionGivesItsLeaseBack) {
  FakeLlamaServer server;
  server.serveJson("GET", "/v1/models", 503, "loading");
  server.start();
  AppServices services;
  services.client = testing::localClient(server.endpoint());
  ModelFixture fixture({}, services);
  fixture.model->llmStartupClock = [&] { return fixture.main.now(); };
  const auto job = leasedAnswer(fixture);
  // A pending timer means that the first probe was refused and the lease is now sleeping before
  // the next.
  ASSERT_TRUE(fixture.main.pumpUntil([&] { return fixture.main.pendingTimerCount() > 0; }, 30s));
  // The lease is counted from the start of the acquisition, not from its success, so a failure or
  // a cancel has to give it back.
  EXPECT_EQ(fixture.model->llmLeaseCount.get(), 1);
  EXPECT_TRUE(fixture.model->llmLoadingSince.get().has_value());
  job.cancel();
  // The clock does not move here, so the cancel itself must end the sleep.
  ASSERT_TRUE(fixture.main.pumpUntil([&] { return job.isDone(); }, 30s));
  EXPECT_THROW(job.result(), CancelledError);
  EXPECT_EQ(fixture.model->llmLeaseCount.get(), 0);
  EXPECT_FALSE(fixture.model->llmLoadingSince.get().has_value());
}

// A remote service whose health probe answers with an HTTP status: the remote
// client itself never reports one, so this double stands in for it.
class RemoteAnsweringStatus final : public MockLlamaClient {
 public:
  explicit RemoteAnsweringStatus(std::int64_t status)
      : MockLlamaClient(CheckPrompts{}, std::nullopt), status_(status) {}
  // Replaces the health probe only; the rest of the client behaves as the mock does.
  LlamaServerHealthState healthState(const TaskContext&) override {
    return LlamaServerHealthState::answeredNotReady(status_);
  }

 private:
  std::int64_t status_;
};

// Gives the remote client the token counter its constructor takes. The count is a fixed 1, since
// these tests do not depend on it.
class CountingStandIn final : public ReaderTokenCounting {
 public:
  std::string counterIdentity() const override { return "stand-in counter"; }
  std::int64_t countPromptTokens(const std::vector<LlamaMessage>&, bool, const std::string&,
                                 const TaskContext&) override {
    return 1;
  }
};

// The two halves differ in what the probe finds: no connection at all does not refuse the lease,
// while an HTTP error status does.
TEST(LLMLease, TheRemoteServiceIsCheckedOnce) {
  AppLaunchConfig config;
  config.llmBackend = LLMBackend::openRouter;
  {
    SCOPED_TRACE("unreachable");
    // Points the real remote client at a closed endpoint, so its probe gets no answer.
    OpenRouterClient::Config remote(AuditedRemoteModel::openRouterQwen38_27B(), testing::closedEndpoint() + "/api/v1",
                                    OpenRouterKeySource::fixed("sk-or-v1-0123456789abcdef0123456789abcdef"));
    AppServices services;
    services.client = std::make_shared<OpenRouterClient>(remote, std::make_unique<CountingStandIn>());
    ModelFixture fixture(config, services);
    const auto job = leasedAnswer(fixture);
    testing::driveOnVirtualClock(fixture, job);
    // The body ran although the probe found nothing, so an unreachable service is left for the
    // body's own requests to discover.
    EXPECT_EQ(job.result(), 7);
  }
  {
    SCOPED_TRACE("HTTP 503");
    AppServices services;
    services.client = std::make_shared<RemoteAnsweringStatus>(503);
    ModelFixture fixture(config, services);
    const auto job = leasedAnswer(fixture);
    testing::driveOnVirtualClock(fixture, job);
    const auto failure = testing::leaseFailure(job);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), K::remoteUnavailable);
    EXPECT_EQ(failure->errorDescription(), "OpenRouter answered HTTP 503. Nothing from it was kept; retry.");
    // The refused lease is not left on the count, just as with a local server.
    EXPECT_EQ(fixture.model->llmLeaseCount.get(), 0);
  }
}

}  // namespace
}  // namespace dedava
