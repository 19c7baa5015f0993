// app-model-probe: a developer program that shows what the application model
// makes of its launch settings.
//
//   app-model-probe settings [--dedava-… …]
//       reads the launch settings from these arguments, this process's
//       environment and the user's settings file, and prints the record, one
//       "field=value" line each, then every refused value in the order the
//       settings are read ("refused: KEY=raw is not valid; it must be …").
//
//   app-model-probe start [--dedava-… …]
//       creates the application model on a plain run loop with the services
//       the launch settings resolve to, lets its start-up job run and prints
//       the problems it reported ("category: message").
//       With a scripted quit it then serves the loop until the quit asks the
//       host to terminate, and says so.
//
//   app-model-probe import <new.dedavaproj> <path>…
//       imports the paths (files and folders) the way a drop does into an
//       open project attached to a new package, saves it, and prints each
//       recording in order ("row: name (state)"), each problem reported
//       ("category: message") and the import progress entries left
//       ("progress entries: N"). Relative paths are taken from the current
//       folder. The package is refused when it already holds a session
//       (project.json) or is a folder with anything in it; it appears only
//       once the import has been saved with at least one recording, so a
//       failed import leaves nothing behind. Joined camera chapters go to
//       the user's cache folder.
#include "appmodel/app_launch_config.h"
#include "appmodel/app_model.h"
#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "foundation/command_line.h"
#include "foundation/held_folder.h"
#include "foundation/file_url.h"
#include "foundation/format.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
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
  for (const auto& argument : config.unknownSettings) {
    text += "refused: " + AppLaunchConfig::unknownSettingMessage(argument) + "\n";
  }
  return text;
}

dedava::Task<void> importAndSave(std::shared_ptr<dedava::AppModel> model, dedava::Uuid projectID,
                                 std::vector<std::filesystem::path> paths) {
  co_await model->addSources(projectID, std::move(paths));
  co_await model->persistAttachedProjectPackage(projectID, false, false);
}

AppLaunchConfig launchConfig(const dedava::CommandLineArguments& read) {
  std::vector<std::string> arguments{"app-model-probe"};
  arguments.insert(arguments.end(), read.passed().begin(), read.passed().end());
  return AppLaunchConfig::fromEnvironment(AppLaunchConfig::processEnvironment(), arguments,
                                          dedava::SettingsStore::standard());
}

