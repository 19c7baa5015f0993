// Layer modules against plain double-precision loops, on weights the
// speech_gguf writer draws from a fixed seed.
#include "runtime/ggml/layers.h"
#include "runtime/ggml/session.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

using ggml_runtime::BackendConfig;
using ggml_runtime::BackendManager;
using ggml_runtime::GGUFLoader;
using ggml_runtime::Module;
using ggml_runtime::Session;
using speech_gguf::TensorEntry;
using speech_test::rounded;
using speech_test::seeded_tensor;
using speech_test::thrown_message;

using Output = speech_test::FirstOutput;

class LayersTest : public ::testing::Test {
 protected:
  // Writes the tensors into a new file on each call, layer-0.gguf, layer-1.gguf and so on, so that
  // a test looping over cases never overwrites an earlier file. Values come from seed 7 unless an
  // entry brings its own bytes.
  std::filesystem::path file_of(std::vector<TensorEntry> tensors) {
    speech_gguf::FileContents contents;
    contents.seed = 7;
    contents.tensors = std::move(tensors);
    return speech_test::write_gguf(folder, "layer-" + std::to_string(files++) + ".gguf", contents);
  }

  // Runs a module once in a session of its own. Loader and session end with this call, so callers
  // can reuse only the returned output and the file; setup() must come before the run because it
  // loads the weights.
  Output run(Module& module, const std::filesystem::path& file, const std::vector<float>& x, std::vector<std::int64_t> shape) {
    GGUFLoader loader(file.string());
    Session session(&manager, &module, &loader);
    session.setup();
    return speech_test::run_first_output(session, {speech_test::uploaded("x", x.data(), std::move(shape))});
  }

  void expect_close(const Output& actual, std::vector<std::int64_t> shape, const std::vector<double>& expected, double tolerance,
                    const std::string& label) {
    // ggml reports four sizes for any tensor, so a shorter expected shape is filled up with ones:
    // {9, 4, 2} becomes {9, 4, 2, 1}.
    shape.resize(4, 1);
    for (int axis = 0; axis < 4; ++axis) EXPECT_EQ(actual.ne[axis], shape[axis]) << label << " axis " << axis;
    // Just the largest difference is compared with the tolerance; its index goes into the message
    // to show where the output went wrong.
    const speech_test::Deviation off = speech_test::deviation(actual.values, expected);
    EXPECT_LE(off.worst, tolerance) << label << " at " << off.index;
  }

  BackendManager manager{BackendConfig{}};
  speech_test::ScratchFolder folder;
  int files = 0;
};

// One-dimensional convolution geometry and its reference over [T, C, B].
struct Conv1DShape {
  // The cases fill this struct by position, so the order of the fields matters: {9, 5, 4, 1, 1, 0,
  // 1, 2} is 9 frames, 5 channels in, 4 out, kernel 1, stride 1, no padding, dilation 1, batch 2.
  std::int64_t frames, in, out, kernel, stride, padding, dilation, batch;
  // The usual convolution length, with the division rounding down. For 13 frames, kernel 3, stride
  // 2, padding 2 and dilation 2 it is (13 + 4 - 4 - 1) / 2 + 1 = 7.
  std::int64_t out_frames() const { return (frames + 2 * padding - dilation * (kernel - 1) - 1) / stride + 1; }
};

