// Resampling on libsoxr and the whitespace-normalising postprocessor.
#include "asr/postproc.h"
#include "asr/recognizer.h"
#include "asr/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Frequency, on a 10 Hz grid up to the Nyquist rate, of the largest DFT
// magnitude of the signal.
double spectral_peak_hz(const std::vector<float>& signal, int rate) {
  // Starting best below zero lets the first bin win even when the signal is empty or silent, so
  // such input reports 10 Hz, not 0.
  double best_hz = 0.0;
  double best = -1.0;
  // The scan skips 0 Hz, so a constant offset cannot win. Both the bins and the 1000 Hz tone are
  // whole multiples of 10, which a double holds exactly, so the caller can compare for equality.
  for (double hz = 10.0; hz < rate / 2.0; hz += 10.0) {
    std::complex<double> sum = 0.0;
    const double step = -2.0 * M_PI * hz / rate;
    for (std::size_t i = 0; i < signal.size(); ++i) sum += static_cast<double>(signal[i]) * std::polar(1.0, step * i);
    if (std::abs(sum) > best) {
      best = std::abs(sum);
      best_hz = hz;
    }
  }
  return best_hz;
}

TEST(ResampleTest, ToneKeepsItsFrequencyAndLength) {
  for (const int rate : {8000, 44100}) {
    // Half a second of signal is joined by a length that does not convert evenly: 12345 samples at
    // 44100 Hz give about 4478.9 at 16000 Hz, hence the tolerance of one sample.
    for (const std::size_t count : {static_cast<std::size_t>(rate) / 2, static_cast<std::size_t>(12345)}) {
      std::vector<float> tone(count);
      for (std::size_t i = 0; i < count; ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / rate));
      const std::vector<float> out = murmo_speech::audio::resample_audio(tone.data(), tone.size(), rate, 16000);
      const double expected = static_cast<double>(count) * 16000.0 / rate;
      EXPECT_NEAR(static_cast<double>(out.size()), expected, 1.0) << rate << " Hz, " << count;
      EXPECT_DOUBLE_EQ(spectral_peak_hz(out, 16000), 1000.0) << rate << " Hz, " << count;
    }
  }
}

TEST(ResampleTest, EdgeCases) {
  EXPECT_TRUE(murmo_speech::audio::resample_audio(nullptr, 0, 8000, 16000).empty());
  const std::vector<float> same = {0.1f, 0.2f, 0.3f};
  // Equal rates have to return the samples bit for bit, since vector equality allows no rounding.
  EXPECT_EQ(murmo_speech::audio::resample_audio(same.data(), same.size(), 16000, 16000), same);
  EXPECT_THROW(murmo_speech::audio::resample_audio(same.data(), same.size(), 0, 16000), std::invalid_argument);
  EXPECT_THROW(murmo_speech::audio::resample_audio(same.data(), same.size(), 8000, -1), std::invalid_argument);
  // A null pointer is refused only together with a non-zero count; the first check above accepts
  // null with zero samples.
  EXPECT_THROW(murmo_speech::audio::resample_audio(nullptr, 3, 8000, 16000), std::invalid_argument);
}

using murmo_speech::asr::WordTiming;

TEST(PostprocessorTest, NormalisesWhitespaceOfTextAndWords) {
  const murmo_speech::asr::postproc::Postprocessor postprocessor({}, nullptr, true, {});
  const murmo_speech::asr::AsrRequestOptions options;
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"  hello \t\n world  ", "hello world"},
      {"one", "one"},
      {"", ""},
      {" \r\n ", ""},
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},  // only ASCII whitespace is touched
  };
  for (const auto& [input, expected] : texts) EXPECT_EQ(postprocessor.apply(input, options, nullptr, "en"), expected);

  // The blank middle word is dropped with its 100 to 150 ms span: neither neighbour is stretched
  // over the gap.
  std::vector<WordTiming> words = {{" hi ", 0, 100, 0}, {" ", 100, 150, 0}, {"there\n", 150, 400, 0}};
  EXPECT_EQ(postprocessor.apply("hi  there", options, &words, "en"), "hi there");
  // ASSERT stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].word, "hi");
  EXPECT_EQ(words[0].end_ms, 100);
  EXPECT_EQ(words[1].word, "there");
  EXPECT_EQ(words[1].start_ms, 150);

  const murmo_speech::asr::postproc::Postprocessor untouched({false}, nullptr, false, {});
  EXPECT_EQ(untouched.apply("  as is ", options, nullptr, ""), "  as is ");
}

TEST(PostprocessorTest, ServesSeveralThreadsAtOnce) {
  const murmo_speech::asr::postproc::Postprocessor postprocessor({}, nullptr, true, {});
  const murmo_speech::asr::AsrRequestOptions options;
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector is never resized, so the counters need no
  // lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run; the captured
    // references stay valid until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::vector<WordTiming> words = {{" w" + std::to_string(t) + " ", i, i + 1, 0}};
        const std::string text = postprocessor.apply("  thread " + std::to_string(t) + "  ", options, &words, "en");
        if (text != "thread " + std::to_string(t) || words.size() != 1 || words[0].word != "w" + std::to_string(t)) {
          ++failures[t];
        }
      }
    });
  }
  // The counters may be read only after every join.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
