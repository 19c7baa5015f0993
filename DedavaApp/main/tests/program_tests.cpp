// The program as a user starts it: no developer variables, only the folders
// of a user's home, where set-up installed the voice-activity weights.
#include "foundation/process.h"
#include "project/project_package.h"
#include "testsupport/address_space_limit.h"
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

// Set-up's cache, where it unpacks the tokenizer modules of the remote mode,
// is where the application model looks for them, whatever ZAREVE_CACHE_DIR
// and XDG_CACHE_HOME hold: ZAREVE_CACHE_DIR when it is an absolute path, else
// the user's cache folder's zareve-veduri (a relative value is ignored by
// both). The model is started as the program builds it (app-model-probe), in
// the remote mode, which reports the modules missing with the folder it
// looked in, and nothing once set-up's folder holds them.
TEST(Program, FindsTheTokenizerModulesWhereSetUpKeepsThem) {
  const char* modules = std::getenv("ZAREVE_READER_TOKENIZER_MODULES");
  ASSERT_TRUE(modules && fs::is_directory(modules))
      << "The tokenizer modules are not installed; run scripts/setup.sh (or scripts/setup.sh --tokenizer-modules).";
  struct Case {
    std::string what;
    std::map<std::string, std::string> variables;  // "~" stands for the home
    fs::path cacheUnder;                           // in the home
  };
  const std::vector<Case> cases = {
      {"with an absolute ZAREVE_CACHE_DIR", {{"ZAREVE_CACHE_DIR", "~/set-up"}}, "set-up"},
      {"with an absolute ZAREVE_CACHE_DIR and XDG_CACHE_HOME",
       {{"ZAREVE_CACHE_DIR", "~/set-up"}, {"XDG_CACHE_HOME", "~/xdg"}},
       "set-up"},
      {"with a relative ZAREVE_CACHE_DIR", {{"ZAREVE_CACHE_DIR", "set-up"}}, ".cache/zareve-veduri"},
      {"with an empty ZAREVE_CACHE_DIR and an absolute XDG_CACHE_HOME",
       {{"ZAREVE_CACHE_DIR", ""}, {"XDG_CACHE_HOME", "~/xdg"}},
       "xdg/zareve-veduri"},
      {"without the variables", {}, ".cache/zareve-veduri"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScratchFolder home("program-modules");
    const fs::path folder = home.path() / "work";
    fs::create_directories(folder);
    std::map<std::string, std::string> environment;
    for (const auto& [name, value] : c.variables) {
      environment[name] = value.starts_with("~/") ? (home.path() / value.substr(2)).string() : value;
    }
    const fs::path expected = home.path() / c.cacheUnder / "reader-tokenizer/node_modules";
    const ProgramRun setUp =
        runWithHome("bash", home.path(), {ZAREVE_SETUP_SCRIPT, "--tokenizer-modules-dir"}, environment, folder);
    EXPECT_EQ(setUp.output, expected.string() + "\n") << setUp.error;

    const std::vector<std::string> start = {"start", "--dedava-llm-backend=openrouter",
                                            "--dedava-quit-after-seconds=0"};
    const ProgramRun missing = runWithHome(ZAREVE_APP_MODEL_PROBE, home.path(), start, environment, folder);
    EXPECT_EQ(missing.status, 0) << missing.error;
    EXPECT_NE(missing.output.find("the tokenizer modules are not in " + expected.string() + ". "), std::string::npos)
        << missing.output;

    fs::create_directories(expected.parent_path());
    fs::copy(modules, expected, fs::copy_options::recursive);
    const ProgramRun found = runWithHome(ZAREVE_APP_MODEL_PROBE, home.path(), start, environment, folder);
    EXPECT_EQ(found.status, 0) << found.error;
    EXPECT_EQ(found.output.find("tokenizer"), std::string::npos) << found.output;
    EXPECT_TRUE(fs::is_empty(folder)) << "something went under the relative folder";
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

// The command line is read before anything else: --help and -h print the
// usage on standard output with exit 0; a developer command with an
// argument too many or one missing, and a recording that is not there, are
// refused naming it, with the usage and exit 2 (before, each was "unknown
// argument" with the usage on standard error, and --help and -h exit 2 too).
TEST(Program, ReadsItsCommandLineBeforeAnything) {
  testing::ScratchFolder home;
  for (const char* help : {"--help", "-h"}) {
    ProgramRun run = runProgram(home.path(), {help});
    EXPECT_EQ(run.status, 0) << help << ": " << run.error;
    EXPECT_TRUE(run.output.starts_with("usage: zareve-veduri [--dedava-<setting>[=<value>]]... [<recording>...]\n"))
        << run.output;
    EXPECT_NE(run.output.find("       zareve-veduri detect-speech <recording>\n"), std::string::npos) << run.output;
    EXPECT_TRUE(run.error.empty()) << run.error;
  }
  const std::string missing = (home.path() / "nope.mp4").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{"--version", "extra"},
       "\"extra\" is one argument too many for zareve-veduri --version.\nusage: zareve-veduri "
       "--version\n"},
      {{"detect-speech"},
       "<recording> is needed: the recording to look for speech in.\nusage: zareve-veduri detect-speech <recording>\n"},
      {{missing}, "<recording> \"" + missing + "\" does not exist; give a recording, or a folder of them, to open.\n"},
      {{"--dedava-use-mocks", "frobnicate"}, "<recording> \"frobnicate\" does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    ProgramRun run = runProgram(home.path(), c.arguments);
    EXPECT_EQ(run.status, 2) << run.error;
    EXPECT_TRUE(run.error.starts_with("zareve-veduri: " + c.refusal)) << run.error;
    EXPECT_TRUE(run.output.empty()) << run.output;
  }
}

// A reference-naming input that never ends (/dev/zero, as a FIFO could) is
// read only up to what such a file holds, and refused naming it.
TEST(Program, ReadsAnEndlessInputOnlyUpToWhatItsFileHolds) {
  testing::ScratchFolder home;
  const fs::path fixtures = ZAREVE_PROGRAM_FIXTURES;
  const std::string transcript = (fixtures / "reference-naming-transcript.json").string();
  const std::string reference = (fixtures / "reference-naming-reference.txt").string();
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"reference-naming", "/dev/zero", reference},
       "zareve-veduri: <transcript.json> \"/dev/zero\" holds more than 256 MB, too much for the transcript"},
      {{"reference-naming", transcript, "/dev/zero"},
       "zareve-veduri: <reference.txt> \"/dev/zero\" holds more than 64 MB, too much for the reference transcript"},
  };
  for (const auto& [arguments, refusal] : cases) {
    ProcessSpec spec;
    spec.executable = ZAREVE_PROGRAM;
    spec.arguments = arguments;
    spec.environment = {{"HOME", home.path().string()}};
    const auto result = runProcess(testing::withAddressSpaceLimit(spec, testing::boundedAddressSpace));
    EXPECT_EQ(result.exit.exitCode, 1) << result.standardErrorTail;
    EXPECT_TRUE(result.standardErrorTail.starts_with(refusal)) << result.standardErrorTail;
    EXPECT_TRUE(result.standardOutput.empty()) << result.standardOutput;
  }
}

