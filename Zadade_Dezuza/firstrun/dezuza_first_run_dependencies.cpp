/*
 * Connects the first-run screen's model to the machine, as a set of callbacks that answer its
 * questions about memory, disk space, missing files and keys and that run the downloads.
 * production() picks the installers from the launch configuration and passes them to
 * provisioning(), whose callbacks share them, then adds what depends on the settings and the
 * keychain. Local and remote runs both go through provisionRun(): it refuses files without pins,
 * checks that the hub answers, then fetches the packs in a fixed order behind one progress bar.
 * Failures leave it as exceptions.
 */
#include "firstrun/dezuza_first_run_dependencies.h"

#include "firstrun/download_bar.h"
#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/http_client.h"
#include "foundation/volume_free_space.h"
#include "llmserving/llama_server_client.h"
#include "llmserving/llama_server_launch_config.h"
#include "llmserving/llama_server_launcher.h"
#include "look/dezuza_branding.h"
#include "look/dezuza_setting_writes.h"
#include "remotellm/openrouter_keychain.h"
#include "remotellm/reader_tokenizer.h"
#include "runtime/settings_store.h"
#include "shell/dezuza_system_requirements.h"

#include <regex>
#include <utility>

namespace dedava::dezuza {

namespace {

using ProgressReport = DezuzaFirstRunModel::ProgressReport;

const std::string hub(LLMModelBootstrap::PinnedModel::huggingFace);

// A failure's description as a part of a longer sentence: without its final full stop.
std::string withoutFinalPeriod(std::string text) {
  // Takes off one full stop at most. An empty text doesn't end with one, so pop_back() is not
  // reached for it.
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// A failure's reason without the addresses in it: a web address with the
// word before it that leads to it ("at", "during GET", …), and the host and
// port a connection was tried to.
std::string withoutAddresses(const std::string& reason) {
  // Turns "timed out at", an address and "(28)" into "timed out (28)". The last character class
  // leaves out closing punctuation, so a full stop or comma after the address stays in the
  // sentence. Static, so the pattern is compiled once.
  static const std::regex address(
      R"((\s+(at|during|to|from)\b)?(\s+(GET|HEAD|POST|PUT|DELETE|PATCH)\b)?\s*[A-Za-z][A-Za-z0-9+.-]*://[^\s()]*[^\s().,;:])");
  // Turns "Failed to connect to localhost port 8080 after 5 ms" into "Failed to connect after 5
  // ms". The first "to" is passed over because no "port" and number follow the word after it.
  static const std::regex hostAndPort(R"(\s+to\s+\S+\s+port\s+[0-9]+)");
  return std::regex_replace(std::regex_replace(reason, address, ""), hostAndPort, "");
}

// A run for the local backend begins with the language model's pack, one for
// OpenRouter with the tokenizer's: their texts differ.
enum class PackRole { languageModel, tokenizer };

// Any backend other than OpenRouter counts as one that needs the language model.
PackRole roleOf(LLMBackend backend) {
  return backend == LLMBackend::openRouter ? PackRole::tokenizer : PackRole::languageModel;
}

// Each retry's whole reason, addresses and all, for the log.
void logRetry(const std::string& what, const std::string& reason) {
  CoreLog::info("[first-run] retrying the download of " + what + ": " + CoreLog::escaped(reason));
}

// "huggingface.co" of "https://huggingface.co", "127.0.0.1:8080" of "http://127.0.0.1:8080/x".
std::string hostName(std::string_view address) {
  // An address without a scheme is taken as it stands. Without a slash, find() gives npos and
  // substr() keeps everything.
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  return std::string(address.substr(0, address.find('/')));
}

// Throws DownloadStartError when nothing answers at `host` within the start
// limit; any answer passes. CancelledError once the token stops.
void checkHubAnswers(const std::string& host, const std::stop_token& stopToken) {
  HttpRequest request;
  // HEAD asks for no body: what matters is whether anything answers, not what it says.
  request.method = "HEAD";
  request.url = host + "/";
  request.connectTimeout = DezuzaFirstRunDependencies::startLimit;
  request.totalTimeout = DezuzaFirstRunDependencies::startLimit;
  try {
    performHttp(request, stopToken);
  } catch (const HttpError& error) {
    // Comes before the other kinds, so a stop that shows up as a timeout or a lost connection is
    // reported as a cancellation and not as a failed start.
    if (stopToken.stop_requested() || error.kind() == HttpFailureKind::cancelled) throw CancelledError();
    // These two mean that no answer came, and they end the run before any installer starts. The
    // log gets the reason here as well as the exception.
    if (error.kind() == HttpFailureKind::unreachable || error.kind() == HttpFailureKind::timeout) {
      CoreLog::error(std::string("[first-run] the model hub did not answer: ") + error.what());
      throw DownloadStartError(hostName(host), error.what());
    }
    // Anything else on the wire is left to the downloader's retries.
  }
}

// One provisioning run: the pack, then the speech models, then the speaker
// models; the first error ends it.
void provisionRun(const DezuzaFirstRunDependencies::Installers& installers, LLMBackend backend,
                  const ProgressReport& report, const std::stop_token& stopToken) {
  // The pins before anything is asked of the hub: what no pin can check is
  // never downloaded, and the refusal says what to put where instead.
  if (auto byHand =
          DezuzaFirstRunDependencies::handInstallText(DezuzaFirstRunDependencies::unpinnedFiles(installers, backend))) {
    throw HandInstallError(*byHand);
  }
  // The role picks both the pack to fetch and the texts shown for it. The speech and speaker
  // models are the same for either backend.
  const PackRole role = roleOf(backend);
  LLMPackBootstrap& pack = role == PackRole::languageModel ? *installers.llm : *installers.tokenizer;
  // Read before the download and kept, because the later phases need it as their offset when the
  // pack itself no longer owes anything.
  const std::int64_t packOwed = pack.remainingBytes();
  // The bar covers what is still owed, not the full sizes. With 300, 200 and 100 bytes owed, its
  // length is 600 and the phases begin at 0, 300 and 500.
  const DownloadBar bar(packOwed + installers.speech->remainingBytes() + installers.speaker->remainingBytes(), report);
  // When nothing is owed the hub isn't asked, so a machine that has all its files gets through
  // without a connection.
  if (bar.owedBytes() > 0) checkHubAnswers(pack.host(), stopToken);

  const auto packPhase = bar.phase(0, pack.pack().expectedBytes(), packOwed);
  pack.ensureAvailable(
      [&](const LLMModelBootstrap::Progress& progress) {
        std::string detail;
        // A retry takes precedence over the usual text. The log gets the whole reason, the screen
        // the shortened one.
        if (progress.retrying) {
          logRetry(pack.pack().displayName, *progress.retrying);
          detail = DezuzaFirstRunDependencies::retryingDetail(*progress.retrying);
        } else if (role == PackRole::tokenizer) {
          detail = "Downloading the tokenizer\u2026";
        } else {
          // Checking a large file takes time without bringing in bytes, so the language model has
          // a text of its own for it.
          detail = progress.verifying ? "Verifying AI model\u2026" : "Downloading AI model\u2026";
        }
        packPhase(progress.completedBytes, detail);
      },
      stopToken);

  // Kept for the same reason as packOwed: the speaker phase starts after these bytes, and by then
  // the speech models have been fetched.
  const std::int64_t speechOwed = installers.speech->remainingBytes();
  const auto speechPhase = bar.phase(packOwed, installers.speech->totalBytes(), speechOwed);
  installers.speech->ensureAvailable(
      [&](const NemotronSpeechModels::Progress& progress) {
        std::string detail;
        if (progress.retrying) {
          logRetry(progress.currentFile.value_or("the speech models"), *progress.retrying);
          detail = DezuzaFirstRunDependencies::retryingDetail(*progress.retrying);
        } else {
          detail = "Downloading speech models";
          if (progress.currentFile) detail += " \u2014 " + *progress.currentFile;
          detail += "\u2026";
        }
        speechPhase(progress.completedBytes, detail);
      },
      TaskContext{.stopToken = stopToken});

  const auto speakerPhase =
      bar.phase(packOwed + speechOwed, installers.speaker->totalBytes(), installers.speaker->remainingBytes());
  installers.speaker->ensureAvailable(
      [&](const SpeakerModelBootstrap::Progress& progress) {
        if (progress.retrying) logRetry("the speaker models", *progress.retrying);
        speakerPhase(progress.completedBytes, progress.retrying
                                                  ? DezuzaFirstRunDependencies::retryingDetail(*progress.retrying)
                                                  : "Downloading speaker models\u2026");
      },
      stopToken);
}

// Whether the pinned language-model pack (or a model the user configured) is in place.
bool productionModelResolves() {
  const auto& pack = LLMPackBootstrap::PinnedPack::production();
  auto surroundings = LlamaServerLaunchConfig::Surroundings::standard();
  // Gives the resolver the directory name of the same pack the installer fetches, so both speak of
  // one place. isInstalled() then decides whether a folder found there counts.
  surroundings.productionPackDirectoryName = pack.directoryName;
  return LlamaServerLaunchConfig::provisionedModelResolves(
      surroundings, [&pack](const std::filesystem::path& folder) { return pack.isInstalled(folder); });
}

// True only for a server on the given port that serves an authorised model.
bool localServerServes(std::int64_t port, const std::stop_token& stopToken) {
  // A probe that fails is an answer of "no" and not an error for the caller: whatever standard
  // exception comes, a cancellation among them if it derives from std::exception, is logged and
  // gives false.
  try {
    LlamaServerClient client(LlamaServerClientConfig::make(
        LlamaServerLauncher::endpoint(static_cast<int>(port)), nullptr, "local", true, 60,
        LlamaServerClientConfig::defaultStallToleranceSeconds, LlamaServerClientConfig::defaultSendThinkingKwarg(),
        std::nullopt, ModelSamplingProfile::qwen38_27B_UDQ3KXL()));
    // Any other health state gives false as well, so a server that answers but is not serving
    // doesn't count.
    return client.healthState(TaskContext{.stopToken = stopToken}).kind == LlamaServerHealthState::Kind::serving;
  } catch (const std::exception& error) {
    CoreLog::error(std::string("[first-run] the local server probe failed: ") + error.what());
    return false;
  }
}

}  // namespace

// The base class is built before host_, so host is still whole when the message is put together
// and is moved away only afterwards. The reason loses its full stop because the text goes on with
// one of its own.
DownloadStartError::DownloadStartError(std::string host, std::string reason)
    : std::runtime_error("Couldn't start the download from " + host + ": " + withoutFinalPeriod(std::move(reason)) +
                         ". Check the internet connection, then retry; the download resumes where it left off."),
      host_(std::move(host)) {}

// production() gives these settings to the language-model pack and to a speech installer with a
// configured root. The shared installers and the tokenizer's are not passed them.
ResumableDownloader DezuzaFirstRunDependencies::downloader() {
  ResumableDownloader downloader;
  downloader.retryPolicy = {.maxAttempts = 8, .baseDelay = 1.0, .maxDelay = 120.0};
  downloader.requestTimeout = 60.0;
  return downloader;
}

std::uint64_t DezuzaFirstRunDependencies::physicalMemoryBytes() {
  return DezuzaSystemRequirements::physicalMemoryBytes(AppLaunchConfig::processEnvironment());
}

std::string DezuzaFirstRunDependencies::retryingDetail(const std::string& reason) {
  return "Retrying the download (" + withoutFinalPeriod(withoutAddresses(reason)) + ")\u2026";
}

// Lists the files of one backend's run: its pack, then the speech and the speaker models. This
// order matters to handInstallText(), which puts neighbouring files of one folder under one
// heading.
std::vector<LLMModelBootstrap::UnpinnedFile> DezuzaFirstRunDependencies::unpinnedFiles(const Installers& installers,
                                                                                       LLMBackend backend) {
  const LLMPackBootstrap& pack = roleOf(backend) == PackRole::languageModel ? *installers.llm : *installers.tokenizer;
  std::vector<LLMModelBootstrap::UnpinnedFile> files = pack.unpinnedMissingFiles();
  for (auto more : {installers.speech->unpinnedMissingFiles(), installers.speaker->unpinnedMissingFiles()}) {
    files.insert(files.end(), more.begin(), more.end());
  }
  return files;
}

std::optional<std::string> DezuzaFirstRunDependencies::handInstallText(
    const std::vector<LLMModelBootstrap::UnpinnedFile>& files) {
  // No text means that nothing has to be installed by hand. provisionRun() goes on to the download
  // only in that case.
  if (files.empty()) return std::nullopt;
  std::string text = "This build of " + std::string(DezuzaBranding::productName) +
                     " carries no pins (the revision and checksum) for these model files, so it can't check a "
                     "download of them and offers none. Put each file into its folder by hand; a file is taken once "
                     "it has exactly the size shown, and Check Again then looks for it.";
  // One paragraph per folder, in the order the files come.
  for (std::size_t first = 0; first < files.size();) {
    // Files in folders A, A, B give two paragraphs: the first takes files 0 and 1 and the next
    // starts at 2. Only neighbours are joined, so A, B, A would give three. The heading takes the
    // repository from the first file of its group.
    const auto& folder = files[first].folder;
    text += "\n\nInto " + folder.string() + " (the files of " + files[first].model.repo + "):";
    std::string setUp;
    std::size_t next = first;
    for (; next < files.size() && files[next].folder == folder; ++next) {
      text += "\n" + files[next].model.filename + ", " + formatInteger(files[next].model.expectedBytes) + " bytes";
      // Adds each set-up hint once per folder. The test looks for the hint inside the collected
      // text, so one that is part of an earlier hint is left out too.
      if (!files[next].setUp.empty() && setUp.find(files[next].setUp) == std::string::npos) {
        setUp += (setUp.empty() ? "" : " ") + files[next].setUp;
      }
    }
    if (!setUp.empty()) text += "\n" + setUp;
    // The file at first matches its own folder, so next has moved on by at least one and the loop
    // ends.
    first = next;
  }
  return text;
}

DezuzaFirstRunModel::Dependencies DezuzaFirstRunDependencies::provisioning(
    Installers installers, std::function<std::uint64_t()> physicalMemoryBytes, std::function<bool()> modelResolves,
    bool speechOwed, std::function<bool(const std::stop_token&)> serverReachable) {
  DezuzaFirstRunModel::Dependencies dependencies;
  dependencies.physicalMemoryBytes = std::move(physicalMemoryBytes);
  // The callbacks hold shared pointers to the installers and so keep them alive after this
  // function returns. The figures are asked for at each call, not fixed here.
  dependencies.freeDiskBytes = [llm = installers.llm] { return VolumeFreeSpace::bytes(llm->installDirectory()); };
  dependencies.modelResolves = std::move(modelResolves);
  dependencies.speechRemainingBytes = [speech = installers.speech, speaker = installers.speaker, speechOwed] {
    // Without owed speech models the answer is 0 whatever is on disk. The typed zero gives both
    // branches one type.
    return speechOwed ? speech->remainingBytes() + speaker->remainingBytes() : std::int64_t{0};
  };
  dependencies.serverReachable = std::move(serverReachable);
  dependencies.llmRemainingBytes = [llm = installers.llm] { return llm->remainingBytes(); };
  dependencies.provision = [installers](const ProgressReport& report, const std::stop_token& stopToken) {
    provisionRun(installers, LLMBackend::local, report, stopToken);
  };
  dependencies.tokenizerRemainingBytes = [tokenizer = installers.tokenizer] { return tokenizer->remainingBytes(); };
  dependencies.provisionRemote = [installers](const ProgressReport& report, const std::stop_token& stopToken) {
    provisionRun(installers, LLMBackend::openRouter, report, stopToken);
  };
  // Uses the same check and text as the refusal in provisionRun(), so what the screen says
  // beforehand agrees with what a run would do.
  dependencies.installByHand = [installers](LLMBackend backend) {
    return handInstallText(unpinnedFiles(installers, backend));
  };
  return dependencies;
}

DezuzaFirstRunModel::Dependencies DezuzaFirstRunDependencies::production(const AppLaunchConfig& launchConfig,
                                                                         std::map<std::string, std::string> environment,
                                                                         std::vector<std::string> arguments) {
  const ResumableDownloader settings = downloader();
  const FreeDiskBytes freeSpace = [](const std::filesystem::path& path) { return VolumeFreeSpace::bytes(path); };
  Installers installers;
  installers.llm = std::make_shared<LLMPackBootstrap>(LLMPackBootstrap::PinnedPack::production(), std::nullopt,
                                                      settings, freeSpace, hub);
  // A configured root gets an installer of its own; without one, the process-wide installer is
  // used.
  installers.speech = launchConfig.speechModelRoot ? std::make_shared<NemotronSpeechModels::Bootstrap>(
                                                         *launchConfig.speechModelRoot, false, settings,
                                                         NemotronSpeechModels::all(), freeSpace, hub)
                                                   : NemotronSpeechModels::Bootstrap::shared();
  // The process-wide installer, borrowed: it outlives every first-run model.
  installers.speaker =
      std::shared_ptr<SpeakerModelBootstrap>(std::shared_ptr<void>(), &SpeakerModelBootstrap::shared());
  installers.tokenizer = ReaderTokenizer::bootstrap(launchConfig.readerTokenizerRoot, hub);

  const bool useMocks = launchConfig.useMocks;
  // With mocks the language model counts as present, and the !useMocks passed below makes the
  // speech models count as not owed.
  std::function<bool()> modelResolves = useMocks ? std::function<bool()>([] { return true; }) : productionModelResolves;
  // Without a configured port the answer is false and no probe is made.
  std::function<bool(const std::stop_token&)> serverReachable =
      [port = launchConfig.llmPort](const std::stop_token& stop) { return port && localServerServes(*port, stop); };
  auto dependencies = provisioning(
      std::move(installers), [] { return physicalMemoryBytes(); }, std::move(modelResolves), !useMocks,
      std::move(serverReachable));

  const std::string applicationIdentifier(DezuzaBranding::applicationIdentifier);
  if (!useMocks) {
    // Reads the configuration anew at each call, so a backend chosen on the first-run screen is
    // seen without a restart. The environment and the arguments are moved into the callback
    // because it outlives this function. With mocks the callback is left unset.
    dependencies.backend = [environment = std::move(environment), arguments = std::move(arguments),
                            applicationIdentifier] {
      return AppLaunchConfig::fromEnvironment(environment, arguments, SettingsStore::standard(), applicationIdentifier)
          .llmBackend;
    };
  }
  // A key in the application's keychain may be absent, so it is looked up at each call. With any
  // other key source the question is answered with yes.
  if (launchConfig.openRouterKey.kind() == OpenRouterKeySource::Kind::appKeychain) {
    dependencies.keySaved = [keychain = OpenRouterKeychain::forApp(applicationIdentifier)] {
      return keychain.hasKey();
    };
  } else {
    dependencies.keySaved = [] { return true; };
  }
  // A choice that cannot be stored still holds for this launch: the store
  // holds it, so every reader of the setting (the gate, a session's run) sees it.
  dependencies.memoryFloorOverridden = [] {
    return DezuzaSystemRequirements::memoryFloorOverridden(SettingsStore::standard());
  };
  dependencies.overrideMemoryFloor = [] {
    try {
      SettingsStore::standard().setBoolean(std::string(DezuzaSystemRequirements::memoryFloorOverrideKey), true,
                                           SettingsStore::Refusal::holdForTheRun);
    } catch (const SettingsStoreError& error) {
      CoreLog::error(std::string("[first-run] the memory-floor override holds for this launch only: ") + error.what());
      // The user is told, and the return keeps the report of a successful save below from
      // following a refused one.
      DezuzaSettingWrites::tell(error);
      return;
    }
    // Reached only when the store took the value without an exception.
    DezuzaSettingWrites::saved(SettingsStore::standard());
  };
  dependencies.keepAwake = DezuzaKeepAwake::system();
  return dependencies;
}

}  // namespace dedava::dezuza
