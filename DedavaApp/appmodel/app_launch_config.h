// The launch settings: one record built once at start-up from the program's
// arguments, its environment and the user's settings. An argument
// "--dedava-<name>" (any letter case after the prefix) stands for the
// variable "DEDAVA_<NAME>" and wins over it. Reading never fails: a value
// that cannot be used is recorded as refused, in the order the settings are
// read, and the setting falls back.
#pragma once

#include "modelinstall/pinned_model.h"
#include "remotellm/llm_backend.h"
#include "remotellm/openrouter_keychain.h"
#include "remotellm/reader_token_counter.h"
#include "remotellm/reader_tokenizer.h"
#include "runtime/settings_store.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dedava {

// The arguments "--dedava-…" of the command line.
struct LaunchArguments {
  std::map<std::string, std::string> values;  // key -> text, the last one given
  std::set<std::string> flags;                // keys given without a value
  // The arguments, as given, whose name is not a launch setting's.
  std::vector<std::string> unknown;

  // Reads every argument (the program path first).
  explicit LaunchArguments(const std::vector<std::string>& arguments);

  // The fourteen keys that take the next argument as their value when it
  // does not begin with "--".
  static const std::set<std::string>& valueKeys();
  // "llm-seed", "LLM-Seed" -> "DEDAVA_LLM_SEED".
  static std::string key(std::string_view name);
  // Every key the launch settings read, in the order they are read.
  static const std::vector<std::string>& knownKeys();
  // "DEDAVA_LLM_SEED" -> "--dedava-llm-seed".
  static std::string argumentName(std::string_view key);
};

struct AppLaunchConfig {
  // A setting that was given but cannot be used.
  struct InvalidValue {
    std::string key;       // as in the table of keys, "DEDAVA_LLM_PORT"
    std::string raw;       // exactly as given; empty for a bare flag
    std::string accepted;  // "a port in 1...65535"
    // key=raw is not valid; it must be <accepted>.
    std::string message() const;
    friend bool operator==(const InvalidValue&, const InvalidValue&) = default;
  };

  bool useMocks = false;                                          // DEDAVA_USE_MOCKS
  std::optional<double> quitAfterSeconds;                         // DEDAVA_QUIT_AFTER_SECONDS
  bool useEphemeralStore = false;                                 // DEDAVA_EPHEMERAL_STORE, or mocks
  std::optional<std::filesystem::path> ephemeralStoreRoot;        // DEDAVA_EPHEMERAL_STORE_ROOT
  std::optional<std::filesystem::path> transcriptCacheRootOverride;  // DEDAVA_TRANSCRIPT_CACHE_ROOT
  std::optional<std::filesystem::path> libraryRoot;               // DEDAVA_LIBRARY_ROOT
  std::optional<std::filesystem::path> speechModelRoot;           // DEDAVA_SPEECH_MODEL_ROOT
  std::optional<std::string> cannedLLMResponse;                   // DEDAVA_CANNED_LLM_RESPONSE
  // With mocks: the one kind of model request left waiting for its stop.
  std::optional<std::string> mockHeldRequest;                     // DEDAVA_MOCK_HELD_REQUEST
  std::optional<std::filesystem::path> referenceTranscript;       // DEDAVA_REFERENCE_TRANSCRIPT
  bool autoResumeAnalysisOnOpen = false;                          // DEDAVA_AUTO_RESUME_ANALYSIS
  bool allowServiceMismatch = false;                              // DEDAVA_ALLOW_SERVICE_MISMATCH
  std::optional<std::int64_t> llmSeed;                            // DEDAVA_LLM_SEED
  LLMBackend llmBackend = LLMBackend::local;                      // DEDAVA_LLM_BACKEND, else the user's choice
  OpenRouterKeySource openRouterKey = OpenRouterKeySource::appKeychain(OpenRouterKeychain::forApp(std::nullopt));
  std::optional<std::int64_t> llmPort;                            // DEDAVA_LLM_PORT
  std::optional<std::filesystem::path> readerTokenizerRoot;       // DEDAVA_READER_TOKENIZER_ROOT
  // A test service in place of OpenRouter, for the key check, the credits
  // and the remote reader: DEDAVA_OPENROUTER_ENDPOINT, a loopback address
  // only (any other is refused and OpenRouter's own address is used).
  std::optional<std::string> openRouterEndpointOverride;
  // Set only by code that builds the record itself (tests, tools).
  std::shared_ptr<ReaderTokenCounting> readerTokenCounterOverride;
  std::shared_ptr<LLMPackBootstrap> readerPackOverride;
  std::vector<InvalidValue> invalidValues;  // in the order the settings were read
  // Arguments "--dedava-…" that name no launch setting, as given.
  std::vector<std::string> unknownSettings;

  // What start-up says of the settings given but not used, in order: each
  // refused value ("Launch setting refused: <message> <what follows>"), then
  // each unknown name ("Launch setting refused: --dedava-frobnicate=3 is not
  // a launch setting; the launch settings are … It is left out.").
  std::vector<std::string> startupRefusals() const;
  // "--dedava-frobnicate=3 is not a launch setting; the launch settings are …."
  static std::string unknownSettingMessage(const std::string& argument);
  static std::string unknownSettingReport(const std::string& argument);
  // The tail of a refused value's report: what the program does without it.
  static std::string refusalConsequence(const InvalidValue& invalid);
  // "--dedava-use-mocks, --dedava-quit-after-seconds, …", in reading order.
  static std::string launchSettingsList();

  // DEDAVA_LLM_SEED, DEDAVA_LLM_PORT and DEDAVA_LLM_BACKEND: a refused value
  // of one of them makes every language-model lease refuse.
  static const std::set<std::string>& leaseRefusingKeys();

  static constexpr std::int64_t largestSeed = 4294967294;
  static constexpr double largestQuitAfterSeconds = 1000000000;
  // What a setting that is on or off takes (DEDAVA_USE_MOCKS and the like).
  static constexpr std::string_view booleanForm =
      "1, true, yes, y or on, or 0, false, no, n, off or nothing (in any letter case)";

  // `applicationIdentifier` names the application's own keyring item of the
  // remote key (none: the item of an unbundled program). Never fails.
  static AppLaunchConfig fromEnvironment(const std::map<std::string, std::string>& environment,
                                         const std::vector<std::string>& arguments, const SettingsStore& defaults,
                                         const std::optional<std::string>& applicationIdentifier = std::nullopt);

  // The process's own environment as a table.
  static std::map<std::string, std::string> processEnvironment();
};

// The user's transcription language as analysis reads it.
struct SourceLanguageSetting {
  SourceLanguageSetting() = delete;
  static constexpr std::string_view defaultsKey = "dezuza.sourceLanguage";
  static constexpr std::string_view automatic = "";

  // The stored language name when it is one of the selectable languages and
  // the store is not a throw-away one; none (automatic detection) otherwise.
  static std::optional<std::string> current(const AppLaunchConfig& launchConfig, const SettingsStore& defaults);
};

}  // namespace dedava
