/*
 * Runs the onset-match program as a child process and checks its exit status and printed fields.
 * One helper starts the program and splits its standard output into a map of names and values, and
 * another turns a field into a number. The fixture prepares a recorder and a camera recording
 * derived from it with a known offset and drift, which the first test expects back. The others
 * cover an unrelated recorder and refused arguments.
 */
#include "foundation/format.h"
#include "foundation/process.h"
#include "testsupport/audio_sync_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

namespace dedava {
namespace {

struct Outcome {
  int exitCode = -1;
  std::map<std::string, std::string> fields;
  std::string output;
};

// The fields come from standard output alone, while the output text also carries the end of
// standard error for failure messages. A line without "=", such as "no match", adds no field.
Outcome onsetMatch(const std::filesystem::path& camera, const std::filesystem::path& recorder) {
  ProcessSpec spec;
  spec.executable = ZAREVE_ONSET_MATCH;
  spec.arguments = {camera.string(), recorder.string()};
  auto result = runProcess(spec);
  Outcome outcome;
  outcome.exitCode = result.exit.exitCode;
  outcome.output = result.standardOutput + result.standardErrorTail;
  std::istringstream lines(result.standardOutput);
  for (std::string line; std::getline(lines, line);)
    if (auto equals = line.find('='); equals != std::string::npos)
      outcome.fields[line.substr(0, equals)] = line.substr(equals + 1);
  return outcome;
}

// A missing or unparsable field gives NaN, which fails every EXPECT_NEAR, so the test goes on to
// its other checks without reading past the map's end.
double number(const Outcome& outcome, const std::string& name) {
  auto found = outcome.fields.find(name);
  EXPECT_NE(found, outcome.fields.end()) << name << " missing in: " << outcome.output;
  return found == outcome.fields.end() ? std::nan("") : parseDouble(found->second).value_or(std::nan(""));
}

// Members are initialised in the order declared, and the camera is made from the recorder, so the
// recorder must stay above it.
class OnsetMatch : public ::testing::Test {
 protected:
  static constexpr double drift = 0.0002;
  std::filesystem::path folder = ZAREVE_TEST_MEDIA_DIR;
  std::filesystem::path recorder = testing::audioSyncRecorder(folder, "sync-recorder-380s-seeded.wav", 380, 1);
  std::filesystem::path camera =
      testing::audioSyncCamera(folder, "sync-camera-360s-200ppm-seeded.mp4", recorder, 360, 2.5, drift);
};

TEST_F(OnsetMatch, FindsTheCamerasOffsetAndDriftInItsRecorder) {
  auto outcome = onsetMatch(camera, recorder);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NEAR(number(outcome, "offset"), 2.5, 0.010) << outcome.output;
  // Accepts 150 to 250 ppm around the 200 ppm built into the camera.
  EXPECT_NEAR(number(outcome, "driftRate"), drift, 50e-6) << outcome.output;
  EXPECT_EQ(outcome.fields["accepted"], "true") << outcome.output;
  EXPECT_EQ(outcome.fields["contradictingChunks"], "0");
  EXPECT_EQ(outcome.fields["chunks"], "6");
}

TEST_F(OnsetMatch, AnUnrelatedRecorderIsNotAccepted) {
  auto unrelated = testing::audioSyncRecorder(folder, "sync-unrelated-380s-seeded.wav", 380, 2);
  auto outcome = onsetMatch(camera, unrelated);
  // Two endings are right here: no match at all, or a match that is printed but not accepted.
  if (outcome.exitCode == 1) {
    EXPECT_EQ(outcome.output.substr(0, 8), "no match");
    return;
  }
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(outcome.fields["accepted"], "false") << outcome.output;
}

TEST(OnsetMatchUsage, WrongArgumentsAndUnreadableFiles) {
  ProcessSpec spec;
  spec.executable = ZAREVE_ONSET_MATCH;
  EXPECT_EQ(runProcess(spec).exit.exitCode, 2);
  spec.arguments = {"/nonexistent/camera.mp4", "/nonexistent/recorder.wav"};
  auto result = runProcess(spec);
  EXPECT_EQ(result.exit.exitCode, 2);
  // Refused with the command line, before either is decoded.
  EXPECT_NE(result.standardErrorTail.find("onset-match: <camera> \"/nonexistent/camera.mp4\" does not exist"),
            std::string::npos)
      << result.standardErrorTail;
}

}  // namespace
}  // namespace dedava
