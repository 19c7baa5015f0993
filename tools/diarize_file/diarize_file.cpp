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
// A reference that holds no speech to score has no error rate: that is said
// on standard error in place of the DER line, and the exit status is 1.
//
// Exit status: 0 done, 1 the audio or the reference could not be read or the
// reference holds nothing to score, 2 a wrong command line, said with the
// argument at fault before any work.
#include "foundation/command_line.h"
#include "foundation/format.h"
#include "foundation/locations.h"
#include "foundation/unicode_text.h"
#include "speakers/diarization_scorer.h"
#include "speakers/local_diarizer.h"
#include "speakers/rttm.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using namespace dedava;

constexpr double referenceCollarSeconds = 0.5;

const CommandLine commandLine =
    CommandLine("diarize-file",
                "Diarizes one recording with the local diarizer and prints its turns as RTTM; with a reference, "
                "also the DER (0.5 s collar) as a last line.")
        .option("--speakers", "N",
                ArgumentValue::wholeNumber("a whole number of speakers, 1 or more", 1, std::numeric_limits<int>::max()))
        .option("--window-seconds", "S",
                ArgumentValue::number(
                    "seconds (a number from 1 to " + formatShortest(DiarizationTuning::longestWindowSeconds) + ")", 1,
                    DiarizationTuning::longestWindowSeconds))
        .option("--reference", "ref.rttm", ArgumentValue::input("the reference diarization (an RTTM file)"))
        .option("--models", "folder", ArgumentValue::folder("the folder that holds the speaker networks' GGUF files"))
        .positional("<audio>", ArgumentValue::inputFile("the recording to diarize"));

// The audio's name without its extension, each blank an underscore (bytes
// that are not UTF-8 become U+FFFD, as an RTTM file is UTF-8 text).
std::string fileIdentifier(const std::filesystem::path& audio) {
  std::u32string name = unicode_text::scalars(audio.stem().string());
  for (char32_t& scalar : name) {
    if (unicode_text::isWhitespace(scalar)) scalar = U'_';
  }
  return unicode_text::utf8(name);
}

// The reference's turns; one without speech is refused before the recording is read.
std::vector<SpeakerTurn> referenceTurns(const CommandLineArguments& arguments) {
  const std::string file = "\"" + arguments.path("--reference")->string() + "\"";
  auto turns = RTTM::parseText(readWholeInput(arguments, "--reference", RTTM::largestFileBytes), "--reference " + file);
  double seconds = 0;
  for (const auto& turn : turns) seconds += turn.duration();
  if (!(seconds > 0)) {
    throw std::runtime_error("The reference " + file +
                             " holds no speech (no speaker turns that last any time), so there is no error rate to "
                             "give; give the RTTM file of a diarization with speech in it.");
  }
  return turns;
}

int diarize(const CommandLineArguments& arguments) {
  std::vector<SpeakerTurn> reference;
  if (arguments.has("--reference")) reference = referenceTurns(arguments);
  auto tuning = DiarizationTuning::production();
  if (auto seconds = arguments.number("--window-seconds")) tuning.windowSeconds = *seconds;
  const auto models = arguments.path("--models");
  LocalDiarizer diarizer(
      tuning,
      [&](const std::stop_token&) {
        return models ? LocalDiarizer::modelsIn(*models) : LocalDiarizer::classicalModels();
      },
      Locations::privateTemporary());
  std::optional<int> speakers;
  if (auto count = arguments.wholeNumber("--speakers")) speakers = static_cast<int>(*count);
  const std::filesystem::path audio = *arguments.path("<audio>");
  auto result = diarizer.diarize(audio, speakers);
  std::fputs(RTTM::render(result.turns, fileIdentifier(audio)).c_str(), stdout);
  if (arguments.has("--reference")) {
    auto report = DiarizationScorer(referenceCollarSeconds).score(reference, result.turns);
    if (!(report.referenceSpeech > 0)) {
      throw std::runtime_error("The reference \"" + arguments.path("--reference")->string() +
                               "\" leaves no speech to score once the collar of 0.5 s is left out, so there is no "
                               "error rate to give.");
    }
    std::printf("%s\n", report.summary().c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return runCommandLineProgram(commandLine, argc, argv, diarize); }