// weight(k, ci, co) at k + K (ci + Cin co); depthwise weight(k, c) at k + K c.
std::vector<double> conv1d_reference(const Conv1DShape& s, const std::vector<float>& x, const std::vector<float>& weight,
                                     const std::vector<float>& bias, bool depthwise) {
  // A depthwise layer gives one output per input channel, so s.out is ignored in that case.
  const std::int64_t out_channels = depthwise ? s.in : s.out;
  std::vector<double> y(static_cast<std::size_t>(s.out_frames() * out_channels * s.batch));
  for (std::int64_t b = 0; b < s.batch; ++b) {
    for (std::int64_t co = 0; co < out_channels; ++co) {
      for (std::int64_t t = 0; t < s.out_frames(); ++t) {
        // An empty bias vector stands for a layer without bias.
        double sum = bias.empty() ? 0.0 : bias[co];
        // For depthwise the channel loop shrinks to ci == co, so each output channel sees its own
        // input channel and no other.
        for (std::int64_t ci = depthwise ? co : 0; ci < (depthwise ? co + 1 : s.in); ++ci) {
          for (std::int64_t k = 0; k < s.kernel; ++k) {
            // Padding is never stored. A position outside the input is skipped, which equals
            // multiplying by zero: with padding 1, t = 0 and k = 0 give source -1.
            const std::int64_t source = t * s.stride + k * s.dilation - s.padding;
            if (source < 0 || source >= s.frames) continue;
            // The depthwise weight has a channel axis of size 1, so its filters lie K values
            // apart; a regular filter takes K * Cin values.
            const double w = depthwise ? weight[k + s.kernel * co] : weight[k + s.kernel * (ci + s.in * co)];
            sum += w * x[source + s.frames * (ci + s.in * b)];
          }
        }
        y[t + s.out_frames() * (co + out_channels * b)] = sum;
      }
    }
  }
  return y;
}

// Rounds each value to what the given type can hold while keeping it as a float, so a reference
// can see the same precision loss as the layer.
std::vector<float> rounded_all(ggml_type type, std::vector<float> values) {
  for (float& value : values) value = rounded(type, value);
  return values;
}

TEST_F(LayersTest, PointwiseConv1DIsAChannelProductAlsoWhenStoredWithAKernelAxis) {
  const Conv1DShape s{9, 5, 4, 1, 1, 0, 1, 2};
  for (const std::vector<std::int64_t>& stored : {std::vector<std::int64_t>{5, 4}, std::vector<std::int64_t>{1, 5, 4}}) {
    const auto file = file_of({seeded_tensor("pw.weight", GGML_TYPE_F32, stored), seeded_tensor("pw.bias", GGML_TYPE_F32, {4})});
    ggml_runtime::Conv1D conv("pw", 5, 4, 1, 1, 0, 1, true, false);
    // The input goes into the reference unrounded. A pointwise layer with an F32 weight is held to
    // 1e-5, so it must not pass through F16 as the wider kernels below do.
    const std::vector<float> x = speech_test::wave(9 * 5 * 2);
    // [in, out] and [k, in, out] with k = 1 index alike.
    const auto expected = conv1d_reference(s, x, speech_test::file_values(file, "pw.weight"), speech_test::file_values(file, "pw.bias"), false);
    expect_close(run(conv, file, x, {9, 5, 2}), {9, 4, 2}, expected, 1e-5, "stored rank " + std::to_string(stored.size()));
  }
}

TEST_F(LayersTest, RegularAndDepthwiseConv1DEqualTheirReferences) {
  struct Case {
    const char* name;
    Conv1DShape shape;
    bool depthwise;
    bool has_bias;
  };
  // The cases vary one thing after another: batch size, stride with dilation (13 frames become 7),
  // a missing bias without padding (8 frames become 4), and depthwise kernels padded so that the
  // length stays the same.
  const std::vector<Case> cases = {
      {"regular, batch 1", {11, 3, 4, 3, 1, 1, 1, 1}, false, true},
      {"regular, batch 3, stride 2, dilation 2", {13, 3, 5, 3, 2, 2, 2, 3}, false, true},
      {"regular, no bias", {8, 2, 3, 5, 1, 0, 1, 2}, false, false},
      {"depthwise, batch 1", {10, 4, 4, 3, 1, 1, 1, 1}, true, true},
      {"depthwise, batch 3", {10, 4, 4, 3, 1, 1, 1, 3}, true, true},
      {"depthwise, batch 3, kernel 5", {12, 3, 3, 5, 1, 2, 1, 3}, true, false},
  };
  for (const Case& c : cases) {
    const Conv1DShape& s = c.shape;
    // A depthwise filter reads a single input channel, so its weight is stored as [K, 1, C] and
    // not as [K, Cin, Cout].
    std::vector<TensorEntry> tensors = {
        c.depthwise ? seeded_tensor("conv.weight", GGML_TYPE_F32, {s.kernel, 1, s.in}) : seeded_tensor("conv.weight", GGML_TYPE_F32, {s.kernel, s.in, s.out})};
    // The bias has one value per output channel, which for depthwise is the input channel count.
    if (c.has_bias) tensors.push_back(seeded_tensor("conv.bias", GGML_TYPE_F32, {c.depthwise ? s.in : s.out}));
    const auto file = file_of(tensors);
    ggml_runtime::Conv1D conv("conv", static_cast<std::int32_t>(s.in), static_cast<std::int32_t>(s.out), static_cast<std::int32_t>(s.kernel),
                              static_cast<std::int32_t>(s.stride), static_cast<std::int32_t>(s.padding), static_cast<std::int32_t>(s.dilation),
                              c.has_bias, c.depthwise);
    const std::vector<float> x = speech_test::wave(static_cast<std::size_t>(s.frames * s.in * s.batch));
    // The weight is kept in F16 and the columns are made in F16.
    const auto weight = rounded_all(GGML_TYPE_F16, speech_test::file_values(file, "conv.weight"));
    const auto bias = c.has_bias ? speech_test::file_values(file, "conv.bias") : std::vector<float>{};
    // Weight and input must both be rounded first. F16 can move a value between 1 and 2 by up to
    // about 4.9e-4, more than the 1e-4 allowed below, so an unrounded reference could fail on
    // precision alone.
    const auto expected = conv1d_reference(s, rounded_all(GGML_TYPE_F16, x), weight, bias, c.depthwise);
    expect_close(run(conv, file, x, {s.frames, s.in, s.batch}), {s.out_frames(), c.depthwise ? s.in : s.out, s.batch}, expected, 1e-4,
                 c.name);
  }
}

