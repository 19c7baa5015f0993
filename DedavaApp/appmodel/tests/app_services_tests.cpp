// Resolution of the core services from the launch settings, over an
// environment, settings file, audited registry, token-counter runtime and
// folders of the test's own.
#include "app_model_test_support.h"
#include "appmodel/app_services.h"
#include "foundation/core_log.h"
#include "foundation/locations.h"
#include "llmserving/llama_server_client.h"
#include "llmserving/mock_llama_client.h"
#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_client.h"
#include "runtime/system_conditions.h"
#include "speakers/local_diarizer.h"
#include "media/ephemeral_store_hygiene.h"
#include "media/source_audio.h"
#include "modelinstall/pinned_model.h"
#include "speakers/speaker_model_bootstrap.h"
#include "testsupport/fake_model_hub.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"
#include "transcript/speech_text.h"
#include "transcription/mock_transcriber.h"
#include "transcription/nemotron_transcriber.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// A GGUF header declaring an architecture and a name, no tensors.
std::string ggufDeclaring(const std::string& architecture, const std::string& name) {
  std::string bytes;
  // Integers are written lowest byte first whatever the host's byte order: 3 becomes the bytes 3,
  // 0, 0, 0.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
  };
  // A GGUF string is its length in eight bytes followed by its characters, without a terminator:
  // "qwen3" takes 8 + 5 = 13 bytes.
  auto text = [&](const std::string& value) {
    u64(value.size());
    bytes += value;
  };
  bytes += "GGUF";
  // The fixed part of the header is the magic, format version 3, a count of 0 tensors and a count
  // of 2 metadata entries, 24 bytes together. The second count must match the number of entries
  // written below.
  u32(3);
  u64(0);
  u64(2);
  text("general.architecture");
  // An entry is a key, a value type and the value; type 8 is a string.
  u32(8);
  text(architecture);
  text("general.name");
  u32(8);
  text(name);
  return bytes;
}

// Gives each test its own folders, settings, audited registry and environment, and resolves the
// services from those instead of from the machine's. A test usually adjusts launch(), installs
// models with model(), and calls resolve(), which gathers the surroundings at that moment; files,
// settings and environment therefore have to be in place first. A few tests use the program's
// standard surroundings or its clean-up directly, and the redirected environment variables keep
// those inside the scratch folder too.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    // Log lines are swallowed, since these tests look at the resolved services and not at the log.
    CoreLog::setSinkForTesting([](const std::string&) {});
    fs::create_directories(scratch.path() / "Models");
    fs::create_directories(scratch.path() / "bin");
    const auto binary = scratch.write("bin/llama-server", "#!/bin/sh\nexit 0\n");
    ::chmod(binary.c_str(), 0755);
    // The production entry is copied and given another architecture and name, so its sampling
    // values stay real while a small header made by ggufDeclaring() can match it.
    AuditedModel tiny = AuditedModel::qwen38_27B_UDQ3KXL();
    tiny.architecture = "qwen3";
    tiny.name = "Tiny Audited";
    registry = {tiny};
  }
  void TearDown() override { CoreLog::setSinkForTesting({}); }

  // Built anew on each call from the fixture's members, so changes to environment or registry
  // count from the next resolve(). The tokenizer runtime is looked up at a path that the fixture
  // does not create, which makes Node.js missing unless a test injects a counter. The settings
  // pointer and the lambda refer to the fixture and must not outlive it.
  AppServices::Surroundings surroundings() {
    return AppServices::Surroundings{
        .server = {.environment = environment,
                   .settings = [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                   .resourceFolder = std::nullopt,
                   .modelInstallFolder = scratch.path() / "Models",
                   .serverBinaryLocations = {scratch.path() / "bin" / "llama-server"},
                   .processorCount = 4,
                   .productionPackDirectoryName = std::nullopt},
        .settings = &settings,
        .registry = registry,
        .tokenizerRuntime = [this] { return ReaderTokenizerRuntime::find(scratch.path() / "no-node"); },
        .tokenCounterLog = scratch.path() / "logs" / "dedava-reader-tokenizer.log",
        .serviceDirectory = scratch.path() / "logs",
        .recentDocuments = nullptr,
        .orphanCleanup = {},
    };
  }
  // Settings that never reach the user's folders.
  AppLaunchConfig launch() {
    // The speech, tokenizer and transcript folders are set explicitly, and the key is a fixed test
    // value, so no stored key is asked for. The backend is left at its default, which the local
    // serving tests rely on.
    AppLaunchConfig config;
    config.speechModelRoot = scratch.path() / "speech";
    config.readerTokenizerRoot = scratch.path() / "tokenizer";
    config.transcriptCacheRootOverride = scratch.path() / "transcripts";
    config.openRouterKey = OpenRouterKeySource::fixed("sk-test-key");
    return config;
  }
  AppServices resolve(const AppLaunchConfig& config, std::shared_ptr<MediaTranscribing> override = nullptr) {
    return AppServices::resolve(config, std::move(override), surroundings());
  }
  // The file name and the declared name play different parts: the client's model name comes from
  // the file, while the match against the registry uses the declared architecture and name.
  fs::path model(const std::string& name, const std::string& architecture, const std::string& declaredName) {
    return scratch.write("Models/" + name, ggufDeclaring(architecture, declaredName));
  }

  // Must stay the first member: the members below build their paths from it, and members are
  // initialised in the order of declaration and destroyed in reverse.
  testing::ScratchFolder scratch{"app-services"};
  // The launcher's log and pid files, and every other per-user folder, lie
  // in the scratch folder.
  testing::ScopedEnvironmentValue state{"XDG_STATE_HOME", (scratch.path() / "state").string()};
  testing::ScopedEnvironmentValue data{"XDG_DATA_HOME", (scratch.path() / "data").string()};
  testing::ScopedEnvironmentValue caches{"XDG_CACHE_HOME", (scratch.path() / "cache").string()};
  // Local variables called config, in launch() and in the tests, hide this member.
  testing::ScopedEnvironmentValue config{"XDG_CONFIG_HOME", (scratch.path() / "config").string()};
  testing::ScopedEnvironmentValue temporary{"TMPDIR", (scratch.path() / "tmp").string()};
  SettingsStore settings{scratch.path() / "settings.json"};
  // Filled by SetUp with the single audited entry; a model that declares anything else counts as
  // unregistered.
  std::vector<AuditedModel> registry;
  // The variables that the server resolution sees, apart from the process environment redirected
  // above.
  LaunchEnvironment environment;
};

