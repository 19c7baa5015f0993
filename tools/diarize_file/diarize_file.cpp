// diarize-file: diarizes one recording with the local diarizer (the built-in
// classical models, production tuning) and prints its turns as RTTM; with a
// reference RTTM, also the DER (0.5 s collar) as a last line. With --models,
// the networks of that speaker network folder (which must be there) run where it holds their GGUF
// files ("speaker-activity.gguf" with "silence-embedding.bin",
// "speaker-embedding.gguf"), as the application loads them. --window-seconds
// analyses the recording in windows of that length instead of the production
// tuning's.
//
//   diarize-file [--speakers N] [--window-seconds S] [--reference ref.rttm] [--models folder] audio
//
// The RTTM file identifier is the audio's name without its extension, each
// blank of it made an underscore, as RTTM's fields are split at blanks.
//
// Exit status: 0 done, 1 the audio or the reference could not be read, 2 a
// wrong command line, said with the argument at fault before any work.
#include "foundation/format.h"
#include "foundation/locations.h"
#include "foundation/unicode_text.h"
#include "speakers/diarization_scorer.h"
#include "speakers/local_diarizer.h"
#include "speakers/rttm.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* usage =
    "usage: diarize-file [--speakers N] [--window-seconds S] [--reference ref.rttm] [--models folder] audio\n";

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::optional<std::string> reference;
  std::optional<int> speakers;
  std::optional<double> windowSeconds;
  std::optional<std::filesystem::path> models;
  std::string audio;
};

int speakerCount(const std::string& text) {
  const auto count = dedava::parseInteger(text);
  if (!count || *count < 1 || *count > std::numeric_limits<int>::max()) {
    throw UsageError("--speakers takes a whole number of speakers, 1 or more, not \"" + text + "\".");
  }
  return static_cast<int>(*count);
}

double windowSeconds(const std::string& text) {
  constexpr double longest = dedava::DiarizationTuning::longestWindowSeconds;
  const auto seconds = dedava::parseDouble(text);
  if (!seconds || !(*seconds >= 1.0) || *seconds > longest) {
    throw UsageError("--window-seconds takes seconds (a number from 1 to " + dedava::formatShortest(longest) +
                     "), not \"" + text + "\".");
  }
  return *seconds;
}

Options parseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(argument + " needs a value.");
      return argv[++i];
    };
    if (argument == "--reference") {
      options.reference = value();
    } else if (argument == "--models") {
      options.models = value();
    } else if (argument == "--speakers") {
      options.speakers = speakerCount(value());
    } else if (argument == "--window-seconds") {
      options.windowSeconds = windowSeconds(value());
    } else if (argument.starts_with("--") || !options.audio.empty()) {
      throw UsageError("Unexpected argument \"" + argument + "\".");
    } else {
      options.audio = argument;
    }
  }
  if (options.audio.empty()) throw UsageError("The audio file is missing.");
  if (options.models && !std::filesystem::is_directory(*options.models)) {
    throw UsageError("--models \"" + options.models->string() +
                     "\" is not a folder; give the folder that holds the speaker networks' GGUF files.");
  }
  return options;
}

// The audio's name without its extension, each blank an underscore (bytes
// that are not UTF-8 become U+FFFD, as an RTTM file is UTF-8 text).
std::string fileIdentifier(const std::string& audio) {
  std::u32string name = dedava::unicode_text::scalars(std::filesystem::path(audio).stem().string());
  for (char32_t& scalar : name) {
    if (dedava::unicode_text::isWhitespace(scalar)) scalar = U'_';
  }
  return dedava::unicode_text::utf8(name);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options;
  try {
    options = parseArguments(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "diarize-file: %s\n%s", error.what(), usage);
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
    std::fputs(dedava::RTTM::render(result.turns, fileIdentifier(options->audio)).c_str(), stdout);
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
