// der-score: scores a hypothesis diarization against a reference, both RTTM
// files, and prints the report as JSON followed by a DER line.
//
//   der-score [--collar S] [--skip-overlap] reference.rttm hypothesis.rttm
//
// A reference that leaves no speech to score (no speaker turns, or none
// outside the collar and the overlaps) has no error rate: that is said on
// standard error, and nothing is printed.
//
// Exit status: 0 scored, 1 a file could not be read or parsed or holds
// nothing to score, 2 usage.
#include "foundation/command_line.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "speakers/diarization_scorer.h"
#include "speakers/rttm.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace dedava;

constexpr double longestCollarSeconds = 3600;

const CommandLine commandLine =
    CommandLine("der-score",
                "Scores a hypothesis diarization against a reference, both RTTM files, and prints the report as JSON "
                "followed by a DER line.")
        .option("--collar", "S",
                ArgumentValue::number("the seconds left out around each reference boundary (a number from 0 to " +
                                          formatShortest(longestCollarSeconds) + ")",
                                      0, longestCollarSeconds))
        .flag("--skip-overlap", "leave out the stretches where reference speakers overlap")
        .positional("<reference.rttm>", ArgumentValue::input("the reference diarization (an RTTM file)"))
        .positional("<hypothesis.rttm>", ArgumentValue::input("the diarization to score (an RTTM file)"));

std::vector<SpeakerTurn> turnsOf(const CommandLineArguments& arguments, std::string_view name) {
  const std::string bytes = readWholeInput(arguments, name, RTTM::largestFileBytes);
  return RTTM::parseText(bytes, std::string(name) + " \"" + arguments.path(name)->string() + "\"");
}

int score(const CommandLineArguments& arguments) {
  const double collar = arguments.number("--collar").value_or(0);
  const DiarizationScorer scorer(collar, arguments.flag("--skip-overlap"));
  const std::vector<SpeakerTurn> reference = turnsOf(arguments, "<reference.rttm>");
  const std::vector<SpeakerTurn> hypothesis = turnsOf(arguments, "<hypothesis.rttm>");
  const std::string referenceFile = "The reference \"" + arguments.path("<reference.rttm>")->string() + "\"";
  if (reference.empty()) {
    throw std::runtime_error(referenceFile +
                             " holds no speaker turns (SPEAKER records), so there is no error rate to give; give "
                             "the RTTM file of a diarization with speech in it.");
  }
  const auto report = scorer.score(reference, hypothesis);
  if (!(report.referenceSpeech > 0)) {
    std::string leftOut = collar > 0 ? "the collar of " + formatShortest(collar) + " s" : "";
    if (scorer.skipOverlap()) leftOut += (leftOut.empty() ? "" : " and ") + std::string("the overlaps");
    throw std::runtime_error(referenceFile +
                             (leftOut.empty()
                                  ? " holds no speech (its turns last no time)"
                                  : " leaves no speech to score once " + leftOut +
                                        (collar > 0 && !scorer.skipOverlap() ? " is" : " are") + " left out") +
                             ", so there is no error rate to give; give " +
                             (leftOut.empty() ? "a reference with speech in it." : "a narrower collar."));
  }
  std::printf("%s\n", dumpJsonPretty(report.toJson()).c_str());
  std::printf("%s\n", report.summary().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return runCommandLineProgram(commandLine, argc, argv, score); }
