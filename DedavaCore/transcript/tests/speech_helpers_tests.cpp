/*
 * Pins the exact results of small stateless helpers: clock text, a free local port, free disk
 * space, word clean-up, repetition search and the cutting of audio into chunks. The tests call
 * static functions, share no state and can run in any order. Pure functions are checked against
 * tables of input and expected output, while the port and disk tests touch the real system. The
 * chunking tests work on sample indexes, so seconds are multiplied by the sample rate before
 * comparing.
 */
#include "foundation/loopback_port.h"
#include "transcript/speech_chunking.h"
#include "transcript/speech_text.h"
#include "transcript/timecode.h"
#include "foundation/volume_free_space.h"

#include "foundation/locations.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace dedava {
namespace {

// Seconds are rounded to the nearest whole second before being split into fields, so 59.5 carries
// into 1:00 and 3599.6 carries twice into 1:00:00. Negative, infinite and NaN input gives 0:00.
// Hours have no upper limit and no padding.
TEST(Timecode, Compact) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},          {-3, "0:00"},        {inf, "0:00"},        {-inf, "0:00"},
      {std::nan(""), "0:00"}, {59.4, "0:59"},    {59.5, "1:00"},       {0.5, "0:01"},
      {0.4, "0:00"},        {600, "10:00"},      {3599.4, "59:59"},    {3599.6, "1:00:00"},
      {3725, "1:02:05"},    {36000, "10:00:00"}, {1e12, "277777777:46:40"},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(Timecode::compact(seconds), expected) << seconds;
  // 1e300 is beyond every integer type, and converting such a double directly is undefined
  // behaviour in C++. The exact text is left open here.
  EXPECT_FALSE(Timecode::compact(1e300).empty());
}

TEST(LoopbackPort, ReturnsABindablePort) {
  const int port = LoopbackPort::free();
  ASSERT_GT(port, 0);
  ASSERT_LT(port, 65536);
  // SO_REUSEADDR is not set, so the bind below would fail if another socket still held the port.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(s);
  // The text given to the constructor does not come back from what(), which holds the sentence
  // meant for the user.
  EXPECT_EQ(std::string(LoopbackPortUnavailable("no free local port").what()),
            "This computer had no free local port.");
}

TEST(VolumeFreeSpace, WalksUpToAnExistingFolder) {
  const auto folder = Locations::privateTemporary();
  const auto here = VolumeFreeSpace::bytes(folder);
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(*here, 0);
  // Neither the file nor its parent exists, so the answer has to come from the nearest folder
  // above that does.
  EXPECT_TRUE(VolumeFreeSpace::bytes(folder / "not-yet" / "made.wav").has_value());
  // Appending an empty name leaves a trailing separator and an empty last component, and the
  // upward walk must get past that too.
  EXPECT_TRUE(VolumeFreeSpace::bytes(folder / "not-yet" / "").has_value());
  // A path under a drive that is not mounted has no answer.
  for (const char* path : {"/Volumes/NoSuchDrive/a.wav", "/media/nobody-zareve/Drive/a.wav",
                           "/run/media/nobody-zareve/Drive/a.wav", "/mnt/no-such-drive/a.wav",
                           "/no-such-top-folder/a.wav"}) {
    EXPECT_EQ(VolumeFreeSpace::bytes(path), std::nullopt) << path;
  }
}

TEST(SpeechText, Languages) {
  EXPECT_EQ(SpeechText::sourceLanguageCodes().size(), 38u);
  EXPECT_EQ(SpeechText::sourceLanguages().front(), "English");
  EXPECT_EQ(SpeechText::sourceLanguages().back(), "Maltese");
  EXPECT_EQ(SpeechText::languageCode("Filipino"), "tl");
  EXPECT_EQ(SpeechText::languageCode("Maltese"), "mt");
  // Lookup is by exact name: a different letter case gives no code, just as an empty name does.
  EXPECT_EQ(SpeechText::languageCode("english"), std::nullopt);
  EXPECT_EQ(SpeechText::languageCode(""), std::nullopt);
  EXPECT_EQ(SpeechText::loopRepeats, 20u);
}

