/*
 * Follows a media file through inspection, which reads some containers in process and hands others
 * to ffprobe. The first tests run it on generated or deliberately broken files and check the
 * facts, the error kind and the exact wording a user sees. Later ones feed hand-built probes,
 * tracks and byte vectors to the functions underneath, including the choice between the two
 * readers. Generated clips are requested by name, and several tests ask for the same name with the
 * same arguments.
 */
#include "media/media_inspection.h"

#include "foundation/cancellation.h"
#include "foundation/core_log.h"
#include "media/media_asset_reader.h"
#include "media/media_probe.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// One second of 160x120 picture at 25 frames and a 440 Hz tone, without an output name, so that
// further options can still be appended.
const std::vector<std::string> kPictureAndTone = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1",
                                                  "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                                  "-c:v", "libx264", "-c:a", "aac", "-shortest"};

// Takes `arguments` by value, so the shared constant stays as it is. The additions go last because
// ffmpeg uses the last codec option given for a stream: "-c:a libopus" after "-c:a aac" yields
// Opus.
fs::path withArguments(const std::string& name, std::vector<std::string> arguments, std::vector<std::string> more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return testing::testMedia(name, arguments);
}

// `make` is a function so that a file is generated when the loop reaches its row, under that row's
// trace label. An empty `picture` means that no video properties are expected.
struct InspectionCase {
  std::string label;
  std::function<fs::path()> make;
  MediaFile::Kind kind;
  double duration;
  std::optional<MediaFile::VideoProperties> picture;
  bool hasAudio;
};

