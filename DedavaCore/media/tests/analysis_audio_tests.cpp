/*
 * These tests pin how audio is read for analysis, first as text and then on real media. The early
 * ones build ffmpeg argument lists and filter chains, or parse its text output, without starting a
 * process, so exact strings are compared. The later ones generate short media files, read them in
 * process and through the ffmpeg tool, and ask for the same bits from both. Failure cases then
 * check which error comes out and that it names the file. The last tests extract speech audio to a
 * WAV, map that file back as floats, refuse a FIFO in its place and measure a seek lead on a real
 * file.
 */
#include "media/analysis_audio.h"

#include "foundation/process.h"
#include "media/mapped_float_wav.h"
#include "testsupport/captured_log.h"
#include "testsupport/damaged_media.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <span>
#include <stdexcept>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

// A second of video with a stereo pair whose right channel is the left one inverted.
fs::path invertedPairVideo() {
  // Added with equal weights, the two channels cancel to silence, while their difference doubles
  // the tone, so a wrong routing shows as a missing signal. PCM keeps the two channels exact
  // mirrors, which a lossy codec would not guarantee.
  return testing::testMedia("inverted-pair.mp4",
                            {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=3", "-f", "lavfi", "-i",
                             "aevalsrc=0.3*sin(2*PI*300*t)|-0.3*sin(2*PI*300*t):c=stereo:s=48000:d=3", "-c:v",
                             "libx264", "-c:a", "pcm_s16le", "-shortest", "-f", "mov"});
}

// Two seconds at 16 kHz and already mono, so a read at 8 kHz has to resample and a seek to 1.5 s
// still has half a second left.
fs::path monoTone() {
  return testing::testMedia("mono-tone.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=2"});
}

// Looks for the run as neighbours in the given order, not as loose members. A flag therefore has
// to be followed directly by its value, and the options around a "-ss" tell whether it seeks the
// input (before "-i") or the output (after "-map").
bool contains(const Arguments& arguments, const Arguments& run) {
  return std::search(arguments.begin(), arguments.end(), run.begin(), run.end()) != arguments.end();
}

