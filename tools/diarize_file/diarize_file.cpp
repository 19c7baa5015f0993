// diarize-file: diarizes one recording with the local diarizer (the built-in
// classical models, production tuning) and prints its turns as RTTM; with a
// reference RTTM, also the DER (0.5 s collar) as a last line. With --models,
// the networks of that speaker network folder run where it holds their GGUF
// files ("speaker-activity.gguf" with "silence-embedding.bin",
// "speaker-embedding.gguf"), as the application loads them. --window-seconds
// analyses the recording in windows of that length instead of the production
// tuning's.
//
//   diarize-file [--speakers N] [--window-seconds S] [--reference ref.rttm] [--models folder] audio
//
// Exit status: 0 done, 1 the audio or the reference could not be read, 2 usage.
#include "foundation/format.h"
#include "foundation/locations.h"
#include "speakers/diarization_scorer.h"
#include "speakers/local_diarizer.h"
#include "speakers/rttm.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace {

constexpr const char* usage =
    "usage: diarize-file [--speakers N] [--window-seconds S] [--reference ref.rttm] [--models folder] audio\n";

struct Options {
  std::optional<std::string> reference;
  std::optional<int> speakers;
  std::optional<double> windowSeconds;
  std::optional<std::filesystem::path> models;
  std::string audio;
};

std::optional<Options> parseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--reference" && i + 1 < argc) {
      options.reference = argv[++i];
    } else if (argument == "--models" && i + 1 < argc) {
      options.models = argv[++i];
    } else if (argument == "--speakers" && i + 1 < argc) {
      auto count = dedava::parseInteger(argv[++i]);
      if (!count || *count < 1) return std::nullopt;
      options.speakers = static_cast<int>(*count);
    } else if (argument == "--window-seconds" && i + 1 < argc) {
      auto seconds = dedava::parseDouble(argv[++i]);
      if (!seconds || !(*seconds >= 1.0) || *seconds > dedava::DiarizationTuning::longestWindowSeconds) {
        return std::nullopt;
      }
      options.windowSeconds = *seconds;
    } else if (argument.starts_with("--") || !options.audio.empty()) {
      return std::nullopt;
    } else {
      options.audio = argument;
    }
  }
  if (options.audio.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseArguments(argc, argv);
  if (!options) {
    std::fputs(usage, stderr);
    return 2;
  }
  try {
    std::vector<dedava::SpeakerTurn> reference;
    if (options->reference) reference = dedava::RTTM::parseFile(*options->reference);
    auto tuning = dedava::DiarizationTuning::production();
    if (options->windowSeconds) tuning.windowSeconds = *options->windowSeconds;
    dedava::LocalDiarizer diarizer(
        tuning,
        [&](const std::stop_token&) {
          return options->models ? dedava::LocalDiarizer::modelsIn(*options->models)
                                 : dedava::LocalDiarizer::classicalModels();
        },
        dedava::Locations::privateTemporary());
    auto result = diarizer.diarize(options->audio, options->speakers);
    std::fputs(dedava::RTTM::render(result.turns, std::filesystem::path(options->audio).stem().string()).c_str(),
               stdout);
    if (options->reference) {
      auto report = dedava::DiarizationScorer(0.5).score(reference, result.turns);
      std::printf("%s\n", report.summary().c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "diarize-file: %s\n", error.what());
    return 1;
  }
  return 0;
}
