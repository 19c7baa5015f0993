#include "speakers/speaker_embedder.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "speakers/vector_math.h"
#include "speechkit/log_mel_frames.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>

namespace dedava {

namespace {

constexpr std::size_t frameSamples = LogMelFrames::frameSamples;  // 25 ms
constexpr std::size_t hopSamples = LogMelFrames::hopSamples;      // 10 ms
constexpr std::size_t melBands = 40;
constexpr std::size_t cepstra = 19;  // c1 to c19; c0 (loudness) says nothing about the voice
// Pitch: 40 ms frames, autocorrelation through a zero-padded transform, 60 to 400 Hz.
constexpr std::size_t pitchFrameSamples = 640;
constexpr std::size_t pitchFftSize = 1024;
constexpr std::size_t pitchBins = pitchFftSize / 2 + 1;
constexpr std::size_t shortestLag = 40;
constexpr std::size_t longestLag = 267;
constexpr float voicedCorrelation = 0.45f;
constexpr double pitchReferenceHertz = 150.0;
constexpr std::uint32_t projectionSeed = 0x5eed2024;

// Aligned buffers of one transform, owned by one call.
template <typename T>
struct FftBuffer {
  T* data;
  explicit FftBuffer(std::size_t count) : data(static_cast<T*>(fftwf_malloc(sizeof(T) * count))) {}
  ~FftBuffer() { fftwf_free(data); }
  FftBuffer(const FftBuffer&) = delete;
  FftBuffer& operator=(const FftBuffer&) = delete;
};

// The transform buffers of one statistics call (the plans run on any aligned
// buffers of their shape, so calls on several threads need no lock).
struct Scratch {
  FftBuffer<float> signal{pitchFftSize};
  FftBuffer<fftwf_complex> spectrum{pitchBins};
};

struct Accumulator {
  std::vector<double> sum, squares;
  std::size_t count = 0;
  explicit Accumulator(std::size_t size) : sum(size, 0.0), squares(size, 0.0) {}
  void add(std::span<const float> values) {
    for (std::size_t i = 0; i < sum.size(); ++i) {
      sum[i] += values[i];
      squares[i] += static_cast<double>(values[i]) * values[i];
    }
    ++count;
  }
  double mean(std::size_t i) const { return count == 0 ? 0.0 : sum[i] / count; }
  double spread(std::size_t i) const {
    if (count == 0) return 0.0;
    return std::sqrt(std::max(0.0, squares[i] / count - mean(i) * mean(i)));
  }
};

// Each statistic's typical value over many voices, and how much it varies
// within one voice. An embedding is made of how far a piece's statistics stand
// from the typical values in units of that spread, so the statistics that stay
// put within a voice weigh most. Estimated once from the 165 three-second
// pieces of twelve espeak-ng voices (en-gb, en-gb+m3, en-gb-scotland+f2,
// en-029+m7, en-us-nyc+f1, en-gb-x-rp+f3, en+m1, en+f5, en+m5, en+f2,
// en-gb+m6, en-029+f3) reading four sentences at 125 words a minute: the
// centre is the mean over all pieces, the scale the spread around each
// voice's own mean. The pitch level's scale is held at a tenth of an octave
// (measured: 0.025) so that pitch alone does not decide.
constexpr std::array<float, LogMelStatsEmbeddingNetwork::statisticCount> statisticCentre{
    -12.11f, -6.5f, 12.83f, -22.89f, -12.15f, -4.127f, -16.29f, 1.872f,
    -5.146f, 1.869f, -6.279f, -2.201f, -0.6234f, -4.175f, -3.643f, -1.345f,
    -2.99f, -2.426f, -0.8374f, 38.09f, 22.71f, 27.28f, 20.44f, 20.22f,
    18.72f, 15.74f, 14.12f, 11.06f, 9.799f, 10.26f, 9.137f, 7.987f,
    8.505f, 7.029f, 6.748f, 6.018f, 5.846f, 5.469f, 10.93f, 6.889f,
    6.997f, 5.928f, 5.897f, 5.35f, 5.174f, 5.004f, 4.193f, 3.851f,
    3.787f, 3.436f, 3.16f, 3.222f, 2.842f, 2.666f, 2.426f, 2.254f,
    2.097f, -0.02858f, 0.1694f, 0.7964f,
};
constexpr std::array<float, LogMelStatsEmbeddingNetwork::statisticCount> statisticScale{
    8.843f, 2.696f, 3.616f, 4.424f, 3.75f, 3.593f, 3.388f, 2.157f,
    1.61f, 1.798f, 1.239f, 1.373f, 1.436f, 1.491f, 1.493f, 1.284f,
    1.145f, 1.066f, 1.007f, 5.226f, 2.5f, 2.461f, 2.419f, 2.538f,
    2.998f, 1.836f, 1.585f, 1.343f, 1.025f, 1.007f, 1.064f, 0.8792f,
    0.9296f, 0.5846f, 0.648f, 0.5674f, 0.7735f, 0.5382f, 1.155f, 0.9046f,
    0.8801f, 0.7268f, 0.9483f, 0.6224f, 0.6591f, 0.6693f, 0.5383f, 0.4994f,
    0.4478f, 0.4356f, 0.4116f, 0.3369f, 0.3552f, 0.3049f, 0.2735f, 0.221f,
    0.2199f, 0.1f, 0.04883f, 0.06997f,
};

}  // namespace

struct LogMelStatsEmbeddingNetwork::Tables {
  LogMelFrames logMel{melBands};
  std::vector<std::vector<float>> cosines;     // cepstra × melBands, DCT-II
  std::vector<std::vector<float>> projection;  // 256 × statisticCount
  fftwf_plan pitchForward = nullptr;
  fftwf_plan pitchBackward = nullptr;

