// The core services the application model runs on: the language-model
// client, the transcriber, the transcript and media caches, the local
// model-server launcher, the speaker diarizer, the analysis pipeline and the
// reference transcript, with the one configuration error that keeps
// language-model work from starting. Resolution never fails: what it finds
// wrong becomes text the model reports. Nothing it builds is started.
#pragma once

#include "appmodel/app_launch_config.h"
#include "appmodel/recent_documents.h"
#include "llmserving/audited_model.h"
#include "llmserving/llama_completing.h"
#include "llmserving/llama_server_launch_config.h"
#include "llmserving/llama_server_launcher.h"
#include "llmserving/model_sampling_profile.h"
#include "media/media_cache.h"
#include "pipeline/mining_pipeline.h"
#include "remotellm/reader_token_counter.h"
#include "remotellm/reader_tokenizer_runtime.h"
#include "runtime/settings_store.h"
#include "speakers/local_diarizer.h"
#include "speakers/speaker_transcript_aligner.h"
#include "transcript/transcript_cache.h"
#include "transcription/media_transcribing.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace dedava {

struct AppServices {
  using ReferenceLines = std::vector<SpeakerTranscriptAligner::ReferenceLine>;

  // The language-model client (local server, remote service or mock) and the
  // transcription engine. Shared: the model and its jobs use them at once.
  std::shared_ptr<LlamaCompleting> client;
  std::shared_ptr<MediaTranscribing> transcriber;
  MediaCache mediaCache = MediaCache::production();
  // Only when this process may start the local model server itself.
  std::shared_ptr<LlamaServerLauncher> llamaServerLauncher;
  std::optional<std::string> llmConfigurationErrorMessage;
  // The analysis services: every pipeline the model builds is made of the
  // transcriber above, the transcript cache and the diarizer (the last two
  // may be none; no diarizer under mocks); `pipeline` is the one the model
  // starts with. No transcriber: the model has no pipeline and builds none
  // (tests).
  std::shared_ptr<TranscriptCache> transcriptCache;
  std::shared_ptr<SpeakerDiarizer> diarizer;
  std::shared_ptr<DedavaMiningPipeline> pipeline;
  std::optional<ReferenceLines> referenceTranscriptLines;
  std::optional<std::string> referenceTranscriptWarning;
  // Run once in the background at start-up; none: nothing to clean (tests).
  std::function<void()> orphanCleanup;
  // The list of recently opened packages; none: nothing is remembered (tests).
  std::shared_ptr<RecentDocuments> recentDocuments;

  // Everything resolution reads besides the launch settings. The product
  // uses standard(); tests pass their own environment, settings file,
  // audited registry, token-counter runtime and speech-model folder.
  struct Surroundings {
    LlamaServerLaunchConfig::Surroundings server;
    SettingsStore* settings = nullptr;           // the user's language choice
    std::vector<AuditedModel> registry;          // the audited models
    std::function<std::variant<ReaderTokenizerRuntime, std::string>()> tokenizerRuntime;
    std::filesystem::path tokenCounterLog;       // the counter's log file
    std::filesystem::path serviceDirectory;      // the speech helper's pid and log files
    std::shared_ptr<RecentDocuments> recentDocuments;
    std::function<void()> orphanCleanup;
    static Surroundings standard();
  };

  // Builds every service from the launch settings; `transcriberOverride`
  // replaces the transcriber in every case (and no speech installer is
  // made). Main thread. Never fails.
  static AppServices resolve(const AppLaunchConfig& launchConfig,
                             std::shared_ptr<MediaTranscribing> transcriberOverride = nullptr);
  static AppServices resolve(const AppLaunchConfig& launchConfig,
                             std::shared_ptr<MediaTranscribing> transcriberOverride, const Surroundings& surroundings);

  // The transcriber of every launch without mocks: the speech helper over the
  // speech models of DEDAVA_SPEECH_MODEL_ROOT, else of the installer the
  // program shares, its stages timed in the processing timeline of the
  // package whose work it transcribes.
  static std::shared_ptr<MediaTranscribing> speechTranscriber(const AppLaunchConfig& launchConfig,
                                                              const Surroundings& surroundings);

  // The remote backend's exact token counter; a counter that always fails,
  // and the reason as the problem, when its runtime is missing.
  struct TokenCounter {
    std::shared_ptr<ReaderTokenCounting> counter;
    std::optional<std::string> problem;
  };
  static TokenCounter readerTokenCounter(const AppLaunchConfig& launchConfig, const Surroundings& surroundings);

  // The sampling profile the model declares itself to be, read from its
  // header alone (no digest on the start-up path). No model: neither.
  struct SamplingProfile {
    std::optional<ModelSamplingProfile> profile;
    std::optional<std::string> problem;
  };
  static SamplingProfile startupSamplingProfile(const std::optional<std::filesystem::path>& modelURL,
                                                std::span<const AuditedModel> registry);

  // The served name of a model: a GGUF file (any letter case of the
  // extension) without its extension, a model pack folder as it is.
  static std::string modelDisplayName(const std::filesystem::path& modelURL);

  // The program's clean-up of what dead earlier runs left: speech helpers
  // (through their pid files in the service log folder), speech-audio
  // temporary files in the private temporary folder, where they are written,
  // the temporary files of durable writes in the program's folders, the
  // scratch stores and caption scratch folders of dead processes, what
  // killed writes and renders left in the media caches (the user's and each
  // drive's), and the caches of the program's former name. Each step runs
  // whatever the others did; nothing the user keeps is touched.
  static void removeOrphansOfDeadRuns();
  // The same with the speech helper found beforehand (none when there is
  // none): the helper is found from the process environment, which only the
  // main thread reads, while the clean-up runs on a background thread.
  static void removeOrphansOfDeadRuns(const std::optional<std::filesystem::path>& speechHelper);
  // The speech helper this program starts, when there is one.
  static std::optional<std::filesystem::path> speechHelperOfThisProgram();

  struct ReferenceTranscript {
    std::optional<ReferenceLines> lines;
    std::optional<std::string> warning;
  };
  // The "Name: text" lines of the file; a file that cannot be read, or holds
  // no such line, gives a warning instead. No file: neither.
  static ReferenceTranscript loadReferenceTranscript(const std::optional<std::filesystem::path>& file);
};

}  // namespace dedava