// The mix to mono has to come before the resampler, and head padding is only a suffix on the
// resampler, so the two choices combine freely. Declared routing adds no pan, which leaves the
// downmix to ffmpeg's own knowledge of the layout.
TEST(AnalysisFilters, ChainPerRouting) {
  struct Case {
    AudioChannelRouting routing;
    bool padsHead;
    std::string chain;
  };
  // The weight 0.707107 is 1/√2. For an inverted pair the second term is subtracted: samples 0.3
  // and -0.3 give 0.707107 × 0.6, about 0.424, where the discrete mix of the same samples gives 0.
  const Case cases[] = {
      {AudioChannelRouting::declared(), false, "aresample=async=1:min_comp=0.1"},
      {AudioChannelRouting::declared(), true, "aresample=async=1:min_comp=0.1:first_pts=0"},
      {AudioChannelRouting::discrete(2), false, "pan=mono|c0=0.707107*c0+0.707107*c1,aresample=async=1:min_comp=0.1"},
      {AudioChannelRouting::invertedPair(), true,
       "pan=mono|c0=0.707107*c0-0.707107*c1,aresample=async=1:min_comp=0.1:first_pts=0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FFmpegTool::analysisFilters(c.routing, c.padsHead), (Arguments{"-af", c.chain})) << c.chain;
  }
}

// A start later than the lead is split in two: a fast input seek to start minus lead, then an
// output seek that decodes and discards the lead. A start within the lead is decoded from the head
// of the file, with the output seek alone.
TEST(AudioSamplesCommand, SeekAndWindow) {
  AudioReadLayout layout{AudioChannelRouting::declared(), AudioClock{}, 1};
  struct Case {
    double start;
    double lead;
    bool hasInputSeek;
    std::string inputSeek;
    std::string outputSeek;
  };
  // With start 100 and lead 1, the input seek goes to 99 and the output seek skips 1 s. With lead
  // 256 there is no room for an input seek, so all 100 s are decoded and skipped. A negative start
  // is clamped to 0, and the window still stays 2 s long.
  const Case cases[] = {
      {0.5, 1.0, false, "", "0.500"},
      {100, 1.0, true, "99.000", "1.000"},
      {100, 256, false, "", "100.000"},
      {-2, 1.0, false, "", "0.000"},
  };
  for (const auto& c : cases) {
    auto command = FFmpegTool::audioSamplesCommand("/usr/bin/ffmpeg", "/media/a.wav", c.start, 2, 8000, layout, c.lead);
    const auto& a = command.arguments;
    EXPECT_EQ(Arguments(a.begin(), a.begin() + 2), (Arguments{"-nostdin", "-hide_banner"}));
    // A damaged frame is dropped and the read goes on, as in a plain transcode.
    EXPECT_FALSE(contains(a, {"-xerror"}));
    EXPECT_EQ(contains(a, {"-ss", c.inputSeek, "-i", "/media/a.wav"}), c.hasInputSeek) << c.start;
    // Here "-ss" follows "-map", so it belongs to the output and counts decoded time. Moved before
    // "-i" it would become an input seek and the lead would no longer be discarded by decoding.
    EXPECT_TRUE(contains(a, {"-map", "0:a:0", "-ss", c.outputSeek, "-t", "2.000", "-vn"})) << c.start;
    EXPECT_TRUE(contains(a, {"-ac", "1", "-ar", "8000", "-f", "f32le", "pipe:1"}));
    EXPECT_EQ(a.back(), "pipe:1");
  }
}

TEST(AudioSamplesCommand, HeadPaddingOnlyBeforeTheFirstAudio) {
  AudioReadLayout layout{AudioChannelRouting::declared(), AudioClock{0, false, 0.2, 10}, 1};
  auto early = FFmpegTool::audioSamplesCommand("ffmpeg", "/a.mov", 0.1, 1, 16000, layout, 1);
  auto late = FFmpegTool::audioSamplesCommand("ffmpeg", "/a.mov", 0.3, 1, 16000, layout, 1);
  EXPECT_TRUE(contains(early.arguments, {"-af", "aresample=async=1:min_comp=0.1:first_pts=0"}));
  EXPECT_TRUE(contains(late.arguments, {"-af", "aresample=async=1:min_comp=0.1"}));
}

// For this clock the command gets a second output after the audio one. It copies picture packets
// to the null muxer, so the video is read but neither decoded nor stored. Its window has to match
// the audio's: start 5 with lead 1 leaves an output seek of 1.000, for 1.000 s.
TEST(AudioSamplesCommand, TransportStreamPinsThePicture) {
  AudioReadLayout layout{AudioChannelRouting::declared(), AudioClock{1.4, true, 0, 10}, 2};
  auto command = FFmpegTool::audioSamplesCommand("ffmpeg", "/a.ts", 5, 1, 16000, layout, 1);
  // The second output is exactly the last 11 arguments. Comparing the whole tail also proves that
  // nothing follows it.
  Arguments tail(command.arguments.end() - 11, command.arguments.end());
  EXPECT_EQ(tail, (Arguments{"-map", "0:V:0", "-ss", "1.000", "-t", "1.000", "-c", "copy", "-f", "null", "-"}));
}

// The whole argument list is compared, because in ffmpeg the position of an option decides what it
// applies to. Progress can go to standard output since the audio goes to a file, and "-rf64 auto"
// lets the WAV grow past the 4 GB limit of plain RIFF sizes.
TEST(DiarizationAudioCommand, Arguments) {
  auto plain = FFmpegTool::diarizationAudioCommand("ffmpeg", "/in/a.mov", "/out/a.wav",
                                                   AudioChannelRouting::declared(), AudioClock{0, false, 0.05, 3});
  EXPECT_EQ(plain.arguments,
            (Arguments{"-nostdin", "-hide_banner", "-y", "-loglevel", "error", "-i", "/in/a.mov", "-map",
                       "0:a:0", "-vn", "-af", "aresample=async=1:min_comp=0.1", "-ac", "1", "-ar", "16000", "-c:a",
                       "pcm_f32le", "-f", "wav", "-rf64", "auto", "-progress", "pipe:1", "/out/a.wav"}));
  auto pinned = FFmpegTool::diarizationAudioCommand("ffmpeg", "/in/a.ts", "/out/a.wav", AudioChannelRouting::declared(),
                                                    AudioClock{0, true, 0.2, 3});
  EXPECT_TRUE(contains(pinned.arguments, {"-af", "aresample=async=1:min_comp=0.1:first_pts=0"}));
  // Unlike the ranged read above, this picture output has no "-ss" or "-t": the extraction covers
  // the whole file, so its tail is 7 arguments instead of 11.
  Arguments tail(pinned.arguments.end() - 7, pinned.arguments.end());
  EXPECT_EQ(tail, (Arguments{"-map", "0:V:0", "-c", "copy", "-f", "null", "-"}));
}

// The polarity question is a callback so that it is put only when its answer can matter: routing
// is declared and the channel count is known to be 2. The flag set inside the callback proves it
// stayed uncalled in the other cases, where an answer of true would have to be ignored anyway.
TEST(DiarizationRouting, PolarityIsAskedOnlyForADeclaredPair) {
  struct Case {
    AudioReadLayout layout;
    bool cancels;
    bool asks;
    AudioChannelRouting expected;
  };
  const Case cases[] = {
      {{AudioChannelRouting::declared(), std::nullopt, 2}, true, true, AudioChannelRouting::invertedPair()},
      {{AudioChannelRouting::declared(), std::nullopt, 2}, false, true, AudioChannelRouting::declared()},
      {{AudioChannelRouting::declared(), std::nullopt, 6}, true, false, AudioChannelRouting::declared()},
      {{AudioChannelRouting::declared(), std::nullopt, std::nullopt}, true, false, AudioChannelRouting::declared()},
      {{AudioChannelRouting::discrete(2), std::nullopt, 2}, true, false, AudioChannelRouting::discrete(2)},
  };
  for (const auto& c : cases) {
    bool asked = false;
    auto routing = FFmpegTool::diarizationRouting(c.layout, [&] {
      asked = true;
      return c.cancels;
    });
    EXPECT_EQ(routing, c.expected);
    EXPECT_EQ(asked, c.asks);
  }
}

// Leads grow by a factor of four from 1, and each is tried by one call that returns the overshoot,
// or nothing when it could not be measured. The search ends at the first lead that covers its
// overshoot, or at the first one that reaches the start itself.
TEST(SeekLead, SearchesOnePowerOfFourPerRun) {
  std::vector<double> tried;
  // Answers half a second more than each lead, so no lead is ever enough and the search has to run
  // to its upper end.
  auto overshoots = [&](double lead) -> std::optional<double> {
    tried.push_back(lead);
    return lead + 0.5;
  };
  // 1, 4, 16 and 64 all fail. The next candidate, 256, exceeds the start of 100, which means
  // decoding from the head, so it is returned without a trial.
  EXPECT_EQ(FFmpegTool::detail::searchSeekLead(100, overshoots), 256);
  EXPECT_EQ(tried, (std::vector<double>{1, 4, 16, 64}));

  tried.clear();
  // The first lead already reaches past a start of 0.5, so no run is spent at all.
  EXPECT_EQ(FFmpegTool::detail::searchSeekLead(0.5, overshoots), 1);
  EXPECT_TRUE(tried.empty());

  // An overshoot of 0 fits the first lead. An unmeasured one also ends the search at 1 instead of
  // raising the lead, and with a start of 3 a failed lead of 1 goes straight to 4 untried.
  EXPECT_EQ(FFmpegTool::detail::searchSeekLead(100, [](double) { return std::optional<double>(0.0); }), 1);
  EXPECT_EQ(FFmpegTool::detail::searchSeekLead(100, [](double) { return std::optional<double>(); }), 1);
  EXPECT_EQ(FFmpegTool::detail::searchSeekLead(3, overshoots), 4);
}

// The text is ffmpeg's frame checksum listing: "#" header lines, then one comma-separated line per
// packet. A time is ticks multiplied by the time base, so a packet line counts only once a "#tb"
// line has been seen.
TEST(FirstFrameTime, ReadsTheFirstPacketAfterATimeBase) {
  struct Case {
    std::string text;
    std::optional<double> expected;
  };
  // In the first case the line before "#tb" is skipped and the next gives 1024/48000, about 0.0213
  // s. In the third, other headers and a carriage return are tolerated, and the first packet wins:
  // 3/25 = 0.12 s, not 4/25. A zero denominator, too few fields, a field that is no number and
  // empty text each give no time.
  const Case cases[] = {
      {"0, 0, 0, 1024, 4096, 0x1\n#tb 0: 1/48000\n0,       1024,       1024,     1024,     4096, 0xabc\n",
       1024.0 / 48000},
      {"#tb 0: 1/0\n0, 0, 5, 1, 1, 0x1\n", std::nullopt},
      {"#format: frame checksums\n#tb 0: 1/25\r\n#media_type 0: video\n0, 3, 3, 1, 100, 0x1\n0, 4, 4, 1, 1, 0x2\n",
       3.0 / 25},
      {"#tb 0: 1/25\n0, 3\n", std::nullopt},
      {"#tb 0: 1/25\n0, 3, x, 1\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto time = FFmpegTool::firstFrameTime(c.text);
    ASSERT_EQ(time.has_value(), c.expected.has_value()) << c.text;
    if (time) {
      EXPECT_DOUBLE_EQ(*time, *c.expected);
    }
  }
}

// A float takes four bytes, and a trailing part of one is dropped: 10 bytes give 2 floats with 2
// bytes left over, and 3 bytes give none.
TEST(AudioSamples, BytesToFloats) {
  EXPECT_EQ(FFmpegTool::floatsFromBytes(std::string(10, '\0')).size(), 2u);
  EXPECT_TRUE(FFmpegTool::floatsFromBytes("abc").empty());
}

TEST(AudioSamples, DecodesARangeAtTheAskedRate) {
  auto file = monoTone();
  auto samples = FFmpegTool::audioSamples(file, 1.5, 0.25, 8000);
  // 0.25 s at 8000 samples per second is exactly 2000, although the file itself holds 16000 per
  // second.
  EXPECT_EQ(samples.size(), 2000u);
  double sumSquares = 0;
  for (float s : samples) sumSquares += s * s;
  // The level shows that the tone was decoded rather than silence. ffmpeg's sine source has a peak
  // of 1/8, so an RMS of about 0.088 is expected, well over this floor.
  EXPECT_GT(std::sqrt(sumSquares / samples.size()), 0.05);
  EXPECT_TRUE(FFmpegTool::audioSamples(file, 0, 0, 8000).empty());
}

// A minute of pink noise: every sample differs from its neighbours, so a
// read that lands one sample off shows.
fs::path minuteOfNoise() {
  // The seed is fixed, so the noise is the same whenever the file is generated. It is mono at the
  // 16 kHz the tests ask for, which makes positions easy to count: 60 s is 960,000 samples.
  return testing::testMedia("minute-of-noise.wav",
                            {"-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.2:sample_rate=16000:seed=9:d=60",
                             "-ac", "1", "-c:a", "pcm_s16le"});
}

// Serving many ranges from one pass must not change any sample. Each range is therefore also read
// alone and compared float by float, without a tolerance.
TEST(AudioSamples, OneStreamedReadGivesWhatSeparateReadsGive) {
  auto file = minuteOfNoise();
  // Ranges out of order, overlapping, one beyond the head-decode distance,
  // one running past the end and one empty.
  const std::vector<FFmpegTool::SampleRange> ranges = {{40, 0.5}, {2, 1.25}, {2.5, 0.25}, {59.5, 2}, {10, 0}};
  // Results come back in the order of the request, not in order of time, so index i of the answer
  // belongs to index i of the ranges. An empty range still takes up its slot.
  auto together = FFmpegTool::audioSampleRanges(file, ranges, 16000);
  ASSERT_EQ(together.size(), ranges.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    auto alone = FFmpegTool::audioSamples(file, ranges[i].start, ranges[i].duration, 16000);
    ASSERT_EQ(together[i].size(), alone.size()) << ranges[i].start;
    for (std::size_t k = 0; k < alone.size(); ++k) ASSERT_EQ(together[i][k], alone[k]) << ranges[i].start << " " << k;
  }
  EXPECT_EQ(together[3].size(), 8000u);  // half a second left
  EXPECT_TRUE(together[4].empty());

  // Starts between milliseconds land on their own sample.
  auto whole = FFmpegTool::audioSamples(file, 0, 5, 16000);
  // 1.00031 s × 16000 is 16004.96, which rounds to sample 16005. A start cut to whole milliseconds
  // would land on 16000 instead. The 0.01 s window is 160 samples, and 3.5 s falls exactly on
  // sample 56000.
  auto fine = FFmpegTool::audioSampleRanges(file, {{1.00031, 0.01}, {3.5, 0.01}}, 16000);
  ASSERT_EQ(fine[0].size(), 160u);
  EXPECT_EQ(fine[0], std::vector<float>(whole.begin() + 16005, whole.begin() + 16165));
  EXPECT_EQ(fine[1], std::vector<float>(whole.begin() + 56000, whole.begin() + 56160));
}

// The sink steers the stream: true asks for more, false ends it without an error, and an exception
// leaves the call with its own type. Without a duration the read goes on to the end of the file.
TEST(AudioSamples, AStreamEndsWhenItsSinkIsSatisfiedOrFails) {
  auto file = minuteOfNoise();
  std::size_t whole = 0;
  FFmpegTool::streamAudioSamples(file, 0, std::nullopt, 16000, [&](std::span<const float> block) {
    whole += block.size();
    return true;
  });
  EXPECT_EQ(whole, 960000u);

  std::size_t some = 0;
  FFmpegTool::streamAudioSamples(file, 0, std::nullopt, 16000, [&](std::span<const float> block) {
    some += block.size();
    return some < 16000;
  });
  // The sink stops only after a block has brought the total to 16000, so the count may pass that
  // by part of a block. Its exact value depends on the block size, hence the two loose bounds.
  EXPECT_GE(some, 16000u);
  EXPECT_LT(some, whole);

  EXPECT_THROW(FFmpegTool::streamAudioSamples(file, 0, std::nullopt, 16000,
                                              [](std::span<const float>) -> bool { throw std::range_error("full"); }),
               std::range_error);
}

// Everything a read hands its sink, in one piece.
template <typename Read>
std::vector<float> collected(Read read) {
  // The sink never asks to stop, so the read runs to its own end. Blocks are copied out, so the
  // result doesn't depend on how long a span stays valid.
  std::vector<float> samples;
  read([&samples](std::span<const float> block) {
    samples.insert(samples.end(), block.begin(), block.end());
    return true;
  });
  return samples;
}

// Two implementations of one read have to be interchangeable down to the bit, so the tool's output
// is the reference and no expected values are written down. The files vary what could make them
// differ: codec, sample rate, channel layout and the time at which audio starts.
TEST(AudioSamples, InProcessDecodingGivesTheToolsBits) {
  const std::vector<fs::path> files = {
      minuteOfNoise(),
      invertedPairVideo(),
      // Stereo AAC behind a picture, its audio starting late: the head is padded.
      testing::testMedia("late-stereo.mp4",
                         {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=4", "-itsoffset", "0.4", "-f",
                          "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:seed=3:d=3.5", "-ac", "2",
                          "-c:v", "libx264", "-c:a", "aac", "-shortest", "-f", "mp4"}),
      // Six channels with a declared layout, downmixed by the resampler.
      testing::testMedia("surround.m4a", {"-f", "lavfi", "-i",
                                          "anoisesrc=color=white:amplitude=0.2:sample_rate=48000:seed=5:d=3", "-af",
                                          "pan=5.1|c0=c0|c1=0.5*c0|c2=0.3*c0|c3=0.1*c0|c4=0.7*c0|c5=0.2*c0", "-c:a",
                                          "aac", "-f", "mp4"}),
      // Four channels in a WAV without a layout: mixed with equal weight.
      testing::testMedia("four-channels.wav", {"-f", "lavfi", "-i",
                                               "aevalsrc=0.2*sin(2*PI*200*t)|0.1*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|"
                                               "0.05*sin(2*PI*700*t):s=22050:d=3",
                                               "-c:a", "pcm_s16le", "-rf64", "never", "-f", "wav"}),
      // A coded stream with priming samples at another rate.
      testing::testMedia("tone.mp3", {"-f", "lavfi", "-i", "sine=frequency=523:sample_rate=44100:duration=3", "-c:a",
                                      "libmp3lame", "-f", "mp3"}),
  };
  struct Read {
    double start;
    std::optional<double> duration;
  };
  // The starts cover the head of the file, a negative time and one between two samples: 1.0004 s ×
  // 16000 is 16006.4. The last read would end at 4.5 s, past the end of every file here but the
  // minute of noise.
  const Read reads[] = {{0, std::nullopt}, {0.2, 1.0}, {-0.5, 1.2}, {1.0004, std::nullopt}, {2.5, 2}};
  for (const auto& file : files) {
    for (const auto& read : reads) {
      auto inProcess = collected([&](const FFmpegTool::SampleSink& sink) {
        FFmpegTool::streamAudioSamples(file, read.start, read.duration, 16000, sink);
      });
      auto throughTool = collected([&](const FFmpegTool::SampleSink& sink) {
        FFmpegTool::detail::streamAudioSamplesThroughTool(file, read.start, read.duration, 16000, sink);
      });
      // The sizes must agree before memcmp runs, or it would read past the shorter buffer.
      // Comparing bytes is also stricter than comparing floats, since 0.0 and -0.0 count as
      // different.
      ASSERT_EQ(inProcess.size(), throughTool.size()) << file.filename() << " from " << read.start;
      EXPECT_FALSE(inProcess.empty()) << file.filename() << " from " << read.start;
      EXPECT_EQ(std::memcmp(inProcess.data(), throughTool.data(), inProcess.size() * sizeof(float)), 0)
          << file.filename() << " from " << read.start;
    }
  }
}

// Six seconds of a film as old rips carry it: MPEG-4 picture and AC3 stereo
// at 48 kHz in AVI, its middle audio packet damaged.
fs::path damagedAc3Film(testing::PacketDamage damage) {
  const fs::path film = testing::testMedia(
      "ac3-film.avi", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=6", "-f", "lavfi", "-i",
                       "anoisesrc=color=pink:amplitude=0.3:sample_rate=48000:seed=7:d=6", "-ac", "2", "-c:v", "mpeg4",
                       "-c:a", "ac3", "-b:a", "192k", "-f", "avi"});
  // Each kind of damage gets its own file name, so the two copies can exist side by side.
  return testing::damagedCopy(film, "a:0", damage,
                              damage == testing::PacketDamage::wholePacket ? "ac3-refused.avi" : "ac3-concealed.avi");
}

// What ffmpeg's command line writes for the file's first audio stream as mono float at 16 kHz.
std::string plainToolSamples(const fs::path& file) {
  // The reference is a plain command with no seek, built here by hand instead of by the code under
  // test. Its output is raw float bytes in a string, to be compared by byte count.
  ProcessSpec spec;
  spec.executable = "ffmpeg";
  spec.arguments = {"-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-vn", "-af",
                    "aresample=async=1:min_comp=0.1", "-ac", "1", "-ar", "16000", "-f", "f32le", "pipe:1"};
  spec.standardOutput.mode = OutputMode::capture;
  const auto result = runProcess(spec);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and can't be used
  // in a function that returns a string.
  EXPECT_TRUE(result.exit.succeeded()) << "ffmpeg failed on " << file.filename() << ": " << result.standardErrorTail;
  return result.standardOutput;
}

TEST(AudioSamples, ADamagedPacketIsDroppedOrConcealedAsTheToolDoes) {
  for (const auto damage : {testing::PacketDamage::wholePacket, testing::PacketDamage::afterHeader}) {
    const fs::path file = damagedAc3Film(damage);
    const std::string name = file.filename().string();
    // Created anew for each file and before the read, so the count below covers the messages of
    // this file's read.
    testing::CapturedLog log;
    // Asking for 60 s of a six-second film lets the file set the end. An AC3 frame holds 1536
    // samples, 32 ms at 48 kHz or 512 samples at 16 kHz, so losing one leaves about 95,488 of
    // 96,000, above the floor of 94,400 below.
    const std::vector<float> whole = FFmpegTool::audioSamples(file, 0, 60, 16000);
    const std::string tool = plainToolSamples(file);
    ASSERT_EQ(whole.size() * sizeof(float), tool.size()) << name;
    EXPECT_EQ(std::memcmp(whole.data(), tool.data(), tool.size()), 0) << name;
    // Only the damaged frame is missing: nearly six seconds come out.
    EXPECT_GT(whole.size(), 16000u * 59 / 10) << name;
    // Logged once, with the time of the damage.
    const auto lines = log.lines();
    // The middle packet of six seconds lies near 3 s, so the pattern takes any time from 2.000 to
    // 3.999 and doesn't depend on exact packet boundaries.
    const auto told = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return std::regex_search(line, std::regex(name + " is damaged at [23]\\.[0-9]{3} s"));
    });
    EXPECT_EQ(told, 1) << name << "\n" << (lines.empty() ? "" : lines.front());

    struct Read {
      double start;
      std::optional<double> duration;
    };
    // With the damage near 3 s, the first read ends before it, the second (2.5 to 4.5 s) runs
    // across it and the third starts after it. Each must still match the tool bit for bit.
    for (const Read& read : {Read{0.2, 1.0}, Read{2.5, 2.0}, Read{4.0, std::nullopt}}) {
      auto inProcess = collected([&](const FFmpegTool::SampleSink& sink) {
        FFmpegTool::streamAudioSamples(file, read.start, read.duration, 16000, sink);
      });
      auto throughTool = collected([&](const FFmpegTool::SampleSink& sink) {
        FFmpegTool::detail::streamAudioSamplesThroughTool(file, read.start, read.duration, 16000, sink);
      });
      ASSERT_EQ(inProcess.size(), throughTool.size()) << name << " from " << read.start;
      EXPECT_FALSE(inProcess.empty()) << name << " from " << read.start;
      EXPECT_EQ(std::memcmp(inProcess.data(), throughTool.data(), inProcess.size() * sizeof(float)), 0)
          << name << " from " << read.start;
    }
  }
}