// Two-dimensional convolution over [W, H, C, N] with weight [K, K, Cin, Cout]
// (depthwise [K, K, 1, C]) and bias per output channel.
struct Conv2DShape {
  std::int64_t width, height, in, out, kernel, stride, padding, dilation, batch;
  // Serves both axes, since kernel, stride, padding and dilation are the same for width and
  // height. An 8 by 7 input with kernel 3, stride 2 and padding 1 gives 4 by 4: (8 + 2 - 2 - 1) /
  // 2 rounds down to 3, plus 1, and (7 + 2 - 2 - 1) / 2 + 1 is 4 too.
  std::int64_t out_extent(std::int64_t extent) const { return (extent + 2 * padding - dilation * (kernel - 1) - 1) / stride + 1; }
};

std::vector<double> conv2d_reference(const Conv2DShape& s, const std::vector<float>& x, const std::vector<float>& weight,
                                     const std::vector<float>& bias, bool depthwise) {
  const std::int64_t ow = s.out_extent(s.width);
  const std::int64_t oh = s.out_extent(s.height);
  // Unlike the one-dimensional reference this sizes the output by s.out for depthwise as well, so
  // a depthwise shape must have in == out.
  std::vector<double> y(static_cast<std::size_t>(ow * oh * s.out * s.batch));
  for (std::int64_t n = 0; n < s.batch; ++n) {
    for (std::int64_t co = 0; co < s.out; ++co) {
      for (std::int64_t oy = 0; oy < oh; ++oy) {
        for (std::int64_t ox = 0; ox < ow; ++ox) {
          // The bias is read without a check for an empty vector, so callers must pass one value
          // per output channel.
          double sum = bias[co];
          for (std::int64_t ci = depthwise ? co : 0; ci < (depthwise ? co + 1 : s.in); ++ci) {
            for (std::int64_t ky = 0; ky < s.kernel; ++ky) {
              for (std::int64_t kx = 0; kx < s.kernel; ++kx) {
                const std::int64_t sx = ox * s.stride + kx * s.dilation - s.padding;
                const std::int64_t sy = oy * s.stride + ky * s.dilation - s.padding;
                // A sample beyond any of the four borders counts as zero, which is how padding
                // enters the sum.
                if (sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) continue;
                // These two serve the weight index alone. The depthwise weight has one channel, so
                // its index is 0 of 1, while ci still picks the channel in the input.
                const std::int64_t channel = depthwise ? 0 : ci;
                const std::int64_t channels = depthwise ? 1 : s.in;
                const double w = weight[kx + s.kernel * (ky + s.kernel * (channel + channels * co))];
                sum += w * x[sx + s.width * (sy + s.height * (ci + s.in * n))];
              }
            }
          }
          y[ox + ow * (oy + oh * (co + s.out * n))] = sum;
        }
      }
    }
  }
  return y;
}

