// The mel front end against an independent double-precision log-mel, the
// padded batch on the CPU backend, and the configurations it refuses.
#include "asr/mel_spectrogram.h"

#include "asr/resample.h"
#include "runtime/ggml/backend.h"
#include "runtime/ggml/tensor_container.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kRate = 16000;
constexpr int kFft = 512;
constexpr int kMels = 80;
constexpr int kBins = kFft / 2 + 1;

MelSpecConfig speech_config() {
  MelSpecConfig config;
  config.sample_rate = kRate;
  config.n_fft = kFft;
  config.n_mels = kMels;
  config.window_size = 0.025f;
  config.window_stride = 0.01f;
  config.preemph = 0.97f;
  config.log_guard = 5.9604645e-08f;
  return config;
}

// Triangular filters evenly spaced on the mel scale, n_mels x bins.
std::vector<float> triangular_filter_bank(int n_mels, int n_fft, int rate) {
  // The two lambdas are inverses of each other: edges are spaced evenly in mel, then turned back
  // into Hz.
  const auto to_mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
  const auto to_hz = [](double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); };
  const int bins = n_fft / 2 + 1;
  // Filter m rises from edge m to its peak at edge m + 1 and falls to edge m + 2, so 80 filters
  // need 82 edges, the last at half the sample rate.
  std::vector<double> edges(static_cast<std::size_t>(n_mels) + 2);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    edges[i] = to_hz(to_mel(rate / 2.0) * static_cast<double>(i) / static_cast<double>(n_mels + 1));
  }
  std::vector<float> bank(static_cast<std::size_t>(n_mels) * bins, 0.0f);
  for (int m = 0; m < n_mels; ++m) {
    for (int k = 0; k < bins; ++k) {
      const double hz = static_cast<double>(k) * rate / n_fft;
      const double rise = (hz - edges[m]) / (edges[m + 1] - edges[m]);
      const double fall = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
      // The smaller slope is the triangle, and it is negative outside the filter, hence the clip
      // at 0. For filter 0 (edges 0, 22.1 and 44.9 Hz), bin 1 at 31.25 Hz has rise 1.41 and fall
      // 0.60, so its weight is 0.60.
      bank[static_cast<std::size_t>(m) * bins + k] = static_cast<float>(std::max(0.0, std::min(rise, fall)));
    }
  }
  return bank;
}

// espeak-ng speech, made on first use, read from its 16-bit WAV and brought
// to 16 kHz.
std::vector<float> spoken_clip() {
  const std::filesystem::path folder = ZAREVE_TEST_MEDIA_DIR;
  std::filesystem::create_directories(folder);
  const std::filesystem::path wav = folder / "mel-speech.wav";
  if (!std::filesystem::exists(wav)) {
    // Written aside and renamed into place: other test programs may read it meanwhile.
    const std::filesystem::path partial = folder / ("mel-speech-" + std::to_string(::getpid()) + ".wav");
    const std::string command = "espeak-ng -w '" + partial.string() +
                                "' 'Seven quick clips from a long recording, ready to post.' 2>/dev/null";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(partial)) {
      throw std::runtime_error("espeak-ng could not make the test speech; install Debian's espeak-ng package");
    }
    // The process id in the partial name keeps concurrent makers apart, and a rename within one
    // folder replaces the target in one step, so a reader never sees a half-written clip.
    std::filesystem::rename(partial, wav);
  }
  std::ifstream in(wav, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reads a little-endian 32-bit value. Going through unsigned char stops bytes from 0x80 up from
  // being sign-extended into the higher ones. The caller must keep at + 3 inside the data.
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  // Offset 24 holds the sample rate when the fmt chunk comes first: 12 bytes of RIFF header, 8 of
  // chunk header and 4 of format and channel count precede it.
  const int rate = static_cast<int>(u32(24));
  // Chunks start after the 12-byte RIFF header. Each has a 4-byte name, a 4-byte size and its
  // body, so a 16-byte fmt chunk moves the search from 12 to 36.
  std::size_t at = 12;
  while (at + 8 <= bytes.size() && bytes.compare(at, 4, "data") != 0) at += 8 + u32(at + 4);
  if (at + 8 > bytes.size()) throw std::runtime_error("the espeak-ng WAV has no data chunk");
  // The size in the header is capped by the bytes really left in the file, so the loop below
  // cannot read past the end. Halving turns bytes into 16-bit samples.
  const std::size_t count = std::min<std::size_t>(u32(at + 4), bytes.size() - at - 8) / 2;
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto low = static_cast<unsigned char>(bytes[at + 8 + 2 * i]);
    const auto high = static_cast<unsigned char>(bytes[at + 9 + 2 * i]);
    // The cast to int16 restores the sign: bytes FF FF combine to 65535 and become -1. Dividing by
    // 32768 maps the samples to -1 up to just below 1.
    samples[i] = static_cast<float>(static_cast<std::int16_t>(low | high << 8)) / 32768.0f;
  }
  return murmo_speech::audio::resample_audio(samples.data(), samples.size(), rate, kRate);
}

