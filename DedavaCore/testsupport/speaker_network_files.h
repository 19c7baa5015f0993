// Tiny seeded speaker networks for tests: their GGUF files, written with
// ggml's own GGUF writer (tools/speech_gguf, so a test that includes this
// links speech_gguf_writer), and a naive reference of what the networks
// compute, written straight from their description: a direct DFT in double
// precision, mel filters built afresh, convolutions as plain sums.
#pragma once

#include <speech_gguf_writer.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace dedava::testing {

// Seeded values in ±scale.
inline std::vector<float> seededValues(std::mt19937& generator, std::size_t count, float scale) {
  // The generator comes by reference, so the next call continues the sequence. Adding, dropping or
  // reordering calls changes the values drawn after them for the same seed.
  std::uniform_real_distribution<float> uniform(-scale, scale);
  std::vector<float> values(count);
  for (float& value : values) value = uniform(generator);
  return values;
}

// Seeded noise under a tone gliding up from baseHertz: every band gets energy.
inline std::vector<float> seededSound(std::size_t samples, unsigned seed, double baseHertz = 180) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> sound(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 16000;
    // The phase is (baseHertz + 300t) × t, and its derivative makes the pitch rise by 600 Hz per
    // second, not 300: from 180 Hz it reaches 780 Hz after one second.
    sound[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * (baseHertz + 300 * t) * t)) + noise(generator);
  }
  return sound;
}

// Log-mel frames by definition: frame f reads 400 samples from f × 160
// (zeros past the end), pre-emphasis 0.97 within the frame, Hamming window,
// power of a 512-point DFT, triangular mel filters from 20 to 7600 Hz,
// ln(energy + 1e-10). Frame-major.
inline std::vector<float> referenceLogMel(std::span<const float> samples, std::size_t frames, std::size_t bands) {
  auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
  auto hertz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
  std::vector<double> edges;
  // Filter m spans edges m to m + 2, so there are two edges more than bands, evenly spaced in mel.
  // Grouping b / (bands + 1) on its own would divide integers and give 0 for all but the last
  // edge.
  for (std::size_t b = 0; b < bands + 2; ++b) edges.push_back(hertz(mel(20) + (mel(7600) - mel(20)) * b / (bands + 1)));
  std::vector<float> result;
  for (std::size_t f = 0; f < frames; ++f) {
    auto at = [&](std::size_t index) { return index < samples.size() ? static_cast<double>(samples[index]) : 0.0; };
    std::vector<double> x(400);
    for (std::size_t i = 0; i < 400; ++i) {
      // A frame's first sample stands in for its own predecessor, so nothing before the frame is
      // read and 0.03 of that sample remains ahead of the window.
      const double previous = i == 0 ? at(f * 160) : at(f * 160 + i - 1);
      x[i] = (at(f * 160 + i) - 0.97 * previous) * (0.54 - 0.46 * std::cos(2 * std::numbers::pi * i / 399));
    }
    std::vector<double> power(257);
    // The 112 zeros that pad 400 samples to 512 points add nothing, so the sums stop at 400. For
    // real input the upper half mirrors the lower, which leaves 512 / 2 + 1 = 257 distinct bins.
    for (std::size_t k = 0; k < 257; ++k) {
      double re = 0, im = 0;
      for (std::size_t i = 0; i < 400; ++i) {
        re += x[i] * std::cos(2 * std::numbers::pi * k * i / 512);
        im -= x[i] * std::sin(2 * std::numbers::pi * k * i / 512);
      }
      power[k] = re * re + im * im;
    }
    for (std::size_t m = 0; m < bands; ++m) {
      double energy = 0;
      for (std::size_t k = 0; k < 257; ++k) {
        double hz = k * 16000.0 / 512;
        // The smaller of the rising and falling slopes draws the triangle: 1 at edges[m + 1], 0 at
        // the outer two and negative beyond them, which max cuts to 0. Bins lie 31.25 Hz apart, so
        // k = 32 is 1000 Hz.
        double weight = std::max(0.0, std::min((hz - edges[m]) / (edges[m + 1] - edges[m]),
                                               (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1])));
        energy += weight * power[k];
      }
      // The added 1e-10 keeps the logarithm finite: a silent frame gives about -23.03 in its
      // bands.
      result.push_back(static_cast<float>(std::log(energy + 1e-10)));
    }
  }
  return result;
}

// With kernel 3 and inputWidth 2, the weight for o = 1, c = 1, k = 2 sits at (1 × 2 + 1) × 3 + 2 =
// 11. seeded() fills the fields by position, so their order matters.
struct TinyConvolution {
  std::size_t kernel = 1, inputWidth = 0, outputWidth = 0;
  std::vector<float> weight, bias;  // weight[(o × in + c) × kernel + k]
};

struct TinyDense {
  std::size_t inputWidth = 0, outputWidth = 0;
  std::vector<float> weight, bias;  // weight[o × in + i]
};

