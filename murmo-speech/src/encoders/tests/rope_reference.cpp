/*
 * Computes the same rotary transformer as the ggml encoder, but with plain loops in double
 * precision. encoder() stacks and projects the features through pre_encode(), then encode_rows()
 * applies the optional embedding norm, the blocks in order and the final norm. Each block combines
 * layer_norm(), linear() and attention(), which look their weights up in the file by tensor name
 * on every call and share no state. Tensor names, rotary base and order of steps have to follow
 * rope_transformer.cpp, or the two results stop being comparable.
 */
#include "rope_reference.h"

#include "test_support.h"

#include <algorithm>
#include <cmath>

namespace rope_reference {

namespace {

using murmo_speech::speechlm::RopeTransformerConfig;

std::vector<float> weights(const std::filesystem::path& file, const std::string& name) { return speech_test::file_values(file, name); }

// Takes its shape from a; b must hold at least as many values, laid out the same way.
Sequence add(const Sequence& a, const Sequence& b) {
  Sequence y = a;
  for (std::size_t index = 0; index < y.values.size(); ++index) y.values[index] += b.values[index];
  return y;
}

// One head's slice of a [d, T, B] sequence as a [hd, T, B] sequence.
Sequence head_of(const Sequence& x, std::int64_t offset, std::int64_t hd) {
  Sequence y = shaped(hd, x.frames, x.batch);
  for (std::int64_t item = 0; item < x.batch; ++item) {
    for (std::int64_t t = 0; t < x.frames; ++t) {
      for (std::int64_t i = 0; i < hd; ++i) y.at(i, t, item) = x.at(offset + i, t, item);
    }
  }
  return y;
}

// NEOX rotation of the first r dimensions: pairs (i, i + r/2).
void rotate(Sequence& x, std::int64_t r, const std::vector<int>& positions) {
  for (std::int64_t item = 0; item < x.batch; ++item) {
    for (std::int64_t t = 0; t < x.frames; ++t) {
      for (std::int64_t i = 0; i < r / 2; ++i) {
        // For r = 4 the pairs are (0, 2) and (1, 3), turning by 1 and 0.01 radians per position.
        // Positions are indexed by frame and shared by all batch items, so one is needed per
        // frame.
        const double angle = positions[t] * std::pow(10000.0, -2.0 * static_cast<double>(i) / static_cast<double>(r));
        // Both old values are read before either is written, because the second formula still
        // needs the unrotated a.
        const double a = x.at(i, t, item);
        const double b = x.at(i + r / 2, t, item);
        x.at(i, t, item) = a * std::cos(angle) - b * std::sin(angle);
        x.at(i + r / 2, t, item) = a * std::sin(angle) + b * std::cos(angle);
      }
    }
  }
}

// The attention kernel meets queries, keys and values in F16.
void to_half(Sequence& x) {
  // Values stay stored as doubles but lose precision as F16 would: 0.1 becomes about 0.09998.
  for (double& value : x.values) value = speech_test::rounded(GGML_TYPE_F16, static_cast<float>(value));
}

Sequence attention(const std::filesystem::path& file, const std::string& prefix, const RopeTransformerConfig& config, const Sequence& u,
                   const std::vector<int>& positions, const KeyMask& keep) {
  const std::int64_t d = config.d_model;
  const std::int64_t hd = config.head_dim();
  const Sequence qkv = linear(file, prefix + ".attn.w_qkv", u, 3 * d, config.qkv_bias);
  Sequence attended = shaped(d, u.frames, u.batch);
  for (std::int64_t head = 0; head < config.n_heads; ++head) {
    // A row of qkv holds all queries, then all keys, then all values. With d = 512 and 64 per
    // head, head 2 reads from 128, 640 and 1152.
    Sequence q = head_of(qkv, head * hd, hd);
    Sequence k = head_of(qkv, d + head * hd, hd);
    Sequence v = head_of(qkv, 2 * d + head * hd, hd);
    // Norm, rotation and rounding must keep this order, since rounding earlier would give other
    // scores than the graph, which casts after rotating.
    if (config.qk_norm) {
      q = layer_norm(file, prefix + ".attn.q_norm", q);
      k = layer_norm(file, prefix + ".attn.k_norm", k);
    }
    rotate(q, config.rotary_dims, positions);
    rotate(k, config.rotary_dims, positions);
    to_half(q);
    to_half(k);
    to_half(v);
    const double scale = 1.0 / std::sqrt(static_cast<double>(hd));
    for (std::int64_t item = 0; item < u.batch; ++item) {
      for (std::int64_t i = 0; i < u.frames; ++i) {
        // Keys skipped below keep minus infinity, which the exponential turns into a weight of
        // exactly 0.
        std::vector<double> score(static_cast<std::size_t>(u.frames), -INFINITY);
        double top = -INFINITY;
        for (std::int64_t j = 0; j < u.frames; ++j) {
          // An empty mask keeps every key. The test looks at key j and the batch item, not at
          // query i, so a masked frame still gets an output of its own.
          if (!keep.empty() && !keep[j + u.frames * item]) continue;
          double dot = 0.0;
          for (std::int64_t c = 0; c < hd; ++c) dot += q.at(c, i, item) * k.at(c, j, item);
          score[j] = dot * scale;
          top = std::max(top, score[j]);
        }
        double total = 0.0;
        // Replaces each score by its exponential while summing. Subtracting the top score leaves
        // the ratios alone and prevents overflow: 1000 and 999 become 1 and 0.368, so the weights
        // are 0.731 and 0.269. At least one key per item must be kept, otherwise top is still
        // minus infinity and the difference is NaN.
        for (double& s : score) total += (s = std::exp(s - top));
        for (std::int64_t c = 0; c < hd; ++c) {
          double sum = 0.0;
          for (std::int64_t j = 0; j < u.frames; ++j) sum += score[j] / total * v.at(c, j, item);
          // Heads are written side by side in order, the layout out_proj expects.
          attended.at(head * hd + c, i, item) = sum;
        }
      }
    }
  }
  return attended;
}

}  // namespace

Sequence shaped(std::int64_t width, std::int64_t frames, std::int64_t batch) {
  Sequence s;
  s.width = width;
  s.frames = frames;
  s.batch = batch;
  // The zero fill matters: pre_encode() leaves the padding of its last row untouched.
  s.values.assign(static_cast<std::size_t>(width * frames * batch), 0.0);
  return s;
}

Sequence layer_norm(const std::filesystem::path& file, const std::string& name, const Sequence& x) {
  const auto w = weights(file, name + ".weight");
  const auto b = weights(file, name + ".bias");
  Sequence y = shaped(x.width, x.frames, x.batch);
  for (std::int64_t item = 0; item < x.batch; ++item) {
    for (std::int64_t t = 0; t < x.frames; ++t) {
      double mean = 0.0;
      double variance = 0.0;
      // The mean must be complete before the variance loop starts. The variance divides by the
      // width, not width - 1, and the epsilon keeps a constant row finite: its output is just the
      // bias.
      for (std::int64_t i = 0; i < x.width; ++i) mean += x.at(i, t, item) / static_cast<double>(x.width);
      for (std::int64_t i = 0; i < x.width; ++i) variance += std::pow(x.at(i, t, item) - mean, 2) / static_cast<double>(x.width);
      for (std::int64_t i = 0; i < x.width; ++i) y.at(i, t, item) = (x.at(i, t, item) - mean) / std::sqrt(variance + 1e-5) * w[i] + b[i];
    }
  }
  return y;
}

Sequence linear(const std::filesystem::path& file, const std::string& name, const Sequence& x, std::int64_t out, bool has_bias) {
  const auto w = weights(file, name + ".weight");
  // Without a bias no such tensor is looked up, so the file need not contain one.
  const auto b = has_bias ? weights(file, name + ".bias") : std::vector<float>(static_cast<std::size_t>(out), 0.0f);
  Sequence y = shaped(out, x.frames, x.batch);
  for (std::int64_t item = 0; item < x.batch; ++item) {
    for (std::int64_t t = 0; t < x.frames; ++t) {
      for (std::int64_t o = 0; o < out; ++o) {
        double sum = b[o];
        // Weights lie input-first: the x.width factors of output o are consecutive, starting at
        // x.width * o.
        for (std::int64_t i = 0; i < x.width; ++i) sum += static_cast<double>(w[i + x.width * o]) * x.at(i, t, item);
        y.at(o, t, item) = sum;
      }
    }
  }
  return y;
}


Sequence sequence(const std::vector<float>& values, std::int64_t width, std::int64_t frames, std::int64_t batch) {
  Sequence s = shaped(width, frames, batch);
  // Copies in order, first extent fastest. values must hold at least width * frames * batch
  // entries; further ones are ignored.
  for (std::size_t index = 0; index < s.values.size(); ++index) s.values[index] = values[index];
  return s;
}

Sequence block(const std::filesystem::path& file, const std::string& prefix, const RopeTransformerConfig& config, const Sequence& x,
               const std::vector<int>& positions, const KeyMask& keep) {
  const Sequence u = layer_norm(file, prefix + ".norm1", x);
  const Sequence attended = attention(file, prefix, config, u, positions, keep);
  // The residual adds x itself, not the normalised u; the feed-forward half below likewise adds
  // x1.
  const Sequence x1 = add(x, linear(file, prefix + ".attn.out_proj", attended, config.d_model, true));
  Sequence hidden = linear(file, prefix + ".ffn.net.0", layer_norm(file, prefix + ".norm2", x1), config.ff_hidden, true);
  // The exact GELU through erf, not the tanh approximation, as in the graph: an input of 1 gives
  // about 0.8413.
  for (double& value : hidden.values) value = 0.5 * value * (1.0 + std::erf(value / std::sqrt(2.0)));
  return add(x1, linear(file, prefix + ".ffn.net.3", hidden, config.d_model, true));
}

Sequence pre_encode(const std::filesystem::path& file, const std::string& prefix, const RopeTransformerConfig& config,
                    const Sequence& features) {
  const std::int64_t stack = config.subsampling_factor;
  // Ten frames stacked by 4 give 13 / 4 = 3 rows; the last holds frames 8 and 9 followed by two
  // zero frames.
  const std::int64_t rows = (features.frames + stack - 1) / stack;
  Sequence stacked = shaped(features.width * stack, rows, features.batch);
  for (std::int64_t item = 0; item < features.batch; ++item) {
    for (std::int64_t row = 0; row < rows; ++row) {
      for (std::int64_t frame = 0; frame < stack; ++frame) {
        const std::int64_t t = row * stack + frame;
        if (t >= features.frames) continue;  // zero frames complete the last row
        for (std::int64_t f = 0; f < features.width; ++f) stacked.at(frame * features.width + f, row, item) = features.at(f, t, item);
      }
    }
  }
  return linear(file, prefix + ".pre_encode.proj", stacked, config.d_model, false);
}

Sequence encoder(const std::filesystem::path& file, const std::string& prefix, const RopeTransformerConfig& config, const Sequence& features,
                 const std::vector<int>& positions, const KeyMask& keep) {
  // Positions and mask are passed on unchanged, so they must already be counted in stacked rows.
  return encode_rows(file, prefix, config, pre_encode(file, prefix, config, features), positions, keep);
}

Sequence encode_rows(const std::filesystem::path& file, const std::string& prefix, const RopeTransformerConfig& config, Sequence x,
                     const std::vector<int>& positions, const KeyMask& keep) {
  // x is taken by value so that it can be overwritten from step to step. The embedding norm's
  // weights are looked up only when the configuration has that norm.
  if (config.pre_block_norm) x = layer_norm(file, prefix + ".embed_norm", x);
  for (std::int32_t layer = 0; layer < config.n_layers; ++layer) {
    x = block(file, prefix + ".layers." + std::to_string(layer), config, x, positions, keep);
  }
  return layer_norm(file, prefix + ".final_norm", x);
}

}  // namespace rope_reference
