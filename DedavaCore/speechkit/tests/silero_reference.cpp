/*
 * Computes speech probabilities with plain loops from weights read out of an ONNX file. The
 * constructor loads the tensors and checks their shapes, on which the fixed index arithmetic
 * elsewhere relies. process cuts a chunk into windows and averages their results; window runs one
 * of them through the spectrum, four convolutions, the LSTM cell and the output head. The state
 * passed from window to window carries the LSTM memory and the last samples, so windows must be
 * given in the order of the sound.
 */
#include "silero_reference.h"

#include "speechkit/onnx_initializers.h"

#include <algorithm>
#include <cmath>

namespace dedava::testing {

namespace {

constexpr std::size_t kWindow = 512;
constexpr std::size_t kContext = 64;
constexpr std::size_t kFilter = 256;
constexpr std::size_t kHop = 128;
constexpr std::size_t kBins = 129;
constexpr std::size_t kPadded = kContext + kWindow + 64;  // reflected on the right
// (640 - 256) / 128 + 1 = 4 frames for each window.
constexpr std::size_t kFrames = (kPadded - kFilter) / kHop + 1;
constexpr std::size_t kHidden = 128;

// The result refers into the map, so callers copy the values out before the map goes away.
// Comparing all dimensions, not just the element count, also catches a tensor stored in another
// layout.
const OnnxTensor& take(const std::map<std::string, OnnxTensor>& tensors, const std::string& name,
                       const std::vector<std::int64_t>& dims) {
  auto found = tensors.find(name);
  if (found == tensors.end() || found->second.dims != dims) {
    throw OnnxModelError("reference: " + name + " is missing or has another shape");
  }
  return found->second;
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// 1-D convolution, kernel 3, padding 1, then ReLU.
std::vector<float> convolve(const std::vector<float>& input, std::size_t length, std::size_t in, std::size_t out,
                            std::size_t stride, const std::vector<float>& weight, const std::vector<float>& bias,
                            std::size_t& outLength) {
  // Needs a length of at least 1, as the subtraction is unsigned. A length of 4 gives 4 at stride
  // 1 and 3 / 2 + 1 = 2 at stride 2.
  outLength = (length + 2 - 3) / stride + 1;
  std::vector<float> output(out * outLength);
  for (std::size_t o = 0; o < out; ++o) {
    for (std::size_t t = 0; t < outLength; ++t) {
      float sum = bias[o];
      for (std::size_t i = 0; i < in; ++i) {
        const float* w = &weight[(o * in + i) * 3];
        const float* x = &input[i * length];
        for (std::size_t k = 0; k < 3; ++k) {
          // Signed because the first tap at t = 0 sits at -1. Positions outside the input are
          // skipped, which amounts to padding with zeros.
          std::ptrdiff_t position = static_cast<std::ptrdiff_t>(t * stride + k) - 1;
          if (position >= 0 && position < static_cast<std::ptrdiff_t>(length)) sum += w[k] * x[position];
        }
      }
      output[o * outLength + t] = std::max(sum, 0.0f);
    }
  }
  return output;
}

}  // namespace

SileroReference::SileroReference(const std::filesystem::path& model) {
  auto tensors = readOnnxInitializers(model);
  stftBasis_ = take(tensors, "model.stft.forward_basis_buffer", {258, 1, 256}).values;
  const std::size_t shapes[4][3] = {{129, 128, 1}, {128, 64, 2}, {64, 64, 2}, {64, 128, 1}};
  for (std::size_t layer = 0; layer < 4; ++layer) {
    auto& conv = encoder_[layer];
    conv.in = shapes[layer][0];
    conv.out = shapes[layer][1];
    conv.stride = shapes[layer][2];
    std::string prefix = "model.encoder." + std::to_string(layer) + ".reparam_conv.";
    conv.weight =
        take(tensors, prefix + "weight", {static_cast<std::int64_t>(conv.out), static_cast<std::int64_t>(conv.in), 3})
            .values;
    conv.bias = take(tensors, prefix + "bias", {static_cast<std::int64_t>(conv.out)}).values;
  }
  inputWeights_ = take(tensors, "model.decoder.rnn.weight_ih", {512, 128}).values;
  hiddenWeights_ = take(tensors, "model.decoder.rnn.weight_hh", {512, 128}).values;
  inputBias_ = take(tensors, "model.decoder.rnn.bias_ih", {512}).values;
  hiddenBias_ = take(tensors, "model.decoder.rnn.bias_hh", {512}).values;
  headWeight_ = take(tensors, "model.decoder.decoder.2.weight", {1, 128, 1}).values;
  headBias_ = take(tensors, "model.decoder.decoder.2.bias", {1}).values.front();
}

VoiceActivityState SileroReference::initialState() const { return VoiceActivityState(2 * kHidden + kContext, 0.0f); }

float SileroReference::window(std::span<const float> samples, VoiceActivityState& state) const {
  // Must come before the pointers below are taken, since the assignment may move the state's
  // storage.
  if (state.size() != 2 * kHidden + kContext) state = initialState();
  float* hidden = state.data();
  float* cell = state.data() + kHidden;
  float* context = state.data() + 2 * kHidden;

  // Context, the window (zero-filled when short), then a reflection of its end.
  std::vector<float> x(kPadded, 0.0f);
  std::copy(context, context + kContext, x.begin());
  for (std::size_t i = 0; i < kWindow && i < samples.size(); ++i) {
    x[kContext + i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
  }
  // The end sample itself is not repeated: last is 575, so x[576] = x[574], and so on to x[639] =
  // x[511].
  const std::size_t last = kContext + kWindow - 1;
  for (std::size_t k = 0; k < 64; ++k) x[last + 1 + k] = x[last - 1 - k];
  // Taken from x rather than from samples, so the next window sees the zeros put in for a short
  // end or for values that are not finite.
  std::copy(x.begin() + kWindow, x.begin() + kWindow + kContext, context);

  // Magnitude spectrum: [bins][frames].
  std::vector<float> magnitude(kBins * kFrames);
  for (std::size_t t = 0; t < kFrames; ++t) {
    const float* frame = &x[t * kHop];
    for (std::size_t bin = 0; bin < kBins; ++bin) {
      const float* real = &stftBasis_[bin * kFilter];
      // The basis holds 129 cosine-like rows followed by 129 rows for the imaginary part, hence
      // the offset of kBins.
      const float* imaginary = &stftBasis_[(bin + kBins) * kFilter];
      float re = 0, im = 0;
      for (std::size_t k = 0; k < kFilter; ++k) {
        re += real[k] * frame[k];
        im += imaginary[k] * frame[k];
      }
      magnitude[bin * kFrames + t] = std::sqrt(re * re + im * im);
    }
  }

  std::vector<float> features = std::move(magnitude);
  std::size_t length = kFrames;
  for (const auto& conv : encoder_) {
    std::size_t outLength = 0;
    // The four frames shrink 4, 4, 2, 1, 1 through the strides 1, 2, 2, 1. That leaves 128
    // channels of one step, which the LSTM loop below reads as features[j].
    features = convolve(features, length, conv.in, conv.out, conv.stride, conv.weight, conv.bias, outLength);
    length = outLength;
  }

  float gates[4 * kHidden];
  // All 512 sums are finished before the next loop overwrites hidden, because each of them reads
  // the whole previous hidden state.
  for (std::size_t g = 0; g < 4 * kHidden; ++g) {
    float sum = inputBias_[g] + hiddenBias_[g];
    const float* wi = &inputWeights_[g * kHidden];
    const float* wh = &hiddenWeights_[g * kHidden];
    for (std::size_t j = 0; j < kHidden; ++j) sum += wi[j] * features[j] + wh[j] * hidden[j];
    gates[g] = sum;
  }
  float head = headBias_;
  for (std::size_t j = 0; j < kHidden; ++j) {
    float inputGate = sigmoid(gates[j]);
    float forgetGate = sigmoid(gates[kHidden + j]);
    float candidate = std::tanh(gates[2 * kHidden + j]);
    float outputGate = sigmoid(gates[3 * kHidden + j]);
    // The cell comes first: the new hidden value is made from the updated cell, not from the old
    // one.
    cell[j] = forgetGate * cell[j] + inputGate * candidate;
    hidden[j] = outputGate * std::tanh(cell[j]);
    head += headWeight_[j] * std::max(hidden[j], 0.0f);
  }
  return sigmoid(head);
}

VoiceActivityDetector::ChunkResult SileroReference::process(std::span<const float> chunk,
                                                            const VoiceActivityState& state) const {
  VoiceActivityDetector::ChunkResult result;
  result.state = state;
  double sum = 0;
  std::size_t windows = 0;
  // A short last window counts as much as a full one in the mean: 1000 samples give windows of 512
  // and 488, each with weight one half.
  for (std::size_t offset = 0; offset < chunk.size(); offset += kWindow) {
    sum += window(chunk.subspan(offset, std::min(kWindow, chunk.size() - offset)), result.state);
    ++windows;
  }
  // An empty chunk runs no window, so it gives 0 and hands the state back as it came.
  result.probability = windows == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(windows));
  return result;
}

}  // namespace dedava::testing
