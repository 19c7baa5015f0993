// der-score: scores a hypothesis diarization against a reference, both RTTM
// files, and prints the report as JSON followed by a DER line.
//
//   der-score [--collar S] [--skip-overlap] reference.rttm hypothesis.rttm
//
// Exit status: 0 scored, 1 a file could not be read or parsed, 2 usage.
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "speakers/diarization_scorer.h"
#include "speakers/rttm.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* usage = "usage: der-score [--collar S] [--skip-overlap] reference.rttm hypothesis.rttm\n";

struct Options {
  double collar = 0;
  bool skipOverlap = false;
  std::vector<std::string> files;
};

// None (after printing why) when the arguments are not usable.
std::optional<Options> parseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--skip-overlap") {
      options.skipOverlap = true;
    } else if (argument == "--collar") {
      auto seconds = i + 1 < argc ? dedava::parseDouble(argv[++i]) : std::nullopt;
      if (!seconds) {
        std::fputs("der-score: --collar needs a number of seconds.\n", stderr);
        return std::nullopt;
      }
      options.collar = *seconds;
    } else if (argument.starts_with("--")) {
      std::fprintf(stderr, "der-score: unknown option %s\n", argument.c_str());
      return std::nullopt;
    } else {
      options.files.push_back(argument);
    }
  }
  if (options.files.size() != 2) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseArguments(argc, argv);
  if (!options) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::optional<dedava::DiarizationScorer> scorer;
  try {
    scorer.emplace(options->collar, options->skipOverlap);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "der-score: %s\n", error.what());
    return 2;
  }
  std::vector<dedava::SpeakerTurn> reference, hypothesis;
  for (std::size_t k = 0; k < 2; ++k) {
    const std::string& file = options->files[k];
    try {
      (k == 0 ? reference : hypothesis) = dedava::RTTM::parseFile(file);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "der-score: %s: %s\n", file.c_str(), error.what());
      return 1;
    }
  }
  try {
    const auto report = scorer->score(reference, hypothesis);
    std::printf("%s\n", dedava::dumpJsonPretty(report.toJson()).c_str());
    std::printf("%s\n", report.summary().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "der-score: the files could not be scored: %s\n", error.what());
    return 1;
  }
  return 0;
}
