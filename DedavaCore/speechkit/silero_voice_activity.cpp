#include "speechkit/silero_voice_activity.h"

#include "speechkit/speech_kit_models.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace dedava {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWindow = SileroVoiceActivityDetector::windowSamples;
constexpr std::size_t kContext = SileroVoiceActivityDetector::contextSamples;
constexpr std::size_t kFilter = 256;
constexpr std::size_t kHop = 128;
constexpr std::size_t kBins = kFilter / 2 + 1;
constexpr std::size_t kPadded = kContext + kWindow + 64;  // reflected on the right
constexpr std::size_t kFrames = (kPadded - kFilter) / kHop + 1;
constexpr std::size_t kHidden = SileroVoiceActivityDetector::hiddenSize;
constexpr std::size_t kGates = 4 * kHidden;
constexpr std::size_t kStateSize = 2 * kHidden + kContext;

// The windows of one chunk go through the encoder together, so that each
// weight is read once for all of them; the LSTM runs window by window.
constexpr std::size_t kBatch = VoiceActivityDetector::chunkSamples / kWindow;

// Outputs per packed weight block: the STFT's and the encoder's, and the LSTM's.
constexpr std::size_t kBlock = 16;
// The STFT's outputs: real parts of the bins, imaginary parts, then zero rows
// to a whole block.
constexpr std::size_t kStftOutputs = (2 * kBins + kBlock - 1) / kBlock * kBlock;
constexpr std::size_t kGateBlock = 32;

// The encoder: channels and lengths of its input, then of each layer's output
// (kernel 3, padding 1: (length - 1) / stride + 1 steps).
constexpr std::size_t kStride[4] = {1, 2, 2, 1};
constexpr std::size_t kChannels[5] = {kBins, 128, 64, 64, kHidden};
constexpr std::size_t outputLength(std::size_t layer) {
  return layer == 0 ? kFrames : (outputLength(layer - 1) - 1) / kStride[layer - 1] + 1;
}
constexpr std::size_t kLength[5] = {outputLength(0), outputLength(1), outputLength(2), outputLength(3),
                                    outputLength(4)};
static_assert(kLength[4] == 1, "the encoder ends in one step of features");

const OnnxTensor& take(const std::map<std::string, OnnxTensor>& tensors, const std::string& name,
                       const std::vector<std::int64_t>& dims, const std::string& file) {
  auto found = tensors.find(name);
  if (found == tensors.end() || found->second.dims != dims) {
    throw OnnxModelError("The speech model " + file + " is not the expected Silero VAD network (" + name +
                         " is missing or has another shape). Install it again.");
  }
  return found->second;
}

// Packs W (element(o, r) of `outputs` by `rows`) as [outputs / block][rows][block].
template <typename Element>
std::vector<float> pack(std::size_t outputs, std::size_t rows, std::size_t block, Element element) {
  std::vector<float> packed(outputs * rows);
  for (std::size_t o = 0; o < outputs; ++o) {
    for (std::size_t r = 0; r < rows; ++r) packed[(o / block) * rows * block + r * block + o % block] = element(o, r);
  }
  return packed;
}

// The products are written with the compiler's vector types: V holds 4
// floats (SSE2 on every x86-64) or 8 (AVX2). Vectors run across outputs,
// never along a sum: every output adds its terms one by one in the order of
// the plain loops (input channel, then tap), without fused multiply-adds
// (the file is built with -ffp-contract=off), so both paths give the same
// bits, and the same as the straightforward forward pass.
typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));

struct Narrow {
  using V = Floats4;
  static constexpr std::size_t columns = 3;  // 12 accumulators of the 16 registers
};
struct Wide {
  using V = Floats8;
  static constexpr std::size_t columns = 4;  // 8 accumulators
};

#if defined(__x86_64__) || defined(__i386__)
#define SILERO_WIDE_VECTORS 1
#else
#define SILERO_WIDE_VECTORS 0
#endif

#define SILERO_INLINE [[gnu::always_inline]] inline