// A speaker-activity ("speaker-activity") or speaker-embedding
// ("speaker-embedding") network of seeded weights.
struct TinySpeakerNetwork {
  std::string architecture;
  std::string name;
  std::size_t melBands = 0;
  std::size_t slotCount = 0;     // activity
  // seeded() leaves this at 0; a caller that wants a length in the file sets it before contents().
  // referenceEmbedding goes by the samples it is given instead.
  std::size_t pieceSamples = 0;  // embedding
  std::vector<TinyConvolution> convolutions;
  TinyDense head;  // "output" or "embedding"

  // kernels and widths per convolution.
  static TinySpeakerNetwork seeded(const std::string& architecture, unsigned seed, std::size_t melBands,
                                   const std::vector<std::pair<std::size_t, std::size_t>>& layers,
                                   std::size_t headOutputs) {
    std::mt19937 generator(seed);
    TinySpeakerNetwork network;
    network.architecture = architecture;
    network.name = "tiny " + architecture + " " + std::to_string(seed);
    network.melBands = melBands;
    std::size_t width = melBands;
    for (auto [kernel, outputs] : layers) {
      // Dividing by the root of the number of inputs keeps the sums from growing with the layer's
      // size: kernel 3 over 4 channels gives 1 / √12 ≈ 0.29.
      const float scale = 1.0f / std::sqrt(static_cast<float>(kernel * width));
      // Braced initialisers are evaluated left to right, so weights are drawn before biases. As
      // plain function arguments their order would be open, and one seed could give different
      // networks.
      network.convolutions.push_back({kernel, width, outputs, seededValues(generator, kernel * width * outputs, scale),
                                      seededValues(generator, outputs, 0.5f)});
      width = outputs;
    }
    const bool activity = architecture == "speaker-activity";
    // The embedding head reads a mean and a standard deviation per channel, the activity head one
    // frame's channels: a last width of 8 gives 16 or 8 inputs.
    const std::size_t headInputs = activity ? width : 2 * width;
    network.head = {headInputs, headOutputs,
                    seededValues(generator, headInputs * headOutputs, 1.0f / std::sqrt(static_cast<float>(headInputs))),
                    seededValues(generator, headOutputs, 0.2f)};
    if (activity) network.slotCount = headOutputs;
    return network;
  }

  speech_gguf::FileContents contents() const {
    using speech_gguf::scalar_key;
    speech_gguf::FileContents file;
    const std::string prefix = architecture + ".";
    file.keys = {scalar_key("general.architecture", GGUF_TYPE_STRING, architecture),
                 scalar_key("general.name", GGUF_TYPE_STRING, name),
                 scalar_key(prefix + "sample_rate", GGUF_TYPE_UINT32, "16000"),
                 scalar_key(prefix + "mel_bands", GGUF_TYPE_UINT32, std::to_string(melBands)),
                 scalar_key(prefix + "layer_count", GGUF_TYPE_UINT32, std::to_string(convolutions.size()))};
    // An architecture other than speaker-activity is written as an embedding network, here and in
    // the head's tensor names.
    if (architecture == "speaker-activity") {
      file.keys.push_back(scalar_key(prefix + "slot_count", GGUF_TYPE_UINT32, std::to_string(slotCount)));
    } else {
      file.keys.push_back(scalar_key(prefix + "piece_samples", GGUF_TYPE_UINT32, std::to_string(pieceSamples)));
    }
    // The entry's bytes are replaced by the network's own values, so the file and the reference
    // functions work from the same weights.
    auto tensor = [&](const std::string& name, std::vector<std::int64_t> shape, const std::vector<float>& values) {
      speech_gguf::TensorEntry entry = speech_gguf::seeded_tensor(name, std::move(shape));
      entry.bytes = speech_gguf::f32_bytes(values);
      file.tensors.push_back(std::move(entry));
    };
    for (std::size_t i = 0; i < convolutions.size(); ++i) {
      const auto& layer = convolutions[i];
      const std::string layerName = "conv." + std::to_string(i);
      // GGUF lists the fastest-varying dimension first, so kernel, input, output describes the
      // weight layout without reordering.
      tensor(layerName + ".weight",
             {static_cast<std::int64_t>(layer.kernel), static_cast<std::int64_t>(layer.inputWidth),
              static_cast<std::int64_t>(layer.outputWidth)},
             layer.weight);
      tensor(layerName + ".bias", {static_cast<std::int64_t>(layer.outputWidth)}, layer.bias);
    }
    const std::string headName = architecture == "speaker-activity" ? "output" : "embedding";
    tensor(headName + ".weight",
           {static_cast<std::int64_t>(head.inputWidth), static_cast<std::int64_t>(head.outputWidth)}, head.weight);
    tensor(headName + ".bias", {static_cast<std::int64_t>(head.outputWidth)}, head.bias);
    return file;
  }

  std::filesystem::path write(const std::filesystem::path& file) const {
    speech_gguf::write_file(file, contents());
    return file;
  }

