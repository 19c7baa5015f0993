/*
 * Loads a speaker-embedding network from a GGUF file and turns a piece of audio into a vector of
 * unit length. Reading rejects a piece length that would leave the pooling no frames, so a full
 * piece always reaches the dense layer. A shorter piece may not, and embedPiece handles that case
 * itself. Its working values are all locals, and the loaded weights are only read.
 */
#include "speakers/convolutional_embedding_network.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "speakers/vector_math.h"

#include <algorithm>
#include <cmath>

namespace dedava {

ConvolutionalEmbeddingNetwork::Weights ConvolutionalEmbeddingNetwork::read(const std::filesystem::path& file) {
  const GGUFFile gguf = FrameNetworkReading::open(file, architecture, sampleRate);
  const std::string prefix = std::string(architecture) + ".";
  Weights weights;
  weights.name = FrameNetworkReading::name(gguf);
  weights.melBands = FrameNetworkReading::count(gguf, prefix + "mel_bands", 1, 128);
  weights.pieceSamples = FrameNetworkReading::count(gguf, prefix + "piece_samples", LogMelFrames::frameSamples,
                                                    30 * sampleRate);
  const std::size_t layers = FrameNetworkReading::count(gguf, prefix + "layer_count", 1, 8);
  weights.convolutions = FrameNetworkReading::convolutions(gguf, "conv", layers, weights.melBands);
  const std::size_t frames = LogMelFrames::wholeFrames(weights.pieceSamples);
  const std::size_t consumed = FrameNetworkReading::framesConsumed(weights.convolutions);
  // Equality fails too, since it would leave no frame to pool. A convolution uses up kernel − 1
  // frames: kernels of 5 and 3 take 4 + 2 = 6, so a piece needs at least 7.
  if (frames <= consumed) {
    throw GGUFReadError::malformed(prefix + "piece_samples " + formatInteger(static_cast<std::int64_t>(weights.pieceSamples)) +
                                   " gives " + formatInteger(static_cast<std::int64_t>(frames)) +
                                   " frames, which the convolutions' " +
                                   formatInteger(static_cast<std::int64_t>(consumed)) + " frames of context use up");
  }
  // The input is twice the last width because the pooling delivers a mean and a standard deviation
  // per channel.
  weights.embedding = FrameNetworkReading::dense(gguf, "embedding", 2 * weights.convolutions.back().outputWidth,
                                                 SpeakerEmbedder::dimension);
  return weights;
}

// The front end takes its band count from weights_, not from the parameter, which has been moved
// from by then. This relies on weights_ being declared before frontEnd_.
ConvolutionalEmbeddingNetwork::ConvolutionalEmbeddingNetwork(Weights weights)
    : weights_(std::move(weights)), frontEnd_(std::make_unique<const LogMelFrames>(weights_.melBands)) {
  CoreLog::info("ConvolutionalEmbeddingNetwork: loaded " + identity());
}

ConvolutionalEmbeddingNetwork::~ConvolutionalEmbeddingNetwork() = default;

std::string ConvolutionalEmbeddingNetwork::identity() const {
  return "conv-embedding-network-v1 (" + weights_.name + ")";
}

std::vector<float> ConvolutionalEmbeddingNetwork::embedPiece(std::span<const float> piece) const {
  const std::size_t bands = weights_.melBands;
  std::size_t frames = LogMelFrames::wholeFrames(piece.size());
  std::vector<float> values = frontEnd_->frames(piece, frames);
  for (std::size_t m = 0; m < bands; ++m) {
    double sum = 0;
    for (std::size_t t = 0; t < frames; ++t) sum += values[t * bands + m];
    // The lower bound of 1 avoids dividing by zero when the piece is too short for one frame.
    const auto mean = static_cast<float>(sum / static_cast<double>(std::max<std::size_t>(frames, 1)));
    for (std::size_t t = 0; t < frames; ++t) values[t * bands + m] -= mean;
  }
  for (const auto& layer : weights_.convolutions) {
    values = layer.apply(values, frames);
    // The count must follow the layer's output, as the next layer and the pooling index by it: 10
    // frames under a kernel of 5 leave 6. The test keeps the unsigned subtraction from wrapping
    // round.
    frames = frames >= layer.kernel ? frames - layer.kernel + 1 : 0;
  }
  if (frames == 0) return std::vector<float>(SpeakerEmbedder::dimension, 0.0f);
  const std::size_t width = weights_.convolutions.back().outputWidth;
  std::vector<float> pooled(2 * width, 0.0f);
  for (std::size_t c = 0; c < width; ++c) {
    double sum = 0, squares = 0;
    for (std::size_t t = 0; t < frames; ++t) {
      const double x = values[t * width + c];
      sum += x;
      squares += x * x;
    }
    const double mean = sum / static_cast<double>(frames);
    pooled[c] = static_cast<float>(mean);
    // Rounding can push the variance of a nearly constant channel slightly below zero, and its
    // square root would then be NaN.
    pooled[width + c] = static_cast<float>(std::sqrt(std::max(0.0, squares / static_cast<double>(frames) - mean * mean)));
  }
  return VectorMath::l2Normalized(weights_.embedding.apply(pooled));
}

}  // namespace dedava
