// The program as a user starts it: no developer variables, only the folders
// of a user's home.
#include "foundation/process.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// An espeak-ng sentence with 1.5 s of silence before and after it.
fs::path spokenRecording() {
  fs::path folder = ZAREVE_TEST_MEDIA_DIR;
  fs::create_directories(folder);
  fs::path voice = folder / "program-voice.wav";
  if (!fs::exists(voice)) {
    ProcessSpec espeak;
    espeak.executable = "espeak-ng";
    espeak.arguments = {"-w", voice.string(), "The program finds the words in this recording."};
    auto result = runProcess(espeak);
    EXPECT_TRUE(result.exit.succeeded()) << "espeak-ng (Debian package espeak-ng): " << result.standardErrorTail;
  }
  return testing::testMedia("program-spoken.m4a",
                            {"-i", voice.string(), "-af", "adelay=1500:all=1,apad=pad_dur=1.5", "-c:a", "aac"});
}

struct ProgramRun {
  int status = -1;
  std::string output;
  std::string error;
};

// Runs the program with a clean environment: PATH and a home of its own.
ProgramRun runProgram(const fs::path& home, std::vector<std::string> arguments) {
  ProcessSpec spec;
  spec.executable = ZAREVE_PROGRAM;
  spec.arguments = std::move(arguments);
  spec.inheritEnvironment = false;
  spec.environment = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}, {"HOME", home.string()}};
  spec.standardOutput.mode = OutputMode::capture;
  spec.standardError.mode = OutputMode::capture;
  auto result = runProcess(spec);
  int status = result.exit.signaled ? 128 + result.exit.signal : result.exit.exitCode;
  return ProgramRun{status, result.standardOutput, result.standardErrorTail};
}

TEST(Program, DetectsSpeechWithTheWeightsInstalledForTheUser) {
  const char* weights = std::getenv("DEDAVA_SILERO_VAD_MODEL");
  ASSERT_TRUE(weights && fs::is_regular_file(weights))
      << "The Silero VAD weights are not installed; run scripts/setup.sh (or scripts/setup.sh --silero).";
  testing::ScratchFolder home;
  fs::path installed = home.path() / ".local/share/zareve-veduri/silero-vad/silero_vad_16k_op15.onnx";
  fs::create_directories(installed.parent_path());
  fs::copy_file(weights, installed);

  ProgramRun run = runProgram(home.path(), {"detect-speech", spokenRecording().string()});
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.output.find("detector: silero-vad\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("segmentation: minSpeechDuration=0.15;"), std::string::npos) << run.output;
  auto first = run.output.find("speech: ");
  ASSERT_NE(first, std::string::npos) << run.output;
  EXPECT_NEAR(std::stod(run.output.substr(first + 8)), 1.5, 0.3) << run.output;
}

TEST(Program, RefusesSpeechDetectionWithoutWeightsAndSaysHowToInstallThem) {
  testing::ScratchFolder home;
  ProgramRun run = runProgram(home.path(), {"detect-speech", spokenRecording().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_NE(run.error.find("Silero voice-activity model"), std::string::npos) << run.error;
  EXPECT_NE(run.error.find("scripts/setup.sh --silero"), std::string::npos) << run.error;
}

TEST(Program, AnswersVersionAndExplainsItsUsage) {
  testing::ScratchFolder home;
  ProgramRun version = runProgram(home.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.output.find("zareve-veduri"), std::string::npos) << version.output;
  ProgramRun unknown = runProgram(home.path(), {"frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.error.find("detect-speech <recording>"), std::string::npos) << unknown.error;
}

}  // namespace
}  // namespace dedava