// Checks that resolution chose the local server client and gives access to its configuration. The
// reference belongs to the services passed in, so these must be kept in a variable for as long as
// it is used.
const LlamaServerClient& localClient(const AppServices& services) {
  auto* client = dynamic_cast<LlamaServerClient*>(services.client.get());
  EXPECT_NE(client, nullptr) << "a local client";
  return *client;
}

TEST_F(Services, MocksGiveTheMockClientAndTranscriberWhateverBackendIsStored) {
  auto config = launch();
  // Mocks are combined with a remote backend and a port on purpose: both settings must lose, so
  // there is no launcher, no diarizer and no configuration error.
  config.useMocks = true;
  config.llmBackend = LLMBackend::openRouter;
  config.llmPort = 8080;
  auto services = resolve(config);
  auto* client = dynamic_cast<MockLlamaClient*>(services.client.get());
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->cannedResponseJSON()) << "no canned answer";
  EXPECT_NE(dynamic_cast<MockTranscriber*>(services.transcriber.get()), nullptr);
  EXPECT_FALSE(services.diarizer);
  EXPECT_FALSE(services.llamaServerLauncher);
  EXPECT_FALSE(services.llmConfigurationErrorMessage);
  ASSERT_TRUE(services.pipeline);
  // No language is stored in the settings file here, so the pipeline has none.
  EXPECT_FALSE(services.pipeline->sourceLanguage());

  config.cannedLLMResponse = R"({"clips":[]})";
  auto canned = resolve(config);
  // The configured answer reaches the mock client unchanged, where the first resolution had none.
  EXPECT_EQ(dynamic_cast<MockLlamaClient*>(canned.client.get())->cannedResponseJSON(), config.cannedLLMResponse);
}

TEST_F(Services, TheRemoteBackendBuildsNoLauncherAndIgnoresThePort) {
  // An audited model is installed, so the missing launcher below is due to the chosen backend and
  // not to a lack of models.
  model("x.gguf", "qwen3", "Tiny Audited");
  auto config = launch();
  config.llmBackend = LLMBackend::openRouter;
  config.llmPort = 8080;
  // Without this injected counter the missing Node.js would produce a configuration error and hide
  // what the test is after.
  config.readerTokenCounterOverride = std::make_shared<UnavailableReaderTokenCounter>("counted elsewhere");
  config.llmSeed = 7;
  auto services = resolve(config);
  auto* remote = dynamic_cast<OpenRouterClient*>(services.client.get());
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->config().endpoint, AuditedRemoteModel::openRouterQwen38_27B().endpoint);
  // The seed comes from the launch settings, while the endpoint and the resend policy are the
  // audited and standard ones.
  EXPECT_EQ(remote->config().deterministicSeed, 7);
  EXPECT_EQ(remote->config().idleToleranceSeconds, 300);
  EXPECT_EQ(remote->config().resend, ResendPolicy::standard());
  EXPECT_FALSE(services.llamaServerLauncher);
  EXPECT_FALSE(services.llmConfigurationErrorMessage) << "an injected counter is no problem";
  EXPECT_NE(dynamic_cast<NemotronTranscriber*>(services.transcriber.get()), nullptr);
  EXPECT_TRUE(services.diarizer);

  // An endpoint that would carry the key in clear is not used, and says so.
  config.openRouterEndpointOverride = "http://example.com/api/v1";
  // The refused override does not stop resolution: the client falls back to the audited endpoint,
  // and the error text is set even though the counter is injected.
  auto refused = resolve(config);
  EXPECT_EQ(dynamic_cast<OpenRouterClient*>(refused.client.get())->config().endpoint,
            AuditedRemoteModel::openRouterQwen38_27B().endpoint);
  EXPECT_TRUE(refused.llmConfigurationErrorMessage);
}

