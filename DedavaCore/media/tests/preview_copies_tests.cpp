/*
 * Checks posters, remuxes and preview copies at two levels. The command tests compare the argument
 * lists that FFmpegTool builds and start no process, so the order of arguments is part of what
 * they hold fixed. The other tests run the tools on small generated media, or on a text file
 * posing as a movie, and then probe or compare what was written. Those work in a scratch folder of
 * their own, which lets them also check that a failed or finished run leaves no stray files.
 */
#include "media/preview_copies.h"

#include "media/stream_decode_checks.h"

#include "foundation/cancellation.h"
#include "foundation/durable_file.h"
#include "foundation/process.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <atomic>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using FFmpegTool::VideoFrameRates;

// Leaves the executable out of the comparison and returns a copy, so the command may be a
// temporary.
std::vector<std::string> argumentsOf(const FFmpegCommand& command) { return command.arguments; }

// The run must appear as neighbouring whole arguments in the same order. That ties a value to its
// flag: {"-t", "2.5"} is not found when the two stand apart.
bool contains(const std::vector<std::string>& arguments, const std::vector<std::string>& run) {
  return std::search(arguments.begin(), arguments.end(), run.begin(), run.end()) != arguments.end();
}

// What ffprobe says of the first stream of a kind, as "key=value" lines.
std::string streamEntries(const fs::path& file, const std::string& stream, const std::string& entries) {
  ProcessSpec spec;
  spec.executable = "ffprobe";
  spec.arguments = {"-v", "error", "-select_streams", stream, "-show_entries", "stream=" + entries,
                    "-of", "default=noprint_wrappers=1", file.string()};
  spec.standardOutput.mode = OutputMode::capture;
  // The exit status is not looked at here, so a failed ffprobe shows up as an entry the caller
  // cannot find in the text.
  return runProcess(spec).standardOutput;
}

TEST(PreviewCopies, FrameRateFilter) {
  struct Case {
    std::string rate;
    std::optional<std::string> filter;
  };
  // Each expected divisor is the smallest whole number that brings the rate to 31 or below: 240/7
  // is about 34.3, so 240 takes 8 and gives 30, while 32 takes 2 and gives 16. The divisor goes
  // into the denominator, so 60000/1001 becomes 60000/2002 and stays an exact fraction.
  std::vector<Case> cases = {{"31/1", std::nullopt},          {"32/1", "fps=32/2"},
                             {"30000/1001", std::nullopt},    {"240/1", "fps=240/8"},
                             {"60000/1001", "fps=60000/2002"}, {"120/1", "fps=120/4"}};
  for (const auto& test : cases) {
    auto rates = VideoFrameRates::make(test.rate, test.rate, "1/90000");
    ASSERT_TRUE(rates) << test.rate;
    EXPECT_EQ(FFmpegTool::previewFrameRateFilter(rates), test.filter) << test.rate;
  }
  // Unknown rates give no filter rather than a guessed one.
  EXPECT_EQ(FFmpegTool::previewFrameRateFilter(std::nullopt), std::nullopt);
}

TEST(PreviewCopies, PosterCommand) {
  // A negative time is raised to zero: -3 comes out as "0.000".
  auto command = FFmpegTool::posterCommand("/usr/bin/ffmpeg", "/r/talk.mov", -3, 640, "/r/poster.jpg");
  // The order matters to ffmpeg: -ss before -i seeks in the input, and the options after it belong
  // to the output. The scale box is never larger than the picture, so a 320x240 source with a
  // limit of 640 stays 320x240.
  EXPECT_EQ(argumentsOf(command),
            (std::vector<std::string>{"-nostdin", "-hide_banner", "-y", "-ss", "0.000", "-i", "/r/talk.mov",
                                      "-frames:v", "1", "-an", "-q:v", "4", "-vf",
                                      "scale='min(iw,640)':'min(ih,640)':force_original_aspect_ratio=decrease",
                                      "-update", "1", "-f", "image2", "/r/poster.jpg"}));
  // Times are rounded to milliseconds, not cut: 12.3456 gives 12.346.
  EXPECT_TRUE(contains(argumentsOf(FFmpegTool::posterCommand("f", "/i", 12.3456, 8, "/o.png")), {"-ss", "12.346"}));
}