TEST(AudioSamples, AudioMostlyDamagedFailsAsTheToolFails) {
  testing::ScratchFolder folder;
  const fs::path film = folder.path() / "ac3-ruined.avi";
  // The packets are damaged in place below, so this works on a copy in the scratch folder and
  // leaves the film of the test above with its single damaged packet.
  fs::copy_file(damagedAc3Film(testing::PacketDamage::afterHeader), film);
  // Three packets of every four: more than two thirds of the decoder's answers are errors.
  testing::damagePackets(film, "a:0", testing::PacketDamage::wholePacket,
                         [](std::size_t index, std::size_t) { return index % 4 != 0; });
  // Both paths have to refuse the file. ADD_FAILURE records a missing error and carries on, so the
  // second path is still tried, and an exception of another type escapes the handler and fails the
  // test.
  for (const bool inProcess : {true, false}) {
    try {
      collected([&](const FFmpegTool::SampleSink& sink) {
        if (inProcess) FFmpegTool::streamAudioSamples(film, 0, std::nullopt, 16000, sink);
        if (!inProcess) FFmpegTool::detail::streamAudioSamplesThroughTool(film, 0, std::nullopt, 16000, sink);
      });
      ADD_FAILURE() << (inProcess ? "in process" : "through the tool") << ": no error";
    } catch (const FFmpegError& error) {
      EXPECT_NE(std::string(error.what()).find("ac3-ruined.avi"), std::string::npos) << error.what();
    }
  }
}

