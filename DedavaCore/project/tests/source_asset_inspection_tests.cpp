/*
 * Checks how a media file on disk becomes a source record. Inspection of a small generated tone
 * and clip gives full records, while damaged or missing files give unreadable records with a
 * message instead of an exception. Cancellation is the exception to that and does throw. The last
 * test asks an inspected record whether a file still holds the same recording, first by duration
 * and then by content hash.
 */
#include "media/media_cache.h"
#include "testsupport/test_media.h"
#include "project/source_asset.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using State = SourceAsset::AnalysisState;

// One second of a mono tone. The arguments are ffmpeg's, and the file name matters because a test
// compares it with the display name.
fs::path toneWav() {
  return testing::testMedia("inspect-tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "1"});
}

// Frame size and length are checked by the tests, so a change to 160x120 here has to be made there
// too. The -shortest option ends the clip with the shorter of its two inputs.
fs::path smallVideo() {
  return testing::testMedia("inspect-clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f",
                                                 "lavfi", "-i", "sine=duration=1", "-shortest", "-c:v", "mpeg4",
                                                 "-c:a", "aac"});
}

class SourceAssetInspectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::freshTestFolder("zareve-inspect");
  }
  // Runs after a failed assertion too, so the folder is removed in that case as well.
  void TearDown() override { fs::remove_all(folder_); }

  fs::path writeGarbage(const std::string& name) {
    fs::path file = folder_ / name;
    // The stream is a temporary and is closed at the end of the statement, so the bytes are in the
    // file before its path is returned.
    std::ofstream(file, std::ios::binary) << std::string(4096, '\x5a') << "not media at all";
    return file;
  }

  fs::path folder_;
};

TEST_F(SourceAssetInspectionTest, ReadableFilesBecomeInspectedRecordsWithTheirQuickHash) {
  SourceAsset audio = SourceAsset::inspect(toneWav(), TaskContext{});
  EXPECT_EQ(audio.analysisState, State::inspected);
  EXPECT_EQ(audio.kind, MediaFile::Kind::audio);
  EXPECT_NEAR(audio.duration, 1.0, 0.05);
  EXPECT_EQ(audio.displayName, "inspect-tone.wav");
  EXPECT_EQ(audio.contentHash, MediaContentHash::compute(toneWav(), 1048576));
  EXPECT_FALSE(audio.failureMessage);

  SourceAsset video = SourceAsset::inspect(smallVideo(), TaskContext{});
  EXPECT_EQ(video.analysisState, State::inspected);
  EXPECT_EQ(video.kind, MediaFile::Kind::video);
  ASSERT_TRUE(video.videoProperties);
  EXPECT_EQ(video.videoProperties->width, 160);
  EXPECT_EQ(video.videoProperties->height, 120);
  EXPECT_NE(video.id, audio.id);
}

TEST_F(SourceAssetInspectionTest, UnreadableFilesGiveUnreadableRecordsKindByExtension) {
  struct Case {
    std::string name;
    MediaFile::Kind kind;
  };
  // The content is the same in each case, so the extension alone can decide the kind. The upper
  // case ".WAV" shows that letter case does not matter.
  for (const auto& c : std::vector<Case>{{"broken.WAV", MediaFile::Kind::audio},
                                         {"broken.flac", MediaFile::Kind::audio},
                                         {"broken.mov", MediaFile::Kind::video}}) {
    SourceAsset asset = SourceAsset::inspect(writeGarbage(c.name), TaskContext{});
    EXPECT_EQ(asset.analysisState, State::unreadable) << c.name;
    EXPECT_EQ(asset.kind, c.kind) << c.name;
    EXPECT_EQ(asset.duration, 0);
    EXPECT_EQ(asset.displayName, c.name);
    EXPECT_FALSE(asset.contentHash);
    ASSERT_TRUE(asset.failureMessage);
    EXPECT_NE(asset.failureMessage->find(c.name), std::string::npos) << *asset.failureMessage;
    // The file failed at inspection, before any processing phase, so no phase is named as the
    // failed one.
    EXPECT_FALSE(asset.failedProcessingPhase);
  }
  // An absent file is handled like a damaged one: an unreadable record comes back, with its kind
  // still taken from the extension.
  SourceAsset missing = SourceAsset::inspect(folder_ / "gone.m4a", TaskContext{});
  EXPECT_EQ(missing.analysisState, State::unreadable);
  EXPECT_EQ(missing.kind, MediaFile::Kind::audio);
  EXPECT_TRUE(missing.failureMessage);
}

TEST_F(SourceAssetInspectionTest, CancelledInspectionThrowsInsteadOfAnUnreadableRecord) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(SourceAsset::inspect(toneWav(), TaskContext{stop.get_token()}), CancelledError);
  // Garbage would give an unreadable record if inspection ran through. With the stop already
  // requested the exception wins, so a cancelled import leaves no false failure behind.
  EXPECT_THROW(SourceAsset::inspect(writeGarbage("x.wav"), TaskContext{stop.get_token()}), CancelledError);
}

TEST_F(SourceAssetInspectionTest, UnchangedRecordingCheck) {
  SourceAsset asset = SourceAsset::inspect(toneWav(), TaskContext{});
  double duration = asset.duration;
  // A difference of 0.04 is accepted and one of 0.06 is refused below, so the tolerance lies
  // between them. Without a duration that check is left out and the hash decides.
  EXPECT_TRUE(asset.recordingIsUnchanged(toneWav(), duration + 0.04));
  EXPECT_TRUE(asset.recordingIsUnchanged(toneWav(), std::nullopt));
  // Off by more than the tolerance: false without reading the file.
  EXPECT_FALSE(asset.recordingIsUnchanged(folder_ / "gone.wav", duration + 0.06));
  // The duration passed in is the record's own, so the first check is met and the refusal comes
  // from the differing content.
  EXPECT_FALSE(asset.recordingIsUnchanged(smallVideo(), duration));
  // A file that cannot be hashed is an error, not an answer.
  EXPECT_THROW(asset.recordingIsUnchanged(folder_ / "gone.wav", duration), std::exception);

  // Without a stored hash there is nothing to compare, so a fitting duration is enough. The
  // missing file shows that it is not read in this case.
  asset.contentHash.reset();
  EXPECT_TRUE(asset.recordingIsUnchanged(folder_ / "gone.wav", duration - 0.04));
}

}  // namespace
}  // namespace dedava
