// The app-model-probe program on a settings folder of its own.
#include "foundation/process.h"
#include "project/project_package.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace dedava {
namespace {

// Runs the app-model-probe program as a child process and compares its exit code, its output and
// the package it saves with expected values. The settings and start tests launch it through the
// fixture's run, which ties the child to a scratch configuration folder; the import tests fill in
// their own ProcessSpec, because they need a scratch cache and, in one case, a working directory.
// GoogleTest builds a new fixture for each test, so settings and packages written by one are not
// seen by another. Many expectations hold whole messages word for word, so rewording a message in
// the program means changing it here too.
class AppModelProbe : public ::testing::Test {
 protected:
  ProcessResult run(std::vector<std::string> arguments) {
    ProcessSpec spec;
    spec.executable = ZAREVE_APP_MODEL_PROBE;
    spec.arguments = std::move(arguments);
    spec.environment["XDG_CONFIG_HOME"] = config.string();
    // These variables would reach the child from the shell that runs the tests. A refused option
    // is reported under its variable's name (--dedava-llm-port as DEDAVA_LLM_PORT), so a value
    // left in the environment could change what the tests read.
    spec.removedEnvironment = {"DEDAVA_LLM_PORT", "DEDAVA_QUIT_AFTER_SECONDS", "DEDAVA_LLM_SEED",
                               "DEDAVA_LLM_BACKEND", "DEDAVA_USE_MOCKS"};
    return runProcess(spec);
  }