TEST(MediaInspection, GeneratedFilesGiveTheirKindsAndDurations) {
  std::vector<InspectionCase> cases = {
      {"wave", [] { return testing::testMedia("inspect-tone.wav", {"-f", "lavfi", "-i", "sine=duration=2"}); },
       MediaFile::Kind::audio, 2.0, std::nullopt, true},
      {"mp4 with sound", [] { return testing::testMedia("inspect-clip.mp4", kPictureAndTone); }, MediaFile::Kind::video,
       1.0, MediaFile::VideoProperties{160, 120, 25}, true},
      {"matkroska by ffprobe",
       [] { return withArguments("inspect-clip.mkv", kPictureAndTone, {"-c:a", "libopus"}); }, MediaFile::Kind::video,
       1.0, MediaFile::VideoProperties{160, 120, 25}, true},
      {"transport stream named mp4",
       [] { return withArguments("inspect-stream.mp4", kPictureAndTone, {"-f", "mpegts"}); }, MediaFile::Kind::video,
       1.0, MediaFile::VideoProperties{160, 120, 25}, true},
      {"silent portrait phone clip",
       [] {
         // Made in two steps: the landscape clip is encoded first, then copied with a rotation
         // tag. The stored picture stays 160x120, so the expected 120x160 can come only from
         // applying the rotation.
         auto landscape = testing::testMedia("inspect-landscape.mp4", {"-f", "lavfi", "-i",
                                                                       "testsrc2=size=160x120:rate=30:duration=1",
                                                                       "-c:v", "libx264"});
         return testing::testMedia("inspect-portrait.mov",
                                   {"-i", landscape.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
       },
       MediaFile::Kind::video, 1.0, MediaFile::VideoProperties{120, 160, 30}, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    fs::path file = test.make();
    MediaFile inspected = MediaFile::inspect(file);
    EXPECT_EQ(inspected.url, file);
    EXPECT_EQ(inspected.displayName, file.filename().string());
    EXPECT_EQ(inspected.kind, test.kind);
    // The tolerance leaves room for compressed sound, which comes in whole codec frames and can
    // run a little past the nominal length.
    EXPECT_NEAR(inspected.duration, test.duration, 0.15);
    EXPECT_EQ(inspected.videoProperties, test.picture);
    EXPECT_EQ(inspected.hasAudio, test.hasAudio);
  }
}

TEST(MediaInspection, EmptyFilesAreRefusedBeforeAnyReader) {
  testing::ScratchFolder scratch;
  // The three names would lead to different readers, yet the error is the same, so the size has to
  // be checked before the reader is chosen.
  for (std::string name : {"empty.mov", "empty.mkv", "empty"}) {
    fs::path file = scratch.write(name, "");
    try {
      MediaFile::inspect(file);
      // Records the failure without leaving the test, so the remaining names are still tried.
      ADD_FAILURE() << name << " was accepted";
    } catch (const MediaFileError& error) {
      EXPECT_EQ(error.kind(), MediaFileError::Kind::emptyFile);
      // The three escaped bytes are the UTF-8 form of an em dash.
      EXPECT_EQ(std::string(error.what()),
                name + " is empty (0 bytes) \xE2\x80\x94 the recording never wrote any data.");
    }
  }
}

TEST(MediaInspection, MissingFileIsInaccessible) {
  testing::ScratchFolder scratch;
  try {
    MediaFile::inspect(scratch.path() / "gone.mov");
    FAIL() << "a missing file was accepted";
  } catch (const MediaFileError& error) {
    // A missing file has its own kind, apart from `unreadable`, so a caller can tell a moved file
    // from a damaged one.
    EXPECT_EQ(error.kind(), MediaFileError::Kind::inaccessible);
    EXPECT_EQ(std::string(error.what()), "gone.mov can't be found. It may have been moved, renamed or deleted.");
  }
}

TEST(MediaInspection, TextAndFoldersAreUnreadableOnTheInProcessRoad) {
  testing::ScratchFolder scratch;
  fs::path text = scratch.write("notes.mov", "These are meeting notes, not a movie.\n");
  fs::path folder = scratch.path() / "folder.mp4";
  fs::create_directory(folder);
  // A folder with a media extension must end in the same error as a text file, rather than in a
  // filesystem exception that this catch would miss.
  for (const auto& file : {text, folder}) {
    try {
      MediaFile::inspect(file);
      ADD_FAILURE() << file << " was accepted";
    } catch (const MediaFileError& error) {
      EXPECT_EQ(error.kind(), MediaFileError::Kind::unreadable);
      EXPECT_EQ(std::string(error.what()), "Could not read media from " + file.filename().string() +
                                               ". The file may be corrupt or carry no audio or video track.");
    }
  }
}

// An mp4 cut off before its index: the reader's own words ("moov atom not
// found") go into the error's details and the log, and nothing of the media
// library reaches standard error by itself.
TEST(MediaInspection, TheReadersOwnWordsGoIntoTheDetailsAndTheLogNeverOntoTheTerminal) {
  testing::ScratchFolder scratch;
  // ffmpeg writes the moov index after the media data unless told otherwise, so the first half
  // keeps the file's head but lacks the index.
  const std::string whole = testing::fileContents(testing::testMedia("inspect-clip.mp4", kPictureAndTone));
  const fs::path cut = scratch.write("cut.mp4", whole.substr(0, whole.size() / 2));
  std::vector<std::string> logged;
  // The sink holds a reference to the local `logged`, so it has to be removed before this test
  // returns.
  CoreLog::setSinkForTesting([&](const std::string& line) { logged.push_back(line); });
  ::testing::internal::CaptureStderr();
  try {
    MediaFile::inspect(cut);
    ADD_FAILURE() << "a cut file was accepted";
  } catch (const MediaFileError& error) {
    EXPECT_EQ(error.kind(), MediaFileError::Kind::unreadable);
    EXPECT_EQ(std::string(error.what()),
              "Could not read media from cut.mp4. The file may be corrupt or carry no audio or video track.");
    EXPECT_NE(error.details().find("moov atom not found"), std::string::npos) << error.details();
  }
  // Capturing ends before the expectations below, so their own messages aren't swallowed.
  const std::string terminal = ::testing::internal::GetCapturedStderr();
  CoreLog::setSinkForTesting({});
  EXPECT_EQ(terminal, "");
  // Stops the test on a wrong count, because the next lines index logged[0]. It comes after the
  // sink is reset, so this early return can't leave a sink pointing at a dead vector.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("MediaFile.inspect: could not open cut.mp4: ")) << logged[0];
  EXPECT_NE(logged[0].find("moov atom not found"), std::string::npos) << logged[0];
}

// The probe an inspection by ffprobe made is handed out with the same facts;
// the in-process reader makes none.
TEST(MediaInspection, TheProbeOfTheFFprobeRoadIsHandedOut) {
  // An out parameter: filled when ffprobe did the reading, emptied when it did not.
  std::optional<FFmpegTool::ProbeResult> probed;
  const fs::path matroska = withArguments("inspect-clip.mkv", kPictureAndTone, {"-c:a", "libopus"});
  const MediaFile inspected = inspectMediaFile(matroska, probed);
  ASSERT_TRUE(probed);
  // Building the file again from the handed-out probe must give an equal value, so a caller can
  // use that probe instead of running ffprobe a second time.
  EXPECT_EQ(inspected, MediaFile::fromProbe(*probed, matroska));
  EXPECT_EQ(probed->duration, FFmpegTool::probe(matroska).duration);
  EXPECT_TRUE(probed->hasAudio);

  // `probed` still holds the Matroska result at this point, so the call has to clear it; leaving
  // it untouched would pair one file with another's facts.
  inspectMediaFile(testing::testMedia("inspect-clip.mp4", kPictureAndTone), probed);
  EXPECT_FALSE(probed);
}

TEST(MediaInspection, ProbeErrorsPassUnchangedOnTheFFprobeRoad) {
  testing::ScratchFolder scratch;
  fs::path text = scratch.write("notes.mkv", "These are meeting notes, not a movie.\n");
  // The same text named notes.mov gives a MediaFileError. The .mkv name sends it to ffprobe, whose
  // FFmpegError reaches the caller without being wrapped.
  EXPECT_THROW(MediaFile::inspect(text), FFmpegError);
}

TEST(MediaInspection, AStoppedTaskIsCancelled) {
  fs::path clip = testing::testMedia("inspect-clip.mp4", kPictureAndTone);
  std::stop_source stop;
  // The stop is requested before the call and the clip is a good one, so nothing but the token can
  // cause the throw.
  stop.request_stop();
  EXPECT_THROW(MediaFile::inspect(clip, stop.get_token()), CancelledError);
}

TEST(MediaInspection, FromProbeNeedsAStream) {
  FFmpegTool::ProbeResult probe;
  probe.duration = 3;
  // A duration alone isn't enough: with neither stream flag set the probe is refused.
  EXPECT_THROW(MediaFile::fromProbe(probe, "/x/none.mkv"), MediaFileError);
  probe.hasAudio = true;
  // Properties are set while `hasVideo` is still false. The result must be audio without a
  // picture, so the flag decides and not the presence of the properties.
  probe.videoProperties = MediaFile::VideoProperties{10, 10, 10};
  auto audio = MediaFile::fromProbe(probe, "/x/talk.mka");
  EXPECT_EQ(audio.kind, MediaFile::Kind::audio);
  EXPECT_FALSE(audio.videoProperties);
  EXPECT_EQ(audio.hasAudio, true);
  // The flags are now swapped on the same probe, and the properties that were dropped above come
  // through.
  probe.hasVideo = true;
  probe.hasAudio = false;
  auto video = MediaFile::fromProbe(probe, "/x/talk.mkv");
  EXPECT_EQ(video.kind, MediaFile::Kind::video);
  EXPECT_EQ(video.videoProperties, (MediaFile::VideoProperties{10, 10, 10}));
  EXPECT_EQ(video.hasAudio, false);
  EXPECT_EQ(video.duration, 3);
}

TEST(MediaInspection, UndecodableTexts) {
  EXPECT_EQ(std::string(MediaFileError::undecodable("/a/talk.mkv", "audio", "opus").what()),
            "talk.mkv can't be read: ffmpeg has no decoder for its opus audio.");
  // Without a codec name the sentence changes its form instead of leaving a gap.
  EXPECT_EQ(std::string(MediaFileError::undecodable("/a/talk.mkv", "audio", std::nullopt).what()),
            "talk.mkv can't be read: ffmpeg has no decoder for its audio in a format ffmpeg doesn't identify.");
  auto video = MediaFileError::undecodable("/a/b.avi", "video", "vp7");
  EXPECT_EQ(video.stream(), "video");
  EXPECT_EQ(video.codec(), "vp7");
}

TEST(MediaInspection, DisplayedPictureFollowsTheTransform) {
  struct Case {
    std::string label;
    media_asset::VideoTrack track;
    std::optional<MediaFile::VideoProperties> expected;
  };
  // The four numbers are the matrix a, b, c, d. For the phone clip the width is |0·1920 − 1·1080|
  // = 1080 and the height |1·1920 + 0·1080| = 1920. A rate of 0 becomes 30, and a size of 0
  // becomes 1. 100.5 gives 101, where rounding halves to even would give 100. 1e30 fits no 64-bit
  // integer, so the result is empty.
  std::vector<Case> cases = {
      {"portrait phone", {1.0, 1920, 1080, {0, 1, -1, 0}, 29.97f}, MediaFile::VideoProperties{1080, 1920, 29.97f}},
      {"no frame rate", {1.0, 640, 360, {1, 0, 0, 1}, 0.0f}, MediaFile::VideoProperties{640, 360, 30}},
      {"halves round away from zero", {1.0, 100.5, 50, {1, 0, 0, 1}, 25}, MediaFile::VideoProperties{101, 50, 25}},
      {"no size", {1.0, 0, 0, {1, 0, 0, 1}, 25}, MediaFile::VideoProperties{1, 1, 25}},
      {"too large", {1.0, 1e30, 10, {1, 0, 0, 1}, 25}, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.label);
    EXPECT_EQ(media_asset::displayedVideoProperties(test.track), test.expected);
  }
}

TEST(MediaInspection, ReaderChoice) {
  testing::ScratchFolder scratch;
  // 600 bytes leave room for three whole packets of 188, which take 564, with a sync byte at the
  // head of each.
  std::string transport(600, '\0');
  for (std::size_t offset : {0u, 188u, 376u}) transport[offset] = 0x47;
  std::string quicktime("\0\0\0\x18" "ftypmp42", 12);
  fs::path folderNamedMov = scratch.path() / "folder.mov";
  fs::create_directory(folderNamedMov);
  struct Case {
    fs::path file;
    bool needsFFmpeg;
  };
  // Name and content both count. An .mp4 holding a transport stream goes to ffmpeg, and so does a
  // .mkv holding QuickTime bytes. A missing file and a folder stay with the in-process reader,
  // which reports them with the errors tested above.
  std::vector<Case> cases = {
      {scratch.write("real.mp4", quicktime), false},      {scratch.write("stream.mp4", transport), true},
      {scratch.write("upper.MOV", quicktime), false},     {scratch.write("talk.mkv", quicktime), true},
      {scratch.write("noextension", quicktime), true},    {scratch.path() / "missing.mov", false},
      {folderNamedMov, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(FFmpegTool::needsFFmpeg(test.file), test.needsFFmpeg) << test.file;
  }
}

TEST(MediaInspection, ForeignContainerSignatures) {
  auto bytes = [](std::string text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  // Ends exactly on the third sync byte: for (0, 188) that is 377 bytes with syncs at 0, 188 and
  // 376. This is the shortest input that still counts as a transport stream here.
  auto packets = [](std::size_t first, std::size_t step) {
    std::vector<std::uint8_t> data(first + 2 * step + 1, 0);
    for (int k = 0; k < 3; ++k) data[first + k * step] = 0x47;
    return data;
  };
  auto truncated = packets(0, 188);
  // Drops the third sync byte, leaving 376 bytes and two syncs, which isn't enough.
  truncated.pop_back();
  struct Case {
    std::string label;
    std::vector<std::uint8_t> data;
    bool foreign;
  };
  // Foreign means not for the in-process reader, so WAVE and mp4 are false although they are
  // media. RIFF alone doesn't settle it: the form name at byte 8 separates AVI from WAVE. FLV
  // needs its version byte as well, and empty data must answer false without being indexed.
  std::vector<Case> cases = {
      {"transport stream", packets(0, 188), true},
      {"timestamped transport stream", packets(4, 192), true},
      {"truncated transport stream", truncated, false},
      {"matroska", bytes(std::string("\x1A\x45\xDF\xA3", 4)), true},
      {"program stream", bytes(std::string("\x00\x00\x01\xBA", 4)), true},
      {"flv", bytes("FLV\x01"), true},
      {"flv without version", bytes("FLV"), false},
      {"ogg", bytes("OggS"), true},
      {"asf", bytes(std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)), true},
      {"avi", bytes(std::string("RIFF\x10\0\0\0AVI LIST", 16)), true},
      {"wave", bytes(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), false},
      {"mp4", bytes(std::string("\0\0\0\x18" "ftypmp42", 12)), false},
      {"nothing", {}, false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(FFmpegTool::foreignContainer(test.data), test.foreign) << test.label;
  }
}

}  // namespace
}  // namespace dedava