// The log-mel of the signal computed independently, in double precision with
// a direct DFT.
std::vector<double> reference_log_mel(const std::vector<float>& x, const std::vector<float>& bank) {
  // Hop and window are written out (0.01 s and 0.025 s at 16 kHz) rather than asked of the
  // extractor, so an error in its own lengths would show up in the comparison.
  const int hop = 160;
  const int window = 400;
  const int frames = static_cast<int>(x.size() / hop + 1);
  std::vector<double> emphasised(x.size());
  // The first sample has no predecessor and passes unchanged. The others subtract from the raw
  // signal, not from the already emphasised one.
  for (std::size_t i = 0; i < x.size(); ++i) emphasised[i] = i == 0 ? x[0] : x[i] - 0.97 * static_cast<double>(x[i - 1]);
  std::vector<std::complex<double>> twiddle(kFft);
  // One turn of the unit circle in kFft steps. The DFT below looks its factors up modulo kFft
  // because they repeat: b = 2 and k = 300 give 600, which is entry 88.
  for (int k = 0; k < kFft; ++k) twiddle[k] = std::polar(1.0, -2.0 * M_PI * k / kFft);
  std::vector<double> out(static_cast<std::size_t>(frames) * kMels);
  std::vector<double> frame(kFft);
  for (int t = 0; t < frames; ++t) {
    for (int k = 0; k < kFft; ++k) {
      // Frame t is centred on sample t × 160, so frame 0 covers samples -256 to 255. Positions
      // outside the signal count as zero.
      const long i = static_cast<long>(t) * hop - kFft / 2 + k;
      // The 400-sample window sits in the middle of the 512-point frame, with 56 zeros on either
      // side: k = 56 gives w = 0 and k = 455 gives w = 399.
      const int w = k - (kFft - window) / 2;
      // Dividing by window - 1 makes the symmetric Hann, which is zero at both w = 0 and w = 399.
      // Dividing by window would give the periodic form and other values.
      const double hann = (w >= 0 && w < window) ? 0.5 * (1.0 - std::cos(2.0 * M_PI * w / (window - 1))) : 0.0;
      frame[k] = (i >= 0 && i < static_cast<long>(x.size())) ? emphasised[i] * hann : 0.0;
    }
    std::vector<double> power(kBins);
    for (int b = 0; b < kBins; ++b) {
      std::complex<double> sum = 0.0;
      for (int k = 0; k < kFft; ++k) sum += frame[k] * twiddle[(static_cast<long>(b) * k) % kFft];
      power[b] = std::norm(sum);
    }
    for (int m = 0; m < kMels; ++m) {
      double energy = 0.0;
      for (int b = 0; b < kBins; ++b) energy += static_cast<double>(bank[static_cast<std::size_t>(m) * kBins + b]) * power[b];
      // The guard 2^-24 equals log_guard in speech_config, so the logarithm of a silent frame is
      // finite, about -16.64.
      out[static_cast<std::size_t>(t) * kMels + m] = std::log(energy + std::ldexp(1.0, -24));
    }
  }
  return out;
}

