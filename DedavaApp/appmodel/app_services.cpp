// Resolution of the core services from the launch settings. Each step is a
// small function; the configuration error is the first problem found, in the
// rank the user can act on: the token counter (remote only), the model
// lookup, the model's sampling profile, then the launcher's own settings.
#include "appmodel/app_services.h"

#include "appmodel/app_model.h"
#include "clipreader/reader_prompts.h"
#include "foundation/core_log.h"
#include "foundation/durable_file.h"
#include "foundation/locations.h"
#include "foundation/service_log_location.h"
#include "foundation/format.h"
#include "llmserving/llama_server_client.h"
#include "llmserving/mock_llama_client.h"
#include "llmserving/model_bytes.h"
#include "media/ephemeral_store_hygiene.h"
#include "media/source_audio.h"
#include "modelinstall/pinned_model.h"
#include "project/processing_timeline.h"
#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_client.h"
#include "speakers/speaker_model_bootstrap.h"
#include "transcription/diarization_tuning.h"
#include "transcription/mock_transcriber.h"
#include "transcription/nemotron_speech_binary.h"
#include "transcription/nemotron_speech_server.h"
#include "transcription/nemotron_transcriber.h"

#include <cerrno>
#include <optional>

namespace dedava {

namespace {

using ModelResolution = LlamaServerLaunchConfig::ModelResolution;

// The remote client owns its counter; the resolved counter is shared, so the
// client holds it through this forwarder.
class SharedTokenCounter final : public ReaderTokenCounting {
 public:
  explicit SharedTokenCounter(std::shared_ptr<ReaderTokenCounting> counter) : counter_(std::move(counter)) {}
  std::string counterIdentity() const override { return counter_->counterIdentity(); }
  std::int64_t countPromptTokens(const std::vector<LlamaMessage>& messages, bool enableThinking,
                                 const std::string& reasoningEffort, const TaskContext& context) override {
    return counter_->countPromptTokens(messages, enableThinking, reasoningEffort, context);
  }

