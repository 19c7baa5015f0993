// app-model-probe: a developer program that shows what the application model
// makes of its launch settings.
//
//   app-model-probe settings [--dedava-… …]
//       reads the launch settings from these arguments, this process's
//       environment and the user's settings file, and prints the record, one
//       "field=value" line each, then every refused value in the order the
//       settings are read ("refused: KEY=raw is not valid; it must be …").
#include "appmodel/app_launch_config.h"
#include "foundation/format.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

using dedava::AppLaunchConfig;

void print(const std::string& text, std::FILE* stream = stdout) { std::fwrite(text.data(), 1, text.size(), stream); }

std::string shown(bool value) { return value ? "true" : "false"; }
std::string shown(const std::optional<std::filesystem::path>& value) { return value ? value->string() : "none"; }
std::string shown(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "none"; }
std::string shown(const std::optional<std::int64_t>& value) {
  return value ? dedava::formatInteger(*value) : "none";
}
std::string shown(const std::optional<double>& value) { return value ? dedava::formatShortest(*value) : "none"; }

std::string keySource(const dedava::OpenRouterKeySource& source) {
  switch (source.kind()) {
    case dedava::OpenRouterKeySource::Kind::appKeychain: return "the application's keyring item";
    case dedava::OpenRouterKeySource::Kind::securityItem: return "a named keyring item";
    case dedava::OpenRouterKeySource::Kind::fixed: return "a fixed key";
  }
  return "";
}

std::string describe(const AppLaunchConfig& config) {
  std::string text;
  auto line = [&text](const char* name, const std::string& value) { text += std::string(name) + "=" + value + "\n"; };
  line("useMocks", shown(config.useMocks));
  line("quitAfterSeconds", shown(config.quitAfterSeconds));
  line("useEphemeralStore", shown(config.useEphemeralStore));
  line("ephemeralStoreRoot", shown(config.ephemeralStoreRoot));
  line("transcriptCacheRootOverride", shown(config.transcriptCacheRootOverride));
  line("libraryRoot", shown(config.libraryRoot));
  line("speechModelRoot", shown(config.speechModelRoot));
  line("cannedLLMResponse", shown(config.cannedLLMResponse));
  line("referenceTranscript", shown(config.referenceTranscript));
  line("autoResumeAnalysisOnOpen", shown(config.autoResumeAnalysisOnOpen));
  line("allowServiceMismatch", shown(config.allowServiceMismatch));
  line("llmSeed", shown(config.llmSeed));
  line("llmBackend", std::string(dedava::rawValue(config.llmBackend)));
  line("openRouterKey", keySource(config.openRouterKey));
  line("llmPort", shown(config.llmPort));
  line("readerTokenizerRoot", shown(config.readerTokenizerRoot));
  for (const auto& invalid : config.invalidValues) text += "refused: " + invalid.message() + "\n";
  return text;
}

int usage() {
  print("usage: app-model-probe settings [--dedava-<name>[=<value>] ...]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "settings") return usage();
  try {
    std::vector<std::string> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    const auto config = AppLaunchConfig::fromEnvironment(AppLaunchConfig::processEnvironment(), arguments,
                                                         dedava::SettingsStore::standard());
    print(describe(config));
    return 0;
  } catch (const std::exception& error) {
    print(std::string("app-model-probe: ") + error.what() + "\n", stderr);
    return 1;
  }
}