int start(AppLaunchConfig config) {
  dedava::RunLoopMainExecutor main;
  dedava::BackgroundPool background(2);
  const bool quits = config.quitAfterSeconds.has_value();
  const auto started = std::chrono::steady_clock::now();
  auto model = dedava::AppModel::makeResolvingServices(main, background, std::move(config));
  // Posted after the start-up job, so it runs once that job has.
  bool startedUp = false;
  main.post([&] { startedUp = true; });
  main.pumpUntil([&] { return startedUp; });
  for (const auto& problem : model->problems.get()) {
    print(std::string(dedava::rawValue(problem.category)) + ": " + problem.message + "\n");
  }
  if (quits) {
    main.pumpUntil([] { return false; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    print("terminated by the scripted quit after " + dedava::formatFixed(seconds, 1) + " s\n");
  }
  return 0;
}

// Why the package path cannot take a new import; none when it can (it does
// not exist, or is an empty folder).
std::optional<std::string> packageRefusal(const std::filesystem::path& package) {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto status = fs::symlink_status(package, error);
  if (!fs::exists(status)) return std::nullopt;
  if (fs::is_directory(status) && fs::exists(package / "project.json", error)) {
    return package.string() + " already holds a session (project.json), which an import would replace. Give the "
                              "path of a new package.";
  }
  if (!fs::is_directory(status) || !fs::is_empty(package, error) || error) {
    return package.string() + " already exists and is not an empty folder. Give the path of a new package.";
  }
  return std::nullopt;
}

// Imports into a hidden folder beside the package and moves it into place
// only once the import has been saved: a failed import leaves nothing.
int importCommand(const std::filesystem::path& given, const std::vector<std::filesystem::path>& paths) {
  namespace fs = std::filesystem;
  const fs::path package = dedava::absolutePath(given);
  if (auto refusal = packageRefusal(package)) {
    print("app-model-probe: " + *refusal + "\n", stderr);
    return 1;
  }
  // The package's folder is there (the command line said so), held as its
  // path leads; the staging folder is made in it, never through a link, and
  // removed again on every way out but the end.
  const dedava::HeldFolder parent = dedava::HeldFolder::open(package.parent_path());
  const std::string stagingName = "." + package.filename().string() + ".importing-" + dedava::Uuid::random().text();
  dedava::OutputFolder stagingFolder(parent.pathOf(stagingName));
  const fs::path staging = stagingFolder.path();

  dedava::RunLoopMainExecutor main;
  dedava::BackgroundPool background(4);
  auto model = dedava::AppModel::make(main, background, AppLaunchConfig{});
  model->mediaCache = dedava::MediaCache(dedava::MediaCache::production().homeRoot(),
                                         [](const fs::path&) { return std::nullopt; });
  dedava::Project project = model->makeMultiSourceProject(package.stem().string());
  auto document = std::make_shared<dedava::DedavaDocument>(project);
  document->setCurrentFileURL(staging);
  model->projects.set({project});
  model->documentsByProjectID.set({{project.id, document}});
  auto job = dedava::spawn(main, importAndSave(model, project.id, paths));
  main.pumpUntil([&] { return job.isDone(); });
  job.result();
  const auto& imported = model->projects.get().at(0).sourceAssets;
  for (const auto& asset : imported) {
    print("row: " + asset.displayName + " (" + std::string(dedava::enumName(asset.analysisState)) + ")\n");
  }
  for (const auto& problem : model->problems.get()) {
    print(std::string(dedava::rawValue(problem.category)) + ": " + problem.message + "\n");
  }
  print("progress entries: " + dedava::formatInteger(static_cast<std::int64_t>(model->projectImportProgress.get().size())) +
        "\n");
  if (imported.empty()) {
    print("app-model-probe: nothing was imported, so no package was made.\n", stderr);
    return 1;
  }
  document->setCurrentFileURL(std::nullopt);
  // The empty folder checked above makes way; a folder with anything in it
  // stays, and the move then fails.
  const std::string name = package.filename().string();
  ::unlinkat(parent.descriptor(), name.c_str(), AT_REMOVEDIR);
  int moved =
      ::renameat2(parent.descriptor(), stagingName.c_str(), parent.descriptor(), name.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && (errno == EINVAL || errno == ENOSYS) && !parent.status(name)) {
    moved = ::renameat(parent.descriptor(), stagingName.c_str(), parent.descriptor(), name.c_str());
  }
  if (moved != 0) {
    print("app-model-probe: the imported package could not be moved to " + package.string() + ": " +
              std::generic_category().message(errno) + "\n",
          stderr);
    return 1;
  }
  stagingFolder.finish();
  return 0;
}

bool takesNextArgument(std::string_view argument) {
  const std::string name(argument.substr(2));
  return name.find('=') == std::string::npos &&
         dedava::LaunchArguments::valueKeys().count(dedava::LaunchArguments::key(name)) > 0;
}

const dedava::CommandLine commandLine =
    dedava::CommandLine("app-model-probe", "Shows what the application model makes of its launch settings.")
        .command(dedava::CommandLine("app-model-probe settings",
                                     "Prints the launch settings as the application model reads them from these "
                                     "arguments, this process's environment and the user's settings file, then "
                                     "every refused value.")
                     .passing("--dedava-", "a launch setting", takesNextArgument))
        .command(dedava::CommandLine("app-model-probe start",
                                     "Starts the application model on a plain run loop with the services its launch "
                                     "settings resolve to and prints the problems its start-up reported.")
                     .passing("--dedava-", "a launch setting", takesNextArgument))
        .command(dedava::CommandLine("app-model-probe import",
                                     "Imports a drop of files and folders into a new package the way the window's "
                                     "drop does and prints the recordings, the problems and the progress left.")
                     .positional("<new.dedavaproj>",
                                 dedava::ArgumentValue::outputFolder("the new package (absent, or an empty folder)"))
                     .positional("<path>", dedava::ArgumentValue::inputPath("a file or folder to import"),
                                 dedava::CommandLine::Presence::repeated));

int probe(const dedava::CommandLineArguments& read) {
  if (read.command() == "import") return importCommand(*read.path("<new.dedavaproj>"), read.paths("<path>"));
  if (read.command() == "start") return start(launchConfig(read));
  print(describe(launchConfig(read)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return dedava::runCommandLineProgram(commandLine, argc, argv, probe); }