  Tables() {
    for (std::size_t c = 1; c <= cepstra; ++c) {
      std::vector<float> row;
      for (std::size_t m = 0; m < melBands; ++m) {
        row.push_back(static_cast<float>(std::cos(std::numbers::pi * c * (m + 0.5) / melBands)));
      }
      cosines.push_back(std::move(row));
    }
    std::mt19937 generator(projectionSeed);
    std::normal_distribution<float> normal(0.0f, 1.0f / std::sqrt(static_cast<float>(statisticCount)));
    for (std::size_t d = 0; d < SpeakerEmbedder::dimension; ++d) {
      std::vector<float> row(statisticCount);
      for (float& v : row) v = normal(generator);
      projection.push_back(std::move(row));
    }
    std::lock_guard lock(fftPlannerLock());
    FftBuffer<float> real(pitchFftSize);
    FftBuffer<fftwf_complex> complex(pitchBins);
    pitchForward = fftwf_plan_dft_r2c_1d(static_cast<int>(pitchFftSize), real.data, complex.data, FFTW_ESTIMATE);
    pitchBackward = fftwf_plan_dft_c2r_1d(static_cast<int>(pitchFftSize), complex.data, real.data, FFTW_ESTIMATE);
  }
  ~Tables() {
    std::lock_guard lock(fftPlannerLock());
    for (fftwf_plan plan : {pitchForward, pitchBackward}) {
      if (plan) fftwf_destroy_plan(plan);
    }
  }

  // The cepstra c1..c19 of one frame's log-mel energies.
  std::vector<float> frameCepstra(std::span<const float> logMel) const {
    std::vector<float> coefficients(cepstra, 0.0f);
    for (std::size_t c = 0; c < cepstra; ++c) {
      for (std::size_t m = 0; m < melBands; ++m) coefficients[c] += cosines[c][m] * logMel[m];
    }
    return coefficients;
  }

  // The pitch of one 40 ms frame in octaves above pitchReferenceHertz, or
  // nothing when the frame is not clearly periodic.
  std::optional<float> framePitch(std::span<const float> frame, Scratch& scratch) const {
    FftBuffer<float>& signal = scratch.signal;
    FftBuffer<fftwf_complex>& spectrum = scratch.spectrum;
    double mean = 0;
    for (float s : frame) mean += s;
    mean /= static_cast<double>(frame.size());
    std::fill(signal.data, signal.data + pitchFftSize, 0.0f);
    for (std::size_t i = 0; i < frame.size(); ++i) signal.data[i] = static_cast<float>(frame[i] - mean);
    fftwf_execute_dft_r2c(pitchForward, signal.data, spectrum.data);
    for (std::size_t k = 0; k < pitchBins; ++k) {
      float power = spectrum.data[k][0] * spectrum.data[k][0] + spectrum.data[k][1] * spectrum.data[k][1];
      spectrum.data[k][0] = power;
      spectrum.data[k][1] = 0.0f;
    }
    fftwf_execute_dft_c2r(pitchBackward, spectrum.data, signal.data);
    const float* correlation = signal.data;
    if (correlation[0] <= 0.0f) return std::nullopt;
    std::size_t best = shortestLag;
    for (std::size_t lag = shortestLag; lag <= longestLag; ++lag) {
      if (correlation[lag] > correlation[best]) best = lag;
    }
    if (correlation[best] < voicedCorrelation * correlation[0]) return std::nullopt;
    double hertz = static_cast<double>(LogMelStatsEmbeddingNetwork::sampleRate) / static_cast<double>(best);
    return static_cast<float>(std::log2(hertz / pitchReferenceHertz));
  }
};

LogMelStatsEmbeddingNetwork::LogMelStatsEmbeddingNetwork() : tables_(std::make_unique<Tables>()) {}

LogMelStatsEmbeddingNetwork::~LogMelStatsEmbeddingNetwork() = default;

std::vector<float> LogMelStatsEmbeddingNetwork::statistics(std::span<const float> piece) const {
  Scratch scratch;
  const std::size_t frameCount = LogMelFrames::wholeFrames(piece.size());
  const std::vector<float> logMel = tables_->logMel.frames(piece, frameCount);
  std::vector<std::vector<float>> frames;
  std::vector<float> energies;
  for (std::size_t f = 0; f < frameCount; ++f) {
    auto frame = piece.subspan(f * hopSamples, frameSamples);
    float energy = 0;
    for (float s : frame) energy += s * s;
    energies.push_back(energy);
    frames.push_back(tables_->frameCepstra(std::span<const float>(logMel).subspan(f * melBands, melBands)));
  }
  // Only frames that carry the voice: within 30 dB of the loudest.
  float loudest = energies.empty() ? 0.0f : *std::max_element(energies.begin(), energies.end());
  auto carriesVoice = [&](std::size_t f) { return loudest > 0 && energies[f] >= loudest * 1e-3f; };
  Accumulator shape(cepstra), motion(cepstra);
  std::vector<float> pitches;
  std::vector<float> delta(cepstra);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (!carriesVoice(f)) continue;
    shape.add(frames[f]);
    if (f > 0 && f + 1 < frames.size() && carriesVoice(f - 1) && carriesVoice(f + 1)) {
      for (std::size_t c = 0; c < cepstra; ++c) delta[c] = (frames[f + 1][c] - frames[f - 1][c]) / 2;
      motion.add(delta);
    }
    std::size_t start = f * hopSamples;
    if (start + pitchFrameSamples <= piece.size()) {
      if (auto pitch = tables_->framePitch(piece.subspan(start, pitchFrameSamples), scratch)) pitches.push_back(*pitch);
    }
  }
  std::vector<float> result;
  if (shape.count == 0) return result;
  for (std::size_t c = 0; c < cepstra; ++c) result.push_back(static_cast<float>(shape.mean(c)));
  for (std::size_t c = 0; c < cepstra; ++c) result.push_back(static_cast<float>(shape.spread(c)));
  for (std::size_t c = 0; c < cepstra; ++c) result.push_back(static_cast<float>(motion.spread(c)));
  Accumulator pitch(1);
  for (float p : pitches) pitch.add(std::span<const float>(&p, 1));
  result.push_back(static_cast<float>(pitch.mean(0)));
  result.push_back(static_cast<float>(pitch.spread(0)));
  result.push_back(static_cast<float>(pitches.size()) / static_cast<float>(shape.count));
  return result;
}