// y[c][o] = bias[o] + sum over r of w[r][o] * x[c][r] (then ReLU), for one
// block of Block outputs and Columns columns, the accumulators in registers.
template <typename V, std::size_t Block, std::size_t Columns, bool Relu>
SILERO_INLINE void denseBlock(const float* __restrict w, std::size_t rows, const float* const* x,
                              const float* __restrict bias, float* const* y) {
  constexpr std::size_t lanes = sizeof(V) / sizeof(float);
  constexpr std::size_t vectors = Block / lanes;
  V acc[Columns][vectors];
#pragma GCC unroll 8
  for (std::size_t c = 0; c < Columns; ++c) {
#pragma GCC unroll 8
    for (std::size_t n = 0; n < vectors; ++n) __builtin_memcpy(&acc[c][n], bias + n * lanes, sizeof(V));
  }
  for (std::size_t r = 0; r < rows; ++r) {
    V weights[vectors];
#pragma GCC unroll 8
    for (std::size_t n = 0; n < vectors; ++n) __builtin_memcpy(&weights[n], w + r * Block + n * lanes, sizeof(V));
#pragma GCC unroll 8
    for (std::size_t c = 0; c < Columns; ++c) {
      const float value = x[c][r];
#pragma GCC unroll 8
      for (std::size_t n = 0; n < vectors; ++n) acc[c][n] += weights[n] * value;
    }
  }
#pragma GCC unroll 8
  for (std::size_t c = 0; c < Columns; ++c) {
#pragma GCC unroll 8
    for (std::size_t n = 0; n < vectors; ++n) {
      V out = acc[c][n];
      if constexpr (Relu) out = out < 0 ? V{} : out;  // std::max(out, 0)
      __builtin_memcpy(y[c] + n * lanes, &out, sizeof(V));
    }
  }
}

// Every output of a layer for `columns` columns: x[c] holds the column's
// inputs in row order, y[c] receives its outputs.
template <typename Isa, bool Relu>
SILERO_INLINE void dense(const std::vector<float>& packed, std::size_t rows, std::size_t outputs,
                         const float* const* x, float* const* y, std::size_t columns, const float* bias) {
  constexpr std::size_t most = Isa::columns;
  for (std::size_t o = 0; o < outputs; o += kBlock) {
    const float* w = packed.data() + o * rows;
    for (std::size_t c = 0; c < columns; c += most) {
      float* out[most];
      const std::size_t count = std::min(most, columns - c);
      for (std::size_t i = 0; i < count; ++i) out[i] = y[c + i] + o;
      if (count == most) {
        denseBlock<typename Isa::V, kBlock, most, Relu>(w, rows, x + c, bias + o, out);
      } else if (count == 3) {
        denseBlock<typename Isa::V, kBlock, 3, Relu>(w, rows, x + c, bias + o, out);
      } else if (count == 2) {
        denseBlock<typename Isa::V, kBlock, 2, Relu>(w, rows, x + c, bias + o, out);
      } else {
        denseBlock<typename Isa::V, kBlock, 1, Relu>(w, rows, x + c, bias + o, out);
      }
    }
  }
}

// The LSTM's four gates in one product: gates[g] = bias[g] + sum over j of
// (W_ih[g][j] x[j] + W_hh[g][j] h[j]).
template <typename Isa>
SILERO_INLINE void gateProduct(const float* __restrict inputWeights, const float* __restrict hiddenWeights,
                               const float* __restrict x, const float* __restrict h, const float* __restrict bias,
                               float* __restrict gates) {
  using V = typename Isa::V;
  constexpr std::size_t lanes = sizeof(V) / sizeof(float);
  constexpr std::size_t vectors = kGateBlock / lanes;
  for (std::size_t o = 0; o < kGates; o += kGateBlock) {
    const float* wi = inputWeights + o * kHidden;
    const float* wh = hiddenWeights + o * kHidden;
    V acc[vectors];
#pragma GCC unroll 8
    for (std::size_t n = 0; n < vectors; ++n) __builtin_memcpy(&acc[n], bias + o + n * lanes, sizeof(V));
    for (std::size_t j = 0; j < kHidden; ++j) {
#pragma GCC unroll 8
      for (std::size_t n = 0; n < vectors; ++n) {
        V a, b;
        __builtin_memcpy(&a, wi + j * kGateBlock + n * lanes, sizeof(V));
        __builtin_memcpy(&b, wh + j * kGateBlock + n * lanes, sizeof(V));
        acc[n] += a * x[j] + b * h[j];
      }
    }
#pragma GCC unroll 8
    for (std::size_t n = 0; n < vectors; ++n) __builtin_memcpy(gates + o + n * lanes, &acc[n], sizeof(V));
  }
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// tanh rounded from double precision: within an ulp of std::tanh, at a
// fraction of the cost of the C library's float tanh (which goes through
// expm1f and dominated the LSTM cell).
float hyperbolicTangent(float x) {
  const double value = x;
  if (std::abs(value) < 1e-4) return static_cast<float>(value - value * value * value / 3);
  if (!(std::abs(value) < 20)) return std::isnan(x) ? x : std::copysign(1.0f, x);
  const double e = std::exp(2 * value);
  return static_cast<float>((e - 1) / (e + 1));
}

}  // namespace

