// preview-prepare on a recording that needs a copy: every state, then the copy as the playback file.
#include "foundation/process.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

TEST(PreviewPrepare, PrintsTheStatesAndThePlaybackFile) {
  auto recording = testing::testMedia("prepare-six-channels.wav",
                                      {"-f", "lavfi", "-i", "aevalsrc='sin(440*2*PI*t)|0|0|0|0|0':s=48000:d=2"});
  testing::ScratchFolder cache("preview-prepare");
  ProcessSpec spec;
  spec.executable = ZAREVE_PREVIEW_PREPARE;
  spec.arguments = {"--cache", cache.path().string(), recording.string()};
  auto result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardOutput << result.standardErrorTail;
  const std::string& out = result.standardOutput;
  EXPECT_NE(out.find(recording.string() + ": checking"), std::string::npos) << out;
  EXPECT_NE(out.find(": building (Converting this recording for preview"), std::string::npos) << out;
  EXPECT_NE(out.find(": ready: " + (cache.path() / "preview").string()), std::string::npos) << out;
  EXPECT_NE(out.find(": playback file " + (cache.path() / "preview").string()), std::string::npos) << out;

  // Relative paths are taken from the current folder: the same recording, the same cache, printed whole.
  spec.workingDirectory = recording.parent_path();
  spec.arguments = {"--cache", cache.path().lexically_relative(recording.parent_path()).string(),
                    recording.filename().string()};
  result = runProcess(spec);
  EXPECT_TRUE(result.exit.succeeded()) << result.standardOutput << result.standardErrorTail;
  EXPECT_NE(result.standardOutput.find(recording.string() + ": playback file " + (cache.path() / "preview").string()),
            std::string::npos)
      << result.standardOutput;
}

// An empty path, as a recording or as the cache, is refused with the command
// line, naming it (before, the program ended in std::terminate); so is a
// recording that is not there. No cache is made.
TEST(PreviewPrepare, RefusesAnEmptyOrMissingPathBeforePreparingAnything) {
  auto recording = testing::testMedia("prepare-six-channels.wav",
                                      {"-f", "lavfi", "-i", "aevalsrc='sin(440*2*PI*t)|0|0|0|0|0':s=48000:d=2"});
  testing::ScratchFolder folder("preview-prepare-refused");
  const std::string cache = (folder.path() / "cache").string();
  const std::string missing = (folder.path() / "missing.wav").string();
  struct Case {
    std::vector<std::string> arguments;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{""}, "preview-prepare: <file> \"\" is an empty path; give a recording to prepare.\n"},
      {{"--cache", cache, ""}, "preview-prepare: <file> \"\" is an empty path; give a recording to prepare.\n"},
      {{"--cache", "", recording.string()},
       "preview-prepare: --cache \"\" is an empty path; give the media cache folder (the user's unless given).\n"},
      {{"--cache", cache, missing},
       "preview-prepare: <file> \"" + missing + "\" does not exist; give a recording to prepare.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    ProcessSpec spec;
    spec.executable = ZAREVE_PREVIEW_PREPARE;
    spec.arguments = c.arguments;
    spec.environment = {{"HOME", folder.path().string()}};
    auto result = runProcess(spec);
    EXPECT_FALSE(result.exit.signaled) << result.standardErrorTail;
    EXPECT_EQ(result.exit.exitCode, 2) << result.standardErrorTail;
    EXPECT_TRUE(result.standardErrorTail.starts_with(c.refusal + "usage: preview-prepare "))
        << result.standardErrorTail;
    EXPECT_TRUE(result.standardOutput.empty()) << result.standardOutput;
    EXPECT_FALSE(std::filesystem::exists(cache));
  }
}

}  // namespace
}  // namespace dedava