// The BF16 cases get 8e-3 because one BF16 step between 1 and 2 is 2^-7 = 0.0078125, so a result
// of that size may be off by one step. The other types are held to 1e-5.
TEST_F(LayersTest, Conv2DAndConv2DDWEqualTheirReferencesInEveryWeightType) {
  struct Case {
    const char* name;
    bool depthwise;
    ggml_type type;
    Conv2DShape shape;
    double tolerance;
  };
  const std::vector<Case> cases = {
      {"Conv2D f32", false, GGML_TYPE_F32, {7, 6, 3, 4, 3, 1, 1, 1, 2}, 1e-5},
      {"Conv2D f16, stride 2", false, GGML_TYPE_F16, {8, 7, 2, 3, 3, 2, 1, 1, 1}, 1e-5},
      {"Conv2D bf16", false, GGML_TYPE_BF16, {6, 6, 2, 3, 3, 1, 1, 1, 2}, 8e-3},
      {"Conv2DDW f32", true, GGML_TYPE_F32, {7, 5, 3, 3, 3, 1, 1, 1, 2}, 1e-5},
      {"Conv2DDW bf16", true, GGML_TYPE_BF16, {6, 5, 2, 2, 3, 1, 1, 1, 1}, 8e-3},
      {"Conv2DDW f16, dilation 2", true, GGML_TYPE_F16, {9, 8, 2, 2, 3, 1, 2, 2, 1}, 1e-5},
  };
  for (const Case& c : cases) {
    const Conv2DShape& s = c.shape;
    // The bias is stored as [1, 1, C, 1] so that it lines up with the channel axis and repeats
    // over width, height and batch.
    const auto file = file_of({seeded_tensor("c2.weight", c.type, {s.kernel, s.kernel, c.depthwise ? 1 : s.in, s.out}),
                               seeded_tensor("c2.bias", GGML_TYPE_F32, {1, 1, s.out, 1})});
    std::unique_ptr<ggml_runtime::Conv2D> conv;
    // Both classes take the same six numbers in the same order, so they are gathered once and
    // unpacked in either branch.
    const auto args = std::make_tuple(static_cast<std::int32_t>(s.in), static_cast<std::int32_t>(s.out), static_cast<std::int32_t>(s.kernel),
                                      static_cast<std::int32_t>(s.stride), static_cast<std::int32_t>(s.padding), static_cast<std::int32_t>(s.dilation));
    if (c.depthwise) {
      conv = std::make_unique<ggml_runtime::Conv2DDW>("c2", "c2.weight", "c2.bias", std::get<0>(args), std::get<1>(args), std::get<2>(args),
                                                      std::get<3>(args), std::get<4>(args), std::get<5>(args));
    } else {
      conv = std::make_unique<ggml_runtime::Conv2D>("c2", "c2.weight", "c2.bias", std::get<0>(args), std::get<1>(args), std::get<2>(args),
                                                    std::get<3>(args), std::get<4>(args), std::get<5>(args));
    }
    const std::vector<float> x = speech_test::wave(static_cast<std::size_t>(s.width * s.height * s.in * s.batch));
    // Input columns and kernel meet in the product as F16.
    std::vector<double> expected = conv2d_reference(s, rounded_all(GGML_TYPE_F16, x),
                                                    rounded_all(GGML_TYPE_F16, speech_test::file_values(file, "c2.weight")),
                                                    speech_test::file_values(file, "c2.bias"), c.depthwise);
    // A BF16 weight gives results rounded to BF16 precision.
    if (c.type == GGML_TYPE_BF16) {
      // Rounding comes after the whole sum, bias included, because the layer's final output is
      // what has BF16 precision.
      for (double& value : expected) value = rounded(GGML_TYPE_BF16, static_cast<float>(value));
    }
    // BF16 results may be one BF16 step off where the sum lies near a
    // rounding boundary; each of them is a BF16 value.
    const Output actual = run(*conv, file, x, {s.width, s.height, s.in, s.batch});
    expect_close(actual, {s.out_extent(s.width), s.out_extent(s.height), s.out, s.batch}, expected, c.tolerance, c.name);
    if (c.type == GGML_TYPE_BF16) {
      // Rounding a BF16 value to BF16 again changes nothing, so equality shows that the output
      // really has that precision. The tolerance alone would also accept an F32 result.
      for (float value : actual.values) ASSERT_EQ(rounded(GGML_TYPE_BF16, value), value) << c.name;
    }
  }
}