  testing::ScratchFolder scratch{"probe-config"};
  // Initialised from scratch, so it must stay declared after it: members are built in declaration
  // order.
  std::filesystem::path config = scratch.path();
};

TEST_F(AppModelProbe, PrintsTheRecordAndTheRefusedValuesInEvaluationOrder) {
  // The port is given before the quit time, yet the quit refusal is expected first: the order is
  // the program's own, not that of the command line. Refused values still end in a successful exit
  // and read as none.
  auto result = run({"settings", "--dedava-llm-port", "abc", "--dedava-quit-after-seconds", "-5"});
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  const std::string& out = result.standardOutput;
  EXPECT_NE(out.find("quitAfterSeconds=none\n"), std::string::npos) << out;
  EXPECT_NE(out.find("llmPort=none\n"), std::string::npos) << out;
  EXPECT_NE(out.find("llmBackend=local\n"), std::string::npos) << out;
  const std::string quit =
      "refused: DEDAVA_QUIT_AFTER_SECONDS=-5 is not valid; it must be a number of seconds in 0...1000000000.\n";
  const std::string port = "refused: DEDAVA_LLM_PORT=abc is not valid; it must be a port in 1...65535.\n";
  const auto quitAt = out.find(quit);
  const auto portAt = out.find(port);
  // Both positions must be real before they are used below: npos plus the message length would
  // wrap round to a small offset and compare the wrong text.
  ASSERT_NE(quitAt, std::string::npos) << out;
  ASSERT_NE(portAt, std::string::npos) << out;
  EXPECT_LT(quitAt, portAt);
  // Nothing may follow the port refusal, so a third refusal or a trailing line fails here.
  EXPECT_EQ(out.substr(portAt + port.size()), "");
}

TEST_F(AppModelProbe, ReadsTheBackendFromTheUsersSettingsFile) {
  std::filesystem::create_directories(config / "zareve-veduri");
  // The path is relative to the scratch folder, which is also the child's XDG_CONFIG_HOME, so the
  // program finds the file as the user's own settings.
  scratch.write("zareve-veduri/settings.json", "{\"Dedava.llmBackend\": \"openrouter\"}");
  auto result = run({"settings", "--dedava-use-mocks"});
  EXPECT_TRUE(result.exit.succeeded());
  EXPECT_NE(result.standardOutput.find("llmBackend=openrouter\n"), std::string::npos) << result.standardOutput;
  // Only the mocks option was given, so the ephemeral store is expected without its own option.
  EXPECT_NE(result.standardOutput.find("useEphemeralStore=true\n"), std::string::npos);
  EXPECT_EQ(result.standardOutput.find("refused:"), std::string::npos);
}

TEST_F(AppModelProbe, StartReportsRefusedLaunchValuesAsConfigurationProblemsInOrder) {
  auto result = run({"start", "--dedava-use-mocks", "--dedava-quit-after-seconds", "-5", "--dedava-llm-port", "abc"});
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  // The whole output is compared. Each problem repeats the refusal that the settings command
  // prints and adds what follows from it: no quit is scheduled, or LLM work is refused.
  EXPECT_EQ(result.standardOutput,
            "configuration: Launch setting refused: DEDAVA_QUIT_AFTER_SECONDS=-5 is not valid; it must be a number of "
            "seconds in 0...1000000000. No scripted quit is scheduled.\n"
            "configuration: Launch setting refused: DEDAVA_LLM_PORT=abc is not valid; it must be a port in "
            "1...65535. LLM work is refused until the app is relaunched with a valid value or without the key.\n");
  std::size_t lines = 0;
  // Walks standard error line by line, so that a stray log line fails the prefix check and a
  // missing one fails the count. A last line without a newline is still checked: end is then npos,
  // and substr takes the rest.
  for (std::size_t at = 0; at < result.standardErrorTail.size();) {
    const auto end = result.standardErrorTail.find('\n', at);
    const auto line = result.standardErrorTail.substr(at, end - at);
    // Searching backwards from position 0 can match only at the start of the line, which makes
    // this a prefix test.
    EXPECT_EQ(line.rfind("ERROR: AppModel: Launch setting refused: ", 0), 0u) << line;
    ++lines;
    if (end == std::string::npos) break;
    at = end + 1;
    if (at == result.standardErrorTail.size()) break;
  }
  EXPECT_EQ(lines, 2u);
}

// A "--dedava-" name that is no launch setting (a typo of one, say) is
// refused as a value is, named with the settings there are, and reported at
// start as a configuration problem; the settings given right still hold
// (before, it was taken without a word).
TEST_F(AppModelProbe, ANameThatIsNoLaunchSettingIsReportedWithTheSettingsThereAre) {
  // Begins with a space because it is appended to the refused argument in the three expectations
  // below. It lists the settings in the program's order, so adding, renaming or moving one means
  // editing this text.
  const std::string settings =
      " is not a launch setting; the launch settings are --dedava-use-mocks, --dedava-llm-seed, "
      "--dedava-quit-after-seconds, --dedava-ephemeral-store, --dedava-ephemeral-store-root, "
      "--dedava-transcript-cache-root, --dedava-library-root, --dedava-speech-model-root, "
      "--dedava-canned-llm-response, --dedava-mock-held-request, --dedava-reference-transcript, "
      "--dedava-auto-resume-analysis, --dedava-allow-service-mismatch, --dedava-llm-backend, "
      "--dedava-openrouter-keychain-service, --dedava-openrouter-keychain-account, --dedava-llm-port, "
      "--dedava-reader-tokenizer-root, --dedava-openrouter-endpoint.";
  // One name is a letter short of --dedava-use-mocks, one is unknown and carries its value after
  // an equals sign, and the seed is right. useMocks=false shows that the near miss is not taken
  // for the real option, and llmSeed=7 that a good setting survives its refused neighbours.
  auto read = run({"settings", "--dedava-use-mock", "--dedava-frobnicate=3", "--dedava-llm-seed", "7"});
  EXPECT_TRUE(read.exit.succeeded()) << read.standardErrorTail;
  EXPECT_NE(read.standardOutput.find("useMocks=false\n"), std::string::npos) << read.standardOutput;
  EXPECT_NE(read.standardOutput.find("llmSeed=7\n"), std::string::npos) << read.standardOutput;
  // One search over both lines also checks that they are adjacent and in command-line order, with
  // =3 kept as typed.
  EXPECT_NE(read.standardOutput.find("refused: --dedava-use-mock" + settings + "\nrefused: --dedava-frobnicate=3" +
                                     settings + "\n"),
            std::string::npos)
      << read.standardOutput;

  auto started = run({"start", "--dedava-use-mocks", "--dedava-frobnicate=3"});
  EXPECT_TRUE(started.exit.succeeded()) << started.standardErrorTail;
  EXPECT_EQ(started.standardOutput,
            "configuration: Launch setting refused: --dedava-frobnicate=3" + settings + " It is left out.\n");
  EXPECT_NE(started.standardErrorTail.find("ERROR: AppModel: Launch setting refused: --dedava-frobnicate=3" + settings),
            std::string::npos)
      << started.standardErrorTail;
}

TEST_F(AppModelProbe, StartEndsThroughTheHostAfterTheScriptedQuit) {
  // The steady clock is not moved by changes of the system time, so the bounds below measure real
  // waiting.
  const auto started = std::chrono::steady_clock::now();
  auto result = run({"start", "--dedava-use-mocks", "--dedava-quit-after-seconds", "1"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  // Stops at the decimal point because the fraction varies from run to run: 1.0 and 1.04 both
  // match, 2.0 does not.
  EXPECT_NE(result.standardOutput.find("terminated by the scripted quit after 1."), std::string::npos)
      << result.standardOutput;
  EXPECT_GE(took, std::chrono::seconds(1));
  // The time includes starting and ending the process, hence the wide margin above the one second
  // asked for.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// Short clips made by ffmpeg, each with content of its own.
std::filesystem::path clip(const std::string& name, const std::string& picture, int tone) {
  // The tone sets apart clips that share a picture, so they are not taken for duplicates; calls
  // with the same name and arguments stand for the same recording.
  return testing::testMedia(name, {"-f", "lavfi", "-i", picture + "=size=64x36:rate=10:duration=1", "-f", "lavfi",
                                   "-i", "sine=f=" + std::to_string(tone) + ":d=1", "-shortest", "-c:v", "libx264",
                                   "-c:a", "aac", "-pix_fmt", "yuv420p"});
}

TEST_F(AppModelProbe, ImportTakesADropTreeInDropOrderAndSavesIt) {
  namespace fs = std::filesystem;
  const fs::path tree = scratch.path() / "tree";
  const auto place = [&](const fs::path& source, const std::string& relative) {
    // copy_file does not create folders, and it throws when the target exists, so each relative
    // path can be placed only once.
    fs::create_directories((tree / relative).parent_path());
    fs::copy_file(source, tree / relative);
  };
  place(clip("ingest-ch1.mp4", "testsrc", 440), "GX010042.MP4");
  place(clip("ingest-ch2.mp4", "testsrc", 500), "GX020042.MP4");
  // Chapters 01 and 03 of recording 0043 with no 02 between them: they stay separate and are
  // reported as a gap, while 01 and 02 of 0042 above are joined into one row.
  place(clip("ingest-gap1.mp4", "testsrc", 300), "GX010043.MP4");
  place(clip("ingest-gap3.mp4", "testsrc2", 350), "GX030043.MP4");
  place(clip("ingest-clip.mp4", "testsrc2", 700), "clip.mp4");
  place(testing::testMedia("ingest-clip.wav", {"-f", "lavfi", "-i", "sine=d=1"}), "clip.wav");
  place(clip("ingest-dup.mp4", "testsrc2", 800), "dup/a.mp4");
  // The same recording as dup/a.mp4 in a deeper folder: the first one reached is kept and this one
  // is named in the duplicate notice.
  place(clip("ingest-dup.mp4", "testsrc2", 800), "dup/nested/b.mp4");
  place(clip("ingest-proxy.mp4", "testsrc", 900), "PROXY/p.mp4");
  // A file inside a package and a hidden file are passed over without a row or a notice, unlike
  // the proxy above, which is reported.
  place(clip("ingest-proxy.mp4", "testsrc", 900), "x.dedavaproj/inside.mp4");
  place(clip("ingest-proxy.mp4", "testsrc", 900), ".hidden.mp4");
  place(testing::testMedia("ingest-stream.ts", {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=1",
                                                "-f", "mpegts"}),
        "AVCHD/BDMV/STREAM/00000.MTS");
  scratch.write("tree/DCIM.THM", "thumbnail");
  std::string noise = testing::fileContents(
      testing::testMedia("ingest-noise.wav", {"-f", "lavfi", "-i", "anoisesrc=d=33:c=white", "-ar", "48000", "-ac", "1"}));
  // 33 s of 16-bit mono at 48000 Hz is 33 * 48000 * 2 = 3168000 bytes, just over the 3145728
  // required; 32 s would fall short. The middle byte changed below therefore lies about 1.5 MiB
  // from either end.
  ASSERT_GT(noise.size(), 3u * 1024 * 1024);
  fs::create_directories(tree / "noise");
  scratch.write("tree/noise/n1.wav", noise);
  // Flipping one bit always changes the byte and keeps the size. Both files must get a row, so a
  // duplicate check that looked only at size, start and end would fail here.
  noise[noise.size() / 2] ^= 0x01;
  scratch.write("tree/noise/n2.wav", noise);

  ProcessSpec spec;
  spec.executable = ZAREVE_APP_MODEL_PROBE;
  spec.arguments = {"import", (scratch.path() / "new.dedavaproj").string(), tree.string()};
  spec.environment["XDG_CACHE_HOME"] = (scratch.path() / "cache").string();
  auto result = runProcess(spec);
  ASSERT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  // Rows follow path order with capitals before small letters: AVCHD, GX, clip.mp4, dup, noise.
  // The notices come after all the rows.
  EXPECT_EQ(result.standardOutput,
            "row: 00000.MTS (inspected)\n"
            "row: GX010042 (2 chapters).mp4 (inspected)\n"
            "row: GX010043.MP4 (inspected)\n"
            "row: GX030043.MP4 (inspected)\n"
            "row: clip.mp4 (inspected)\n"
            "row: a.mp4 (inspected)\n"
            "row: n1.wav (inspected)\n"
            "row: n2.wav (inspected)\n"
            "importNotice: Skipped 1 audio file named like a video in the same folder, treated as that video's own "
            "audio: clip.wav (beside clip.mp4). Rename a file to import it as a separate recording.\n"
            "importNotice: Skipped 1 camera proxy file, low-resolution copies of the recordings beside them: p.mp4. "
            "Open a proxy on its own to import it.\n"
            "importNotice: Joined camera chapters into one recording each: GX010042.MP4 to GX020042.MP4.\n"
            "importNotice: Camera chapters are missing between GX010043.MP4 and GX030043.MP4, so the parts on "
            "either side were imported as separate recordings.\n"
            "importNotice: Skipped 1 duplicate file: b.mp4 (same recording as a.mp4)\n"
            "progress entries: 0\n");
  const auto saved = DedavaProjectPackage::readMetadataOnly(scratch.path() / "new.dedavaproj");
  // Of the 14 recordings placed, the joined pair counts once, and the side audio, the proxy, the
  // duplicate, the packaged file and the hidden file drop out: 14 - 1 - 5 = 8.
  EXPECT_EQ(saved.sourceAssets.size(), 8u);
  EXPECT_EQ(saved.name, "new");
}

TEST_F(AppModelProbe, ImportTakesRelativePathsRefusesAnExistingSessionAndLeavesNothingWhenItFails) {
  namespace fs = std::filesystem;
  fs::create_directories(scratch.path() / "drop");
  fs::copy_file(clip("import-relative.mp4", "testsrc2", 600), scratch.path() / "drop" / "talk.mp4");
  auto import = [&](const std::string& package, const std::string& path) {
    ProcessSpec spec;
    spec.executable = ZAREVE_APP_MODEL_PROBE;
    spec.arguments = {"import", package, path};
    // The relative package and source paths below are resolved against this folder.
    spec.workingDirectory = scratch.path();
    spec.environment["XDG_CACHE_HOME"] = (scratch.path() / "cache").string();
    return runProcess(spec);
  };
  auto leftovers = [&] {
    std::vector<std::string> hidden;
    // Looks only at the top level of the scratch folder, where the packages are made, for names
    // that begin with a dot.
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      if (entry.path().filename().string().starts_with(".")) hidden.push_back(entry.path().filename().string());
    }
    return hidden;
  };

  auto made = import("rel.dedavaproj", "drop/talk.mp4");
  ASSERT_TRUE(made.exit.succeeded()) << made.standardErrorTail;
  EXPECT_EQ(made.standardOutput.substr(0, made.standardOutput.find('\n')), "row: talk.mp4 (inspected)");
  const auto saved = DedavaProjectPackage::readMetadataOnly(scratch.path() / "rel.dedavaproj");
  ASSERT_EQ(saved.sourceAssets.size(), 1u);
  // The source was given as a relative path but is saved as an absolute one, so the session does
  // not depend on the folder the import ran in.
  EXPECT_EQ(saved.sourceAssets[0].url, scratch.path() / "drop" / "talk.mp4");

  auto again = import("rel.dedavaproj", "drop/talk.mp4");
  EXPECT_EQ(again.exit.exitCode, 1);
  EXPECT_NE(again.standardErrorTail.find("rel.dedavaproj already holds a session (project.json), which an import "
                                         "would replace. Give the path of a new package."),
            std::string::npos)
      << again.standardErrorTail;
  // An unchanged id shows that the refused import did not replace the session.
  EXPECT_EQ(DedavaProjectPackage::readMetadataOnly(scratch.path() / "rel.dedavaproj").id, saved.id);

  // A path that is not there is refused before anything is made; a folder
  // that holds no recording imports nothing.
  auto missing = import("none.dedavaproj", "drop/missing.mp4");
  // A path that does not exist exits with 2, like an unknown command; an import that was tried and
  // failed exits with 1.
  EXPECT_EQ(missing.exit.exitCode, 2);
  EXPECT_NE(missing.standardErrorTail.find("<path> \"drop/missing.mp4\" does not exist"), std::string::npos)
      << missing.standardErrorTail;
  fs::create_directories(scratch.path() / "drop" / "empty");
  auto failed = import("none.dedavaproj", "drop/empty");
  EXPECT_EQ(failed.exit.exitCode, 1);
  EXPECT_NE(failed.standardErrorTail.find("nothing was imported, so no package was made"), std::string::npos);
  // Covers both failed runs, since they were given the same package name.
  EXPECT_FALSE(fs::exists(scratch.path() / "none.dedavaproj"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "no half-made package beside it";
}

TEST_F(AppModelProbe, AnUnknownCommandPrintsTheUsage) {
  auto result = run({"nothing-here"});
  EXPECT_EQ(result.exit.exitCode, 2);
  // Only the start of the usage is compared, so the text after the settings command can change
  // freely.
  EXPECT_TRUE(result.standardErrorTail.starts_with(
      "app-model-probe: \"nothing-here\" is not a command of app-model-probe.\nusage: app-model-probe settings"))
      << result.standardErrorTail;
}

}  // namespace
}  // namespace dedava