std::vector<float> LogMelStatsEmbeddingNetwork::embedPiece(std::span<const float> piece) const {
  auto raw = statistics(piece);
  std::vector<float> embedding(SpeakerEmbedder::dimension, 0.0f);
  if (raw.empty()) return embedding;
  for (std::size_t i = 0; i < statisticCount; ++i) raw[i] = (raw[i] - statisticCentre[i]) / statisticScale[i];
  for (std::size_t d = 0; d < embedding.size(); ++d) {
    for (std::size_t i = 0; i < statisticCount; ++i) embedding[d] += tables_->projection[d][i] * raw[i];
  }
  return embedding;
}

SpeakerEmbedder::Failure SpeakerEmbedder::Failure::unexpectedOutput(const std::string& text) {
  return Failure(Kind::unexpectedOutput, "Speaker embedding model returned " + text + ".");
}

SpeakerEmbedder::Failure SpeakerEmbedder::Failure::noSpeech() {
  return Failure(Kind::noSpeech, "Speaker embedding was asked to embed no audio.");
}

SpeakerEmbedder::SpeakerEmbedder() : SpeakerEmbedder(std::make_shared<LogMelStatsEmbeddingNetwork>()) {}

SpeakerEmbedder::SpeakerEmbedder(std::shared_ptr<const SpeakerEmbeddingNetwork> network) : network_(std::move(network)) {
  static std::once_flag logged;
  std::call_once(logged, [&] { CoreLog::info("SpeakerEmbedder: using " + network_->identity()); });
}

// One network call on the piece, tiled from its start to the network's size.
std::vector<float> SpeakerEmbedder::embedPiece(std::span<const float> piece) const {
  const std::size_t size = network_->pieceSamples();
  std::vector<float> input(size);
  for (std::size_t i = 0; i < size; ++i) input[i] = piece[i % piece.size()];
  auto embedding = network_->embedPiece(input);
  if (embedding.size() != dimension) throw Failure::unexpectedOutput("no " + formatInteger(dimension) + "-D embedding");
  return embedding;
}

std::vector<float> SpeakerEmbedder::embed(std::span<const float> samples, std::size_t sampleRate) const {
  if (samples.empty()) throw Failure::noSpeech();
  const std::size_t size = network_->pieceSamples();
  std::vector<float> sum(dimension, 0.0f);
  std::size_t start = 0;
  for (bool last = false; !last;) {
    std::size_t end = std::min(start + size, samples.size());
    last = samples.size() - end < sampleRate;
    auto piece = VectorMath::l2Normalized(embedPiece(samples.subspan(start, end - start)));
    float weight = static_cast<float>(end - start) / static_cast<float>(sampleRate);
    for (std::size_t i = 0; i < dimension; ++i) sum[i] += piece[i] * weight;
    start = end;
  }
  return VectorMath::l2Normalized(sum);
}

}  // namespace dedava