// The forward pass, compiled once for every x86-64 and once for AVX2.
struct SileroInference {
  using Detector = SileroVoiceActivityDetector;

  // `windows` windows of 512 samples (at most kBatch) from `samples`, zero-
  // filled where it ends early, one after the other from the state; their
  // probabilities go to `probabilities`. No heap memory: the scratch, about
  // 150 KB for a full chunk, is on the stack.
  template <typename Isa>
  SILERO_INLINE static void run(const Detector& d, std::span<const float> samples, std::size_t windows, float* state,
                                float* probabilities) {
    float* hidden = state;
    float* cell = state + kHidden;
    float* context = state + 2 * kHidden;

    alignas(64) float input[kBatch][kPadded];
    alignas(64) float transform[kBatch * kFrames][kStftOutputs];  // per frame: real parts, imaginary parts
    alignas(64) float spectrum[kBatch][kLength[0] * kChannels[0]];  // [frame][bin]
    alignas(64) float layer1[kBatch][kLength[1] * kChannels[1]];    // [step][channel]
    alignas(64) float layer2[kBatch][kLength[2] * kChannels[2]];
    alignas(64) float layer3[kBatch][kLength[3] * kChannels[3]];
    alignas(64) float features[kBatch][kLength[4] * kChannels[4]];
    alignas(64) float gates[kGates];
    float* activations[5] = {spectrum[0], layer1[0], layer2[0], layer3[0], features[0]};
    // A convolution column: one window's output step, with its inputs (at
    // most three taps of each channel) gathered in row order.
    constexpr std::size_t kColumns = kBatch * kFrames;
    alignas(64) float gathered[kColumns][3 * kBins];
    const float* columnsIn[kColumns];
    float* columnsOut[kColumns];

    // Each window: the 64 samples before it, the window (zero-filled when
    // short), then a reflection of its end.
    const float* previous = context;
    for (std::size_t b = 0; b < windows; ++b) {
      float* x = input[b];
      std::copy(previous, previous + kContext, x);
      const std::size_t offset = b * kWindow;
      const std::size_t count = offset < samples.size() ? std::min(kWindow, samples.size() - offset) : 0;
      for (std::size_t i = 0; i < count; ++i) {
        const float sample = samples[offset + i];
        x[kContext + i] = std::isfinite(sample) ? sample : 0.0f;
      }
      std::fill(x + kContext + count, x + kContext + kWindow, 0.0f);
      const std::size_t last = kContext + kWindow - 1;
      for (std::size_t k = 0; k < 64; ++k) x[last + 1 + k] = x[last - 1 - k];
      previous = x + kWindow;
    }
    std::copy(previous, previous + kContext, context);

    // The STFT: every frame of every window is a column of the basis product.
    constexpr std::size_t kFrameColumns = kBatch * kFrames;
    const float* frames[kFrameColumns];
    float* transformed[kFrameColumns];
    for (std::size_t b = 0; b < windows; ++b) {
      for (std::size_t t = 0; t < kFrames; ++t) {
        frames[b * kFrames + t] = input[b] + t * kHop;
        transformed[b * kFrames + t] = transform[b * kFrames + t];
      }
    }
    dense<Isa, false>(d.stftBasis_.packed, kFilter, kStftOutputs, frames, transformed, windows * kFrames,
                      d.stftBasis_.bias.data());
    for (std::size_t b = 0; b < windows; ++b) {
      for (std::size_t t = 0; t < kFrames; ++t) {
        const float* parts = transform[b * kFrames + t];
        float* magnitude = spectrum[b] + t * kBins;
        for (std::size_t bin = 0; bin < kBins; ++bin) {
          const float re = parts[bin], im = parts[kBins + bin];
          magnitude[bin] = std::sqrt(re * re + im * im);
        }
      }
    }

    // Convolutions (kernel 3, padding 1, ReLU) as products over columns.
    // A tap that falls into the padding gathers a zero, whose term leaves
    // the sum as it was.
    for (std::size_t layer = 0; layer < 4; ++layer) {
      const auto& conv = d.encoder_[layer];
      const std::size_t in = kChannels[layer], out = kChannels[layer + 1];
      const std::size_t length = kLength[layer], steps = kLength[layer + 1];
      std::size_t columns = 0;
      for (std::size_t b = 0; b < windows; ++b) {
        const float* source = activations[layer] + b * length * in;
        for (std::size_t t = 0; t < steps; ++t, ++columns) {
          float* column = gathered[columns];
          for (std::size_t tap = 0; tap < conv.taps; ++tap) {
            // Input step t * stride + k - 1 for k = firstTap + tap.
            const std::size_t shifted = t * conv.stride + conv.firstTap + tap;
            if (shifted >= 1 && shifted - 1 < length) {
              const float* step = source + (shifted - 1) * in;
              for (std::size_t i = 0; i < in; ++i) column[i * conv.taps + tap] = step[i];
            } else {
              for (std::size_t i = 0; i < in; ++i) column[i * conv.taps + tap] = 0.0f;
            }
          }
          columnsIn[columns] = column;
          columnsOut[columns] = activations[layer + 1] + (b * steps + t) * out;
        }
      }
      dense<Isa, true>(conv.dense.packed, conv.dense.rows, out, columnsIn, columnsOut, columns,
                       conv.dense.bias.data());
    }

    // The LSTM cell and the head, window by window.
    for (std::size_t b = 0; b < windows; ++b) {
      gateProduct<Isa>(d.lstmInput_.packed.data(), d.lstmHidden_.packed.data(), features[b], hidden,
                       d.lstmInput_.bias.data(), gates);
      float head = d.headBias_;
      for (std::size_t j = 0; j < kHidden; ++j) {
        float inputGate = sigmoid(gates[j]);
        float forgetGate = sigmoid(gates[kHidden + j]);
        float candidate = hyperbolicTangent(gates[2 * kHidden + j]);
        float outputGate = sigmoid(gates[3 * kHidden + j]);
        cell[j] = forgetGate * cell[j] + inputGate * candidate;
        hidden[j] = outputGate * hyperbolicTangent(cell[j]);
        head += d.headWeight_[j] * std::max(hidden[j], 0.0f);
      }
      probabilities[b] = sigmoid(head);
    }
  }