TEST_F(LayersTest, LinearEqualsItsReferenceForEveryWeightType) {
  struct Case {
    const char* name;
    ggml_type type;
    bool has_bias;
    std::vector<std::int64_t> input;  // [in, rows, batch]
    double tolerance;
  };
  const std::vector<Case> cases = {
      {"f32 with bias", GGML_TYPE_F32, true, {6, 4}, 1e-5},
      {"f32 without bias", GGML_TYPE_F32, false, {6, 3, 2}, 1e-5},
      {"f16 with bias", GGML_TYPE_F16, true, {6, 4, 2}, 1e-5},
      {"bf16 with bias, batched", GGML_TYPE_BF16, true, {6, 3, 3}, 1e-5},
  };
  for (const Case& c : cases) {
    std::vector<TensorEntry> tensors = {seeded_tensor("fc.weight", c.type, {6, 5})};
    if (c.has_bias) tensors.push_back(seeded_tensor("fc.bias", GGML_TYPE_F32, {5}));
    const auto file = file_of(tensors);
    ggml_runtime::Linear linear("fc", 6, 5, c.has_bias);
    // Folds the axes behind the first into one row count, so one reference loop serves each input
    // rank: {6, 4} gives 4 rows and {6, 3, 3} gives 9.
    std::int64_t rows = 1;
    for (std::size_t axis = 1; axis < c.input.size(); ++axis) rows *= c.input[axis];
    const std::vector<float> x = speech_test::wave(static_cast<std::size_t>(6 * rows));
    const auto weight = speech_test::file_values(file, "fc.weight");
    // Five zeros take the place of a missing bias, so the loop below needs no special case.
    const auto bias = c.has_bias ? speech_test::file_values(file, "fc.bias") : std::vector<float>(5, 0.0f);
    std::vector<double> expected(static_cast<std::size_t>(5 * rows));
    for (std::int64_t row = 0; row < rows; ++row) {
      for (std::int64_t o = 0; o < 5; ++o) {
        // The weight read from the file already has the precision of its type, so the input is the
        // one factor that still needs rounding; for F32 that changes nothing.
        double sum = bias[o];
        // The product converts the input to the weight's type.
        for (std::int64_t i = 0; i < 6; ++i) sum += static_cast<double>(weight[i + 6 * o]) * rounded(c.type, x[i + 6 * row]);
        expected[o + 5 * row] = sum;
      }
    }
    // A linear layer changes the first axis alone, from 6 to 5; rows and batch pass through.
    std::vector<std::int64_t> shape = c.input;
    shape[0] = 5;
    expect_close(run(linear, file, x, c.input), shape, expected, c.tolerance, c.name);
  }
}

TEST_F(LayersTest, LayerNormNormalisesEachRowThenScalesAndShifts) {
  const auto file = file_of({seeded_tensor("ln.weight", GGML_TYPE_F32, {8}), seeded_tensor("ln.bias", GGML_TYPE_F32, {8})});
  ggml_runtime::LayerNorm norm("ln", 8);
  const std::vector<float> x = speech_test::wave(8 * 3 * 2, 3.0f, 0.5f);
  const auto weight = speech_test::file_values(file, "ln.weight");
  const auto bias = speech_test::file_values(file, "ln.bias");
  std::vector<double> expected(x.size());
  // The 3 by 2 outer axes make 6 independent rows of 8 values; mean and variance are never shared
  // between rows.
  for (std::size_t row = 0; row < 6; ++row) {
    double mean = 0.0;
    double variance = 0.0;
    for (std::size_t i = 0; i < 8; ++i) mean += x[row * 8 + i] / 8.0;
    // The variance divides by the full count of 8, not by 7, and can begin only when the mean is
    // complete, hence the separate loops.
    for (std::size_t i = 0; i < 8; ++i) variance += (x[row * 8 + i] - mean) * (x[row * 8 + i] - mean) / 8.0;
    // The epsilon sits inside the square root. It keeps the division defined for a row of equal
    // values, which then comes out as the bias alone.
    for (std::size_t i = 0; i < 8; ++i) expected[row * 8 + i] = (x[row * 8 + i] - mean) / std::sqrt(variance + 1e-5) * weight[i] + bias[i];
  }
  expect_close(run(norm, file, x, {8, 3, 2}), {8, 3, 2}, expected, 1e-5, "layer norm");
}