// Letters are lower-cased, including non-ASCII ones, and punctuation is dropped. The straight
// apostrophe stays in "don't" but the curly one is removed, so "Rock’n’roll" becomes "rocknroll".
// A token made of punctuation alone becomes empty.
TEST(SpeechText, Unit) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hello,", "hello"},
      {"Don't!", "don't"},
      {"\u201CRock\u2019n\u2019roll\u201D", "rocknroll"},
      {"\u00C9COLE", "\u00E9cole"},
      {"e\u0301", "e\u0301"},  // combining marks are kept
      {"3.5%", "35"},
      {"\u6771\u4EAC\u3002", "\u6771\u4EAC"},
      {"--", ""},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(SpeechText::unit(word), expected) << word;
}

// A Run reads as first token, tokens per unit, number of repeats: x y y y y gives {1, 1, 4}. Units
// must be complete, so a b a b a holds two repeats of "a b" and misses a minimum of 3. Tokens that
// differ in letter case count as equal.
TEST(SpeechText, RepetitionRun) {
  using Run = SpeechText::RepetitionRun;
  struct Case {
    std::vector<std::string> tokens;
    std::size_t minimumRepeats;
    std::optional<Run> expected;
  };
  const Case cases[] = {
      {{"a", "b", "a", "b", "a", "b"}, 3, Run{0, 2, 3}},
      {{"x", "y", "y", "y"}, 3, Run{1, 1, 3}},
      {{"x", "y", "y", "y", "y"}, 3, Run{1, 1, 4}},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9"}, 3, std::nullopt},
      {{"Yes", "YES", "yes"}, 3, Run{0, 1, 3}},
      {{"a", "b", "a", "b", "a"}, 3, std::nullopt},
      {{}, 3, std::nullopt},
      // A run of a longer period that starts earlier wins over a later short one.
      {{"a", "b", "a", "b", "a", "b", "c", "c", "c"}, 3, Run{0, 2, 3}},
      {{"q", "a", "b", "a", "b", "a", "b", "c", "c", "c"}, 3, Run{1, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeechText::repetitionRun(c.tokens, c.minimumRepeats), c.expected);

  std::vector<std::string> loop;
  // 25 rounds of four words make 100 tokens, reported as one unit of 4 repeated 25 times, above
  // the loopRepeats minimum of 20.
  for (int i = 0; i < 25; ++i) loop.insert(loop.end(), {"thank", "you", "so", "much"});
  EXPECT_EQ(SpeechText::repetitionRun(loop, SpeechText::loopRepeats), (Run{0, 4, 25}));
}

// Detected ranges are padded by 0.25 s on both sides, clipped to the duration, sorted, and joined
// across short gaps. Speech at 1-2 and 4.5-6 leaves a gap of 2.5 s and becomes one span,
// 0.75-6.25; a gap of 4 s stays open. Ranges with a NaN bound or wholly past the end are dropped.
TEST(SpeechChunking, Spans) {
  using R = TranscriptCoverageRange;
  struct Case {
    std::vector<R> detected;
    double duration;
    std::vector<R> expected;
  };
  const Case cases[] = {
      {{{1, 2}, {4.5, 6}}, 10, {{0.75, 6.25}}},
      {{{1, 2}, {6, 7}}, 10, {{0.75, 2.25}, {5.75, 7.25}}},
      {{{0, 0.1}}, 0.05, {{0, 0.05}}},
      {{{6, 7}, {1, 2}}, 10, {{0.75, 2.25}, {5.75, 7.25}}},
      {{{1, 5}, {2, 3}}, 10, {{0.75, 5.25}}},
      {{{9.5, 12}}, 10, {{9.25, 10}}},
      {{{11, 12}}, 10, {}},
      {{{std::nan(""), 2}, {1, 2}}, 10, {{0.75, 2.25}}},
      {{}, 10, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeechChunking::spans(c.detected, c.duration), c.expected);
}

TEST(SpeechChunking, QuietestSample) {
  std::vector<float> loud(1000, 0.8f);
  // With a window of 0, or one as long as the range or longer, there is nothing to compare and the
  // midpoint of 100 and 300 is returned.
  EXPECT_EQ(SpeechChunking::quietestSample(loud, 100, 300, 0), 200);
  EXPECT_EQ(SpeechChunking::quietestSample(loud, 100, 300, 200), 200);
  EXPECT_EQ(SpeechChunking::quietestSample(loud, 100, 300, 500), 200);
  // High is capped at the sample count.
  EXPECT_EQ(SpeechChunking::quietestSample(loud, 900, 5000, 0), 950);
  // Silence in the middle of loud audio.
  std::vector<float> samples(1000, 0.8f);
  // The signs alternate, so loudness has to be judged by magnitude; a plain sum or minimum would
  // mislead. Sample 505 is the single exact zero in the quiet stretch.
  for (int i = 480; i < 520; ++i) samples[i] = (i % 2 ? 0.01f : -0.01f);
  samples[505] = 0.0f;
  EXPECT_EQ(SpeechChunking::quietestSample(samples, 0, 1000, 20), 505);
  // Equal windows: the earliest wins; inside it the earliest smallest sample.
  std::vector<float> flat(100, 0.0f);
  EXPECT_EQ(SpeechChunking::quietestSample(flat, 10, 90, 5), 10);
  // A NaN sample counts as loud.
  std::vector<float> withNaN(100, 0.1f);
  // Comparisons with NaN are false, so an unguarded minimum search could settle on sample 10
  // instead of the true zero at 60.
  withNaN[10] = std::numeric_limits<float>::quiet_NaN();
  withNaN[60] = 0.0f;
  EXPECT_EQ(SpeechChunking::quietestSample(withNaN, 0, 100, 10), 60);
  // A negative low starts at 0.
  EXPECT_EQ(SpeechChunking::quietestSample(flat, -50, 20, 5), 0);
}

TEST(SpeechChunking, ChunkEnd) {
  const int rate = 16000;
  std::vector<float> samples(60 * rate, 0.5f);
  // The span fits in one chunk.
  EXPECT_EQ(SpeechChunking::chunkEnd(0, 20 * rate, samples, rate, 30), 20 * rate);
  // A span of exactly the maximum length still counts as fitting and is not cut.
  EXPECT_EQ(SpeechChunking::chunkEnd(0, 30 * rate, samples, rate, 30), 30 * rate);
  // Otherwise the cut lands in the quiet stretch of the last 5 seconds.
  for (int i = 27 * rate; i < 27 * rate + 3200; ++i) samples[i] = 0.0f;
  const std::int64_t end = SpeechChunking::chunkEnd(0, 60 * rate, samples, rate, 30);
  EXPECT_GE(end, 27 * rate);
  EXPECT_LT(end, 27 * rate + 3200);
  // A quiet stretch before the last 5 seconds is not considered.
  std::vector<float> early(60 * rate, 0.5f);
  for (int i = 10 * rate; i < 11 * rate; ++i) early[i] = 0.0f;
  const std::int64_t late = SpeechChunking::chunkEnd(0, 60 * rate, early, rate, 30);
  // The loudness is uniform between 25 s and 30 s, so any cut inside that stretch is accepted.
  EXPECT_GE(late, 25 * rate);
  EXPECT_LE(late, 30 * rate);
  // NaN is refused with an exception, while an infinite maximum means no limit and returns the end
  // of the span.
  EXPECT_THROW(SpeechChunking::chunkEnd(0, 60 * rate, early, rate, std::nan("")), std::invalid_argument);
  EXPECT_EQ(SpeechChunking::chunkEnd(0, 60 * rate, early, rate, std::numeric_limits<double>::infinity()),
            60 * rate);
}

}  // namespace
}  // namespace dedava