TEST_F(Services, TheRemoteBackendWithoutNodeGivesACounterThatAlwaysFailsAndItsText) {
  auto config = launch();
  config.llmBackend = LLMBackend::openRouter;
  auto services = resolve(config);
  ASSERT_TRUE(services.llmConfigurationErrorMessage);
  // Compared from the start only; the path in it shows that the runtime was sought where the
  // surroundings say.
  EXPECT_EQ(services.llmConfigurationErrorMessage->rfind(
                "OpenRouter mode counts each request with the app's tokenizer runtime (Node.js and its tokenizer "
                "modules), which is missing: no Node.js program at " +
                    (scratch.path() / "no-node").string(),
                0),
            0u);
  // Asked directly, the counter function reports the same text that resolve() passes on. A counter
  // is still returned, so callers have an object whose identity says that it cannot count.
  auto counted = AppServices::readerTokenCounter(config, surroundings());
  EXPECT_EQ(counted.counter->counterIdentity(), "unavailable");
  EXPECT_EQ(counted.problem, services.llmConfigurationErrorMessage);
}

TEST_F(Services, LocalServingTable) {
  // One row of the table: what is installed, what the environment and port say, and what
  // resolution must make of it.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> models;  // file, (architecture, name)
    LaunchEnvironment environment;
    std::optional<std::int64_t> port;
    bool launcher;
    std::string clientModel;
    std::string endpoint;                  // of the client's target
    std::optional<std::string> errorBegins;  // of the configuration error
  };
  const std::string unregistered = "The model";
  // Port 0 in an expected endpoint means that no port was given. The model name is "local" when no
  // single model could be chosen, as with none or two. The fourth row has two errors at once, an
  // unregistered model and a bad context value, and the model's must be the one reported. In the
  // fifth only the context value is wrong, and the given port is still used for the client.
  const std::vector<Case> cases{
      {"no model", {}, {}, std::nullopt, false, "local", "http://127.0.0.1:0", std::nullopt},
      {"no model, the operator's port", {}, {}, 9090, false, "local", LlamaServerLauncher::endpoint(9090),
       std::nullopt},
      {"an audited model in upper-case GGUF", {{"x.GGUF", {"qwen3", "Tiny Audited"}}}, {}, std::nullopt, true, "x",
       "http://127.0.0.1:0", std::nullopt},
      {"an unregistered model ranks above a launcher error",
       {{"x.gguf", {"llama", "Somebody Else"}}},
       {{"DEDAVA_LLAMA_CONTEXT_TOKENS", "lots"}},
       std::nullopt,
       false,
       "x",
       "http://127.0.0.1:0",
       "not measured on the startup path"},
      {"a launcher error alone", {{"x.gguf", {"qwen3", "Tiny Audited"}}}, {{"DEDAVA_LLAMA_CONTEXT_TOKENS", "lots"}},
       9090, false, "x", LlamaServerLauncher::endpoint(9090), "DEDAVA_LLAMA_CONTEXT_TOKENS=\"lots\" is not a valid context override"},
      {"two models are ambiguous",
       {{"a.gguf", {"qwen3", "Tiny Audited"}}, {"b.gguf", {"qwen3", "Tiny Audited"}}},
       {},
       std::nullopt,
       false,
       "local",
       "http://127.0.0.1:0",
       std::nullopt},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    // The folder is emptied first, since a model left by the row before would turn a single model
    // into an ambiguous pair.
    fs::remove_all(scratch.path() / "Models");
    fs::create_directories(scratch.path() / "Models");
    for (const auto& [file, identity] : item.models) model(file, identity.first, identity.second);
    // Has to be set before resolve(), which reads it when it builds the surroundings.
    environment = item.environment;
    auto config = launch();
    config.llmPort = item.port;
    auto services = resolve(config);
    EXPECT_EQ(static_cast<bool>(services.llamaServerLauncher), item.launcher);
    const auto& client = localClient(services);
    // The ending is dropped whatever its case, so both x.gguf and x.GGUF give "x".
    EXPECT_EQ(client.config().modelName, item.clientModel);
    if (services.llamaServerLauncher) {
      // The client must follow the launcher's target, because the port is chosen when the server
      // starts and no fixed address could be compared here.
      EXPECT_EQ(client.config().target, services.llamaServerLauncher->target()) << "the launcher's own target";
      EXPECT_TRUE(services.llamaServerLauncher->ownsItsPort()) << "no port given: a free one at start";
    } else {
      EXPECT_EQ(client.config().endpoint(), item.endpoint);
    }
    if (item.errorBegins) {
      ASSERT_TRUE(services.llmConfigurationErrorMessage);
      // Looked for anywhere in the message, so a row gives a telling fragment and not necessarily
      // its beginning.
      EXPECT_NE(services.llmConfigurationErrorMessage->find(*item.errorBegins), std::string::npos)
          << *services.llmConfigurationErrorMessage;
    } else if (item.models.size() == 2) {
      // The ambiguous pair has no fragment in the table; that some text exists is all that is
      // checked.
      ASSERT_TRUE(services.llmConfigurationErrorMessage) << "the resolution's own text";
    } else {
      // No installed model is not reported as a configuration error, with or without a port.
      EXPECT_FALSE(services.llmConfigurationErrorMessage) << services.llmConfigurationErrorMessage.value_or("");
    }
  }
}

