/*
 * Checks on generated files which routing and channel count are read from a stream and which
 * analysis and delivery filters follow from them. Another test replaces a file with one of equal
 * size within the same second and expects the new layout, so a remembered answer must not outlive
 * its file. The last one compares the in-process read with the probe tool over several containers,
 * including a file without audio.
 */
#include "media/analysis_audio.h"
#include "media/audio_read_layout.h"
#include "media/media_asset_reader.h"
#include "media/media_probe.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// The equal weights are 1/√4 = 0.5 and 1/√8 = 0.353553. They are spelled out here instead of taken
// from equalSum, so a change in that function shows up in these tests.
const std::string sum4 = "0.500000*c0+0.500000*c1+0.500000*c2+0.500000*c3";
const std::string sum8 =
    "0.353553*c0+0.353553*c1+0.353553*c2+0.353553*c3+0.353553*c4+0.353553*c5+0.353553*c6+0.353553*c7";

// `channels` mono tones merged into one stream (a layout ffmpeg cannot name).
std::vector<std::string> mergedTones(int channels, const std::string& seconds) {
  // One tone is split into n copies, which are merged again as n channels. For two channels the
  // graph reads "[0]asplit=2[s0][s1];[s0][s1]amerge=inputs=2".
  std::string graph = "[0]asplit=" + std::to_string(channels);
  std::string inputs;
  // The labels are needed twice, as outputs of the split and as inputs of the merge, so both
  // strings grow in the same pass.
  for (int i = 0; i < channels; ++i) graph += "[s" + std::to_string(i) + "]", inputs += "[s" + std::to_string(i) + "]";
  graph += ";" + inputs + "amerge=inputs=" + std::to_string(channels);
  return {"-f", "lavfi", "-i", "sine=f=300:sample_rate=16000:d=" + seconds, "-filter_complex", graph};
}

TEST(AudioReadLayout, MultichannelFilesRouteByWhatFfprobeReports) {
  // The head is taken by value, so the extra arguments go onto a copy and the caller's list can be
  // used again.
  auto with = [](std::vector<std::string> head, std::initializer_list<std::string> tail) {
    head.insert(head.end(), tail);
    return head;
  };
  struct Case {
    const char* what;
    fs::path file;
    AudioChannelRouting routing;
    std::optional<std::int64_t> channels;
    std::string analysisChain;
    std::optional<std::string> delivery;
  };
  // Channel count alone doesn't decide: 5.1 in MP4 keeps its declared layout, while four channels
  // in a WAV are mixed equally. The reversed pair stays declared too, because its polarity is in
  // the samples and not in what the probe reports. Two channels also need no delivery filter.
  const Case cases[] = {
      {"a 4-channel WAV", testing::testMedia("layout-four.wav", with(mergedTones(4, "1"), {"-c:a", "pcm_s16le"})),
       AudioChannelRouting::discrete(4), 4, "pan=mono|c0=" + sum4 + ",aresample=async=1:min_comp=0.1",
       "pan=stereo|c0=" + sum4 + "|c1=" + sum4},
      {"5.1 AAC in MP4",
       testing::testMedia("layout-five-one.mp4", {"-f", "lavfi", "-i", "anullsrc=channel_layout=5.1:sample_rate=48000",
                                                  "-t", "1", "-c:a", "aac"}),
       AudioChannelRouting::declared(), 6, "aresample=async=1:min_comp=0.1", "aformat=channel_layouts=stereo"},
      {"8 channels without a named layout",
       testing::testMedia("layout-eight.mkv", with(mergedTones(8, "1"), {"-c:a", "pcm_s16le"})),
       AudioChannelRouting::discrete(8), 8, "pan=mono|c0=" + sum8 + ",aresample=async=1:min_comp=0.1",
       "pan=stereo|c0=" + sum8 + "|c1=" + sum8},
      {"reversed-polarity stereo",
       testing::testMedia("layout-reversed.wav", {"-f", "lavfi", "-i", "sine=f=300:sample_rate=16000:d=1",
                                                  "-af", "pan=stereo|c0=c0|c1=-1*c0", "-c:a", "pcm_s16le"}),
       AudioChannelRouting::declared(), 2, "aresample=async=1:min_comp=0.1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto layout = audioReadLayout(c.file);
    EXPECT_EQ(layout.routing, c.routing) << c.what;
    EXPECT_EQ(audioRouting(c.file), c.routing) << c.what;
    EXPECT_EQ(layout.channels, c.channels) << c.what;
    EXPECT_EQ(FFmpegTool::analysisFilters(layout.routing, false), (std::vector<std::string>{"-af", c.analysisChain}))
        << c.what;
    EXPECT_EQ(layout.routing.deliveryFilter(layout.channels), c.delivery) << c.what;
  }
}

// Used for the 8-channel file as well. "-bitexact" keeps the writer's version tag out of the file,
// so the sizes depend on the audio and the header alone.
std::vector<std::string> with4(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"-c:a", "pcm_s16le", "-bitexact"});
  return arguments;
}