TEST(PreviewCopies, RemuxCommand) {
  auto hevc = argumentsOf(FFmpegTool::remuxCommand("ffmpeg", "/r/a.mkv", "/r/a.mp4", "hevc", 600));
  // The trailing "?" lets a file without pictures or without sound through, and the capital V
  // passes over attached pictures such as cover art. The limit of 600 is written as "600.0".
  EXPECT_EQ(hevc, (std::vector<std::string>{"-nostdin", "-hide_banner", "-y", "-loglevel", "error", "-i", "/r/a.mkv",
                                            "-map", "0:V:0?", "-map", "0:a:0?", "-c", "copy", "-tag:v", "hvc1", "-t",
                                            "600.0", "-movflags", "+faststart", "-f", "mp4", "-progress", "pipe:1",
                                            "/r/a.mp4"}));
  // The tag depends on the exact lower-case name "hevc": "HEVC" gets none, just like another codec
  // or an unknown one.
  for (std::optional<std::string> codec : {std::optional<std::string>("h264"), std::optional<std::string>("HEVC"),
                                           std::optional<std::string>()}) {
    auto arguments = argumentsOf(FFmpegTool::remuxCommand("ffmpeg", "/r/a.mkv", "/r/a.mp4", codec, std::nullopt));
    EXPECT_FALSE(contains(arguments, {"-tag:v"}));
    EXPECT_FALSE(contains(arguments, {"-t"}));
  }
  EXPECT_TRUE(contains(argumentsOf(FFmpegTool::remuxCommand("f", "/i", "/o", std::nullopt, 2.5)), {"-t", "2.5"}));
}

TEST(PreviewCopies, PreviewCommand) {
  auto six = argumentsOf(FFmpegTool::previewProxyCommand("ffmpeg", "/r/a.mov", "/r/p.mp4", false, "h264",
                                                         VideoFrameRates::make("60/1", "60/1", "1/600"), 600,
                                                         AudioChannelRouting::discrete(6)));
  // Each weight is 1/√6, about 0.408248, so six unrelated channels of equal power sum to the power
  // of one. Both output channels get this same sum.
  std::string sum = "0.408248*c0+0.408248*c1+0.408248*c2+0.408248*c3+0.408248*c4+0.408248*c5";
  // The rate is halved before scaling, so dropped pictures are not scaled. The longer side is held
  // to 1280 and rounded down to an even number, and -2 lets ffmpeg derive the other side, also
  // even.
  EXPECT_EQ(six, (std::vector<std::string>{
                     "-nostdin", "-hide_banner", "-y", "-loglevel", "error", "-i", "/r/a.mov", "-map", "0:V:0?",
                     "-map", "0:a:0?", "-vf",
                     "fps=60/2,scale='if(gt(iw,ih),trunc(min(iw,1280)/2)*2,-2)':'if(gt(iw,ih),-2,trunc(min(ih,1280)/"
                     "2)*2)',format=nv12",
                     "-c:v", "libx264", "-preset", "veryfast", "-a53cc", "0", "-b:v", "900000", "-g", "30", "-c:a",
                     "aac", "-b:a", "128000", "-af", "pan=stereo|c0=" + sum + "|c1=" + sum + ",aresample=async=1:min_comp=0.1",
                     "-t", "600.0", "-f", "mp4", "-progress", "pipe:1", "/r/p.mp4"}));

  auto copied = argumentsOf(FFmpegTool::previewProxyCommand("ffmpeg", "/r/a.mov", "/r/p.mp4", true, "hevc",
                                                            std::nullopt, std::nullopt, AudioChannelRouting::declared()));
  // A run that reaches from the codec to "-c:a" proves that no encoder setting, such as a bit
  // rate, stands between them when the video is copied.
  EXPECT_TRUE(contains(copied, {"-c:v", "copy", "-tag:v", "hvc1", "-c:a"}));
  // Declared channels are mixed down by "-ac 2" instead of a pan filter. As "-f" follows at once,
  // there is no time limit in between.
  EXPECT_TRUE(contains(copied, {"-af", "aresample=async=1:min_comp=0.1", "-ac", "2", "-f", "mp4"}));
  EXPECT_FALSE(contains(copied, {"-t"}));
  EXPECT_FALSE(contains(copied, {"-movflags"}));
  auto inverted = argumentsOf(FFmpegTool::previewProxyCommand("ffmpeg", "/a", "/p", false, std::nullopt,
                                                              VideoFrameRates::make("25/1", "25/1", "1/25"),
                                                              std::nullopt, AudioChannelRouting::invertedPair()));
  // At 25 pictures a second no rate filter is due, so the scale comes directly after "-vf".
  EXPECT_TRUE(contains(inverted, {"-vf",
                                  "scale='if(gt(iw,ih),trunc(min(iw,1280)/2)*2,-2)':'if(gt(iw,ih),-2,trunc(min(ih,1280)/"
                                  "2)*2)',format=nv12"}));
  EXPECT_TRUE(contains(inverted, {"-ac", "2"}));
}