TEST(AudioSamples, FailureNamesTheFile) {
  testing::ScratchFolder folder;
  auto bogus = folder.write("notes.wav", "RIFF but not really a wave file");
  try {
    FFmpegTool::audioSamples(bogus, 0, 1, 8000);
    FAIL() << "no error";
  } catch (const FFmpegError& error) {
    EXPECT_NE(std::string(error.what()).find("notes.wav"), std::string::npos) << error.what();
  }
}

// Runs the whole path: the polarity is measured on the real file, the routing that was used is
// returned, and the WAV is written with it. The last progress value has to be exactly 1.0, so a
// caller can take it as the end.
TEST(ExtractDiarizationAudio, InvertedPairKeepsSpeechLevel) {
  auto source = invertedPairVideo();
  testing::ScratchFolder folder;
  fs::path destination = folder.path() / "speech.wav";
  std::vector<double> fractions;
  auto routing = FFmpegTool::extractDiarizationAudio(source, destination, std::nullopt,
                                                     [&](double f) { fractions.push_back(f); });
  EXPECT_EQ(routing, AudioChannelRouting::invertedPair());
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.back(), 1.0);

  MappedFloatWAV wav(destination);
  // Dividing the count by 16000 gives seconds only because the extracted file is mono at 16 kHz.
  // The tolerance of 0.1 s leaves room for where the source's streams end.
  EXPECT_NEAR(static_cast<double>(wav.count()) / 16000, 3.0, 0.1);
  double rms = wav.withSamples([](std::span<const float> samples) {
    double sum = 0;
    for (float s : samples) sum += s * s;
    return std::sqrt(sum / samples.size());
  });
  // 0.707 × (0.3 + 0.3) peak, so about 0.3 RMS; a plain mix would be near 0.
  EXPECT_NEAR(rms, 0.3, 0.05);
}