// Sets the access and modification times to the nanosecond. The failed-assert macro returns from
// this helper only, which is allowed because it returns nothing.
void setModified(const fs::path& file, const timespec& when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(AudioReadLayout, AFileReplacedWithinTheSameSecondIsProbedAgain) {
  testing::ScratchFolder scratch;
  fs::path file = scratch.path() / "recorder.wav";
  // One second of 4 channels and half a second of 8: the same number of bytes.
  auto four = testing::testMedia("layout-four-same-size.wav", with4(mergedTones(4, "1")));
  auto eight = testing::testMedia("layout-eight-same-size.wav", with4(mergedTones(8, "0.5")));
  // The precondition of the test: 4 channels × 16000 × 1 s × 2 bytes and 8 × 16000 × 0.5 s × 2
  // bytes are both 128,000 bytes. If the sizes differed, a check of size alone would notice the
  // change and the test would prove nothing.
  ASSERT_EQ(fs::file_size(four), fs::file_size(eight));
  fs::copy_file(four, file);
  setModified(file, {1'700'000'000, 100'000'000});
  EXPECT_EQ(audioReadLayout(file).routing, AudioChannelRouting::discrete(4));
  fs::copy_file(eight, file, fs::copy_options::overwrite_existing);
  // Set after the copy, since writing the file gives it a fresh time. The two times share their
  // whole second and differ only in the fraction, .1 against .6, so a comparison in seconds would
  // return the old 4-channel layout.
  setModified(file, {1'700'000'000, 600'000'000});
  EXPECT_EQ(audioReadLayout(file).routing, AudioChannelRouting::discrete(8));
}

// The probe tool is the reference here, so the layouts themselves are not written down. Late audio
// matters because the layout also carries the clock that decides on head padding and seeking.
TEST(AudioReadLayout, TheInProcessReadAgreesWithTheProbeTool) {
  const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=2"};
  auto with = [](std::vector<std::string> head, std::initializer_list<std::string> tail) {
    head.insert(head.end(), tail);
    return head;
  };
  const fs::path files[] = {
      testing::testMedia("layout-four.wav", with(mergedTones(4, "1"), {"-c:a", "pcm_s16le"})),
      testing::testMedia("layout-eight.mkv", with(mergedTones(8, "1"), {"-c:a", "pcm_s16le"})),
      testing::testMedia("layout-five-one.mp4", {"-f", "lavfi", "-i", "anullsrc=channel_layout=5.1:sample_rate=48000",
                                                 "-t", "1", "-c:a", "aac"}),
      // Audio starting after the picture, in a container and in a transport stream.
      testing::testMedia("layout-late.mp4", with(video, {"-itsoffset", "0.3", "-f", "lavfi", "-i",
                                                         "sine=f=300:sample_rate=44100:d=1.5", "-c:v", "libx264",
                                                         "-c:a", "aac", "-f", "mp4"})),
      testing::testMedia("layout-late.ts", with(video, {"-itsoffset", "0.3", "-f", "lavfi", "-i",
                                                        "sine=f=300:sample_rate=48000:d=1.5", "-c:v", "mpeg2video",
                                                        "-c:a", "mp2", "-f", "mpegts"})),
      testing::testMedia("layout-tone.mp3", {"-f", "lavfi", "-i", "sine=f=300:sample_rate=44100:d=1", "-c:a",
                                             "libmp3lame", "-f", "mp3"}),
      testing::testMedia("layout-silent-picture.mp4", with(video, {"-c:v", "libx264", "-f", "mp4"})),
  };
  for (const auto& file : files) {
    const auto name = file.filename().string();
    // Facts from the library pass through the same probeResult and layoutOf steps as the tool's
    // answer, so a difference can only come from what was read.
    auto inProcess = detail::layoutOf(FFmpegTool::probeResult(media_asset::layoutFacts(file, {}), name));
    EXPECT_EQ(inProcess, detail::layoutOf(FFmpegTool::probe(file))) << name;
    // The public path has to give the same layout, whichever way it reads the file.
    EXPECT_EQ(detail::readAudioLayout(file, {}), inProcess) << name;
  }
  // What the library cannot open fails as the probe tool's read does.
  testing::ScratchFolder folder;
  auto bogus = folder.write("notes.wav", "RIFF but not really a wave file");
  EXPECT_THROW(detail::readAudioLayout(bogus, {}), FFmpegError);
}

}  // namespace
}  // namespace dedava
