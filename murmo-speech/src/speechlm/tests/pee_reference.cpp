/*
 * Recomputes the encoder's outputs with plain loops in double precision, reading the weights
 * straight from the model file, so that results can be compared with an independent calculation. A
 * window is normalised and sent through the ASR encoder, while its speaker probabilities are
 * either given or derived from the raw mel through the diar encoder and the speaker head. The
 * probabilities are then thresholded, normalised and added to the ASR states through a kernel,
 * with an optional projection last. Sequences are indexed by feature, frame and batch item, in
 * that order. The functions after the window calculation work on finished sequences and share no
 * state with it.
 */
#include "pee_reference.h"

#include "test_support.h"

#include <algorithm>
#include <cmath>

namespace pee_reference {

using rope_reference::shaped;

namespace {

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

Sequence relu(Sequence x) {
  for (double& v : x.values) v = std::max(v, 0.0);
  return x;
}

std::vector<int> positions(std::int64_t count) {
  std::vector<int> p(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) p[i] = static_cast<int>(i);
  return p;
}

// Kernel 3, padding 1, cross-correlation over time; the input is rounded to
// half precision as the convolution's columns are.
Sequence upsample_conv(const std::filesystem::path& file, const Sequence& e, std::int64_t out) {
  const auto w = speech_test::file_values(file, "diar.head.subpixel_upsample.weight");
  const auto b = speech_test::file_values(file, "diar.head.subpixel_upsample.bias");
  const std::int64_t in = e.width;
  Sequence y = shaped(out, e.frames, e.batch);
  for (std::int64_t item = 0; item < e.batch; ++item)
    for (std::int64_t l = 0; l < e.frames; ++l)
      for (std::int64_t o = 0; o < out; ++o) {
        double sum = b[o];
        for (std::int64_t i = 0; i < in; ++i)
          for (std::int64_t k = 0; k < 3; ++k) {
            // Kernel position 1 is the frame itself. Neighbours outside the sequence are skipped,
            // which equals padding with zeros.
            const std::int64_t t = l + k - 1;
            if (t < 0 || t >= e.frames) continue;
            sum += static_cast<double>(w[k + 3 * (i + in * o)]) * speech_test::rounded(GGML_TYPE_F16, static_cast<float>(e.at(i, t, item)));
          }
        y.at(o, l, item) = sum;
      }
  return y;
}

}  // namespace

Sequence speaker_probs(const std::filesystem::path& file, const murmo_speech::speechlm::PeeConfig& c, const Sequence& states,
                       const rope_reference::KeyMask& keep) {
  Sequence e = rope_reference::linear(file, "diar.head.encoder_proj", states, c.tf_d_model, true);
  // Masking comes after the projection because its bias would make even a zero input non-zero.
  // Without it, masked frames would leak into their neighbours through the convolution.
  if (!keep.empty())
    for (std::int64_t item = 0; item < e.batch; ++item)
      for (std::int64_t l = 0; l < e.frames; ++l)
        if (!keep[l + e.frames * item])
          for (std::int64_t i = 0; i < e.width; ++i) e.at(i, l, item) = 0.0;
  const std::int64_t u = c.upsample_factor;
  const Sequence y = upsample_conv(file, e, c.tf_d_model * u);
  // Each encoder frame is unfolded into u output frames, with the channels grouped by sub-frame.
  // With u = 8, frame 2 and sub-frame 3 go to output frame 19, read from channel 3 x tf_d_model
  // onwards.
  Sequence frames = shaped(c.tf_d_model, e.frames * u, e.batch);
  for (std::int64_t item = 0; item < e.batch; ++item)
    for (std::int64_t l = 0; l < e.frames; ++l)
      for (std::int64_t j = 0; j < u; ++j)
        for (std::int64_t ch = 0; ch < c.tf_d_model; ++ch) frames.at(ch, l * u + j, item) = y.at(j * c.tf_d_model + ch, l, item);
  Sequence h = relu(rope_reference::linear(file, "diar.head.first_hidden_to_hidden", relu(frames), c.tf_d_model, true));
  Sequence p = rope_reference::linear(file, "diar.head.single_hidden_to_spks", h, c.num_speakers, true);
  // A sigmoid per speaker, not a softmax, so several speakers can be active in the same frame.
  for (double& v : p.values) v = sigmoid(v);
  return p;
}

WindowOutputs window(const std::filesystem::path& file, const murmo_speech::speechlm::PeeConfig& c, const WindowInputs& in) {
  const std::int64_t F = c.features, T = in.frames, B = in.batch, s = c.asr.subsampling_factor;
  // Rounds up, so 13 mel frames with a factor of 8 give 2 encoder frames. The valid mask is laid
  // out over Tp x s frames per item, which can be more than T.
  const std::int64_t Tp = (T + s - 1) / s, S = c.num_speakers;
  const Sequence mel = rope_reference::sequence(in.mel, F, T, B);
  // Only this copy is normalised. The diar encoder further down receives mel as it came in.
  Sequence x = mel;
  for (std::int64_t b = 0; b < B; ++b)
    for (std::int64_t t = 0; t < T; ++t)
      for (std::int64_t f = 0; f < F; ++f) {
        double v = (static_cast<double>(mel.at(f, t, b)) - in.mean[f + F * b]) * in.inv_std[f + F * b];
        // Padding is zeroed after normalising, since subtracting the mean would turn zero frames
        // into other values.
        if (!in.keep.empty()) v *= in.valid[t + Tp * s * b];
        x.at(f, t, b) = v;
      }
  WindowOutputs out;
  const auto pos = positions(Tp);
  out.asr = rope_reference::encoder(file, "asr", c.asr, x, pos, in.keep);
  // Given probabilities replace the whole diar branch, and frame_probs then stays empty.
  if (!in.p80.empty()) {
    out.probs80 = rope_reference::sequence(in.p80, S, Tp, B);
  } else {
    const Sequence h = rope_reference::encoder(file, "diar", c.diar, mel, pos, in.keep);
    out.frame_probs = speaker_probs(file, c, h, in.keep);
    out.probs80 = shaped(S, Tp, B);
    for (std::int64_t b = 0; b < B; ++b)
      for (std::int64_t t = 0; t < Tp; ++t) {
        // Dividing by the valid share makes this a mean over valid frames only: two valid frames
        // of 0.6 out of 8 give 1.2 / 8 / 0.25 = 0.6. The lower clamp turns a group without valid
        // frames into 0 instead of 0 / 0. The mask is read here even when keep is empty, and the
        // indexing relies on the upsampling factor being equal to s.
        double share = 0.0;
        for (std::int64_t g = 0; g < s; ++g) share += in.valid[t * s + g + Tp * s * b] / static_cast<double>(s);
        share = std::clamp(share, 1e-6, 1.0);
        for (std::int64_t k = 0; k < S; ++k) {
          double sum = 0.0;
          for (std::int64_t g = 0; g < s; ++g) sum += out.frame_probs.at(k, t * s + g, b) * in.valid[t * s + g + Tp * s * b];
          out.probs80.at(k, t, b) = sum / static_cast<double>(s) / share;
        }
      }
  }
  Sequence active = out.probs80;
  // The comparison is strict, so a probability exactly at the threshold counts as inactive.
  for (double& v : active.values) v = v > c.speaker_activity_threshold ? 1.0 : 0.0;
  const Sequence dn = rope_reference::layer_norm(file, "fusion.diar_norm", active);
  const auto kernel = speech_test::file_values(file, "fusion.diar_kernel");
  out.fused = rope_reference::layer_norm(file, "fusion.asr_norm", out.asr);
  const std::int64_t D = c.asr.d_model;
  for (std::int64_t b = 0; b < B; ++b)
    for (std::int64_t t = 0; t < Tp; ++t)
      for (std::int64_t i = 0; i < D; ++i) {
        double k = 0.0;
        for (std::int64_t sp = 0; sp < S; ++sp) k += static_cast<double>(kernel[i + D * sp]) * dn.at(sp, t, b);
        // Each speaker's normalised activity scales its own column of D kernel values, and the sum
        // is added to the normalised ASR state.
        out.fused.at(i, t, b) += k;
      }
  if (c.proj_dim > 0) out.projected = rope_reference::linear(file, "fusion.proj", out.fused, c.proj_dim, true);
  return out;
}

// Picks frames by index, with count entries per batch item. Indices at or past the end copy
// nothing and leave the row as it was created; negative ones are not expected.
Sequence gather(const Sequence& x, const std::vector<int>& index, std::int64_t count) {
  Sequence y = shaped(x.width, count, x.batch);
  for (std::int64_t b = 0; b < x.batch; ++b)
    for (std::int64_t n = 0; n < count; ++n) {
      const int row = index[n + count * b];
      if (row >= x.frames) continue;
      for (std::int64_t i = 0; i < x.width; ++i) y.at(i, n, b) = x.at(i, row, b);
    }
  return y;
}

// Both inputs must have the same width and batch size, because the sizes of a are used for reading
// b as well.
Sequence concat_time(const Sequence& a, const Sequence& b) {
  Sequence y = shaped(a.width, a.frames + b.frames, a.batch);
  for (std::int64_t item = 0; item < a.batch; ++item) {
    for (std::int64_t t = 0; t < a.frames; ++t)
      for (std::int64_t i = 0; i < a.width; ++i) y.at(i, t, item) = a.at(i, t, item);
    for (std::int64_t t = 0; t < b.frames; ++t)
      for (std::int64_t i = 0; i < a.width; ++i) y.at(i, a.frames + t, item) = b.at(i, t, item);
  }
  return y;
}

// An unweighted mean over groups of s frames, without a mask. Frames that do not fill a last group
// are dropped, so 17 frames with s = 8 give 2.
Sequence group_mean(const Sequence& p, int s) {
  Sequence y = shaped(p.width, p.frames / s, p.batch);
  for (std::int64_t b = 0; b < p.batch; ++b)
    for (std::int64_t r = 0; r < y.frames; ++r)
      for (std::int64_t k = 0; k < p.width; ++k) {
        double sum = 0.0;
        for (int g = 0; g < s; ++g) sum += p.at(k, r * s + g, b);
        y.at(k, r, b) = sum / s;
      }
  return y;
}

}  // namespace pee_reference