// The program's own surroundings: with the pinned pack beside another model
// in the install folder, the pack is the model, as the first run says.
TEST_F(Services, TheProgramPrefersThePinnedPackAmongTheInstalledModels) {
  // The install folder follows the redirected data folder, so the pack is made in the scratch
  // folder.
  const auto& pack = LLMPackBootstrap::PinnedPack::production();
  const fs::path folder = LlamaServerLaunchConfig::modelInstallDirectory();
  fs::create_directories(folder / pack.directoryName);
  // An empty JSON object is enough for the folder to be taken as a pack.
  std::ofstream(folder / pack.directoryName / "raver_runtime.json") << "{}";
  // The rival model: without a preference for the pinned pack, two installed models would be
  // ambiguous, as in the table above.
  std::ofstream(folder / "other.gguf") << ggufDeclaring("qwen3", "Tiny Audited");

  // standard() is used because the fixture's own surroundings name no production pack and could
  // not show the preference.
  const auto resolution = LlamaServerLaunchConfig::resolveModel(AppServices::Surroundings::standard().server);
  EXPECT_EQ(resolution, LlamaServerLaunchConfig::ModelResolution::resolved(folder / pack.directoryName))
      << resolution.problemMessage().value_or("");
}

TEST_F(Services, ModelNamesAndTheStartupSamplingProfile) {
  EXPECT_EQ(AppServices::modelDisplayName("/models/x.GGUF"), "x");
  EXPECT_EQ(AppServices::modelDisplayName("/models/Qwen.gguf"), "Qwen");
  // Only the .gguf ending is removed. Cutting at the last dot would turn this folder name into
  // "Pack-4bit".
  EXPECT_EQ(AppServices::modelDisplayName("/models/Pack-4bit.v2"), "Pack-4bit.v2") << "a pack keeps its full name";

  // No model means nothing to measure, so there is no problem either.
  EXPECT_FALSE(AppServices::startupSamplingProfile(std::nullopt, registry).problem);
  auto audited = AppServices::startupSamplingProfile(model("a.gguf", "qwen3", "Tiny Audited"), registry);
  EXPECT_EQ(audited.profile, registry[0].sampling);
  // The header is readable but matches no registry entry: no profile is guessed, and the text says
  // why.
  auto unknown = AppServices::startupSamplingProfile(model("b.gguf", "llama", "Other"), registry);
  EXPECT_FALSE(unknown.profile);
  ASSERT_TRUE(unknown.problem);
  EXPECT_NE(unknown.problem->find("not measured on the startup path"), std::string::npos);
  // Plain text without a GGUF header gives a read error, a different text from that of an
  // unregistered model.
  auto unreadable = AppServices::startupSamplingProfile(scratch.write("Models/c.gguf", "not a model"), registry);
  ASSERT_TRUE(unreadable.problem);
  EXPECT_EQ(unreadable.problem->rfind("Cannot read the model metadata at ", 0), 0u);
}