TEST(PreviewCopies, PosterFitsItsLargestEdge) {
  testing::ScratchFolder scratch;
  // One second of 320x240 pictures: the sizes and the times past the end used below rest on these
  // numbers.
  auto source = testing::testMedia("poster-source.mp4",
                                   {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264"});
  fs::path poster = scratch.path() / "poster.jpg";
  FFmpegTool::posterFrame(source, 0.5, 100, poster);
  auto probed = FFmpegTool::probe(poster);
  ASSERT_TRUE(probed.videoProperties);
  // The longer side meets the limit and the other follows the shape: 240 * 100 / 320 = 75.
  EXPECT_EQ(probed.videoProperties->width, 100);
  EXPECT_EQ(probed.videoProperties->height, 75);

  // Past the end no frame decodes: the failure leaves no image behind.
  try {
    FFmpegTool::posterFrame(source, 30, 100, poster);
    FAIL() << "a poster past the end was written";
  } catch (const FFmpegError& error) {
    EXPECT_EQ(error.kind(), FFmpegError::Kind::frameDecodeFailed);
    // The error carries the file's name without its folder.
    EXPECT_EQ(error.name(), "poster-source.mp4");
  }
  EXPECT_FALSE(fs::exists(poster));
}

// Posters made by one run are the posters made one at a time, byte for
// byte; one past the end is not made and leaves no file, and the others are.
TEST(PreviewCopies, PostersOfOneRunAreThePostersMadeAlone) {
  testing::ScratchFolder scratch;
  auto source = testing::testMedia("poster-source.mp4",
                                   {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-c:v", "libx264"});
  // The third time lies past the end of the one-second source, between times that work, so a miss
  // must not shift or stop the ones after it.
  const std::vector<double> times{0.1, 0.5, 30, 0.9};
  std::vector<fs::path> together;
  for (std::size_t k = 0; k < times.size(); ++k) {
    together.push_back(scratch.path() / ("together-" + std::to_string(k) + ".jpg"));
  }
  // An older file already sits where the missing poster would go, so the check below shows that a
  // miss removes it and does not merely write nothing.
  DurableFile::write("stale", together[2], DurableFile::Access::published);
  EXPECT_EQ(FFmpegTool::posterFrames(source, times, 100, together), (std::vector<bool>{true, true, false, true}));
  EXPECT_FALSE(fs::exists(together[2]));
  // Index 2 is left out because it has no poster to compare.
  for (std::size_t k : {0u, 1u, 3u}) {
    SCOPED_TRACE(times[k]);
    const fs::path alone = scratch.path() / ("alone-" + std::to_string(k) + ".jpg");
    FFmpegTool::posterFrame(source, times[k], 100, alone);
    EXPECT_EQ(DurableFile::read(together[k], dedava::testing::anyTestFile()),
              DurableFile::read(alone, dedava::testing::anyTestFile()));
  }
  // No times is a valid request with an empty answer, but a time without an output path is
  // refused: both lists must have the same length.
  EXPECT_EQ(FFmpegTool::posterFrames(source, {}, 100, {}), std::vector<bool>{});
  EXPECT_THROW(FFmpegTool::posterFrames(source, {0.1}, 100, {}), std::invalid_argument);
}

TEST(PreviewCopies, PostersCommand) {
  auto command = FFmpegTool::postersCommand("/usr/bin/ffmpeg", "/r/talk.mov", {-3, 1.5}, 640, {"/r/a.jpg", "/r/b.jpg"});
  const std::string scale = "scale='min(iw,640)':'min(ih,640)':force_original_aspect_ratio=decrease";
  // The same file is opened once per time, each with its own seek, and "-map" ties each output to
  // its input by number. The output options are repeated because ffmpeg applies them only to the
  // next output named.
  EXPECT_EQ(argumentsOf(command),
            (std::vector<std::string>{"-nostdin", "-hide_banner", "-y", "-ss", "0.000", "-i", "/r/talk.mov", "-ss",
                                      "1.500", "-i", "/r/talk.mov", "-map", "0:V:0", "-frames:v", "1", "-an", "-q:v",
                                      "4", "-vf", scale, "-update", "1", "-f", "image2", "/r/a.jpg", "-map", "1:V:0",
                                      "-frames:v", "1", "-an", "-q:v", "4", "-vf", scale, "-update", "1", "-f",
                                      "image2", "/r/b.jpg"}));
}

TEST(PreviewCopies, RemuxTagsHevcForMp4) {
  testing::ScratchFolder scratch;
  auto source = testing::testMedia(
      "remux-source.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                           "sine=duration=2", "-c:v", "libx265", "-x265-params", "log-level=error", "-c:a", "aac",
                           "-shortest"});
  fs::path output = scratch.path() / "remux.mp4";
  // Atomic, so the count holds whichever thread delivers the progress.
  std::atomic<int> reports = 0;
  FFmpegTool::remuxToMP4(source, output, "hevc", 1.0, 1.0, [&](double) { ++reports; });
  auto probed = FFmpegTool::probe(output);
  EXPECT_EQ(probed.videoCodec, "hevc");
  EXPECT_EQ(probed.audioCodecs, std::vector<std::string>{"aac"});
  EXPECT_NEAR(probed.duration, 1.0, 0.3);  // a stream copy ends on a packet boundary
  // Without an explicit tag ffmpeg marks HEVC in MP4 as hev1, which Apple's players do not accept.
  EXPECT_NE(streamEntries(output, "v:0", "codec_tag_string").find("codec_tag_string=hvc1"), std::string::npos);
  EXPECT_GT(reports, 0);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(scratch.path())) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{output});  // the staging folder is gone
}

TEST(PreviewCopies, PreviewCopyMeetsItsLimits) {
  testing::ScratchFolder scratch;
  auto source = testing::testMedia(
      "preview-source.mov",
      {"-f", "lavfi", "-i", "testsrc2=size=1440x360:rate=60:duration=1", "-f", "lavfi", "-i",
       "aevalsrc=sin(440*2*PI*t)|sin(550*2*PI*t)|0|0|0|0:c=5.1:d=1", "-c:v", "libx264", "-preset", "ultrafast",
       "-c:a", "pcm_s16le", "-shortest"});
  auto probed = FFmpegTool::probe(source);
  fs::path output = scratch.path() / "preview.mp4";
  FFmpegTool::makePreviewProxy(source, output, false, probed.videoCodec, probed.videoFrameRates, std::nullopt,
                               AudioChannelRouting::discrete(6), probed.duration);
  auto preview = FFmpegTool::probe(output);
  ASSERT_TRUE(preview.videoProperties);
  EXPECT_EQ(preview.videoProperties->width, 1280);
  // 360 * 1280 / 1440 = 320, already even.
  EXPECT_EQ(preview.videoProperties->height, 320);
  // 60 is halved to 30.
  EXPECT_LE(preview.videoProperties->frameRate, 31);
  EXPECT_EQ(preview.videoCodec, "h264");
  EXPECT_EQ(preview.audioCodecs, std::vector<std::string>{"aac"});
  EXPECT_EQ(preview.firstAudioChannelCount, 2);
  EXPECT_NEAR(preview.duration, 1.0, 0.15);
  EXPECT_NO_THROW(FFmpegTool::requireDecodableVideo(output));
}

TEST(PreviewCopies, FailuresLeaveNothingBehind) {
  testing::ScratchFolder scratch;
  fs::path text = scratch.write("notes.mov", "not a movie");
  fs::path output = scratch.path() / "out" / "preview.mp4";
  // The output gets a folder of its own, apart from the text file, so that it can be expected to
  // be empty at the end.
  fs::create_directories(output.parent_path());
  try {
    FFmpegTool::makePreviewProxy(text, output, false, std::nullopt, std::nullopt, std::nullopt,
                                 AudioChannelRouting::declared(), std::nullopt);
    FAIL() << "a preview of text was made";
  } catch (const FFmpegError& error) {
    EXPECT_EQ(error.kind(), FFmpegError::Kind::previewProxyFailed);
    // Only the start of the message is compared, which leaves room for details after it.
    EXPECT_TRUE(std::string(error.what()).starts_with("ffmpeg could not convert notes.mov into a preview copy."));
  }
  try {
    FFmpegTool::remuxToMP4(text, output, std::nullopt, std::nullopt, std::nullopt);
    FAIL() << "a remux of text was made";
  } catch (const FFmpegError& error) {
    EXPECT_EQ(error.kind(), FFmpegError::Kind::remuxFailed);
  }
  std::stop_source stop;
  stop.request_stop();
  // The same input gave a remux failure above. With the stop already requested, cancellation is
  // what gets reported.
  EXPECT_THROW(FFmpegTool::remuxToMP4(text, output, std::nullopt, std::nullopt, std::nullopt, {}, stop.get_token()),
               CancelledError);
  // A directory iterator equals the end iterator only when the folder has no entries, so this
  // covers outputs and staging leftovers of all three attempts.
  EXPECT_EQ(fs::directory_iterator(output.parent_path()), fs::directory_iterator());
}

}  // namespace
}  // namespace dedava
