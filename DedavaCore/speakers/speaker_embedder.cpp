#include "speakers/speaker_embedder.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "speakers/vector_math.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <random>

namespace dedava {

namespace {

constexpr std::size_t frameSamples = 400;  // 25 ms
constexpr std::size_t hopSamples = 160;    // 10 ms
constexpr std::size_t fftSize = 512;
constexpr std::size_t bins = fftSize / 2 + 1;
constexpr std::size_t melBands = 40;
constexpr std::size_t cepstra = 19;  // c1 to c19; c0 (loudness) says nothing about the voice
constexpr std::size_t features = 2 * cepstra;
constexpr std::uint32_t projectionSeed = 0x5eed2024;

double melOf(double hertz) { return 2595.0 * std::log10(1.0 + hertz / 700.0); }
double hertzOf(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// The planner of the FFT library is not thread-safe; plans are made under this lock.
std::mutex& plannerLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

struct LogMelStatsEmbeddingNetwork::Tables {
  std::vector<float> window;                    // Hamming, frameSamples
  std::vector<std::vector<float>> filters;      // melBands × bins, triangular
  std::vector<std::vector<float>> cosines;      // cepstra × melBands, DCT-II
  std::vector<std::vector<float>> projection;   // 256 × features
  fftwf_plan plan = nullptr;
  float* input = nullptr;
  fftwf_complex* output = nullptr;

  Tables() {
    for (std::size_t i = 0; i < frameSamples; ++i) {
      window.push_back(static_cast<float>(0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / (frameSamples - 1))));
    }
    double low = melOf(20), high = melOf(7600);
    std::vector<double> edges;
    for (std::size_t b = 0; b < melBands + 2; ++b) edges.push_back(hertzOf(low + (high - low) * b / (melBands + 1)));
    for (std::size_t m = 0; m < melBands; ++m) {
      std::vector<float> filter(bins, 0.0f);
      for (std::size_t k = 0; k < bins; ++k) {
        double hz = static_cast<double>(k) * LogMelStatsEmbeddingNetwork::sampleRate / fftSize;
        double rise = (hz - edges[m]) / (edges[m + 1] - edges[m]);
        double fall = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
        filter[k] = static_cast<float>(std::max(0.0, std::min(rise, fall)));
      }
      filters.push_back(std::move(filter));
    }
    for (std::size_t c = 1; c <= cepstra; ++c) {
      std::vector<float> row;
      for (std::size_t m = 0; m < melBands; ++m) {
        row.push_back(static_cast<float>(std::cos(std::numbers::pi * c * (m + 0.5) / melBands)));
      }
      cosines.push_back(std::move(row));
    }
    std::mt19937 generator(projectionSeed);
    std::normal_distribution<float> normal(0.0f, 1.0f / std::sqrt(static_cast<float>(features)));
    for (std::size_t d = 0; d < SpeakerEmbedder::dimension; ++d) {
      std::vector<float> row(features);
      for (float& v : row) v = normal(generator);
      projection.push_back(std::move(row));
    }
  }
  ~Tables() {
    std::lock_guard lock(plannerLock());
    if (plan) fftwf_destroy_plan(plan);
    fftwf_free(input);
    fftwf_free(output);
  }

  // The cepstra of one frame.
  std::vector<float> frameCepstra(std::span<const float> frame, float* in, fftwf_complex* out, fftwf_plan p) const {
    std::fill(in, in + fftSize, 0.0f);
    for (std::size_t i = 0; i < frameSamples; ++i) {
      float previous = i == 0 ? frame[0] : frame[i - 1];
      in[i] = (frame[i] - 0.97f * previous) * window[i];
    }
    fftwf_execute_dft_r2c(p, in, out);
    std::vector<float> logMel(melBands);
    for (std::size_t m = 0; m < melBands; ++m) {
      float energy = 0;
      for (std::size_t k = 0; k < bins; ++k) energy += filters[m][k] * (out[k][0] * out[k][0] + out[k][1] * out[k][1]);
      logMel[m] = std::log(energy + 1e-10f);
    }
    std::vector<float> coefficients(cepstra, 0.0f);
    for (std::size_t c = 0; c < cepstra; ++c) {
      for (std::size_t m = 0; m < melBands; ++m) coefficients[c] += cosines[c][m] * logMel[m];
    }
    return coefficients;
  }
};

LogMelStatsEmbeddingNetwork::LogMelStatsEmbeddingNetwork() {
  auto tables = std::make_unique<Tables>();
  std::lock_guard lock(plannerLock());
  tables->input = fftwf_alloc_real(fftSize);
  tables->output = fftwf_alloc_complex(bins);
  tables->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(fftSize), tables->input, tables->output, FFTW_ESTIMATE);
  tables_ = std::move(tables);
}

LogMelStatsEmbeddingNetwork::~LogMelStatsEmbeddingNetwork() = default;

std::vector<float> LogMelStatsEmbeddingNetwork::embedPiece(std::span<const float> piece) const {
  // Buffers of this call (the plan may run on any aligned buffers of its shape).
  float* in = fftwf_alloc_real(fftSize);
  fftwf_complex* out = fftwf_alloc_complex(bins);
  std::vector<std::vector<float>> frames;
  std::vector<float> energies;
  for (std::size_t start = 0; start + frameSamples <= piece.size(); start += hopSamples) {
    auto frame = piece.subspan(start, frameSamples);
    float energy = 0;
    for (float s : frame) energy += s * s;
    energies.push_back(energy);
    frames.push_back(tables_->frameCepstra(frame, in, out, tables_->plan));
  }
  fftwf_free(in);
  fftwf_free(out);
  // Only frames that carry the voice: within 30 dB of the loudest.
  float loudest = energies.empty() ? 0.0f : *std::max_element(energies.begin(), energies.end());
  std::vector<float> mean(cepstra, 0.0f), spread(cepstra, 0.0f);
  std::size_t used = 0;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (loudest > 0 && energies[f] < loudest * 1e-3f) continue;
    for (std::size_t c = 0; c < cepstra; ++c) mean[c] += frames[f][c];
    ++used;
  }
  if (used == 0) return std::vector<float>(SpeakerEmbedder::dimension, 0.0f);
  for (float& m : mean) m /= static_cast<float>(used);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    if (loudest > 0 && energies[f] < loudest * 1e-3f) continue;
    for (std::size_t c = 0; c < cepstra; ++c) spread[c] += (frames[f][c] - mean[c]) * (frames[f][c] - mean[c]);
  }
  std::vector<float> statistics;
  for (std::size_t c = 0; c < cepstra; ++c) statistics.push_back(mean[c]);
  for (std::size_t c = 0; c < cepstra; ++c) statistics.push_back(std::sqrt(spread[c] / static_cast<float>(used)));
  std::vector<float> embedding(SpeakerEmbedder::dimension, 0.0f);
  for (std::size_t d = 0; d < embedding.size(); ++d) {
    for (std::size_t i = 0; i < features; ++i) embedding[d] += tables_->projection[d][i] * statistics[i];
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
