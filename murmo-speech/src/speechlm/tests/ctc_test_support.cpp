/*
 * Builds small adapter files around test tokenizers and recomputes the adapter network from the
 * weights in those files, slowly but in double precision. A test writes a file from a set of
 * options and must pass the same options to the reference functions, which take the shapes from
 * them and only the weights from the file. The transformer reference gives h, whose values then go
 * to the logits reference. Arrays keep the model width or class index fastest, then the frame,
 * then the sequence.
 */
#include "ctc_test_support.h"

#include "speechlm/timestamps/alignment_targets.h"

#include <sentencepiece_processor.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace ctc_test {

using rope_reference::Sequence;

std::string tokenizer_bytes(timestamps_test::TokenizerKind kind) {
  return timestamps_test::tokenizer(kind)->serialized_model_proto();
}

// The extra class is the blank, which has no piece in the tokenizer.
int class_count(timestamps_test::TokenizerKind kind) { return timestamps_test::tokenizer(kind)->GetPieceSize() + 1; }

speech_gguf::CtcAdapterOptions adapter_options(timestamps_test::TokenizerKind kind) {
  speech_gguf::CtcAdapterOptions options;
  options.tokenizer_model = tokenizer_bytes(kind);
  options.vocab_size = class_count(kind);
  options.seed = 5;
  return options;
}

std::filesystem::path write_adapter(const speech_test::ScratchFolder& folder, const std::string& name,
                                    const speech_gguf::CtcAdapterOptions& options) {
  return speech_test::write_gguf(folder, name, speech_gguf::ctc_adapter_contents(options));
}

namespace {

// Layer normalisation over the width of each frame by itself: subtract the mean, divide by the
// root of the variance plus 1e-5, then apply the stored weight and bias. The variance divides by
// the width, not by the width less one. A frame of equal values has variance 0 and comes out as
// the bias.
Sequence norm(const std::filesystem::path& file, const std::string& name, const Sequence& x) {
  const auto w = speech_test::file_values(file, name + ".weight");
  const auto b = speech_test::file_values(file, name + ".bias");
  Sequence y = x;
  for (std::int64_t item = 0; item < x.batch; ++item) {
    for (std::int64_t t = 0; t < x.frames; ++t) {
      double mean = 0.0, variance = 0.0;
      for (std::int64_t i = 0; i < x.width; ++i) mean += x.at(i, t, item) / static_cast<double>(x.width);
      for (std::int64_t i = 0; i < x.width; ++i) variance += std::pow(x.at(i, t, item) - mean, 2) / static_cast<double>(x.width);
      for (std::int64_t i = 0; i < x.width; ++i) {
        y.at(i, t, item) = (x.at(i, t, item) - mean) / std::sqrt(variance + 1e-5) * w[i] + b[i];
      }
    }
  }
  return y;
}

}  // namespace