TEST_F(LayersTest, BatchNorm1dUsesRunningStatisticsPerChannel) {
  // The drawn numbers may be negative, which a variance can't be. They are drawn here with the
  // fixture's seed, made positive and put back as explicit bytes, so file and reference use the
  // same values.
  speech_gguf::TensorEntry variance = seeded_tensor("bn.running_var", GGML_TYPE_F32, {1, 4});
  std::vector<float> positive(4);
  const std::vector<std::uint8_t> drawn = speech_gguf::tensor_bytes(variance, 7);
  std::memcpy(positive.data(), drawn.data(), drawn.size());
  // The result is at least 0.25, so the square root and the division stay well defined: -0.5
  // becomes 0.75.
  for (float& value : positive) value = std::fabs(value) + 0.25f;
  variance.bytes = speech_gguf::f32_bytes(positive);
  const auto file = file_of({seeded_tensor("bn.weight", GGML_TYPE_F32, {1, 4}), seeded_tensor("bn.bias", GGML_TYPE_F32, {1, 4}),
                             seeded_tensor("bn.running_mean", GGML_TYPE_F32, {1, 4}), variance});
  // The file holds no tensor called bn.eps, so the layer must manage without one; the reference
  // uses 1e-5.
  ggml_runtime::BatchNorm1d norm("bn", "bn.weight", "bn.bias", "bn.running_mean", "bn.running_var", "bn.eps", 4, true);
  const std::vector<float> x = speech_test::wave(5 * 4 * 2, 2.0f);
  const auto weight = speech_test::file_values(file, "bn.weight");
  const auto bias = speech_test::file_values(file, "bn.bias");
  const auto mean = speech_test::file_values(file, "bn.running_mean");
  std::vector<double> expected(x.size());
  for (std::size_t b = 0; b < 2; ++b) {
    for (std::size_t c = 0; c < 4; ++c) {
      for (std::size_t t = 0; t < 5; ++t) {
        // Time runs fastest, then channel, then batch: t = 2, c = 1, b = 1 is 2 + 5 * (1 + 4) =
        // 27. Statistics are looked up by c alone, so both batch entries are normalised with the
        // same stored numbers and not with their own.
        const std::size_t at = t + 5 * (c + 4 * b);
        expected[at] = (x[at] - mean[c]) / std::sqrt(static_cast<double>(positive[c]) + 1e-5) * weight[c] + bias[c];
      }
    }
  }
  expect_close(run(norm, file, x, {5, 4, 2}), {5, 4, 2}, expected, 1e-5, "batch norm");
}

