// preview-prepare: prepares each recording the way the clip editor does
// (plays as it is, a confirmed copy from the media cache, or a new copy) and
// prints every state it goes through and the file that would play.
//
//   preview-prepare [--cache FOLDER] FILE...
//
// Without --cache the user's media cache is used. Exits 1 when a recording
// ends failed, 2 on a wrong command line (a recording that is not a file
// there, a cache that is not a folder or cannot be made in one).
#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "foundation/command_line.h"
#include "foundation/file_url.h"
#include "media/media_cache.h"
#include "preview/dezuza_preview_media_store.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace dedava;
using namespace dezuza;

std::string describe(const DezuzaPreviewMediaState& state) {
  std::string text(state.name());
  if (state.kind == DezuzaPreviewMediaState::Kind::building) {
    text += " (" + state.label;
    if (state.fraction) text += ", " + std::to_string(static_cast<int>(std::lround(*state.fraction * 100))) + "%";
    text += ")";
  }
  if (state.kind == DezuzaPreviewMediaState::Kind::failed) text += ": " + state.message;
  if (state.kind == DezuzaPreviewMediaState::Kind::ready) text += ": " + state.copy.string();
  return text;
}

const CommandLine commandLine =
    CommandLine("preview-prepare",
                "Prepares recordings for preview the way the clip editor does and prints each one's states and the "
                "file that plays.")
        .option("--cache", "FOLDER", ArgumentValue::outputFolder("the media cache folder (the user's unless given)"))
        .positional("<file>", ArgumentValue::inputFile("a recording to prepare"), CommandLine::Presence::repeated);

int prepare(const CommandLineArguments& arguments) {
  std::vector<std::filesystem::path> files;
  for (const auto& file : arguments.paths("<file>")) files.push_back(absolutePath(file));
  std::optional<std::filesystem::path> cacheFolder;
  if (auto cache = arguments.path("--cache")) cacheFolder = absolutePath(*cache);
  RunLoopMainExecutor main;
  main.adoptCurrentThread();
  BackgroundPool background(2);
  DezuzaPreviewMediaStore store(main, background, cacheFolder ? MediaCache::fixed(*cacheFolder) : MediaCache::production());
  std::map<std::filesystem::path, std::string> printed;
  auto token = store.states.observe([&](ObservedChange change) {
    if (change != ObservedChange::didChange) return;
    for (const auto& [file, state] : store.states.get()) {
      std::string text = describe(state);
      if (printed[file] == text) continue;
      printed[file] = text;
      std::printf("%s: %s\n", file.c_str(), text.c_str());
      std::fflush(stdout);
    }
  });
  for (const auto& file : files) store.prepare(file, MediaCache::contentHash(file, std::nullopt));
  main.pumpUntil([&] {
    if (store.runningTasks() > 0) return false;
    for (const auto& file : files) {
      auto state = store.state(file);
      if (!state || state->kind == DezuzaPreviewMediaState::Kind::checking ||
          state->kind == DezuzaPreviewMediaState::Kind::building) {
        return false;
      }
    }
    return true;
  });
  bool failed = false;
  for (const auto& file : files) {
    auto playback = store.playbackURL(file);
    std::printf("%s: playback file %s\n", file.c_str(), playback ? playback->c_str() : "none");
    failed = failed || store.state(file)->kind == DezuzaPreviewMediaState::Kind::failed;
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return runCommandLineProgram(commandLine, argc, argv, prepare); }
