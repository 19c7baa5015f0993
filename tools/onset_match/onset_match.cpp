// onset-match <camera> <recorder>: builds both recordings' onset features with
// the default matcher settings (each decoded by one ffmpeg run) and prints the match, one
// "name=value" line per field. Exit status: 0 with a match, 1 without one
// (or a failure of the matcher), 2 when a recording cannot be read or the
// arguments are wrong.
#include "audiosync/audio_onset_correlator.h"
#include "audiosync/audio_sync_candidate_cache.h"
#include "foundation/command_line.h"
#include "foundation/format.h"

#include <cmath>
#include <filesystem>
#include <future>
#include <iostream>

namespace {

using dedava::AudioOnsetCorrelator;
using dedava::AudioSyncCandidateCache;

// Returns nothing after naming the file and the cause on standard error; the caller turns that
// into exit status 2. It is called from two threads at once, so it touches no shared state but
// std::cerr.
std::optional<AudioOnsetCorrelator::Features> featuresOf(const std::filesystem::path& file,
                                                         const AudioOnsetCorrelator::Config& config) {
  auto result = AudioSyncCandidateCache::buildFeatures(dedava::Uuid::random(), file, 0, config, {},
                                                       dedava::AudioSyncDecoder::ffmpeg(), {});
  // Either sign is enough: features that come with a failure reason are dropped too, and missing
  // features without a reason are reported as "no audio".
  if (result.coverage.failureReason || !result.features) {
    std::cerr << "onset-match: " << file.filename().string() << " could not be read ("
              << result.coverage.failureReason.value_or("no audio") << ").\n";
    return std::nullopt;
  }
  return *result.features;
}

// The tests read these names and values back, so a renamed field breaks them. A driftRate of
// 0.0002 also appears as driftPPM=200, rounded to a whole number.
void print(const AudioOnsetCorrelator::Match& match) {
  using dedava::formatFixed;
  using dedava::formatInteger;
  std::cout << "offset=" << formatFixed(match.offset, 6) << "\n"
            << "driftRate=" << formatFixed(match.driftRate, 9) << "\n"
            << "driftPPM=" << formatInteger(std::llround(match.driftRate * 1e6)) << "\n"
            << "evidence=" << formatFixed(match.evidence, 3) << "\n"
            << "uniqueness=" << formatFixed(match.uniqueness, 3) << "\n"
            << "agreeingChunks=" << match.agreeingChunks << "\n"
            << "contradictingChunks=" << match.contradictingChunks << "\n"
            << "chunks=" << match.chunks << "\n"
            << "accepted=" << (match.isAccepted ? "true" : "false") << "\n";
}

const dedava::CommandLine commandLine =
    dedava::CommandLine("onset-match",
                        "Decodes a camera recording and a separate recorder with ffmpeg and prints how their sound "
                        "lines up, one name=value line per field.")
        .positional("<camera>", dedava::ArgumentValue::inputFile("the camera's recording"))
        .positional("<recorder>", dedava::ArgumentValue::inputFile("the separate recorder's recording"));

int match(const dedava::CommandLineArguments& arguments) {
  const AudioOnsetCorrelator correlator;
  const auto camera = *arguments.path("<camera>"), recorder = *arguments.path("<recorder>");
  // std::launch::async forces a second thread, so both recordings decode side by side. The lambda
  // holds references to locals declared before the future; should the recorder's call throw, the
  // future's destructor waits for the thread before those locals go.
  auto cameraRun = std::async(std::launch::async, [&] { return featuresOf(camera, correlator.config()); });
  auto recorderFeatures = featuresOf(recorder, correlator.config());
  auto cameraFeatures = cameraRun.get();
  // Checked only once both runs have ended, so two unreadable recordings each get their own
  // message.
  if (!cameraFeatures || !recorderFeatures) return 2;
  auto found = correlator.match(*cameraFeatures, *recorderFeatures);
  if (!found) {
    std::cout << "no match\n";
    return 1;
  }
  // Status 0 means a match was found, not that it was accepted: one with accepted=false ends here
  // as well.
  print(*found);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return dedava::runCommandLineProgram(commandLine, argc, argv, match); }