TEST_F(LayersTest, ReLUAndASequenceReturnTheLastChildsBag) {
  const Conv1DShape s{9, 3, 4, 3, 1, 1, 1, 2};
  const auto file = file_of({seeded_tensor("seq.conv.weight", GGML_TYPE_F32, {3, 3, 4}), seeded_tensor("seq.conv.bias", GGML_TYPE_F32, {4})});
  // The name of the sequence isn't put in front of its children's names: they are created with the
  // full "seq.conv" that the tensors in the file begin with.
  ggml_runtime::SequenceModule sequence("seq");
  sequence.add(std::make_unique<ggml_runtime::Conv1D>("seq.conv", 3, 4, 3, 1, 1, 1, true, false));
  sequence.add(std::make_unique<ggml_runtime::ReLU>("seq.relu"));
  const std::vector<float> x = speech_test::wave(9 * 3 * 2);
  std::vector<double> expected = conv1d_reference(s, rounded_all(GGML_TYPE_F16, x), rounded_all(GGML_TYPE_F16, speech_test::file_values(file, "seq.conv.weight")),
                                                  speech_test::file_values(file, "seq.conv.bias"), false);
  // Relu is applied after the bias and to the finished sum, in the order in which the children
  // were added.
  for (double& value : expected) value = std::max(value, 0.0);
  expect_close(run(sequence, file, x, {9, 3, 2}), {9, 4, 2}, expected, 1e-4, "conv then relu");

  // A sequence without children returns an empty bag and doesn't hand its input through. The
  // session can be null here because there is no child to use it.
  ggml_runtime::SequenceModule empty("empty");
  ggml_runtime::TensorContainer graph(manager.buffer_types(), {});
  ggml_runtime::TensorBag bag;
  bag.push(graph.new_tensor_1d("x", GGML_TYPE_F32, 4).tensor, ggml_backend_cpu_buffer_type());
  EXPECT_EQ(empty.build_graph(nullptr, bag, &graph).size(), 0u);
}

TEST_F(LayersTest, WeightTypeProblemsAreReportedAtSetup) {
  struct Case {
    const char* name;
    std::vector<TensorEntry> tensors;
    // A factory and not a finished module, so each layer is created when its case runs and with
    // the constructor arguments that belong to its tensors.
    std::function<std::unique_ptr<Module>()> make;
    std::string error;
  };
  // The numbers in the messages are ggml type ids: F32 is 0, F16 is 1 and BF16 is 30. The Q8_0
  // weight has a first size of 32 because that type stores values in blocks of 32.
  const std::vector<Case> cases = {
      {"layer norm with an F16 bias",
       {seeded_tensor("ln.weight", GGML_TYPE_F32, {8}), seeded_tensor("ln.bias", GGML_TYPE_F16, {8})},
       [] { return std::make_unique<ggml_runtime::LayerNorm>("ln", 8); },
       "layer norm(ln) weight ln.weight or bias ln.bias is not f32 (got types 0/1)"},
      {"linear with a BF16 bias",
       {seeded_tensor("fc.weight", GGML_TYPE_F32, {6, 5}), seeded_tensor("fc.bias", GGML_TYPE_BF16, {5})},
       [] { return std::make_unique<ggml_runtime::Linear>("fc", 6, 5, true); },
       "linear(fc) bias fc.bias is not f32 (got type 30)"},
      {"Conv2D with a Q8_0 weight",
       {seeded_tensor("c2.weight", GGML_TYPE_Q8_0, {32, 1, 1, 1}), seeded_tensor("c2.bias", GGML_TYPE_F32, {1, 1, 1, 1})},
       [] { return std::make_unique<ggml_runtime::Conv2D>("c2", "c2.weight", "c2.bias", 1, 1, 32, 1, 0, 1); },
       "Conv2D requires F16, BF16, or F32 weights: c2.weight"},
      {"Conv2DDW with an I32 weight",
       {seeded_tensor("dw.weight", GGML_TYPE_I32, {3, 3, 1, 2}), seeded_tensor("dw.bias", GGML_TYPE_F32, {1, 1, 2, 1})},
       [] { return std::make_unique<ggml_runtime::Conv2DDW>("dw", "dw.weight", "dw.bias", 2, 2, 3, 1, 1, 1); },
       "Conv2DDW requires F16, BF16, or F32 weights: dw.weight"},
      {"BatchNorm1d without affine", {seeded_tensor("bn.weight", GGML_TYPE_F32, {1, 4})},
       [] { return std::make_unique<ggml_runtime::BatchNorm1d>("bn", "bn.weight", "bn.bias", "bn.mean", "bn.var", "bn.eps", 4, false); },
       "BatchNorm1d without affine is not supported"},
  };
  for (const Case& c : cases) {
    GGUFLoader loader(file_of(c.tensors).string());
    // The module is made outside the checked call, so a constructor that threw would fail the
    // test: the problem must surface in setup(). The session is declared last because it points to
    // the loader and the module, and so it is destroyed before them.
    std::unique_ptr<Module> module = c.make();
    Session session(&manager, module.get(), &loader);
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { session.setup(); }), c.error) << c.name;
  }
}

}  // namespace
