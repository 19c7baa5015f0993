// The program as a user starts it: no developer variables, only the folders
// of a user's home, where set-up installed the voice-activity weights.
#include "foundation/process.h"
#include "project/project_package.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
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

// Runs a program with a clean environment: PATH, a home of its own and
// `more`, in `folder` when one is given.
ProgramRun runWithHome(const std::string& executable, const fs::path& home, std::vector<std::string> arguments,
                       const std::map<std::string, std::string>& more = {}, const fs::path& folder = {}) {
  ProcessSpec spec;
  spec.executable = executable;
  spec.arguments = std::move(arguments);
  spec.inheritEnvironment = false;
  spec.environment = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}, {"HOME", home.string()}};
  spec.environment.insert(more.begin(), more.end());
  spec.workingDirectory = folder;
  spec.standardOutput.mode = OutputMode::capture;
  spec.standardError.mode = OutputMode::capture;
  auto result = runProcess(spec);
  int status = result.exit.signaled ? 128 + result.exit.signal : result.exit.exitCode;
  return ProgramRun{status, result.standardOutput, result.standardErrorTail};
}

ProgramRun runProgram(const fs::path& home, std::vector<std::string> arguments,
                      const std::map<std::string, std::string>& more = {}, const fs::path& folder = {}) {
  return runWithHome(ZAREVE_PROGRAM, home, std::move(arguments), more, folder);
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

// Set-up installs the weights for the user where the program looks for them,
// whatever XDG_DATA_HOME holds: under its value when that is an absolute
// path, under the home's .local/share otherwise (the base-directory rules
// ignore a relative value, and so do both). Set-up takes them from a cache
// of this test's own, where they are already fetched. Its cache for the user,
// where the program finds the tokenizer modules it fetches, follows
// XDG_CACHE_HOME by the same rule.
TEST(Program, DetectsSpeechWithTheWeightsThatSetUpInstalledForTheUser) {
  const char* weights = std::getenv("DEDAVA_SILERO_VAD_MODEL");
  ASSERT_TRUE(weights && fs::is_regular_file(weights))
      << "The Silero VAD weights are not installed; run scripts/setup.sh (or scripts/setup.sh --silero).";
  struct Case {
    std::string what;
    std::optional<std::string> folder;  // of XDG_DATA_HOME and XDG_CACHE_HOME; "~" stands for the home
    fs::path installedUnder;            // in the home
    fs::path cachedUnder;               // in the home
  };
  const std::vector<Case> cases = {
      {"without the variables", std::nullopt, ".local/share", ".cache"},
      {"with absolute values", "~/data", "data", "data"},
      {"with relative values", "data", ".local/share", ".cache"},
      {"with empty values", "", ".local/share", ".cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchFolder home("program-setup");
    const fs::path folder = home.path() / "work";
    fs::create_directories(folder);
    std::map<std::string, std::string> userFolders;
    if (c.folder) {
      const std::string value = c.folder->starts_with("~/") ? (home.path() / c.folder->substr(2)).string() : *c.folder;
      userFolders = {{"XDG_DATA_HOME", value}, {"XDG_CACHE_HOME", value}};
    }
    const ProgramRun modules =
        runWithHome("bash", home.path(), {ZAREVE_SETUP_SCRIPT, "--tokenizer-modules-dir"}, userFolders, folder);
    EXPECT_EQ(modules.output,
              (home.path() / c.cachedUnder / "zareve-veduri/reader-tokenizer/node_modules").string() + "\n")
        << modules.error;
    std::map<std::string, std::string> environment = userFolders;
    environment["ZAREVE_CACHE_DIR"] = (home.path() / "cache").string();
    // Fetched already: in set-up's cache, with their licence.
    const ProgramRun cached = runWithHome("bash", home.path(), {ZAREVE_SETUP_SCRIPT, "--silero-model"}, environment);
    ASSERT_EQ(cached.status, 0) << cached.error;
    const fs::path inCache = cached.output.substr(0, cached.output.find('\n'));
    fs::create_directories(inCache.parent_path());
    fs::copy_file(weights, inCache);
    fs::copy_file(fs::path(weights).parent_path() / "LICENSE", inCache.parent_path() / "LICENSE");

    const ProgramRun setUp = runWithHome("bash", home.path(), {ZAREVE_SETUP_SCRIPT, "--silero"}, environment, folder);
    EXPECT_EQ(setUp.status, 0) << setUp.error;
    const fs::path installed = home.path() / c.installedUnder / "zareve-veduri/silero-vad" / inCache.filename();
    EXPECT_TRUE(fs::is_regular_file(installed)) << installed << " (set-up said: " << setUp.error << ")";
    EXPECT_FALSE(fs::exists(folder / "data")) << "set-up installed under the relative folder";

    const ProgramRun run = runProgram(home.path(), {"detect-speech", spokenRecording().string()}, environment, folder);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_NE(run.output.find("detector: silero-vad\n"), std::string::npos) << run.output;
  }
}

TEST(Program, RefusesSpeechDetectionWithoutWeightsAndSaysHowToInstallThem) {
  testing::ScratchFolder home;
  ProgramRun run = runProgram(home.path(), {"detect-speech", spokenRecording().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_NE(run.error.find("Silero voice-activity model"), std::string::npos) << run.error;
  EXPECT_NE(run.error.find("scripts/setup.sh --silero"), std::string::npos) << run.error;
  // The speaker-model installer was asked first, and says where the file goes.
  const fs::path folder = home.path() / ".local/share/zareve-veduri/silero-vad";
  EXPECT_NE(run.error.find("This build carries no pin for the Silero voice-activity model"), std::string::npos)
      << run.error;
  EXPECT_NE(run.error.find("into " + folder.string() + ";"), std::string::npos) << run.error;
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

TEST(Program, ProbesTheConditionsBehindTheConcurrencyGovernor) {
  testing::ScratchFolder home;
  ProgramRun run = runProgram(home.path(), {"governor-probe"});
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_NE(run.output.find("thermal zone"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nthermal state: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nmemory pressure: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nmemory under pressure: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\nlevel: "), std::string::npos) << run.output;
}

// A package the core writes, with one recording whose saved transcript comes
// from an earlier version.
TEST(Program, InspectsAPackageWithoutLoadingItsTranscripts) {
  testing::ScratchFolder home;
  fs::path package = home.path() / "Interview.dedavaproj";
  fs::create_directories(package);
  SourceAsset fields;
  fields.url = "/srv/recordings/interview.wav";
  fields.analysisState = SourceAsset::AnalysisState::transcribed;
  fields.speakerIdentificationState = SourceAsset::SpeakerIdentificationState::identified;
  std::vector<SourceAsset> assets;
  for (int i = 0; i < 2; ++i) {
    fields.id = Uuid::random();
    assets.push_back(SourceAsset::make(fields, i == 0 ? "host.wav" : "guest.wav"));
  }
  Speaker host{
      assets[0].id.text() + "/S1", "Host", "Speaker 1", assets[0].id, std::nullopt, std::nullopt, std::nullopt};
  Project project = Project::make(Uuid::random(), "Interview", fields.url, std::nullopt, MediaFile::Kind::audio, 0,
                                  TimePoint(std::chrono::seconds(1'700'000'000)), assets, std::nullopt, {host}, {},
                                  Project::PackageProvenance::user, std::nullopt);
  DedavaProjectPackage::write(project, package, false);
  fs::path stale = DedavaProjectPackage::transcriptURL(package, assets[1].id);
  fs::create_directories(stale.parent_path());
  std::ofstream(stale) << R"({"schemaVersion": 10, "segments": []})";

  ProgramRun run = runProgram(home.path(), {"package-inspect", package.string()});
  ASSERT_EQ(run.status, 0) << run.error;
  const std::string first = assets[0].id.text();
  const std::string second = assets[1].id.text();
  EXPECT_EQ(run.output, "session: Interview\n"
                        "provenance: user\n"
                        "recordings: 2\n"
                        "recording " + first + " \"host.wav\": analysis transcribed, speakers identified\n"
                        "recording " + second + " \"guest.wav\": analysis failed, speakers failed\n"
                        "  failed in transcribe: " + std::string(TranscriptStaleSchemaError::message) + "\n"
                        "speakers: 1\n"
                        "speaker " + host.id + " \"Host\" of " + first + "\n");

  // A package that is not there is refused with the command line; a folder
  // that holds no session, by the read.
  ProgramRun missing = runProgram(home.path(), {"package-inspect", (home.path() / "Gone.dedavaproj").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.error.find("zareve-veduri: <package> \"" + (home.path() / "Gone.dedavaproj").string() +
                               "\" does not exist"),
            std::string::npos)
      << missing.error;
  fs::create_directories(home.path() / "Empty.dedavaproj");
  ProgramRun empty = runProgram(home.path(), {"package-inspect", (home.path() / "Empty.dedavaproj").string()});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.error.find("zareve-veduri: The session file "), std::string::npos) << empty.error;
}

TEST(Program, NamesSpeakersFromAReferenceTranscript) {
  testing::ScratchFolder home;
  const fs::path fixtures = ZAREVE_PROGRAM_FIXTURES;
  const fs::path transcript = fixtures / "reference-naming-transcript.json";
  const fs::path reference = fixtures / "reference-naming-reference.txt";
  ProgramRun run = runProgram(home.path(), {"reference-naming", transcript.string(), reference.string()});
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.output, testing::fileContents(fixtures / "reference-naming-expected.txt"));

  // A reference without usable lines, and one that is not UTF-8 text, are refused by name.
  const fs::path empty = home.path() / "empty.txt";
  std::ofstream(empty) << "# only a comment\nno colon here\n";
  ProgramRun refused = runProgram(home.path(), {"reference-naming", transcript.string(), empty.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("has no \"Name: text\" lines"), std::string::npos) << refused.error;
  const fs::path binary = home.path() / "binary.txt";
  std::ofstream(binary) << "Alice: caf\xE9\n";
  ProgramRun notText = runProgram(home.path(), {"reference-naming", transcript.string(), binary.string()});
  EXPECT_EQ(notText.status, 1);
  EXPECT_NE(notText.error.find("is not UTF-8 text"), std::string::npos) << notText.error;
  ProgramRun notTranscript = runProgram(home.path(), {"reference-naming", reference.string(), reference.string()});
  EXPECT_EQ(notTranscript.status, 1);
  EXPECT_NE(notTranscript.error.find("is not a transcript"), std::string::npos) << notTranscript.error;
}

}  // namespace
}  // namespace dedava