  static void narrow(const Detector& d, std::span<const float> samples, std::size_t windows, float* state,
                     float* probabilities) {
    run<Narrow>(d, samples, windows, state, probabilities);
  }

#if SILERO_WIDE_VECTORS
  __attribute__((target("avx2"))) static void wide(const Detector& d, std::span<const float> samples,
                                                   std::size_t windows, float* state, float* probabilities) {
    run<Wide>(d, samples, windows, state, probabilities);
  }
#endif

  static void forward(const Detector& d, std::span<const float> samples, std::size_t windows, float* state,
                      float* probabilities) {
#if SILERO_WIDE_VECTORS
    if (d.wideVectors_) return wide(d, samples, windows, state, probabilities);
#endif
    narrow(d, samples, windows, state, probabilities);
  }
};

SileroVoiceActivityDetector::SileroVoiceActivityDetector(const fs::path& model) {
  auto tensors = readOnnxInitializers(model);
  std::string file = model.filename().string();

  // The STFT basis: a row of 256 taps per output, real parts of the 129
  // bins, then imaginary parts.
  const auto& basis = take(tensors, "model.stft.forward_basis_buffer", {258, 1, 256}, file).values;
  stftBasis_.rows = kFilter;
  stftBasis_.outputs = kStftOutputs;
  stftBasis_.packed = pack(kStftOutputs, kFilter, kBlock, [&](std::size_t o, std::size_t k) {
    return o < 2 * kBins ? basis[o * kFilter + k] : 0.0f;
  });
  stftBasis_.bias.assign(kStftOutputs, 0.0f);

  for (std::size_t layer = 0; layer < 4; ++layer) {
    auto& conv = encoder_[layer];
    conv.in = kChannels[layer];
    conv.stride = kStride[layer];
    const std::size_t in = conv.in, out = kChannels[layer + 1];
    // Tap k of output step t reads input step t * stride + k - 1; keep the
    // taps that some step reads.
    std::size_t firstTap = 3, endTap = 0;
    for (std::size_t t = 0; t < kLength[layer + 1]; ++t) {
      for (std::size_t k = 0; k < 3; ++k) {
        if (t * conv.stride + k >= 1 && t * conv.stride + k - 1 < kLength[layer]) {
          firstTap = std::min(firstTap, k);
          endTap = std::max(endTap, k + 1);
        }
      }
    }
    conv.firstTap = firstTap;
    conv.taps = endTap - firstTap;
    std::string prefix = "model.encoder." + std::to_string(layer) + ".reparam_conv.";
    const auto& weight =
        take(tensors, prefix + "weight", {static_cast<std::int64_t>(out), static_cast<std::int64_t>(in), 3}, file)
            .values;
    conv.dense.rows = in * conv.taps;
    conv.dense.outputs = out;
    conv.dense.packed = pack(out, conv.dense.rows, kBlock, [&](std::size_t o, std::size_t r) {
      return weight[(o * in + r / conv.taps) * 3 + conv.firstTap + r % conv.taps];
    });
    conv.dense.bias = take(tensors, prefix + "bias", {static_cast<std::int64_t>(out)}, file).values;
  }

  const auto& inputWeights = take(tensors, "model.decoder.rnn.weight_ih", {512, 128}, file).values;
  const auto& hiddenWeights = take(tensors, "model.decoder.rnn.weight_hh", {512, 128}, file).values;
  const auto& inputBias = take(tensors, "model.decoder.rnn.bias_ih", {512}, file).values;
  const auto& hiddenBias = take(tensors, "model.decoder.rnn.bias_hh", {512}, file).values;
  for (auto* dense : {&lstmInput_, &lstmHidden_}) {
    const auto& weights = dense == &lstmInput_ ? inputWeights : hiddenWeights;
    dense->rows = kHidden;
    dense->outputs = kGates;
    dense->packed =
        pack(kGates, kHidden, kGateBlock, [&](std::size_t g, std::size_t j) { return weights[g * kHidden + j]; });
  }
  lstmInput_.bias.resize(kGates);
  for (std::size_t g = 0; g < kGates; ++g) lstmInput_.bias[g] = inputBias[g] + hiddenBias[g];

  headWeight_ = take(tensors, "model.decoder.decoder.2.weight", {1, 128, 1}, file).values;
  headBias_ = take(tensors, "model.decoder.decoder.2.bias", {1}, file).values.front();

  // Both paths give the same results; $DEDAVA_SILERO_VAD_NARROW=1 keeps to
  // the one every x86-64 has (for tests and measurements).
#if SILERO_WIDE_VECTORS
  const char* narrow = std::getenv("DEDAVA_SILERO_VAD_NARROW");
  __builtin_cpu_init();  // in case this runs before the library's own static initialisation
  wideVectors_ = __builtin_cpu_supports("avx2") && !(narrow && std::string(narrow) == "1");
#endif
}