// Gives each test a fresh extractor without a backend manager, its filter bank already set. Tests
// that need a manager or a missing bank build their own extractor and reuse bank_ where they need
// one.
class MelFrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bank_ = triangular_filter_bank(kMels, kFft, kRate);
    extractor_.set_mel_basis(bank_.data(), kMels, kBins);
  }
  std::vector<float> bank_;
  MelSpectrogramExtractor extractor_{speech_config(), nullptr, murmo_speech::asr::BatchingConfig{}};
};

TEST_F(MelFrontEndTest, SpeechFramesMatchADoublePrecisionLogMel) {
  const std::vector<float> clip = spoken_clip();
  ASSERT_GT(clip.size(), static_cast<std::size_t>(kRate));
  std::vector<float> mel;
  int frames = 0;
  // Log on and normalisation off, as in the reference, which does not normalise.
  extractor_.compute(clip.data(), clip.size(), mel, frames, true, false);
  EXPECT_EQ(frames, static_cast<int>(clip.size() / 160 + 1));
  EXPECT_EQ(extractor_.frame_count(clip.size()), frames);
  EXPECT_EQ(extractor_.hop_length(), 160);
  EXPECT_EQ(extractor_.window_length(), 400);
  EXPECT_FALSE(extractor_.has_compute_backend());
  const std::vector<double> reference = reference_log_mel(clip, bank_);
  // This has to stop the test on a mismatch, because the loop below indexes both vectors with the
  // size of the first.
  ASSERT_EQ(mel.size(), reference.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < mel.size(); ++i) worst = std::max(worst, std::fabs(mel[i] - reference[i]));
  // A difference of 0.001 in the natural log is about 0.1 % in energy, which leaves room for
  // single-precision arithmetic.
  EXPECT_LT(worst, 1e-3);
  // Speech has energy: the loudest frames lie well above the log guard.
  EXPECT_GT(*std::max_element(mel.begin(), mel.end()), 0.0f);
}

TEST_F(MelFrontEndTest, FrameCountsFollowTheHop) {
  // The lengths lie around the hop boundary: 0, 1 and 159 samples give 1 frame, 160 and 161 give
  // 2, and 16000 give 101. An empty signal still has its one centred frame.
  for (const std::size_t n : {0u, 1u, 159u, 160u, 161u, 16000u}) {
    std::vector<float> signal(n, 0.25f);
    std::vector<float> mel;
    int frames = -1;
    extractor_.compute(signal.data(), signal.size(), mel, frames, true, false);
    EXPECT_EQ(frames, static_cast<int>(n / 160 + 1)) << n;
    EXPECT_EQ(mel.size(), static_cast<std::size_t>(frames) * kMels) << n;
  }
  std::vector<float> silence(1600, 0.0f);
  std::vector<float> mel;
  int frames = 0;
  extractor_.compute(silence.data(), silence.size(), mel, frames, true, false);
  for (const float value : mel) EXPECT_FLOAT_EQ(value, std::log(5.9604645e-08f));
}