TEST_F(Services, ATranscriberOverrideIsUsedInEveryCaseAndTheLanguageComesFromTheSettingsFile) {
  // Taken from the list of supported languages instead of being written out, so that it is a value
  // the setting accepts. The list must have at least two entries, or at() throws.
  const std::string language = SpeechText::sourceLanguages().at(1);
  settings.setString(std::string(SourceLanguageSetting::defaultsKey), language);
  for (const auto& [mocks, backend] : std::vector<std::pair<bool, LLMBackend>>{
           {true, LLMBackend::local}, {false, LLMBackend::openRouter}, {false, LLMBackend::local}}) {
    auto config = launch();
    config.useMocks = mocks;
    // The mock row also uses a throw-away store, and this is what makes the expected language
    // differ from the other two rows.
    config.useEphemeralStore = mocks;
    config.llmBackend = backend;
    auto override = std::make_shared<MockTranscriber>();
    auto services = resolve(config, override);
    // The same object is expected, not just the same type, since the mock row would build a
    // MockTranscriber of its own anyway.
    EXPECT_EQ(services.transcriber, override);
    ASSERT_TRUE(services.pipeline);
    EXPECT_EQ(services.pipeline->sourceLanguage(), mocks ? std::nullopt : std::optional<std::string>(language))
        << "a throw-away store ignores the stored language";
  }
}

TEST_F(Services, AThrowAwayStoreWithACacheOverride) {
  auto config = launch();
  config.useEphemeralStore = true;
  config.ephemeralStoreRoot = scratch.path() / "base";
  auto services = resolve(config);
  // Asking again with the same base returns the root that resolve() used, because a process has
  // one root per base.
  const auto root = AppModel::ephemeralStoreRoot(scratch.path() / "base");
  // The override moves the transcripts alone; media stays under the throw-away root.
  EXPECT_EQ(services.transcriptCache->rootURL(), scratch.path() / "transcripts") << "the override wins";
  EXPECT_EQ(services.mediaCache.homeRoot(), root / "media");

  // With the override gone, transcripts and media become neighbours under the same root.
  config.transcriptCacheRootOverride.reset();
  auto throwAway = resolve(config);
  EXPECT_EQ(throwAway.transcriptCache->rootURL(), root / "transcripts") << "one root for transcripts and media";
}

TEST_F(Services, AReferenceFileOfCommentsWarnsAndRetryBuildsAPipelineOfTheSameLanguage) {
  const auto file = scratch.write("reference.txt", "# speakers\n\n# none yet\n");
  const std::string language = SpeechText::sourceLanguages().at(1);
  auto config = launch();
  config.referenceTranscript = file;
  // Stored before resolve(), which reads the language while it builds the pipeline.
  settings.setString(std::string(SourceLanguageSetting::defaultsKey), language);
  auto services = resolve(config, std::make_shared<MockTranscriber>());
  ASSERT_TRUE(services.referenceTranscriptWarning);
  EXPECT_EQ(*services.referenceTranscriptWarning,
            "Reference transcript at " + file.string() +
                " contains no `Name: text` lines; the speaker pass runs without it.");
  EXPECT_FALSE(services.referenceTranscriptLines);

  testing::ModelFixture fixture(config, services);
  auto& model = *fixture.model;
  fixture.main.runUntilIdle();
  // The services carry the warning, and the model turns it into a problem once the main executor
  // has run.
  ASSERT_EQ(model.problems.get().size(), 1u);
  const auto first = model.pipeline.get();
  ASSERT_TRUE(first);
  // Now the file has one usable line, so the retry clears the problem instead of replacing it.
  scratch.write("reference.txt", "Ada: Hello there\n");
  fixture.finish(spawn(fixture.main, model.retryProblem(model.problems.get()[0].id)));
  EXPECT_TRUE(model.problems.get().empty());
  ASSERT_TRUE(model.pipeline.get());
  EXPECT_NE(model.pipeline.get(), first) << "a new pipeline";
  // A rebuild must take over the language as well as the new lines, or a retry would quietly
  // change how recordings are treated.
  EXPECT_EQ(model.pipeline.get()->sourceLanguage(), language);
  ASSERT_TRUE(model.referenceTranscriptLines());
  EXPECT_EQ(model.referenceTranscriptLines()->at(0).speakerName, "Ada");
}