fs::path SileroVoiceActivityDetector::userModelPath() {
  return SpeechKitModels::defaultModelRoot() / SpeechKitModels::voiceActivityFolderName / modelFileName;
}

std::optional<fs::path> SileroVoiceActivityDetector::configuredModel() {
  if (const char* configured = std::getenv("DEDAVA_SILERO_VAD_MODEL"); configured && *configured) {
    return fs::path(configured);
  }
  return std::nullopt;
}

std::optional<fs::path> SileroVoiceActivityDetector::installedModel() {
  if (auto configured = configuredModel()) return configured;
  std::error_code error;
  if (fs::path installed = userModelPath(); fs::is_regular_file(installed, error)) return installed;
  return std::nullopt;
}

VoiceActivityState SileroVoiceActivityDetector::initialState() const { return VoiceActivityState(kStateSize, 0.0f); }

float SileroVoiceActivityDetector::window(std::span<const float> samples, VoiceActivityState& state) const {
  if (state.size() != kStateSize) state = initialState();
  float probability = 0;
  SileroInference::forward(*this, samples.first(std::min(samples.size(), kWindow)), 1, state.data(), &probability);
  return probability;
}

VoiceActivityDetector::ChunkResult SileroVoiceActivityDetector::process(std::span<const float> chunk,
                                                                        const VoiceActivityState& state) const {
  ChunkResult result;
  result.state = state;
  if (result.state.size() != kStateSize) result.state = initialState();
  double sum = 0;
  std::size_t windows = 0;
  float probabilities[kBatch];
  for (std::size_t offset = 0; offset < chunk.size(); offset += kBatch * kWindow) {
    auto batch = chunk.subspan(offset, std::min(kBatch * kWindow, chunk.size() - offset));
    const std::size_t count = (batch.size() + kWindow - 1) / kWindow;
    SileroInference::forward(*this, batch, count, result.state.data(), probabilities);
    for (std::size_t b = 0; b < count; ++b, ++windows) sum += probabilities[b];
  }
  result.probability = windows == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(windows));
  return result;
}

}  // namespace dedava