 private:
  // Every call dereferences this pointer without a check, so a null counter must never be handed
  // in. Sharing ownership keeps the counter alive for as long as the client keeps the forwarder.
  std::shared_ptr<ReaderTokenCounting> counter_;
};

// What the local model lookup and the launcher settings came to.
struct LocalServing {
  // Set whenever the local backend is in use, even if the lookup found a problem; the problem then
  // travels inside the resolution.
  std::optional<ModelResolution> resolution;
  std::optional<LlamaServerLaunchConfig> launch;
  // Set only when resolving the launcher settings threw, so at most one of launch and
  // launcherError holds a value.
  std::optional<std::string> launcherError;
};

// Under mocks and the remote backend all three fields stay empty. The caller reads that as no
// model, no launcher and no local problem to report.
LocalServing resolveLocalServing(const AppLaunchConfig& launchConfig, const AppServices::Surroundings& surroundings) {
  LocalServing serving;
  if (launchConfig.useMocks || launchConfig.llmBackend == LLMBackend::openRouter) return serving;
  // Stored before the try block, so a launcher failure below does not lose the lookup result. The
  // caller needs both to rank the model's problem above the launcher's.
  serving.resolution = LlamaServerLaunchConfig::resolveModel(surroundings.server);
  try {
    serving.launch = LlamaServerLaunchConfig::resolve(surroundings.server, serving.resolution);
  } catch (const std::exception& error) {
    serving.launcherError = error.what();
  }
  if (serving.launch) {
    // A port given at launch is used as it is; without one the freePort constant goes into the
    // settings in its place.
    serving.launch->port = launchConfig.llmPort ? static_cast<int>(*launchConfig.llmPort)
                                                : LlamaServerLaunchConfig::freePort;
  }
  return serving;
}

struct ClientChoice {
  std::shared_ptr<LlamaCompleting> client;
  std::shared_ptr<MediaTranscribing> transcriber;
  std::optional<std::string> problem;  // ranked above every other
};

// Two things can go wrong here, the counter and the endpoint, but one problem is returned. The
// client is built in either case, so the caller gets a usable pointer along with the text to show.
ClientChoice remoteClient(const AppLaunchConfig& launchConfig, const AppServices::Surroundings& surroundings) {
  auto counted = AppServices::readerTokenCounter(launchConfig, surroundings);
  const auto& model = AuditedRemoteModel::openRouterQwen38_27B();
  std::optional<std::string> problem = counted.problem;
  std::optional<std::string> endpoint = launchConfig.openRouterEndpointOverride;
  std::optional<OpenRouterClient::Config> config;
  try {
    // The constructor validates the endpoint and may throw. A throwing emplace leaves the optional
    // empty, which is why the handler has to fill it again.
    config.emplace(model, endpoint, launchConfig.openRouterKey, launchConfig.llmSeed,
                   OpenRouterClient::defaultIdleToleranceSeconds, ResendPolicy::standard());
  } catch (const std::exception& refused) {
    // An endpoint that would carry the key in clear is never used: the
    // client talks to the model's own endpoint and the refusal is shown.
    if (!problem) problem = refused.what();
    // Only the endpoint differs from the first attempt; key, seed, idle tolerance and resend
    // policy must stay the same in both calls.
    config.emplace(model, std::nullopt, launchConfig.openRouterKey, launchConfig.llmSeed,
                   OpenRouterClient::defaultIdleToleranceSeconds, ResendPolicy::standard());
  }
  ClientChoice choice;
  // The config holds a value on both paths by now. The client takes sole ownership of a forwarder,
  // while the counter behind it remains shared.
  choice.client = std::make_shared<OpenRouterClient>(std::move(*config),
                                                     std::make_unique<SharedTokenCounter>(counted.counter));
  choice.problem = std::move(problem);
  return choice;
}

// Builds a client even when name or profile is unknown: the name becomes "local" and the profile a
// fixed default. A missing profile that has a reason is reported separately by the caller, through
// the sampling problem.
std::shared_ptr<LlamaCompleting> localClient(const AppLaunchConfig& launchConfig,
                                             const std::optional<std::string>& modelName,
                                             const std::optional<ModelSamplingProfile>& profile,
                                             std::shared_ptr<LlamaServerTarget> target,
                                             const AppServices::Surroundings& surroundings) {
  auto config = LlamaServerClientConfig::make(
      LlamaServerClientConfig::operatorEndpoint, std::move(target), modelName.value_or("local"), true, 60,
      LlamaServerClientConfig::defaultStallToleranceSeconds, LlamaServerClientConfig::defaultSendThinkingKwarg(),
      launchConfig.llmSeed, profile.value_or(ModelSamplingProfile::qwen38_27B_UDQ3KXL()));
  return std::make_shared<LlamaServerClient>(std::move(config), surroundings.registry);
}

// An explicit override wins even when the ephemeral store is on. With neither, the result is none
// and the cache is constructed without a root of its own.
std::optional<std::filesystem::path> transcriptCacheRoot(const AppLaunchConfig& launchConfig) {
  if (launchConfig.transcriptCacheRootOverride) return launchConfig.transcriptCacheRootOverride;
  if (launchConfig.useEphemeralStore) return AppModel::ephemeralStoreRoot(launchConfig.ephemeralStoreRoot) / "transcripts";
  return std::nullopt;
}

MediaCache mediaCacheFor(const AppLaunchConfig& launchConfig) {
  if (!launchConfig.useEphemeralStore) return MediaCache::production();
  // Same base folder as the ephemeral transcript cache, so one scratch store holds "transcripts"
  // and "media" side by side.
  return MediaCache(AppModel::ephemeralStoreRoot(launchConfig.ephemeralStoreRoot) / "media");
}

}  // namespace

AppServices::Surroundings AppServices::Surroundings::standard() {
  // Among several installed models the pinned pack is the one served, as the
  // first run takes it to be.
  auto server = LlamaServerLaunchConfig::Surroundings::standard();
  server.productionPackDirectoryName = LLMPackBootstrap::PinnedPack::production().directoryName;
  return Surroundings{
      .server = std::move(server),
      .settings = &SettingsStore::standard(),
      .registry = AuditedModel::live(),
      .tokenizerRuntime = [] { return ReaderTokenizerRuntime::find(); },
      .tokenCounterLog = NodeReaderTokenCounter::standardLogFile(),
      .serviceDirectory = ServiceLogLocation::directory(),
      .recentDocuments = std::make_shared<RecentDocuments>(RecentDocuments::standardFile()),
      .orphanCleanup = [helper = speechHelperOfThisProgram()] { removeOrphansOfDeadRuns(helper); },
  };
}

// The standard surroundings are built on the calling thread. That includes the search for the
// speech helper, whose result the clean-up function captures for its later run.
AppServices AppServices::resolve(const AppLaunchConfig& launchConfig,
                                 std::shared_ptr<MediaTranscribing> transcriberOverride) {
  return resolve(launchConfig, std::move(transcriberOverride), Surroundings::standard());
}

// Order matters: the local lookup yields the model path, the path yields name and sampling
// profile, and these feed the client. The pipeline comes after transcriber, cache, diarizer and
// reference lines because it is built from them.
AppServices AppServices::resolve(const AppLaunchConfig& launchConfig,
                                 std::shared_ptr<MediaTranscribing> transcriberOverride,
                                 const Surroundings& surroundings) {
  AppServices services;
  const LocalServing serving = resolveLocalServing(launchConfig, surroundings);
  // Stays empty under mocks and the remote backend, and also when the lookup found no model. Name
  // and sampling profile are then empty too, with no sampling problem.
  std::optional<std::filesystem::path> modelURL;
  if (serving.resolution) modelURL = serving.resolution->modelURL();
  std::optional<std::string> modelName;
  if (modelURL) modelName = modelDisplayName(*modelURL);
  const SamplingProfile sampling = startupSamplingProfile(modelURL, surroundings.registry);

  // Three cases: the launcher's own target when launch settings resolved, a fixed endpoint when
  // only a port is known, otherwise an unstarted target.
  std::shared_ptr<LlamaServerTarget> target;
  if (serving.launch) {
    services.llamaServerLauncher = std::make_shared<LlamaServerLauncher>(*serving.launch);
    // The client below receives the launcher's own target rather than a separate one, so the two
    // refer to the same server.
    target = services.llamaServerLauncher->target();
  } else if (launchConfig.llmPort) {
    // A server the operator runs by hand on that port.
    target = std::make_shared<LlamaServerTarget>(LlamaServerLauncher::endpoint(static_cast<int>(*launchConfig.llmPort)),
                                                 std::nullopt);
  } else {
    target = LlamaServerTarget::unstarted();
  }

  // Deferred so that the speech transcriber, and the installer it needs, are made only when no
  // override was passed in.
  auto transcriberOr = [&] {
    return transcriberOverride ? transcriberOverride : speechTranscriber(launchConfig, surroundings);
  };
  std::optional<std::string> counterProblem;
  if (launchConfig.useMocks) {
    auto mock = std::make_shared<MockLlamaClient>(
        MockLlamaClient::CheckPrompts{std::string(TranscriptReader::openingCheckSystemPrompt),
                                      std::string(TranscriptReader::endingCheckSystemPrompt)},
        launchConfig.cannedLLMResponse);
    // Must come before the mock is moved into services.client, which leaves the local pointer
    // null.
    if (launchConfig.mockHeldRequest) mock->holdRequests(MockLlamaClient::heldKindFromText(*launchConfig.mockHeldRequest));
    services.client = std::move(mock);
    services.transcriber = transcriberOverride ? transcriberOverride : std::make_shared<MockTranscriber>();
  } else if (launchConfig.llmBackend == LLMBackend::openRouter) {
    auto remote = remoteClient(launchConfig, surroundings);
    services.client = std::move(remote.client);
    // Carries the endpoint refusal as well as a counter failure, whichever remoteClient kept.
    counterProblem = std::move(remote.problem);
    services.transcriber = transcriberOr();
  } else {
    services.client = localClient(launchConfig, modelName, sampling.profile, target, surroundings);
    services.transcriber = transcriberOr();
  }

  services.transcriptCache = std::make_shared<TranscriptCache>(transcriptCacheRoot(launchConfig));
  auto reference = loadReferenceTranscript(launchConfig.referenceTranscript);
  services.referenceTranscriptLines = std::move(reference.lines);
  services.referenceTranscriptWarning = std::move(reference.warning);
  if (!launchConfig.useMocks) services.diarizer = std::make_shared<LocalDiarizer>(DiarizationTuning::production());
  services.mediaCache = mediaCacheFor(launchConfig);
  // Surroundings without a settings store give no language, and the launch settings are not
  // consulted for one either.
  const std::optional<std::string> language =
      surroundings.settings ? SourceLanguageSetting::current(launchConfig, *surroundings.settings) : std::nullopt;
  // The pipeline gets a copy of the reference lines, or an empty list when there are none.
  // services keeps the optional itself, so "no reference" remains distinguishable there.
  services.pipeline = std::make_shared<DedavaMiningPipeline>(services.transcriber, services.transcriptCache,
                                                             services.diarizer,
                                                             services.referenceTranscriptLines.value_or(ReferenceLines{}),
                                                             language);

  // Only the first problem in this chain is shown. If the model lookup reports a problem and the
  // launcher settings threw as well, the user sees the lookup's message alone.
  if (counterProblem) {
    services.llmConfigurationErrorMessage = counterProblem;
  } else if (auto resolutionProblem = serving.resolution ? serving.resolution->problemMessage() : std::nullopt) {
    services.llmConfigurationErrorMessage = resolutionProblem;
  } else if (sampling.problem) {
    services.llmConfigurationErrorMessage = sampling.problem;
  } else {
    // Also the path of a launch without problems: launcherError is then none, and so is the
    // message.
    services.llmConfigurationErrorMessage = serving.launcherError;
  }
  // Handed over without being called; resolving services removes nothing from disk.
  services.orphanCleanup = surroundings.orphanCleanup;
  services.recentDocuments = surroundings.recentDocuments;
  return services;
}

// Wires the transcriber to its three collaborators: the model installer, the service folder and a
// stage recorder.
std::shared_ptr<MediaTranscribing> AppServices::speechTranscriber(const AppLaunchConfig& launchConfig,
                                                                 const Surroundings& surroundings) {
  std::shared_ptr<NemotronSpeechModelInstalling> installer;
  // A given folder gets an installer of its own; otherwise the one shared by the whole program is
  // used.
  if (launchConfig.speechModelRoot) {
    installer = NemotronSpeechModels::Bootstrap::overFolder(*launchConfig.speechModelRoot);
  } else {
    installer = NemotronSpeechModels::Bootstrap::shared();
  }
  NemotronTranscriber::Options options;
  // Each stage of a run nests in the stage that called the transcriber.
  options.recordStage = [](std::string_view stage, const TaskContext& task,
                           const std::function<void(const TaskContext&)>& operation) {
    ProcessingTimeline::recording(task, std::string(stage), operation);
  };
  // Only the function's address is stored, so nothing is installed at this point.
  options.installSpeechKitModels = &SpeakerModelBootstrap::ensureSharedAvailable;
  return std::make_shared<NemotronTranscriber>(std::move(installer), surroundings.serviceDirectory,
                                               std::move(options));
}

AppServices::TokenCounter AppServices::readerTokenCounter(const AppLaunchConfig& launchConfig,
                                                          const Surroundings& surroundings) {
  // An override returns before the tokenizer runtime is looked up, so it works on a machine that
  // has none.
  if (launchConfig.readerTokenCounterOverride) return {launchConfig.readerTokenCounterOverride, std::nullopt};
  // The override field is null because that case has already returned. An empty tokenizerRuntime
  // function must not be called, since that would throw, so the standard lookup stands in for it.
  ReaderTokenCounterSources sources{
      .override = nullptr,
      .readerTokenizerRoot = launchConfig.readerTokenizerRoot,
      .runtime = surroundings.tokenizerRuntime ? surroundings.tokenizerRuntime() : ReaderTokenizerRuntime::find(),
      .logFile = surroundings.tokenCounterLog,
  };
  auto choice = makeReaderTokenCounter(sources);
  return {std::move(choice.counter), std::move(choice.problem)};
}

// Yields a profile or a problem, never both. The error objects are built only for their text and
// are not thrown.
AppServices::SamplingProfile AppServices::startupSamplingProfile(const std::optional<std::filesystem::path>& modelURL,
                                                                 std::span<const AuditedModel> registry) {
  if (!modelURL) return {};
  GGUFMetadata::DeclaredIdentity declared;
  try {
    // Reading the header can throw on a damaged or unreadable file; the catch turns that into a
    // problem naming the path.
    declared = ModelBytes::declaredIdentity(modelURL->string());
  } catch (const std::exception& error) {
    return {std::nullopt, AuditedModelResolutionError::unreadableModelMetadata(modelURL->string(), error.what()).what()};
  }
  // The match is against the registry passed in, so a model outside it gives a problem even when
  // its header reads well.
  if (auto audited = AuditedModel::declaring(declared, registry)) return {audited->sampling, std::nullopt};
  return {std::nullopt, AuditedModelResolutionError::unregisteredBytes("not measured on the startup path",
                                                                       declared.architecture, declared.name,
                                                                       modelURL->string(), registry)
                            .what()};
}

// "Model.v2.GGUF" becomes "Model.v2", as only the last extension is dropped. A folder "Pack-4.5"
// keeps its full name, although the path type sees ".5" as an extension.
std::string AppServices::modelDisplayName(const std::filesystem::path& modelURL) {
  if (asciiLowercased(modelURL.extension().string()) == ".gguf") return modelURL.stem().string();
  return modelURL.filename().string();
}

AppServices::ReferenceTranscript AppServices::loadReferenceTranscript(const std::optional<std::filesystem::path>& file) {
  if (!file) return {};
  // The person's own file, which may be a link; a transcript's text at most.
  constexpr std::size_t largestReferenceBytes = std::size_t{32} << 20;
  std::string bytes;
  try {
    // The limit is 32 << 20, or 33554432 bytes. A file the read refuses ends in the warning below
    // rather than in a partial transcript.
    bytes = DurableFile::read(*file, {.limit = largestReferenceBytes, .links = DurableFile::Links::follow});
  } catch (const DurableFileError& error) {
    // A missing file gets its own plain sentence; every other read error passes on the reason it
    // carries.
    const std::string reason = error.errorNumber() == ENOENT ? "The file does not exist."
                                                             : "The file could not be read: " + error.reason() + ".";
    return {std::nullopt, "Reference transcript could not be loaded from " + file->string() + ": " + reason};
  }
  auto lines = SpeakerTranscriptAligner::parseColonDelimitedLines(bytes);
  // An empty result is returned as none plus a warning, so lines that are present always number at
  // least one.
  if (lines.empty()) {
    return {std::nullopt, "Reference transcript at " + file->string() +
                              " contains no `Name: text` lines; the speaker pass runs without it."};
  }
  return {std::move(lines), std::nullopt};
}

// Only the Missing error means "no helper"; any other exception passes through to the caller.
std::optional<std::filesystem::path> AppServices::speechHelperOfThisProgram() {
  try {
    return NemotronSpeechBinary::resolve();
  } catch (const NemotronSpeechBinary::Missing&) {
    return std::nullopt;
  }
}

// Looks up the helper on the thread that calls it, so this form belongs on the main thread; a
// background run passes in a helper found earlier.
void AppServices::removeOrphansOfDeadRuns() { removeOrphansOfDeadRuns(speechHelperOfThisProgram()); }

void AppServices::removeOrphansOfDeadRuns(const std::optional<std::filesystem::path>& speechHelper) {
  // Each step on its own: one that fails leaves the others to run.
  auto step = [](const std::function<void()>& body) {
    try {
      body();
    } catch (const std::exception& error) {
      CoreLog::info(std::string("AppServices.removeOrphansOfDeadRuns: ") + error.what());
    }
  };
  step([&speechHelper] {
    // Only helpers of the program this one starts are looked for; without
    // one there is none of its helpers to stop.
    if (speechHelper) NemotronSpeechServer::reapOrphans(ServiceLogLocation::directory(), *speechHelper);
  });
  step([] { SourceAudio::removeOrphanedArtifacts(Locations::privateTemporary()); });
  step([] { EphemeralStoreHygiene::reapAbandonedWrites(); });
  // Scratch stores and the caption scratch of renders, under every base this
  // process made its store in and under the private temporary folder.
  step([] {
    auto bases = AppModel::ephemeralStoreBases();
    // The bases have set semantics, so adding a folder that is already there does not cause a
    // second sweep.
    bases.insert(Locations::privateTemporary());
    for (const auto& base : bases) {
      // The prefix narrows the sweep to the stores' own folders, which matters because the
      // temporary folder holds other things too.
      EphemeralStoreHygiene::reapStaleStores(base, EphemeralStoreHygiene::directoryPrefix);
    }
  });
  step([] {
    // The standard root comes first, then one folder per drive, and all go to a single sweep.
    std::vector<std::filesystem::path> roots{MediaCache::standardRoot()};
    for (const auto& drive : MediaCache::driveCacheFolders()) roots.push_back(drive);
    MediaCache::sweepLeftovers(roots);
  });
  step([] { MediaCache::removeFormerCaches(Locations::caches()); });
}

}  // namespace dedava