TEST_F(Services, TheModelTakesItsServices) {
  auto config = launch();
  // Called before the local variable model is declared below, which hides this method from then
  // on.
  model("x.gguf", "qwen3", "Tiny Audited");
  auto services = resolve(config);
  ASSERT_TRUE(services.llamaServerLauncher);
  testing::ModelFixture fixture(config, services);
  auto& model = *fixture.model;
  // Each service is the very object that was resolved, so the model and the services cannot end up
  // talking to different servers.
  EXPECT_EQ(model.client(), services.client);
  EXPECT_EQ(model.transcriber(), services.transcriber);
  EXPECT_EQ(model.pipeline.get(), services.pipeline);
  EXPECT_EQ(model.llamaServerLauncher(), services.llamaServerLauncher);
  EXPECT_TRUE(model.llmOnDemandAvailable());
  ASSERT_TRUE(model.ownedHelperProcessStopper());
  // The first call fetches the stopper, the second starts it and gives the task to wait for. No
  // server was started, so this also shows that stopping nothing comes to an end.
  fixture.finish(spawn(fixture.main, model.ownedHelperProcessStopper()()));
  EXPECT_FALSE(model.llamaServerLauncher()->isRunning());
  EXPECT_TRUE(model.concurrencyGovernor().isMonitoring());

  testing::ModelFixture plain;
  // Without a launcher there is no helper process to own: the stopper is empty, and callers have
  // to test it before calling.
  EXPECT_FALSE(plain.model->llmOnDemandAvailable());
  EXPECT_FALSE(plain.model->ownedHelperProcessStopper());
}

// The local diarizer starts with every processor; the model gives it what the
// concurrency level allows, when it is made and again as each run starts.
TEST_F(Services, TheDiarizerTakesItsThreadsFromTheGovernor) {
  auto config = launch();
  auto services = resolve(config);
  auto diarizer = std::dynamic_pointer_cast<LocalDiarizer>(services.diarizer);
  ASSERT_TRUE(diarizer);
  // At least 1, so that the budget is usable even if the processor count comes back as zero.
  const int processors = std::max(activeProcessorCount(), 1);
  EXPECT_EQ(diarizer->threadBudget(), processors);
  // Set to another value before the model is made, so the next check can tell on a multi-processor
  // machine that the model itself assigned the budget.
  diarizer->setThreadBudget(1);
  testing::ModelFixture fixture(config, services);
  auto& model = *fixture.model;
  EXPECT_EQ(diarizer->threadBudget(), model.concurrencyGovernor().effectiveLimit(processors));
  using Level = AdaptiveConcurrencyGovernor::Level;
  // Nominal comes last on purpose: the level source set in the last round stays in force, and the
  // check after the loop expects every processor.
  for (Level level : {Level::serial, Level::reduced, Level::nominal}) {
    SCOPED_TRACE(AdaptiveConcurrencyGovernor::levelName(level));
    // The level source is replaced, so the test does not depend on the load or temperature of the
    // machine.
    model.analysisConcurrencyLevel = [level] { return level; };
    model.applyDiarizerThreadBudget();
    EXPECT_EQ(diarizer->threadBudget(), AdaptiveConcurrencyGovernor::effectiveLimit(processors, level));
  }
  EXPECT_EQ(model.diarizerThreadBudget(), processors);

  auto mocks = launch();
  mocks.useMocks = true;
  testing::ModelFixture withoutDiarizer(mocks, resolve(mocks));
  EXPECT_FALSE(withoutDiarizer.model->diarizer());
  // Applying a budget without a diarizer must do nothing, as mock mode has none.
  EXPECT_NO_THROW(withoutDiarizer.model->applyDiarizerThreadBudget());
}