TEST_F(MelFrontEndTest, PaddedBatchOnTheCpuBackendWritesTheFramesOfCompute) {
  // Declared before the extractor that gets its address, so it is destroyed after it.
  ggml_runtime::BackendManager manager(ggml_runtime::BackendConfig{});
  MelSpectrogramExtractor device_extractor(speech_config(), &manager, murmo_speech::asr::BatchingConfig{});
  device_extractor.set_mel_basis(bank_.data(), kMels, kBins);
  EXPECT_TRUE(device_extractor.has_compute_backend());

  const std::vector<float> clip = spoken_clip();
  std::vector<float> tone(12345);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(2.0 * M_PI * 440.0 * i / kRate);
  // The items built from this list hold raw sample pointers, so tone and clip must stay alive and
  // unresized until the batch is done.
  const std::vector<const std::vector<float>*> signals = {&tone, &clip};

  const std::size_t row_bytes = kMels * sizeof(float);
  const std::size_t lead_in = 3;  // frames before the first item
  std::vector<MelSpectrogramExtractor::PaddedItem> items;
  std::size_t next_frame = lead_in;
  std::size_t batch_length = 0;
  for (const auto* signal : signals) {
    MelSpectrogramExtractor::PaddedItem item;
    item.samples = signal->data();
    item.count = signal->size();
    // Rounds up to whole seconds, 12345 samples to 16000. The frames below follow the real count,
    // so the tone asks for 78 and not the 101 of its padded length.
    item.padded = (signal->size() + kRate - 1) / kRate * kRate;
    item.frames = static_cast<std::int32_t>(signal->size() / 160 + 1);
    // Items lie back to back after the lead-in: at 320 bytes a frame the tone starts at byte 960
    // and the clip at (3 + 78) × 320 = 25920.
    item.byte_offset = next_frame * row_bytes;
    next_frame += static_cast<std::size_t>(item.frames);
    batch_length = std::max(batch_length, item.padded);
    items.push_back(item);
  }

  // The final true is no_alloc: the context holds only the tensor's description, and its data gets
  // memory from the CPU buffer allocated below.
  ggml_init_params params{ggml_tensor_overhead() * 2, nullptr, true};
  ggml_context* context = ggml_init(params);
  ggml_tensor* store = ggml_new_tensor_2d(context, GGML_TYPE_F32, kMels, static_cast<std::int64_t>(next_frame + 2));
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors_from_buft(context, ggml_backend_cpu_buffer_type());
  ASSERT_NE(buffer, nullptr);
  // The zeros make the lead-in check meaningful, since fresh buffer memory may hold anything.
  ggml_backend_buffer_clear(buffer, 0);
  const ggml_runtime::DeviceTensor view{store, ggml_backend_cpu_buffer_type(), 0};

  std::vector<float> means(items.size() * kMels, 0.0f);
  std::vector<float> variances(items.size() * kMels, 0.0f);
  device_extractor.compute_padded_batch(items, batch_length, view, means.data(), variances.data());

  std::vector<float> written(static_cast<std::size_t>(ggml_nelements(store)));
  ggml_backend_tensor_get(store, written.data(), 0, ggml_nbytes(store));
  for (std::size_t i = 0; i < lead_in * kMels; ++i) ASSERT_EQ(written[i], 0.0f) << "lead-in overwritten";
  for (std::size_t item = 0; item < items.size(); ++item) {
    std::vector<float> mel;
    int frames = 0;
    extractor_.compute(signals[item]->data(), signals[item]->size(), mel, frames, true, false);
    ASSERT_EQ(frames, items[item].frames);
    // The offset is in bytes while written is indexed in floats: byte 960 is value 240.
    const float* got = written.data() + items[item].byte_offset / sizeof(float);
    // Exact equality, unlike the tolerance against the reference: the batch must give the very
    // values compute gives, even from an extractor without a manager.
    for (std::size_t i = 0; i < mel.size(); ++i) ASSERT_EQ(got[i], mel[i]) << "item " << item << " value " << i;
    for (int f = 0; f < kMels; ++f) {
      double sum = 0.0;
      for (int t = 0; t < frames; ++t) sum += mel[static_cast<std::size_t>(t) * kMels + f];
      const double mean = sum / frames;
      double squares = 0.0;
      for (int t = 0; t < frames; ++t) {
        const double d = mel[static_cast<std::size_t>(t) * kMels + f] - mean;
        squares += d * d;
      }
      // The sample variance divides by frames - 1, so each signal here needs at least two frames.
      const double variance = squares / (frames - 1);
      // The tolerance is absolute for means up to 1 in size and relative beyond: a mean of -16 may
      // be off by 0.00016.
      EXPECT_NEAR(means[item * kMels + f], mean, 1e-5 * std::max(1.0, std::fabs(mean))) << item << "/" << f;
      EXPECT_NEAR(variances[item * kMels + f], variance, 1e-4 * std::max(1.0, variance)) << item << "/" << f;
    }
  }
  // The buffer goes first; the context still owns the description of the tensor placed in it.
  ggml_backend_buffer_free(buffer);
  ggml_free(context);
}