// The video has no audio stream, so there is nothing to extract. The error has to carry the
// extraction kind and the bare file name without its folder.
TEST(ExtractDiarizationAudio, FailureIsExtractFailed) {
  testing::ScratchFolder folder;
  auto video = testing::testMedia("silent-video.mp4",
                                  {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v", "libx264"});
  try {
    FFmpegTool::extractDiarizationAudio(video, folder.path() / "out.wav", 1.0);
    FAIL() << "no error";
  } catch (const FFmpegError& error) {
    EXPECT_EQ(error.kind(), FFmpegError::Kind::extractFailed);
    EXPECT_EQ(error.name(), "silent-video.mp4");
  }
}

// Prepared audio is mapped only from a plain file: a FIFO in its place is
// not waited on and is refused, saying what it is and what to do.
TEST(MappedPreparedAudio, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
  testing::ScratchFolder folder;
  const auto fifo = testing::makeFifo(folder.path() / "prepared.wav");
  // Opening a FIFO for reading normally blocks until a writer appears, which is why the attempt
  // runs under a helper that watches for waiting. Each outcome is turned into text, so a wrong one
  // shows up in the comparison below.
  const std::string refusal = testing::readsWithoutWaiting(fifo, [&]() -> std::string {
    try {
      MappedFloatWAV mapped(fifo);
      return "mapped";
    } catch (const MappedFloatWAV::Unreadable& error) {
      return error.what();
    } catch (const std::exception& error) {
      return std::string("another error: ") + error.what();
    }
  });
  EXPECT_EQ(refusal, "The prepared audio " + fifo.string() +
                         " is unreadable: it is a FIFO, not a file; try again to prepare it anew.");
}

TEST(SeekLead, RealFileNeedsNoMoreThanTheFirstLead) {
  auto ffmpeg = FFmpegTool::locate("ffmpeg");
  // An assertion that ends the test, since the path is dereferenced on the next line.
  ASSERT_TRUE(ffmpeg);
  // The start of 1.5 s lies past the first lead. In searchSeekLead a start below 1 would give 1
  // without a trial, and a first lead found too short would give 4.
  double lead = FFmpegTool::audioSeekLead(ffmpeg->string(), monoTone(), 1.5);
  EXPECT_EQ(lead, 1.0);
}

}  // namespace
}  // namespace dedava