// A launch setting that cannot be used (a refused value, a name that is no
// setting's) is said in the log as the program starts, wherever its window
// starts: at the memory gate and at the first run, before the application
// model exists; the program goes on, here to its scripted quit.
TEST(Program, SaysAtStartWhichLaunchSettingsItCannotUse) {
  for (const char* memory : {"1", "64"}) {
    SCOPED_TRACE(std::string("physical memory (GB) ") + memory);
    testing::ScratchFolder home;
    ProgramRun run = runProgram(
        home.path(), {"--dedava-quit-after-seconds=2", "--dedava-llm-port=abc", "--dedava-use-mock", "--dedava-x=3"},
        {{"QT_QPA_PLATFORM", "offscreen"}, {"DEDAVA_PHYSICAL_MEMORY_GB", memory}});
    EXPECT_EQ(run.status, 0) << run.error;
    const auto gate = run.error.find("[first-run] checking -> ");
    ASSERT_NE(gate, std::string::npos) << run.error;
    const std::string settings = "; the launch settings are --dedava-use-mocks, --dedava-llm-seed, ";
    for (const std::string& said :
         {std::string("ERROR: Launch: Launch setting refused: DEDAVA_LLM_PORT=abc is not valid; it must be a port in "
                      "1...65535. LLM work is refused until the app is relaunched with a valid value or without the "
                      "key.\n"),
          "ERROR: Launch: Launch setting refused: --dedava-use-mock is not a launch setting" + settings,
          "ERROR: Launch: Launch setting refused: --dedava-x=3 is not a launch setting" + settings}) {
      const auto at = run.error.find(said);
      EXPECT_NE(at, std::string::npos) << said << "\n" << run.error;
      EXPECT_LT(at, gate) << said;
    }
  }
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