Sequence reference_transformer(const std::filesystem::path& file, const speech_gguf::CtcAdapterOptions& o,
                               const std::vector<float>& states, int frames, const std::vector<int>& lengths) {
  const std::int64_t d = o.d_model, f = o.upsampling, batch = static_cast<std::int64_t>(lengths.size());
  Sequence x = rope_reference::sequence(states, d, frames, batch);
  if (f != 1) {
    const auto w = speech_test::file_values(file, "ctc.upsample.weight");
    const auto b = speech_test::file_values(file, "ctc.upsample.bias");
    Sequence up;
    up.width = d;
    up.frames = frames * f;
    up.batch = batch;
    up.values.assign(static_cast<std::size_t>(d * frames * f * batch), 0.0);
    for (std::int64_t item = 0; item < batch; ++item) {
      for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t o_index = 0; o_index < d * f; ++o_index) {
          double sum = b[o_index];
          for (std::int64_t i = 0; i < d; ++i) sum += static_cast<double>(w[i + d * o_index]) * x.at(i, t, item);
          // One input frame gives d * f outputs, which are cut into f frames of width d. With d =
          // 16 and f = 2, output 20 of frame 3 lands at width 4 of frame 7.
          up.at(o_index % d, t * f + o_index / d, item) = sum;
        }
      }
    }
    x = up;
  }
  murmo_speech::speechlm::RopeTransformerConfig config;
  config.d_model = o.d_model;
  config.n_heads = o.n_heads;
  config.n_layers = o.n_layers;
  config.ff_hidden = o.ff_hidden;
  config.rotary_dims = o.rotary_dims;
  config.qk_norm = o.qk_norm;
  config.qkv_bias = o.qkv_bias;
  std::vector<int> positions(static_cast<std::size_t>(frames * f));
  for (std::size_t t = 0; t < positions.size(); ++t) positions[t] = static_cast<int>(t);
  // Marks the frames that may be attended to, counted after upsampling. A length of 5 with factor
  // 2 keeps the first 10 frames of its sequence.
  rope_reference::KeyMask keep(static_cast<std::size_t>(frames * f * batch), false);
  for (std::int64_t item = 0; item < batch; ++item) {
    for (std::int64_t t = 0; t < lengths[item] * f; ++t) keep[t + frames * f * item] = true;
  }
  Sequence y = norm(file, "ctc.transformer.embed_norm", x);
  for (int i = 0; i < o.n_layers; ++i) {
    y = rope_reference::block(file, "ctc.transformer.layers." + std::to_string(i), config, y, positions, keep);
  }
  y = norm(file, "ctc.transformer.final_norm", y);
  // An unset scale counts as 0. The layers still run, but h then equals x.
  const double scale = o.residual_scale.value_or(0.0f);
  // The residual starts from the upsampled input before embed_norm, so x has to stay unchanged
  // while y passes through the layers.
  Sequence h = x;
  for (std::size_t i = 0; i < h.values.size(); ++i) h.values[i] += scale * y.values[i];
  return h;
}

std::vector<double> reference_logits(const std::filesystem::path& file, const speech_gguf::CtcAdapterOptions& o,
                                     const std::vector<double>& rows, std::int64_t count) {
  const auto w = speech_test::file_values(file, "ctc.classifier.weight");
  const auto b = speech_test::file_values(file, "ctc.classifier.bias");
  const std::int64_t d = o.d_model, V = o.vocab_size;
  std::vector<double> logits(static_cast<std::size_t>(V * count));
  for (std::int64_t r = 0; r < count; ++r) {
    for (std::int64_t k = 0; k < V; ++k) {
      double sum = b[k];
      for (std::int64_t i = 0; i < d; ++i) sum += static_cast<double>(w[i + d * k]) * rows[i + d * r];
      logits[k + V * r] = sum;
    }
  }
  return logits;
}

// The same seed repeats the same values within one standard library. The normal distribution may
// differ between libraries, so tests should not rely on particular numbers.
std::vector<float> random_states(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> values(count);
  for (float& v : values) v = normal(random);
  return values;
}

double relative_error(const std::vector<float>& actual, const std::vector<double>& expected) {
  // Infinity fails each upper bound, so a wrong size shows up as a failed comparison and not as a
  // read past the end.
  if (actual.size() != expected.size()) return INFINITY;
  // The small floor avoids a division by zero when the whole reference is 0. For expected 4 and -8
  // and actual 4 and -7.6 the result is 0.4 / 8 = 0.05.
  double scale = 1e-12, worst = 0.0;
  for (double v : expected) scale = std::max(scale, std::fabs(v));
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double error = std::fabs(actual[i] - expected[i]);
    // std::max(worst, NaN) would return worst and hide the NaN, so it is turned into infinity,
    // which later values cannot lower.
    worst = std::isnan(error) ? INFINITY : std::max(worst, error);
  }
  return worst / scale;
}

}  // namespace ctc_test