TEST_F(Services, TheOrphanCleanupRemovesWhatDeadRunsLeftAndKeepsWhatTheUserOwns) {
  // The child ends at once and is waited for, which gives a process id that has just gone out of
  // use. _exit leaves without running the test program's exit handlers in the child.
  const pid_t deadOwner = ::fork();
  if (deadOwner == 0) _exit(0);
  ASSERT_EQ(::waitpid(deadOwner, nullptr, 0), deadOwner);
  const std::string dead = std::to_string(deadOwner);
  const auto folder = Locations::privateTemporary();
  // Shows that the redirected temporary folder is in effect before the clean-up is let loose on
  // it.
  EXPECT_EQ(folder.parent_path(), scratch.path() / "tmp");
  auto file = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  };
  // Here the owner is told by the file name: the process id follows the prefix, and a random id
  // keeps names apart.
  const auto speechAudio =
      file(folder / (std::string(SourceAudio::artifactNamePrefix) + dead + "-" + Uuid::random().text() + ".wav"));
  // Named by the program's own function for this running process, so it must survive.
  const auto ownSpeechAudio = file(SourceAudio::artifactURL(folder, "wav"));
  // A render's caption scratch whose process was killed, and a live one's.
  const auto deadScratch = folder / ("DedavaEphemeral-captions-" + Uuid::random().text());
  // The folder name carries no process id. The marker file written next says whose it is.
  file(deadScratch / "captions.ass");
  std::ofstream(deadScratch / ".dedava-owner.pid") << dead << "\n";
  const auto liveScratch = folder / ("DedavaEphemeral-captions-" + Uuid::random().text());
  // Claimed for this process, so it differs from the dead run's folder in the owner and not in the
  // pattern of its name.
  EphemeralStoreHygiene::claim(liveScratch, static_cast<std::int32_t>(::getpid()));
  // Writes and a render killed in the media cache, a settings write killed.
  const auto media = MediaCache::standardRoot();
  // Unfinished writes are recognised by their names: a leading dot, the target's name, "pid" with
  // the process id, a random id and ".tmp".
  const auto killedWrite = file(media / "joined" / "abc" / (".manifest.json.pid" + dead + "." + Uuid::random().text() + ".tmp"));
  // A staged render is a folder and, like the caption scratch, is judged by its marker file.
  const auto killedRender = media / "preview" / (".dedava-render-" + Uuid::random().text());
  file(killedRender / "staged.mp4");
  std::ofstream(killedRender / ".dedava-owner.pid") << dead << "\n";
  const auto killedSettings = file(Locations::applicationConfig() / (".settings.json.pid" + dead + "." + Uuid::random().text() + ".tmp"));
  // The former name's cache goes; its transcripts, which the user keeps, stay.
  const auto formerCache = file(Locations::caches() / "Dedava" / "Media" / "preview" / "x.mp4");
  const auto formerTranscripts = file(Locations::applicationSupport() / "Dedava" / "transcripts" / "t.json");

  AppServices::removeOrphansOfDeadRuns();
  // The whole Dedava folder under the caches must go, not just the file inside it.
  for (const auto& gone : {speechAudio, deadScratch, killedWrite, killedRender, killedSettings,
                           Locations::caches() / "Dedava"}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  // The folder "abc" stays although the unfinished write in it is removed: the clean-up takes the
  // leftover file and not its surroundings.
  for (const auto& kept : {ownSpeechAudio, liveScratch, formerTranscripts, media / "joined" / "abc"}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  // Gives up the claim made above, so this process does not keep it after the test.
  EphemeralStoreHygiene::release(liveScratch);
}

TEST_F(Services, DriveCachesAreFoundThroughTheMountTable) {
  const auto drive = scratch.path() / "drive with space";
  fs::create_directories(drive / MediaCache::driveFolderName);
  fs::create_directories(scratch.path() / "no cache");
  const auto network = scratch.path() / "network";
  // The share does contain a cache folder, so its absence from the result must come from the file
  // system type, nfs4.
  fs::create_directories(network / MediaCache::driveFolderName);
  // Mount tables write a space as \040. The doubled backslash puts these four characters into the
  // file, and the reader has to turn them back into a space to find the folder.
  const auto table = scratch.write("mounts", "/dev/sda1 / ext4 rw 0 0\n"
                                             "/dev/sdb1 " + (scratch.path() / "drive\\040with\\040space").string() +
                                             " ext4 rw 0 0\n/dev/sdc1 " + (scratch.path() / "no cache").string() +
                                             " vfat rw 0 0\nserver:/share " + network.string() + " nfs4 rw 0 0\n");
  auto found = MediaCache::driveCacheFolders(table);
  // Single entries are counted instead of comparing the whole list, because the table also names
  // the real root folder, whose content the test does not control.
  EXPECT_EQ(std::count(found.begin(), found.end(), drive / MediaCache::driveFolderName), 1);
  EXPECT_EQ(std::count(found.begin(), found.end(), scratch.path() / "no cache" / MediaCache::driveFolderName), 0);
  EXPECT_EQ(std::count(found.begin(), found.end(), network / MediaCache::driveFolderName), 0) << "no network share";
}

TEST_F(Services, TheStartupJobKillsTheLocalServerOfADeadRun) {
  // The server program the launcher starts is one that keeps running (a
  // copy of sleep in its place): a pid record is acted on only when it names
  // the program the launcher starts, from where it starts it.
  const fs::path program = scratch.path() / "bin" / "llama-server";
  // Replaces the script from SetUp, which would have ended before the clean-up could find it.
  fs::copy_file("/usr/bin/sleep", program, fs::copy_options::overwrite_existing);
  auto config = launch();
  // An installed audited model is needed for a launcher to exist, and the launcher is what knows
  // which program a record may name.
  model("x.gguf", "qwen3", "Tiny Audited");
  auto services = resolve(config);
  ASSERT_TRUE(services.llamaServerLauncher);
  // A run that has ended, and the server it left behind.
  const pid_t deadOwner = ::fork();
  if (deadOwner == 0) _exit(0);
  ASSERT_EQ(::waitpid(deadOwner, nullptr, 0), deadOwner);
  // The left-behind server is a child of the test itself, so waitpid can tell later how it ended.
  const pid_t server = ::fork();
  if (server == 0) {
    ::execl(program.c_str(), "llama-server", "300", static_cast<char*>(nullptr));
    // Reached only if the program could not be started; without it the child would go on running
    // the test as a second copy.
    _exit(127);
  }
  ASSERT_GT(server, 0);
  // The process image is the server program once /proc says so.
  const fs::path image = "/proc/" + std::to_string(server) + "/exe";
  std::error_code error;
  // Between fork and exec the link still names the test program, and a record written then would
  // point at the wrong image. The wait is bounded: 500 rounds of 2 milliseconds, about one second.
  for (int i = 0; i < 500 && fs::read_symlink(image, error).filename() != "llama-server"; ++i) ::usleep(2000);
  const auto pidFile = LlamaServerLaunchConfig::standardPidFile();
  fs::create_directories(pidFile.parent_path());
  // One record, separated by tabs: the server's process id, the id of the run that owned it and
  // the program's path. The owner is the ended child, which marks the server as abandoned.
  std::ofstream(pidFile) << server << "\t" << deadOwner << "\t" << program.string() << "\n";

  // Made after the record is in place, since making the model is what sets off the start-up job
  // that reads it.
  testing::ModelFixture fixture(config, services);
  int status = 0;
  pid_t ended = 0;
  EXPECT_TRUE(fixture.main.pumpUntil(
      [&] {
        // WNOHANG returns 0 while the server runs, so the executor keeps being served between
        // looks. Once it has ended, this call also collects it and fills in the status.
        ended = ::waitpid(server, &status, WNOHANG);
        return ended == server;
      },
      std::chrono::seconds(20)));
  // On a timeout the server is ended here, or it would sleep on for up to 300 seconds after the
  // test.
  if (ended != server) {
    ::kill(server, SIGKILL);
    ::waitpid(server, &status, 0);
    FAIL() << "the server of the dead run is still running";
  }
  // The status tells a kill from an ordinary exit, so a program that simply ended by itself would
  // not pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The record goes with the server; a later start would otherwise read a process id that may by
  // then belong to something else.
  EXPECT_FALSE(fs::exists(pidFile));
}

// The transcriber the program builds asks the speaker-model installer for the
// voice-activity weights before it detects speech: without them it is the
// installer's refusal, naming the folder where they go, that stops the run.
TEST_F(Services, TheTranscriberAsksTheSpeakerModelInstallerBeforeSpeechDetection) {
  // This variable and the next are overridden for the test, so that a developer's own choice of
  // weights or detector does not decide the outcome.
  const testing::ScopedEnvironmentValue noDeveloperWeights("DEDAVA_SILERO_VAD_MODEL", "");
  const testing::ScopedEnvironmentValue noDetectorChoice(voiceActivityDetectorVariable, "");
  auto config = launch();
  for (const auto& model : NemotronSpeechModels::all()) {
    // Files with the expected names and sizes stand in for the speech models without taking up the
    // disk space. The voice-activity weights are left out, so they are what the run lacks.
    testing::makeSparseFile(*config.speechModelRoot / model.filename, model.expectedBytes);
  }
  // The remote backend with an injected counter needs neither a local model nor Node.js, which
  // leaves the transcriber as the part under test.
  config.llmBackend = LLMBackend::openRouter;
  config.readerTokenCounterOverride = std::make_shared<UnavailableReaderTokenCounter>("counted elsewhere");
  auto services = resolve(config);
  ASSERT_NE(dynamic_cast<NemotronTranscriber*>(services.transcriber.get()), nullptr);
  const fs::path weights = Locations::applicationData() / "silero-vad";
  // The installer is shared by the whole process and keeps the folder it was first made with. If
  // another test made it earlier under a different data folder, the path checked below could not
  // match, so the test stops here with a hint.
  ASSERT_EQ(SpeakerModelBootstrap::shared().rootDirectory().string().rfind((scratch.path() / "data").string(), 0), 0u)
      << "the process's speaker-model installer was made under another data folder; run this suite alone";

  // Two seconds of a 440 Hz tone: real audio that can be decoded, so the run gets as far as speech
  // detection.
  const auto tone = testing::testMedia("services-tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2"});
  try {
    services.transcriber->transcribe(MediaFile::inspect(tone), {}, {}, {});
    // Reached only when transcribe() returned normally. A missing refusal therefore fails the test
    // instead of passing unnoticed.
    FAIL() << "speech was detected without the voice-activity weights";
  } catch (const std::exception& refusal) {
    const std::string text = refusal.what();
    EXPECT_EQ(text.rfind("This build carries no pin for the Silero voice-activity model", 0), 0u) << text;
    // The folder has to appear in full, followed by the semicolon, so that a longer path which
    // merely starts the same way does not match.
    EXPECT_NE(text.find("into " + weights.string() + ";"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace dedava
