/*
 * Checks the ffmpeg command line that cuts one clip out of a recording, argument by argument,
 * without running ffmpeg. Three request builders give the usual cases: a recording with its own
 * sound, a camera with a separate recorder, and sound alone; the tests change single fields and
 * compare the result. Input seeks land a little before the cut and the filters trim that lead
 * away, so a seek time and its trim start must add up to the cut's position. Input numbers in the
 * filter graph depend on the order of the inputs, which is why the tests compare both together.
 */
#include "rendering/clip_cut_command.h"

#include "rendering/hdr_tone_map_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace dedava {
namespace {

using FFmpegTool::ClipCutRequest;
using FFmpegTool::CutAudioTiming;
using FFmpegTool::PictureSize;
using Arguments = std::vector<std::string>;

// The limit 0.794328 is -2 dB. The sound is raised to 192 kHz first so that peaks lying between 48
// kHz samples are caught too, and level=0 stops the limiter from raising the result back to full
// scale.
const std::string kLimiter =
    "aresample=192000,alimiter=limit=0.794328:attack=5:release=50:level=0:latency=1,aresample=48000";
// The bitrate is 0.15 bits per pixel and frame: 1280 * 720 * 25 * 0.15 = 3456000.
const Arguments kEncoder720 = {"-c:v", "libx264", "-preset", "veryfast", "-a53cc", "0", "-b:v", "3456000",
                               "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-aac_pns", "0"};
// The same rule for 1920 * 1080 at 30 frames gives 9331200. An upright 1080 by 1920 picture has as
// many pixels, so it shares these arguments.
const Arguments kEncoder1080 = {"-c:v", "libx264", "-preset", "veryfast", "-a53cc", "0", "-b:v", "9331200",
                                "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", "-aac_pns", "0"};
// Keeps the recording's tags and chapters out of the clip; chapter times of the whole recording
// would not fit it.
const Arguments kStrip = {"-map_metadata", "-1", "-map_chapters", "-1"};

Arguments concatenated(std::initializer_list<Arguments> parts) {
  Arguments all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A 1080p recording with its own stereo sound, cut from 12 s to 42.5 s.
ClipCutRequest recordingWithSound() {
  ClipCutRequest request;
  request.ffmpeg = "/usr/bin/ffmpeg";
  request.input = "/recordings/talk.mov";
  request.start = 12;
  request.end = 42.5;
  request.output = "/exports/clip.mp4";
  request.video = MediaFile::VideoProperties::make(1920, 1080, 30);
  request.audioChannels = 2;
  request.sourceHasAudio = true;
  // A gain of 6 dB with the last flag set, which puts the limiter after the volume filter.
  request.loudness = LoudnessAdjustment{-20, -6, 6, true};
  request.audioTiming = CutAudioTiming{AudioClock{0, false, 0, 100}, 0, 48000, false};
  // The seek goes to 12 - 2 = 10 s, and the trim then starts at 2 s.
  request.seekLead = 2;
  return request;
}

// A 720p camera file heard through a four-channel recorder 12.5 s ahead of
// it that runs 100 ppm fast.
ClipCutRequest recordingWithRecorder() {
  ClipCutRequest request;
  request.ffmpeg = "/usr/bin/ffmpeg";
  request.input = "/recordings/camera.mp4";
  request.audioInput = "/recordings/zoom.wav";
  request.start = 30;
  request.end = 40;
  // The clip's 30 s lie at 42.5 s in the recorder's file. With the default sound lead of 1 s the
  // second input is opened at 41.5 s.
  request.audioSourceOffset = 12.5;
  request.output = "/exports/clip.mp4";
  request.video = MediaFile::VideoProperties::make(1280, 720, 25);
  request.audioRouting = AudioChannelRouting::discrete(4);
  request.audioChannels = 4;
  request.sourceHasAudio = true;
  request.loudness = LoudnessAdjustment{-18, -10, 4, false};
  // The drift of 0.0001 means that 10 s of clip take 10.001 s of the recorder's sound.
  request.audioTiming = CutAudioTiming{AudioClock{0, false, 0, 500}, 0.0001, 48000, false};
  request.seekLead = 1.5;
  return request;
}

// No picture is set, so the command has to use the plain sound path with -af instead of a filter
// graph.
ClipCutRequest audioOnly() {
  ClipCutRequest request;
  request.ffmpeg = "/usr/bin/ffmpeg";
  request.input = "/recordings/podcast.m4a";
  request.start = 60;
  request.end = 75;
  request.output = "/exports/clip.m4a";
  request.sourceHasAudio = true;
  request.seekLead = 1;
  // This lead applies to the sound and wins over seekLead here: the file is opened at 60 - 4 = 56
  // s.
  request.audioSeekLead = 4;
  return request;
}

// Finds the first occurrence only, so with two inputs "-ss" means the first one. An absent option
// and one without a value both give an empty string.
std::string argumentAfter(const Arguments& arguments, const std::string& option) {
  auto found = std::find(arguments.begin(), arguments.end(), option);
  if (found == arguments.end() || found + 1 == arguments.end()) return {};
  return *(found + 1);
}

bool contains(const Arguments& arguments, const std::string& value) {
  return std::find(arguments.begin(), arguments.end(), value) != arguments.end();
}

TEST(ClipCutCommand, RecordingWithItsOwnSound) {
  auto command = FFmpegTool::extractClipCommand(recordingWithSound());
  EXPECT_EQ(command.executable, "/usr/bin/ffmpeg");
  // The length is 42.5 - 12 = 30.5 s for picture and sound alike, and the closing fade starts
  // 0.010 s before that. The capital V in the stream selector passes over cover images, which
  // ffmpeg also lists as video streams.
  EXPECT_EQ(command.arguments,
            concatenated({{"-nostdin", "-hide_banner", "-y", "-ss", "10.000", "-i", "/recordings/talk.mov",
                           "-filter_complex",
                           "[0:V:0]trim=start=2.000:duration=30.500,setpts=PTS-STARTPTS[v];[0:a:0]aresample=async=1:"
                           "min_comp=0.1,atrim=start=2.000:duration=30.500,asetpts=PTS-STARTPTS,volume=6.00dB," +
                               kLimiter + ",afade=t=in:d=0.010,afade=t=out:st=30.490:d=0.010[a]",
                           "-map", "[v]", "-map", "[a]"},
                          kEncoder1080, kStrip, {"/exports/clip.mp4"}}));
}

TEST(ClipCutCommand, RecordingWithSeparateRecorder) {
  // All four recorder channels go equally into both sides, so the clip is heard in the middle
  // whichever microphone was used.
  const std::string sum = "0.500000*c0+0.500000*c1+0.500000*c2+0.500000*c3";
  auto command = FFmpegTool::extractClipCommand(recordingWithRecorder());
  // The extra 0.001 s of sound is squeezed into the clip by relabelling the rate: 48000 * 1.0001 =
  // 48004.8, rounded to 48005, then resampled to 48000. The trim has to come before that step,
  // because it counts in the recorder's time. No limiter follows the volume, since its flag is off
  // in this request.
  EXPECT_EQ(command.arguments,
            concatenated({{"-nostdin", "-hide_banner", "-y", "-ss", "28.500", "-i", "/recordings/camera.mp4", "-ss",
                           "41.500", "-i", "/recordings/zoom.wav", "-filter_complex",
                           "[0:V:0]trim=start=1.500:duration=10.000,setpts=PTS-STARTPTS[v];[1:a:0]pan=stereo|c0=" +
                               sum + "|c1=" + sum +
                               ",aresample=async=1:min_comp=0.1,atrim=start=1.000:duration=10.001,"
                               "asetpts=PTS-STARTPTS,asetrate=48005,aresample=48000,volume=4.00dB,"
                               "afade=t=in:d=0.010,afade=t=out:st=9.990:d=0.010[a]",
                           "-map", "[v]", "-map", "[a]"},
                          kEncoder720, kStrip, {"/exports/clip.mp4"}}));
}

TEST(ClipCutCommand, AudioOnly) {
  auto command = FFmpegTool::extractClipCommand(audioOnly());
  // The sound stream is mapped directly and -vn keeps a cover image from becoming a video stream.
  // The trim takes away the 4 s of lead that the seek left in front.
  EXPECT_EQ(command.arguments,
            (Arguments{"-nostdin", "-hide_banner", "-y", "-ss", "56.000", "-i", "/recordings/podcast.m4a", "-map",
                       "0:a:0", "-t", "15.000", "-vn", "-c:a", "aac", "-b:a", "192k", "-aac_pns", "0", "-af",
                       "aresample=async=1:min_comp=0.1,atrim=start=4.000:duration=15.000,asetpts=PTS-STARTPTS,"
                       "afade=t=in:d=0.010,afade=t=out:st=14.990:d=0.010",
                       "-map_metadata", "-1", "-map_chapters", "-1", "/exports/clip.m4a"}));
}

// Sound that runs out before the clip's end fades out where it ends, and
// silence fills the clip; sound that ends at the clip's end, or after it, is
// cut as ever.
TEST(ClipCutCommand, SoundThatEndsBeforeTheClipFadesOutThereAndSilenceFillsTheClip) {
  const std::string cut = "aresample=async=1:min_comp=0.1,atrim=start=4.000:duration=15.000,asetpts=PTS-STARTPTS,";
  // Sound ending at 14.93 s starts its fade at 14.920, and padding then brings it to 15 s. At 0.03
  // s there is too little sound for fades, so only the padding remains. An end at or after 15 s,
  // or an unknown one, leaves the usual chain.
  const std::pair<std::optional<double>, std::string> cases[] = {
      {14.93, cut + "afade=t=in:d=0.010,afade=t=out:st=14.920:d=0.010,apad=whole_dur=15.000"},
      {0.03, cut + "apad=whole_dur=15.000"},
      {15, cut + "afade=t=in:d=0.010,afade=t=out:st=14.990:d=0.010"},
      {16, cut + "afade=t=in:d=0.010,afade=t=out:st=14.990:d=0.010"},
      {std::nullopt, cut + "afade=t=in:d=0.010,afade=t=out:st=14.990:d=0.010"},
  };
  for (const auto& [soundEnd, chain] : cases) {
    SCOPED_TRACE(soundEnd.value_or(-1));
    ClipCutRequest request = audioOnly();
    request.soundEndSeconds = soundEnd;
    EXPECT_EQ(argumentAfter(FFmpegTool::extractClipCommand(request).arguments, "-af"), chain);
  }
  // The same with the separate recorder's sound of a picture.
  ClipCutRequest request = recordingWithRecorder();
  // The sound ends at 9.5 s of a 10 s clip, so the fade starts at 9.490, and the padding has to
  // come last or the fade would fall into silence.
  request.soundEndSeconds = 9.5;
  EXPECT_TRUE(argumentAfter(FFmpegTool::extractClipCommand(request).arguments, "-filter_complex")
                  .ends_with("volume=4.00dB,afade=t=in:d=0.010,afade=t=out:st=9.490:d=0.010,apad=whole_dur=10.000[a]"));
}

// With a canvas the picture is generated, so a recording without video still gives a video clip.
// The canvas is input 0, which moves the recording to input 1 and the caption timeline to input 2.
TEST(ClipCutCommand, CanvasWithCaptionOverlay) {
  ClipCutRequest request = audioOnly();
  request.start = 5;
  request.end = 25;
  // Without a lead of its own the sound is opened 1 s early, at 4 s, and trimmed by 1 s.
  request.audioSeekLead.reset();
  // The names [cut] and [overlay] are placeholders in the composition's graph. In the finished
  // command they are replaced by the real inputs, [0:v] for the canvas and [2:v] for the captions.
  request.composed = ComposedPicture{
      "[cut]setparams=colorspace=bt709:range=tv[tagged];[overlay]setpts=PTS-0.5/(30)/TB,format=rgba[cap];"
      "[tagged][cap]overlay=0:0:format=yuv420:eof_action=pass[vout]",
      "/exports/.dedava-render-A/captions.ffconcat", PictureSize{1080, 1920},
      "color=c=0x14141A:s=1080x1920:r=30:d=20.000"};
  request.output = "/exports/clip.mp4";
  auto command = FFmpegTool::extractClipCommand(request);
  // The request holds no picture properties, so the bitrate comes from the composed size of 1080
  // by 1920 at 30 frames. The output is also marked faststart, which puts the index at the front
  // of the file.
  EXPECT_EQ(command.arguments,
            concatenated({{"-nostdin", "-hide_banner", "-y", "-f", "lavfi", "-i",
                           "color=c=0x14141A:s=1080x1920:r=30:d=20.000", "-ss", "4.000", "-i",
                           "/recordings/podcast.m4a", "-f", "concat", "-safe", "0", "-i",
                           "/exports/.dedava-render-A/captions.ffconcat", "-filter_complex",
                           "[0:v]setparams=colorspace=bt709:range=tv[tagged];[2:v]setpts=PTS-0.5/(30)/TB,format=rgba"
                           "[cap];[tagged][cap]overlay=0:0:format=yuv420:eof_action=pass[vout];[1:a:0]aresample="
                           "async=1:min_comp=0.1,atrim=start=1.000:duration=20.000,asetpts=PTS-STARTPTS,"
                           "afade=t=in:d=0.010,afade=t=out:st=19.990:d=0.010[a]",
                           "-map", "[vout]", "-map", "[a]"},
                          kEncoder1080, {"-movflags", "+faststart"}, kStrip, {"/exports/clip.mp4"}}));
}

TEST(ClipCutCommand, HdrSourceWithComposition) {
  ClipCutRequest request = recordingWithRecorder();
  request.hdr = HDRToneMap::hlg;
  // No canvas this time, so [cut] is the recording's own picture, and the composition starts from
  // the tone-mapped frames.
  request.composed = ComposedPicture{"[cut]null[vout]", "/scratch/captions.ffconcat", PictureSize{1080, 1920}, std::nullopt};
  auto command = FFmpegTool::extractClipCommand(request);
  const std::string graph = argumentAfter(command.arguments, "-filter_complex");
  // Tone mapping comes after the trim, so the lead is not converted for nothing, and before [cut],
  // so captions are laid over a picture already in normal range.
  EXPECT_TRUE(graph.starts_with("[0:V:0]trim=start=1.500:duration=10.000,setpts=PTS-STARTPTS," +
                                FFmpegTool::hdrToneMapFilter(HDRToneMap::hlg, std::nullopt) + "[cut];[1:a:0]"))
      << graph;
  // The composition is joined on after the sound chain, unchanged, because [cut] is a label here
  // and not an input.
  EXPECT_TRUE(graph.ends_with("[a];[cut]null[vout]")) << graph;
  // The overlay's concat script follows the recorder's input.
  EXPECT_EQ(Arguments(command.arguments.begin() + 11, command.arguments.begin() + 17),
            (Arguments{"-f", "concat", "-safe", "0", "-i", "/scratch/captions.ffconcat"}));
  EXPECT_EQ(argumentAfter(command.arguments, "-b:v"), "7776000");  // the composed size at 25 fps
  // The colour tags must come after the metadata options and before the output path, since ffmpeg
  // applies options to the output named after them.
  const Arguments tail(command.arguments.end() - 12, command.arguments.end());
  EXPECT_EQ(tail, concatenated({{"+faststart"}, kStrip, hdrToneMapOutputTags(), {"/exports/clip.mp4"}}));
  // A composition without HDR hands "[cut]" over in yuv420p.
  request.hdr.reset();
  EXPECT_TRUE(argumentAfter(FFmpegTool::extractClipCommand(request).arguments, "-filter_complex")
                  .starts_with("[0:V:0]trim=start=1.500:duration=10.000,setpts=PTS-STARTPTS,format=yuv420p[cut];"));
}

// A picture whose rate changes keeps its frames' times, in one piece or many;
// a steady one is laid on its stream's rate.
TEST(ClipCutCommand, AChangingFrameRateKeepsItsFrameTimes) {
  // Variable frame mode passes the times through, and the fine time base of 1/90000 keeps the
  // encoder from rounding them to a fixed frame step.
  const Arguments kept = {"-fps_mode", "vfr", "-enc_time_base", "1/90000"};
  ClipCutRequest request = recordingWithSound();
  const Arguments steady = FFmpegTool::extractClipCommand(request).arguments;
  EXPECT_EQ(argumentAfter(steady, "-fps_mode"), "");
  request.keepsFrameTimes = true;
  // Runs once as a whole clip and once as a piece that starts 5 s in.
  for (const std::optional<double> piece : {std::optional<double>(), std::optional<double>(5.0)}) {
    request.pieceOffset = piece;
    const Arguments arguments = FFmpegTool::extractClipCommand(request).arguments;
    const auto encoder = std::search(arguments.begin(), arguments.end(), kEncoder1080.begin(), kEncoder1080.end());
    // For a piece only the two values are checked, not where they stand among the arguments.
    if (piece) {
      EXPECT_EQ(argumentAfter(arguments, "-fps_mode"), "vfr");
      EXPECT_EQ(argumentAfter(arguments, "-enc_time_base"), "1/90000");
      continue;
    }
    ASSERT_NE(encoder, arguments.end());
    // In a whole clip the options follow directly after the encoder's arguments. The search above
    // must have succeeded, otherwise these iterators would run past the end.
    EXPECT_EQ(Arguments(encoder + kEncoder1080.size(), encoder + kEncoder1080.size() + 4), kept);
  }
}

// A full-range picture reaches the composition converted to limited range;
// an odd side is made even where the picture leaves the graph, or kept in
// 4:4:4 by a working copy for analysis.
TEST(ClipCutCommand, PictureRangeAndSize) {
  const std::string cut = "[0:V:0]trim=start=1.500:duration=10.000,setpts=PTS-STARTPTS";
  // Rounds to the nearest even size, halves upwards: 1919 / 2 = 959.5 becomes 960 and then 1920.
  // Setting the pixel aspect to 1 drops the small distortion the scale would otherwise record.
  const std::string even = "scale=w=2*round(iw/2):h=2*round(ih/2):flags=lanczos,setsar=1";
  struct Case {
    std::string name;
    bool fullRange;
    std::int64_t width, height;
    std::optional<PictureSize> composed;
    bool analysisCopy;
    std::string graphStart;
    std::string pixelFormat;
  };
  // yuv420p halves the colour planes and so needs even sides, while yuv444p does not, which lets
  // the working copy keep 1919 by 1079 exactly. The range is converted only for a composition; a
  // plain full-range cut passes through unscaled.
  const Case cases[] = {
      {"full range, plain", true, 1280, 720, std::nullopt, false, cut + "[v];", "yuv420p"},
      {"full range, composed", true, 1280, 720, PictureSize{1280, 720}, false,
       cut + ",scale=out_range=tv,format=yuv420p[cut];", "yuv420p"},
      {"limited range, composed", false, 1280, 720, PictureSize{1280, 720}, false, cut + ",format=yuv420p[cut];",
       "yuv420p"},
      {"odd, plain", false, 1919, 1079, std::nullopt, false, cut + "," + even + "[v];", "yuv420p"},
      {"odd, working copy", false, 1919, 1079, std::nullopt, true, cut + "[v]", "yuv444p"},
      {"odd, composed", false, 1081, 1921, PictureSize{1081, 1921}, false, cut + ",format=yuv420p[cut];", "yuv420p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipCutRequest request = recordingWithRecorder();
    request.fullRange = c.fullRange;
    request.video = MediaFile::VideoProperties::make(c.width, c.height, 25);
    request.analysisCopy = c.analysisCopy;
    if (c.composed) request.composed = ComposedPicture{"[cut]null[vout]", std::nullopt, *c.composed, std::nullopt};
    const auto arguments = FFmpegTool::extractClipCommand(request).arguments;
    const std::string graph = argumentAfter(arguments, "-filter_complex");
    EXPECT_TRUE(graph.starts_with(c.graphStart)) << graph;
    EXPECT_EQ(argumentAfter(arguments, "-pix_fmt"), c.pixelFormat);
    if (c.composed) {
      const bool odd = c.width % 2 != 0 || c.height % 2 != 0;
      // With odd sides the composition's output is renamed to [veven] and scaled afterwards, so
      // the composition itself still works at 1081 by 1921. The final label stays [vout], and the
      // mapping does not change.
      EXPECT_TRUE(graph.ends_with(odd ? "[a];[cut]null[veven];[veven]" + even + "[vout]" : "[a];[cut]null[vout]"))
          << graph;
    }
  }
}

TEST(ClipCutCommand, PictureEdges) {
  struct Case {
    std::string name;
    double start, end, seekLead;
    bool interlaced;
    std::optional<std::int64_t> squarePixelWidth;
    std::optional<std::string> seek;  // the recording's "-ss"
    std::string pictureChain;
    std::string bitrate;
  };
  // A reversed range gives a length of 0, not a negative one. A negative start is trimmed from 0
  // but keeps its length of 5 - (-1) = 6 s. A start of 1.25 s is nearer than the lead of 2 s, so
  // the file is read from its beginning and trimmed at 1.25. The anamorphic row is billed for its
  // square-pixel width: 2560 * 1080 * 30 * 0.15 = 12441600.
  const Case cases[] = {
      {"end before start", 20, 10, 2, false, {}, "18.000", "trim=start=2.000:duration=0.000,setpts=PTS-STARTPTS",
       "9331200"},
      {"negative start", -1, 5, 2, false, {}, std::nullopt, "trim=start=0.000:duration=6.000,setpts=PTS-STARTPTS",
       "9331200"},
      {"start before the lead", 1.25, 5, 2, false, {}, std::nullopt,
       "trim=start=1.250:duration=3.750,setpts=PTS-STARTPTS", "9331200"},
      {"interlaced anamorphic", 10, 20, 2, true, 2560, "8.000",
       "bwdif=mode=send_frame:parity=auto:deint=interlaced,trim=start=2.000:duration=10.000,setpts=PTS-STARTPTS,"
       "scale=w=2*round(iw*sar/2):h=ih:flags=lanczos,setsar=1",
       "12441600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipCutRequest request = recordingWithSound();
    request.start = c.start;
    request.end = c.end;
    request.seekLead = c.seekLead;
    request.interlaced = c.interlaced;
    request.squarePixelWidth = c.squarePixelWidth;
    auto arguments = FFmpegTool::extractClipCommand(request).arguments;
    // This request has a single input, so the option is either the recording's seek or absent.
    EXPECT_EQ(contains(arguments, "-ss"), c.seek.has_value());
    if (c.seek) {
      EXPECT_EQ(argumentAfter(arguments, "-ss"), *c.seek);
    }
    EXPECT_TRUE(argumentAfter(arguments, "-filter_complex").starts_with("[0:V:0]" + c.pictureChain + "[v];"))
        << argumentAfter(arguments, "-filter_complex");
    EXPECT_EQ(argumentAfter(arguments, "-b:v"), c.bitrate);
  }
}

TEST(ClipCutCommand, WhichSoundIsUsed) {
  struct Case {
    std::string name;
    std::optional<std::filesystem::path> audioInput;
    double offset;
    bool sourceHasAudio;
    std::string soundPart;  // after the picture chain; empty for none
  };
  // Naming the recording's own path as the sound is no second input, and neither is an offset of
  // 0.1 ms. Half a second is a real shift, so the same file is opened twice, even though the
  // request says the source has no sound.
  const Case cases[] = {
      {"offset of 0.1 ms on the same file", "/recordings/talk.mov", 0.0001, true, ";[0:a:0]"},
      {"the recording named by the same path", "/recordings/talk.mov", 0, true, ";[0:a:0]"},
      {"the same file half a second later", "/recordings/talk.mov", 0.5, false, ";[1:a:0]"},
      {"no sound at all", std::nullopt, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClipCutRequest request = recordingWithSound();
    request.audioInput = c.audioInput;
    request.audioSourceOffset = c.offset;
    request.sourceHasAudio = c.sourceHasAudio;
    auto arguments = FFmpegTool::extractClipCommand(request).arguments;
    std::string graph = argumentAfter(arguments, "-filter_complex");
    // Cuts the graph behind the first [v], the output label of the picture chain. The stream
    // selector in front of it has a capital V and does not match.
    std::string afterPicture = graph.substr(graph.find("[v]") + 3);
    EXPECT_EQ(afterPicture.substr(0, c.soundPart.size()), c.soundPart);
    EXPECT_EQ(afterPicture.empty(), c.soundPart.empty());
    EXPECT_EQ(contains(arguments, "[a]"), !c.soundPart.empty());
    // The sound encoder stays in the arguments even without sound; only the mapping of [a] goes.
    EXPECT_TRUE(contains(arguments, "-c:a"));
    if (c.soundPart == ";[0:a:0]") {
      // Sound from the recording itself shares the picture's seek, so it is trimmed by the same 2
      // s.
      EXPECT_NE(afterPicture.find("atrim=start=2.000:"), std::string::npos);
    }
    // A separate sound opened at 12.5 s with the default lead of 1 s.
    if (c.soundPart == ";[1:a:0]") {
      // Seven arguments come before the second input's seek, which goes to 12 + 0.5 - 1 = 11.5 s.
      EXPECT_EQ(arguments[7], "-ss");
      EXPECT_EQ(arguments[8], "11.500");
      EXPECT_NE(afterPicture.find("atrim=start=1.000:"), std::string::npos);
    }
  }
}

TEST(ClipCutCommand, AudioCutFilter) {
  // No stream clock, no drift, and a known rate: the cut without any correction, which the rows
  // are measured against.
  const CutAudioTiming plain{std::nullopt, 0, 48000, false};
  struct Case {
    std::string name;
    double audioStart;
    CutAudioTiming timing;
    std::string filter;
  };
  // A sound start of -0.5 s means half a second of silence, so 9.5 s are cut and delayed by 500
  // ms. For the slow recorder 10 s of clip take 9.99 s of sound, of which 1 s is missing, leaving
  // 8.990; the delay follows the rate change and is 1 / 0.999 = 1001 ms in clip time. Drift
  // without a known rate lengthens the cut but cannot be resampled. Silence is filled in from 0
  // when the cut starts 0.3 s before the stream does, not when it is 0.03 s.
  const Case cases[] = {
      {"a recorder that starts after the cut", -0.5, plain,
       "aresample=async=1:min_comp=0.1,atrim=start=0.000:duration=9.500,asetpts=PTS-STARTPTS,adelay=500:all=1"},
      {"no drift", 3, plain, "aresample=async=1:min_comp=0.1,atrim=start=0.000:duration=10.000,asetpts=PTS-STARTPTS"},
      {"a drift of 1e-9", 3, {std::nullopt, 1e-9, 48000, false},
       "aresample=async=1:min_comp=0.1,atrim=start=0.000:duration=10.000,asetpts=PTS-STARTPTS"},
      {"drift without a sample rate", 3, {std::nullopt, 0.0001, std::nullopt, false},
       "aresample=async=1:min_comp=0.1,atrim=start=0.000:duration=10.001,asetpts=PTS-STARTPTS"},
      {"a slow recorder starting late", -1, {std::nullopt, -0.001, 44100, false},
       "aresample=async=1:min_comp=0.1,atrim=start=0.000:duration=8.990,asetpts=PTS-STARTPTS,asetrate=44056,"
       "aresample=44100,adelay=1001:all=1"},
      {"a cut before a late audio stream", 0.2, {AudioClock{0, false, 0.5, 60}, 0, 48000, false},
       "aresample=async=1:min_comp=0.1:first_pts=0,atrim=start=0.000:duration=10.000,asetpts=PTS-STARTPTS"},
      {"a cut after a late audio stream began", 0.6, {AudioClock{0, false, 0.5, 60}, 0, 48000, false},
       "aresample=async=1:min_comp=0.1,atrim=start=0.000:duration=10.000,asetpts=PTS-STARTPTS"},
      {"a stream that starts early enough", 0.02, {AudioClock{0, false, 0.05, 60}, 0, 48000, false},
       "aresample=async=1:min_comp=0.1,atrim=start=0.000:duration=10.000,asetpts=PTS-STARTPTS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FFmpegTool::audioCutFilter(0, c.audioStart, 10, AudioChannelRouting::declared(), 2, c.timing), c.filter);
  }
  // Six channels are mixed down to stereo before anything else, whereas the two-channel rows need
  // no such step.
  EXPECT_EQ(FFmpegTool::audioCutFilter(0.25, 0, 1, AudioChannelRouting::declared(), 6, plain),
            "aformat=channel_layouts=stereo,aresample=async=1:min_comp=0.1,atrim=start=0.250:duration=1.000,"
            "asetpts=PTS-STARTPTS");
  // 48004.8 is rounded to a whole rate, because asetrate takes whole samples per second.
  EXPECT_EQ((CutAudioTiming{std::nullopt, 0.0001, 48000, false}.resampledRate()),
            (CutAudioTiming::ResampledRate{48005, 48000}));
}

TEST(ClipCutCommand, AudioOnlyEdges) {
  ClipCutRequest request = audioOnly();
  // The bitrate and the noise option belong to the aac encoder, so another codec is named without
  // them.
  request.audioCodec = "libopus";
  request.end = 60.03;  // too short for edge fades
  auto arguments = FFmpegTool::extractClipCommand(request).arguments;
  EXPECT_FALSE(contains(arguments, "-b:a"));
  EXPECT_FALSE(contains(arguments, "-c:v"));
  EXPECT_EQ(argumentAfter(arguments, "-c:a"), "libopus");
  EXPECT_EQ(argumentAfter(arguments, "-af").find("afade"), std::string::npos);
  const Arguments tail(arguments.end() - 5, arguments.end());
  EXPECT_EQ(tail, concatenated({kStrip, {"/exports/clip.m4a"}}));
  // A composition without a canvas does not give a sound file a picture.
  request.composed = ComposedPicture{"[cut]null[vout]", std::nullopt, PictureSize{2, 2}, std::nullopt};
  // Only a canvas can give a sound file a picture. A composition alone has no [cut] to start from,
  // so the command stays the same to the last argument.
  EXPECT_EQ(FFmpegTool::extractClipCommand(request).arguments, arguments);
}

TEST(ClipCutCommand, Bitrates) {
  struct Case {
    PictureSize size;
    double frameRate;
    std::int64_t bitrate;
  };
  // The rule of 0.15 bits per pixel and frame is held between 2 and 50 million. The small picture
  // would get 288000 and is raised, the largest would get about 149 million at 120 frames and is
  // lowered. A rate of 0 or NaN counts as 30, and a size that is not usable still ends at one of
  // the two limits.
  const Case cases[] = {
      {{1920, 1080}, 30, 9331200},  {{1080, 1920}, 60, 18662400}, {{320, 240}, 25, 2000000},
      {{1920, 1080}, 0, 9331200},   {{1920, 1080}, std::nan(""), 9331200}, {{3840, 2160}, 120, 50000000},
      {{3840, 2160}, 240, 50000000}, {{0, -5}, 30, 2000000},       {{std::nan(""), 1e300}, 30, 50000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FFmpegTool::videoBitrate(c.size, c.frameRate), c.bitrate)
        << c.size.width << "x" << c.size.height << " at " << c.frameRate;
  }
  ClipCutRequest request = recordingWithSound();
  request.analysisCopy = true;
  // A working copy for analysis gets four times the rate, 4 * 9331200, so that a second encoding
  // loses little.
  EXPECT_EQ(argumentAfter(FFmpegTool::extractClipCommand(request).arguments, "-b:v"), "37324800");
  request.video = MediaFile::VideoProperties::make(7680, 4320, 120);
  // The upper limit is four times as high as well: this picture would ask for far more and stops
  // at 200 million.
  EXPECT_EQ(argumentAfter(FFmpegTool::extractClipCommand(request).arguments, "-b:v"), "200000000");
}

}  // namespace
}  // namespace dedava
