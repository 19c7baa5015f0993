/*
 * Runs a stack of convolutions and an output layer over log-mel frames to get one probability per
 * frame and slot. The weights are read from the file first, then handed to the constructor with a
 * silence embedding of matching width. A run changes no member: it works on a local buffer that
 * each layer replaces.
 */
#include "speechkit/speaker_activity_network.h"

#include "foundation/core_log.h"

#include <cmath>
#include <stdexcept>

namespace dedava {

SpeakerActivityNetwork::Weights SpeakerActivityNetwork::read(const std::filesystem::path& file) {
  const GGUFFile gguf = FrameNetworkReading::open(file, architecture, sampleRate);
  const std::string prefix = std::string(architecture) + ".";
  Weights weights;
  weights.name = FrameNetworkReading::name(gguf);
  weights.melBands = FrameNetworkReading::count(gguf, prefix + "mel_bands", 1, 128);
  weights.slotCount = FrameNetworkReading::count(gguf, prefix + "slot_count", 1, 16);
  const std::size_t layers = FrameNetworkReading::count(gguf, prefix + "layer_count", 1, 8);
  weights.convolutions = FrameNetworkReading::convolutions(gguf, "conv", layers, weights.melBands);
  // The layer count is at least 1, so back() has a convolution, whose width the output layer
  // takes.
  weights.output = FrameNetworkReading::dense(gguf, "output", weights.convolutions.back().outputWidth, weights.slotCount);
  return weights;
}

SpeakerActivityNetwork::SpeakerActivityNetwork(Weights weights, std::vector<float> silenceEmbedding)
    : weights_(std::move(weights)), silence_(std::move(silenceEmbedding)) {
  if (silence_.size() != weights_.melBands) {
    throw std::invalid_argument("The silence embedding of a speaker-activity network must hold one value per mel band.");
  }
  frontEnd_ = std::make_unique<const LogMelFrames>(weights_.melBands);
  CoreLog::info("SpeakerActivityNetwork: loaded " + identity());
}

SpeakerActivityNetwork::~SpeakerActivityNetwork() = default;

std::string SpeakerActivityNetwork::identity() const { return "conv-activity-network-v1 (" + weights_.name + ")"; }

// Calls with a WindowContext reach this through the base class, which drops the context, so a
// speaker count has no effect here.
SpeakerActivityModel::Output SpeakerActivityNetwork::run(std::span<const float> window) const {
  Output output;
  output.frames = static_cast<std::int64_t>(window.size() / frameSamples);
  const auto frames = static_cast<std::size_t>(output.frames);
  if (frames == 0) return output;
  const std::size_t bands = weights_.melBands;
  // Each convolution shortens the sequence by kernel − 1. Kernels 5 and 3 consume 6 frames, so the
  // padding is 3 a side: 100 frames go in as 106, then become 102, then 100, one per window frame.
  const std::size_t padding = FrameNetworkReading::framesConsumed(weights_.convolutions) / 2;
  const std::vector<float> logMel = frontEnd_->frames(window, frames);
  std::vector<float> input;
  input.reserve((frames + 2 * padding) * bands);
  for (std::size_t p = 0; p < padding; ++p) input.insert(input.end(), silence_.begin(), silence_.end());
  input.insert(input.end(), logMel.begin(), logMel.end());
  for (std::size_t p = 0; p < padding; ++p) input.insert(input.end(), silence_.begin(), silence_.end());
  std::size_t count = frames + 2 * padding;
  for (const auto& layer : weights_.convolutions) {
    input = layer.apply(input, count);
    count -= layer.kernel - 1;
  }
  const std::size_t width = weights_.output.inputWidth;
  output.probabilities.reserve(frames * weights_.slotCount);
  for (std::size_t t = 0; t < frames; ++t) {
    auto logits = weights_.output.apply(std::span<const float>(input).subspan(t * width, width));
    // Each slot gets its own sigmoid (logit 0 gives 0.5), so a frame's slots need not sum to 1 and
    // several can be high at once.
    for (float logit : logits) output.probabilities.push_back(1.0f / (1.0f + std::exp(-logit)));
  }
  return output;
}

}  // namespace dedava
