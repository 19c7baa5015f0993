/*
 * Runs small convolution and dense layers on plain float arrays, and builds them from a GGUF file.
 * Reading goes from open, which settles that the file is of the right kind, to convolutions and
 * dense, which check shapes before a layer is handed out. Each convolution is prepared once while
 * it is read, because apply works on the regrouped copy of its weights. After that the layers are
 * only read, and apply returns a new vector each time.
 */
#include "speechkit/frame_network_layers.h"

#include "foundation/format.h"

#include <algorithm>
#include <stdexcept>

namespace dedava {

namespace {

std::string number(std::uint64_t value) { return formatInteger(static_cast<std::int64_t>(value)); }

}  // namespace

std::vector<float> FrameConvolution::apply(std::span<const float> input, std::size_t frames) const {
  // Only the sizes are compared, so weights changed in place without a change of size need another
  // prepare, or the old ones stay in use.
  if (rows_.size() != weight.size()) throw std::logic_error("A convolution ran before its weights were prepared.");
  // Fewer frames than the kernel give no output; the check also keeps the unsigned subtraction
  // below from wrapping. The input must hold frames × inputWidth values, which is not checked
  // here.
  if (frames < kernel) return {};
  const std::size_t outputFrames = frames - kernel + 1;
  std::vector<float> output(outputFrames * outputWidth);
  for (std::size_t t = 0; t < outputFrames; ++t) {
    // The kernel's frames lie one after another, so the taps and channels
    // of one output are a single run of kernel × inputWidth values.
    const float* window = input.data() + t * inputWidth;
    float* out = output.data() + t * outputWidth;
    for (std::size_t o = 0; o < outputWidth; ++o) {
      const float* w = rows_.data() + o * inputWidth * kernel;
      float sum = bias[o];
      for (std::size_t i = 0; i < kernel * inputWidth; ++i) sum += w[i] * window[i];
      out[o] = std::max(sum, 0.0f);
    }
  }
  return output;
}

void FrameConvolution::prepare() {
  rows_.assign(weight.size(), 0.0f);
  for (std::size_t o = 0; o < outputWidth; ++o) {
    for (std::size_t c = 0; c < inputWidth; ++c) {
      for (std::size_t k = 0; k < kernel; ++k) {
        // With two input channels and a kernel of 3, the weight of output 0, channel 1, tap 0
        // moves from index 3 to index 1, next to channel 0 of the same tap. That matches the
        // frame-major input.
        rows_[(o * kernel + k) * inputWidth + c] = weight[(o * inputWidth + c) * kernel + k];
      }
    }
  }
}

std::vector<float> DenseLayer::apply(std::span<const float> input) const {
  std::vector<float> output(outputWidth);
  for (std::size_t o = 0; o < outputWidth; ++o) {
    float sum = bias[o];
    const float* w = weight.data() + o * inputWidth;
    for (std::size_t i = 0; i < inputWidth; ++i) sum += w[i] * input[i];
    // Unlike the convolution, no ReLU is applied, so outputs may be negative. The input must hold
    // at least inputWidth values.
    output[o] = sum;
  }
  return output;
}

GGUFFile FrameNetworkReading::open(const std::filesystem::path& file, const std::string& architecture,
                                   std::uint64_t sampleRate) {
  GGUFFile gguf = GGUFFile::open(file);
  const std::string declared = gguf.string("general.architecture");
  if (declared != architecture) {
    throw GGUFReadError::malformed("general.architecture is \"" + declared + "\" where \"" + architecture +
                                   "\" is expected");
  }
  // Equal bounds turn the range check into a demand for exactly this rate. It comes after the
  // architecture check because the key is built from that name.
  count(gguf, architecture + ".sample_rate", sampleRate, sampleRate);
  return gguf;
}

std::string FrameNetworkReading::name(const GGUFFile& file) {
  return file.optionalString("general.name").value_or(file.path().filename().string());
}

std::size_t FrameNetworkReading::count(const GGUFFile& file, const std::string& key, std::uint64_t lowest,
                                       std::uint64_t highest) {
  const auto value = file.unsignedInteger(key);
  if (value < lowest || value > highest) {
    throw GGUFReadError::malformed(key + " is " + number(value) + " where " + number(lowest) + " to " +
                                   number(highest) + " is expected");
  }
  return static_cast<std::size_t>(value);
}

std::vector<FrameConvolution> FrameNetworkReading::convolutions(const GGUFFile& file, const std::string& prefix,
                                                                std::size_t layers, std::size_t inputWidth) {
  std::vector<FrameConvolution> result;
  // The width each layer must read: the caller's for the first, then the output width of the layer
  // before.
  std::size_t width = inputWidth;
  for (std::size_t i = 0; i < layers; ++i) {
    const std::string name = prefix + "." + number(i);
    const auto& info = file.tensor(name + ".weight");
    const auto& shape = info.shape;
    // The test for three extents comes first, so that the indexing after it stays within the
    // shape. An odd kernel takes away an even number of frames, the same number on each side of
    // its centre.
    const bool fits = shape.size() == 3 && shape[0] % 2 == 1 && shape[0] <= maximumKernel && shape[1] == width &&
                      shape[2] <= maximumWidth;
    if (!fits) {
      throw GGUFReadError::tensorMismatch(info.name, "has shape " + GGUFFile::shapeText(shape) +
                                                         " where [odd kernel up to " + number(maximumKernel) + ", " +
                                                         number(width) + ", width up to " + number(maximumWidth) +
                                                         "] is expected");
    }
    FrameConvolution layer;
    layer.kernel = shape[0];
    layer.inputWidth = width;
    layer.outputWidth = shape[2];
    layer.weight = file.floats(info.name);
    const std::uint64_t biasShape[] = {shape[2]};
    layer.bias = file.floats(name + ".bias", biasShape);
    // This must follow the loading of the weights and the three extents, since prepare computes
    // its indices from them.
    layer.prepare();
    width = layer.outputWidth;
    result.push_back(std::move(layer));
  }
  return result;
}

DenseLayer FrameNetworkReading::dense(const GGUFFile& file, const std::string& name, std::size_t inputWidth,
                                      std::size_t outputWidth) {
  DenseLayer layer;
  layer.inputWidth = inputWidth;
  layer.outputWidth = outputWidth;
  const std::uint64_t weightShape[] = {inputWidth, outputWidth};
  const std::uint64_t biasShape[] = {outputWidth};
  layer.weight = file.floats(name + ".weight", weightShape);
  layer.bias = file.floats(name + ".bias", biasShape);
  return layer;
}

std::size_t FrameNetworkReading::framesConsumed(const std::vector<FrameConvolution>& layers) {
  std::size_t consumed = 0;
  // Kernels of 5, 3 and 3 take away 4 + 2 + 2 = 8 frames, so such a stack needs 9 input frames to
  // give one output frame.
  for (const auto& layer : layers) consumed += layer.kernel - 1;
  return consumed;
}

}  // namespace dedava