// Turns an exception into its message, so a call that wrongly succeeds shows up as "(accepted)" in
// the comparison instead of passing unnoticed.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST_F(MelFrontEndTest, ConfigurationsItCannotHonourAreRefused) {
  const murmo_speech::asr::BatchingConfig batching;
  MelSpecConfig long_window = speech_config();
  long_window.window_size = 0.04f;  // 640 samples > 512
  MelSpecConfig no_hop = speech_config();
  // 0.00001 s × 16000 Hz is 0.16 of a sample, which gives a hop of 0.
  no_hop.window_stride = 0.00001f;
  MelSpecConfig dithered = speech_config();
  dithered.dither = true;
  const std::vector<std::pair<MelSpecConfig, std::string>> cases = {
      {long_window, "mel front end: a window of 640 samples does not fit n_fft 512"},
      {no_hop, "mel front end: the hop is 0 samples; window_stride x sample_rate must give at least one sample"},
      {dithered, "mel front end: dither is not offered"},
  };
  for (const auto& [config, message] : cases) {
    // The refusal comes from the constructor, so building a temporary is the whole check.
    EXPECT_EQ(refusal([&] { MelSpectrogramExtractor(config, nullptr, batching); }), message);
  }
  EXPECT_EQ(refusal([&] { extractor_.set_mel_basis(bank_.data(), 64, kBins); }),
            "mel front end: the filter bank is 64 x 257, expected 80 x 257 (n_mels x n_fft / 2 + 1)");
  EXPECT_EQ(refusal([&] { extractor_.set_mel_basis(bank_.data(), kMels, 256); }),
            "mel front end: the filter bank is 80 x 256, expected 80 x 257 (n_mels x n_fft / 2 + 1)");

  // The constructor accepts an extractor with no bank; the refusal comes only when compute needs
  // one.
  MelSpectrogramExtractor without_bank(speech_config(), nullptr, batching);
  std::vector<float> signal(800, 0.1f);
  std::vector<float> mel;
  int frames = 0;
  EXPECT_EQ(refusal([&] { without_bank.compute(signal.data(), signal.size(), mel, frames, true, false); }),
            "mel front end: set_mel_basis was not called");
}

TEST_F(MelFrontEndTest, PaddedBatchRefusesItemsThatDoNotFit) {
  ggml_init_params params{ggml_tensor_overhead(), nullptr, true};
  ggml_context* context = ggml_init(params);
  // Ten frames of 80 floats are 3200 bytes, one frame short of the 11 × 320 = 3520 that the whole
  // signal needs.
  ggml_tensor* store = ggml_new_tensor_2d(context, GGML_TYPE_F32, kMels, 10);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors_from_buft(context, ggml_backend_cpu_buffer_type());
  const ggml_runtime::DeviceTensor view{store, ggml_backend_cpu_buffer_type(), 0};
  std::vector<float> signal(1600, 0.1f);  // 11 frames
  std::vector<float> means(kMels);
  std::vector<float> variances(kMels);
  MelSpectrogramExtractor::PaddedItem item{signal.data(), signal.size(), 1600, 11, 0};
  EXPECT_EQ(refusal([&] { extractor_.compute_padded_batch({item}, 1600, view, means.data(), variances.data()); }),
            "mel front end: batch item 0 does not fit the destination tensor (3520 bytes at 0 of 3200)");
  // Twelve frames would not fit the tensor either, so the expected message also fixes the order:
  // the frame count is checked before the space.
  item.frames = 12;
  EXPECT_EQ(refusal([&] { extractor_.compute_padded_batch({item}, 1600, view, means.data(), variances.data()); }),
            "mel front end: batch item 0 asks for 12 frames; its 1600 samples give 11");
  // Five frames take 1600 bytes and fit, which leaves the batch length of 800 as the only thing
  // wrong in the next call.
  item.frames = 5;
  EXPECT_EQ(refusal([&] { extractor_.compute_padded_batch({item}, 800, view, means.data(), variances.data()); }),
            "mel front end: batch item 0 has 1600 samples padded to 1600, beyond the batch length 800");
  EXPECT_EQ(refusal([&] {
              // Item and batch length are valid here, so the refusal can come only from the empty
              // destination.
              extractor_.compute_padded_batch({item}, 1600, ggml_runtime::DeviceTensor{}, means.data(), variances.data());
            }),
            "mel front end: the batch destination is not a float32 tensor with memory");
  ggml_backend_buffer_free(buffer);
  ggml_free(context);
}

}  // namespace