  // One valid convolution with ReLU, summed term by term.
  static std::vector<double> convolve(const TinyConvolution& layer, const std::vector<double>& input, std::size_t frames) {
    std::vector<double> output;
    // Adding on the left avoids an unsigned wrap: fewer frames than the kernel give an empty
    // result. Ten frames and kernel 3 run t from 0 to 7, leaving 8 frames, appended in the
    // frame-major order the next layer reads.
    for (std::size_t t = 0; t + layer.kernel <= frames; ++t) {
      for (std::size_t o = 0; o < layer.outputWidth; ++o) {
        double sum = layer.bias[o];
        for (std::size_t c = 0; c < layer.inputWidth; ++c) {
          for (std::size_t k = 0; k < layer.kernel; ++k) {
            sum += layer.weight[(o * layer.inputWidth + c) * layer.kernel + k] * input[(t + k) * layer.inputWidth + c];
          }
        }
        output.push_back(std::max(sum, 0.0));
      }
    }
    return output;
  }

  // Returns plain sums without an activation; referenceActivity applies the sigmoid and
  // referenceEmbedding the scaling. The input must hold head.inputWidth values.
  std::vector<double> dense(std::span<const double> input) const {
    std::vector<double> output;
    for (std::size_t o = 0; o < head.outputWidth; ++o) {
      double sum = head.bias[o];
      for (std::size_t i = 0; i < head.inputWidth; ++i) sum += head.weight[o * head.inputWidth + i] * input[i];
      output.push_back(sum);
    }
    return output;
  }

  // Activity: ⌊n / 160⌋ frames, each side padded with silence frames
  // (half the context), sigmoid of the output layer. Frame-major.
  std::vector<float> referenceActivity(std::span<const float> window, const std::vector<float>& silence) const {
    const std::size_t frames = window.size() / 160;
    // A convolution shortens the sequence by kernel - 1 frames, and the padding gives them back:
    // kernels 5 and 3 make a context of 6, so 3 silence frames go on either side and count ends at
    // frames again. The sum has to be even, because context / 2 rounds down while count adds the
    // whole of it.
    std::size_t context = 0;
    for (const auto& layer : convolutions) context += layer.kernel - 1;
    const auto logMel = referenceLogMel(window, frames, melBands);
    std::vector<double> values;
    for (std::size_t p = 0; p < context / 2; ++p) values.insert(values.end(), silence.begin(), silence.end());
    values.insert(values.end(), logMel.begin(), logMel.end());
    for (std::size_t p = 0; p < context / 2; ++p) values.insert(values.end(), silence.begin(), silence.end());
    std::size_t count = frames + context;
    for (const auto& layer : convolutions) {
      values = convolve(layer, values, count);
      count -= layer.kernel - 1;
    }
    std::vector<float> probabilities;
    for (std::size_t t = 0; t < count; ++t) {
      for (double logit : dense(std::span<const double>(values).subspan(t * head.inputWidth, head.inputWidth))) {
        probabilities.push_back(static_cast<float>(1 / (1 + std::exp(-logit))));
      }
    }
    return probabilities;
  }

  // Embedding: the frames that fit whole, each band's mean removed, the
  // convolutions, channel means then standard deviations, the dense layer,
  // unit length.
  std::vector<float> referenceEmbedding(std::span<const float> piece) const {
    // The size is tested first because the subtraction is unsigned. 400 to 559 samples give 1
    // frame, 560 give 2. Kernels 5 and 3 use up 6 frames, so they need 7, or 1360 samples, to
    // leave one to pool.
    std::size_t frames = piece.size() < 400 ? 0 : (piece.size() - 400) / 160 + 1;
    const auto logMel = referenceLogMel(piece, frames, melBands);
    std::vector<double> values(logMel.begin(), logMel.end());
    // A change of loudness adds nearly the same constant to a band's log energies in all frames,
    // so removing the mean cancels it, apart from the 1e-10 floor.
    for (std::size_t m = 0; m < melBands; ++m) {
      double mean = 0;
      for (std::size_t t = 0; t < frames; ++t) mean += values[t * melBands + m] / static_cast<double>(frames);
      for (std::size_t t = 0; t < frames; ++t) values[t * melBands + m] -= mean;
    }
    for (const auto& layer : convolutions) {
      values = convolve(layer, values, frames);
      frames -= layer.kernel - 1;
    }
    const std::size_t width = convolutions.back().outputWidth;
    std::vector<double> pooled(2 * width, 0.0);
    for (std::size_t c = 0; c < width; ++c) {
      double mean = 0;
      for (std::size_t t = 0; t < frames; ++t) mean += values[t * width + c] / static_cast<double>(frames);
      // Dividing by frames, not frames - 1, keeps a single frame valid: its deviation is 0.
      double variance = 0;
      for (std::size_t t = 0; t < frames; ++t) {
        variance += (values[t * width + c] - mean) * (values[t * width + c] - mean) / static_cast<double>(frames);
      }
      pooled[c] = mean;
      pooled[width + c] = std::sqrt(variance);
    }
    auto embedding = dense(pooled);
    // This sums squares; the root is taken in the division below. Outputs 3 and 4 sum to 25 and
    // become 0.6 and 0.8. At least one output must be nonzero for a unit length to exist.
    double length = 0;
    for (double v : embedding) length += v * v;
    std::vector<float> unit;
    for (double v : embedding) unit.push_back(static_cast<float>(v / std::sqrt(length)));
    return unit;
  }
};

}  // namespace dedava::testing
