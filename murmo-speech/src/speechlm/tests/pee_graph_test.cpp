// The speaker-expert encoder's graphs on the ggml CPU backend against the
// double-precision reference: the window graph with and without a key mask
// and precomputed speaker probabilities, and the speaker step over stored
// rows with its row gathers (caches of up to 188 rows).

#include "pee_reference.h"
#include "pee_test_support.h"
#include "speechlm/pee_compress.h"
#include "speechlm/pee_graph.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using ggml_runtime::Session;
using murmo_speech::speechlm::PeeConfig;
using murmo_speech::speechlm::PeeGraph;
using murmo_speech::speechlm::PeeModel;
using pee_reference::Sequence;

constexpr double kTolerance = 5e-3;
// Attention over a couple of hundred rows (half-precision keys and values)
// drifts a little further.
constexpr double kLongTolerance = 1e-2;

std::vector<float> random_values(std::size_t count, unsigned seed, float low, float high) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> uniform(low, high);
  std::vector<float> values(count);
  for (float& v : values) v = uniform(engine);
  return values;
}

// A graph with chosen switches over a generated file, in its own session.
struct Rig {
  // The session receives the addresses of graph and loader, so both are declared before it and
  // outlive it, and a Rig must stay where it was built. The config comes from a temporary PeeModel
  // that is gone before the session exists.
  Rig(const std::filesystem::path& path, bool emit_asr, bool emit_frame_probs)
      : file(path),
        config(PeeModel(pee_test::cpu_manager(), path.string(), false, "").config),
        loader(path.string()),
        graph(config, emit_asr, emit_frame_probs, true),
        session(&pee_test::cpu_manager(), &graph, &loader) {
    session.set_max_cached_graphs(64);
    session.setup();
  }

  // Every output of one run, and the graph's output count.
  std::vector<std::vector<float>> run(const std::vector<Session::Input>& inputs, std::size_t count) {
    // Room for 65536 floats per output, cut down after the run; a case with larger outputs needs
    // more.
    std::vector<std::vector<float>> values(count, std::vector<float>(1 << 16));
    std::vector<Session::Output> outputs(count);
    for (std::size_t i = 0; i < count; ++i) {
      outputs[i].index = static_cast<int>(i);
      outputs[i].host = values[i].data();
      outputs[i].capacity = values[i].size() * sizeof(float);
    }
    session.run(inputs, outputs);
    for (std::size_t i = 0; i < count; ++i) {
      std::int64_t n = 1;
      // The run fills in ne, and the product of its extents is the number of floats written.
      for (std::int64_t e : outputs[i].ne) n *= e;
      values[i].resize(static_cast<std::size_t>(n));
    }
    // No graph here has an output 99, so this second run is expected to throw, and its message
    // quotes how many outputs the graph has. That is how the tests notice an output beyond those
    // they asked for.
    std::vector<Session::Output> probe(1);
    probe[0].index = 99;
    probe[0].host = values[0].data();
    probe[0].capacity = 4;
    graph_outputs = speech_test::thrown_message<std::runtime_error>([&] { session.run(inputs, probe); });
    return values;
  }

  std::vector<float> sil_emb() const { return speech_test::file_values(file, "diar.head.learnable_sil_emb"); }

  std::filesystem::path file;
  PeeConfig config;
  ggml_runtime::GGUFLoader loader;
  PeeGraph graph;
  Session session;
  std::string graph_outputs;
};

void expect_close(const std::vector<float>& actual, const Sequence& expected, const std::string& what, double tolerance = kTolerance) {
  // The sizes must agree before elements are compared. A mismatch leaves this helper only; the
  // calling test goes on with its next output.
  ASSERT_EQ(actual.size(), expected.values.size()) << what;
  const auto d = speech_test::deviation(actual, expected.values);
  EXPECT_LT(d.worst, tolerance) << what << " at " << d.index << ": " << actual[d.index] << " vs " << expected.values[d.index];
}

// The host compression of each item of a reference cache; replaces the
// predictions too and returns the rows.
Sequence compressed(const Sequence& rows, Sequence& predictions, const std::vector<float>& sil_emb) {
  Sequence kept_rows = rope_reference::shaped(rows.width, murmo_speech::speechlm::kSpeakerCacheRows, rows.batch);
  Sequence kept_predictions = rope_reference::shaped(predictions.width, murmo_speech::speechlm::kSpeakerCacheRows, rows.batch);
  for (std::int64_t b = 0; b < rows.batch; ++b) {
    const auto item = [&](const Sequence& s) {
      return std::vector<float>(s.values.begin() + b * s.width * s.frames, s.values.begin() + (b + 1) * s.width * s.frames);
    };
    std::vector<float> r = item(rows), p = item(predictions);
    murmo_speech::speechlm::compress_speaker_cache(r, p, static_cast<int>(rows.width), static_cast<int>(predictions.width), sil_emb);
    // r and p now hold 188 rows, so b * r.size() is the item's place in the result. Before the
    // compression the same product would overshoot.
    std::copy(r.begin(), r.end(), kept_rows.values.begin() + b * r.size());
    std::copy(p.begin(), p.end(), kept_predictions.values.begin() + b * p.size());
  }
  // Replaced only after the loop, which still reads the original predictions for every item.
  predictions = kept_predictions;
  return kept_rows;
}

class PeeGraphTest : public ::testing::Test {
 protected:
  std::filesystem::path encoder(int proj_dim) {
    speech_gguf::PeeEncoderOptions options;
    options.proj_dim = proj_dim;
    options.seed = 5;
    return pee_test::write_encoder(folder, "pee-" + std::to_string(files++) + ".gguf", options);
  }
  speech_test::ScratchFolder folder;
  int files = 0;
};

struct WindowCase {
  const char* name;
  // The first length must also be the largest, because the buffers are sized by it: 96 with 61
  // leaves 35 padded frames in the second window.
  std::vector<int> lengths;  // per window; the pad is the first
  bool with_p80;
  int proj_dim;
  bool emit_asr;
  bool emit_frame_probs;
};

TEST_F(PeeGraphTest, WindowGraphMatchesTheReference) {
  const WindowCase cases[] = {
      {"full windows, projection", {96, 96}, false, 24, false, false},
      {"short second window, ASR states and frame probabilities", {96, 61}, false, 24, true, true},
      {"precomputed probabilities", {96, 70}, true, 24, true, true},
      {"no projection", {40, 33}, false, 0, true, true},
  };
  for (const WindowCase& c : cases) {
    // The output switches are fixed when the graph is built, so each case gets its own rig.
    Rig rig(encoder(c.proj_dim), c.emit_asr, c.emit_frame_probs);
    const PeeConfig& cfg = rig.config;
    pee_reference::WindowInputs in;
    in.frames = c.lengths.front();
    in.batch = static_cast<std::int64_t>(c.lengths.size());
    // Tp is the pad length in rows of eight frames, rounded up: 96 give 12 and 40 give 5.
    const std::int64_t F = cfg.features, s = 8, Tp = (in.frames + s - 1) / s, S = cfg.num_speakers;
    in.mel = random_values(static_cast<std::size_t>(F * in.frames * in.batch), 3, -2.0f, 2.0f);
    in.valid.assign(static_cast<std::size_t>(Tp * s * in.batch), 0.0f);
    // Set when some window is shorter than the pad. Otherwise the kmask input is left out, and the
    // case covers the graph without a mask.
    bool masked = false;
    for (std::int64_t b = 0; b < in.batch; ++b) {
      const int length = c.lengths[b];
      masked = masked || length < in.frames;
      // Padding frames hold zero mel and a valid flag of 0, real ones a flag of 1.
      for (std::int64_t t = length; t < in.frames; ++t)
        for (std::int64_t f = 0; f < F; ++f) in.mel[f + F * (t + in.frames * b)] = 0.0f;
      for (int t = 0; t < length; ++t) in.valid[t + Tp * s * b] = 1.0f;
      const auto stats = PeeModel::NormStats{random_values(F, 10 + b, -0.5f, 0.5f), random_values(F, 20 + b, 0.5f, 1.5f)};
      in.mean.insert(in.mean.end(), stats.mean.begin(), stats.mean.end());
      in.inv_std.insert(in.inv_std.end(), stats.inv_std.begin(), stats.inv_std.end());
    }
    std::vector<float> kmask;
    if (masked) {
      for (std::int64_t b = 0; b < in.batch; ++b)
        for (std::int64_t t = 0; t < Tp; ++t) {
          // A row that is only partly audio is kept: 61 frames give 68 / 8 = 8 rows, the last
          // holding frames 56 to 60. The mask therefore works on rows, while input.valid marks
          // single frames.
          const bool keep = t < (c.lengths[b] + s - 1) / s;
          in.keep.push_back(keep);
          // The mask is added to attention scores: 0 changes nothing and -1e9 drives a row's
          // softmax weight to zero.
          kmask.push_back(keep ? 0.0f : -1e9f);
        }
    }
    if (c.with_p80) {
      in.p80 = random_values(static_cast<std::size_t>(S * Tp * in.batch), 7, 0.0f, 1.0f);
      in.p80[0] = in.p80[S + 1] = 0.5f;  // exactly the threshold: inactive
    }
    std::vector<std::int32_t> pos(static_cast<std::size_t>(Tp));
    for (std::int64_t t = 0; t < Tp; ++t) pos[t] = static_cast<std::int32_t>(t);

    std::vector<Session::Input> inputs = {
        speech_test::uploaded("input.mel", in.mel.data(), {F, in.frames, in.batch}),
        speech_test::uploaded("input.mean", in.mean.data(), {F, 1, in.batch}),
        speech_test::uploaded("input.inv_std", in.inv_std.data(), {F, 1, in.batch}),
        speech_test::uploaded("input.valid", in.valid.data(), {Tp * s, 1, in.batch}),
        speech_test::uploaded("input.pos", pos.data(), {Tp}, GGML_TYPE_I32)};
    // The extents of 1 let one mask per window serve all query rows and heads.
    if (masked) inputs.push_back(speech_test::uploaded("input.kmask", kmask.data(), {Tp, 1, 1, in.batch}));
    if (c.with_p80) inputs.push_back(speech_test::uploaded("input.p80", in.p80.data(), {S, Tp, in.batch}));

    const auto expected = pee_reference::window(rig.file, cfg, in);
    // The order is that of the graph's outputs, since run() asks for them by index. Each optional
    // entry is added under the condition under which the graph emits it, which makes three entries
    // in the first case and five in the second.
    std::vector<std::pair<std::string, const Sequence*>> wanted = {{"fused", &expected.fused}, {"probs80", &expected.probs80}};
    if (c.emit_asr) wanted.emplace_back("asr", &expected.asr);
    if (c.proj_dim > 0) wanted.emplace_back("projected", &expected.projected);
    // With precomputed probabilities the graph does not deliver the frame-rate ones, so this
    // output is absent even with its switch on.
    if (c.emit_frame_probs && !c.with_p80) wanted.emplace_back("frame probabilities", &expected.frame_probs);
    const auto actual = rig.run(inputs, wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) expect_close(actual[i], *wanted[i].second, std::string(c.name) + ": " + wanted[i].first);
    EXPECT_NE(rig.graph_outputs.find("(graph has " + std::to_string(wanted.size()) + " outputs)"), std::string::npos)
        << c.name << ": " << rig.graph_outputs;
  }
}

// A speaker step: P stored rows plus a window of Tw mel frames, per item.
struct StepCase {
  const char* name;
  std::int64_t stored;   // rows of input.spk_prev (0: none)
  std::int64_t cached;   // rows of input.spk_cpred (0: none)
  // Above 188 the graph also compresses the gathered cache; 0 leaves out all row gathers.
  std::int64_t cache_rows;
  std::int64_t fifo_rows;
  // Drops the last two rows of the second item only.
  bool masked;
};

TEST_F(PeeGraphTest, SpeakerStepMatchesTheReference) {
  const StepCase cases[] = {
      {"first window alone", 0, 0, 0, 0, false},
      {"stored rows, masked tail, state update", 20, 12, 30, 6, true},
      {"a full cache of 188 rows", 190, 188, 188, 4, false},
      {"an overflowing cache of 189 rows, compressed", 190, 188, 189, 4, false},
  };
  Rig rig(encoder(0), false, false);
  const PeeConfig& cfg = rig.config;
  const std::int64_t F = cfg.features, s = 8, dd = cfg.diar.d_model, S = cfg.num_speakers, B = 2, Tw = 45;
  // 45 frames round up to 6 rows, so 20 stored rows make R = 26 and 190 make 196.
  const std::int64_t Twp = (Tw + s - 1) / s;
  for (const StepCase& c : cases) {
    const std::int64_t R = c.stored + Twp;
    auto mel = random_values(static_cast<std::size_t>(F * Tw * B), 31, -2.0f, 2.0f);
    // At least one row is allocated even when none is stored; the input itself is then not passed.
    auto prev = random_values(static_cast<std::size_t>(dd * std::max<std::int64_t>(c.stored, 1) * B), 32, -1.0f, 1.0f);
    auto cpred = random_values(static_cast<std::size_t>(S * std::max<std::int64_t>(c.cached, 1) * B), 33, 0.0f, 1.0f);
    std::vector<std::int32_t> pos(static_cast<std::size_t>(R));
    for (std::int64_t r = 0; r < R; ++r) pos[r] = static_cast<std::int32_t>(r);
    rope_reference::KeyMask keep;
    std::vector<float> kmask;
    for (std::int64_t b = 0; b < B; ++b)
      for (std::int64_t r = 0; r < R; ++r) {
        // With R = 26, rows 24 and 25 of the second item are masked and the first item keeps all
        // of its rows, so a mask applied to the wrong item would show.
        const bool kept = !c.masked || b == 0 || r < R - 2;
        keep.push_back(kept);
        kmask.push_back(kept ? 0.0f : -1e9f);
      }
    std::mt19937 engine(41);
    // All index sets draw from one engine in turn, so adding or moving a call changes those after
    // it.
    auto indices = [&](std::int64_t count, std::int64_t limit) {
      std::vector<std::int32_t> rows(static_cast<std::size_t>(count * B));
      for (auto& row : rows) row = static_cast<std::int32_t>(engine() % static_cast<unsigned>(limit + 1));  // limit = zero row
      return rows;
    };
    const auto out_rows = indices(Twp, R);
    const auto core_rows = indices(Twp, R);
    const auto cache_rows = indices(c.cache_rows, R);
    // These indices run over the cached predictions followed by this step's. With 12 cached and R
    // = 26, 0 to 11 are old, 12 to 37 are new and 38 is the zero row.
    const auto cpred_rows = indices(c.cache_rows, c.cached + R);
    const auto fifo_rows = indices(c.fifo_rows, R);

    std::vector<Session::Input> inputs = {speech_test::uploaded("input.spk_mel", mel.data(), {F, Tw, B}),
                                          speech_test::uploaded("input.spk_pos", pos.data(), {R}, GGML_TYPE_I32)};
    if (c.stored > 0) inputs.push_back(speech_test::uploaded("input.spk_prev", prev.data(), {dd, c.stored, B}));
    if (c.masked) inputs.push_back(speech_test::uploaded("input.spk_kmask", kmask.data(), {R, 1, 1, B}));
    // The row lists are passed together or not at all; the cached predictions join them only if
    // there are some.
    const bool gathers = c.cache_rows > 0;
    if (gathers) {
      inputs.push_back(speech_test::uploaded("input.spk_out_rows", out_rows.data(), {Twp, B}, GGML_TYPE_I32));
      inputs.push_back(speech_test::uploaded("input.spk_core_rows", core_rows.data(), {Twp, B}, GGML_TYPE_I32));
      inputs.push_back(speech_test::uploaded("input.spk_cache_rows", cache_rows.data(), {c.cache_rows, B}, GGML_TYPE_I32));
      if (c.cached > 0) inputs.push_back(speech_test::uploaded("input.spk_cpred", cpred.data(), {S, c.cached, B}));
      inputs.push_back(speech_test::uploaded("input.spk_cpred_rows", cpred_rows.data(), {c.cache_rows, B}, GGML_TYPE_I32));
      inputs.push_back(speech_test::uploaded("input.spk_fifo_rows", fifo_rows.data(), {c.fifo_rows, B}, GGML_TYPE_I32));
    }

    const Sequence e = rope_reference::pre_encode(rig.file, "diar", cfg.diar, rope_reference::sequence(mel, F, Tw, B));
    // Stored rows come first, so a gather index r below c.stored is an old row and c.stored + i is
    // row i of the window.
    const Sequence x = c.stored > 0 ? pee_reference::concat_time(rope_reference::sequence(prev, dd, c.stored, B), e) : e;
    std::vector<int> positions(pos.begin(), pos.end());
    const Sequence h = rope_reference::encode_rows(rig.file, "diar", cfg.diar, x, positions, c.masked ? keep : rope_reference::KeyMask{});
    const Sequence frame_probs = pee_reference::speaker_probs(rig.file, cfg, h, c.masked ? keep : rope_reference::KeyMask{});
    const Sequence p = pee_reference::group_mean(frame_probs, static_cast<int>(s));
    std::vector<std::pair<std::string, Sequence>> wanted = {{"pre-encoded rows", e}, {"probs80", p}, {"frame probabilities", frame_probs}};
    if (gathers) {
      std::vector<int> as_int(out_rows.begin(), out_rows.end());
      wanted.emplace_back("window output", pee_reference::gather(p, as_int, Twp));
      // The same values read as one row per 8 frames, each S * 8 wide, so that a gather takes a
      // row's frames together. No value is moved.
      Sequence per_row = frame_probs;
      per_row.width = S * s;
      per_row.frames = R;
      wanted.emplace_back("core output", pee_reference::gather(per_row, std::vector<int>(core_rows.begin(), core_rows.end()), Twp));
      const Sequence cache = pee_reference::gather(x, std::vector<int>(cache_rows.begin(), cache_rows.end()), c.cache_rows);
      const Sequence fifo = pee_reference::gather(x, std::vector<int>(fifo_rows.begin(), fifo_rows.end()), c.fifo_rows);
      const Sequence pp = c.cached > 0 ? pee_reference::concat_time(rope_reference::sequence(cpred, S, c.cached, B), p) : p;
      const Sequence cache_predictions = pee_reference::gather(pp, std::vector<int>(cpred_rows.begin(), cpred_rows.end()), c.cache_rows);
      // Cache rows and fifo rows leave the graph as one output, cache first.
      wanted.emplace_back("new stored rows", pee_reference::concat_time(cache, fifo));
      wanted.emplace_back("new cache predictions", cache_predictions);
    }
    const auto actual = rig.run(inputs, wanted.size());
    // Only the 189-row case enters; at exactly 188 rows the gathered cache is kept as it is. A
    // case that gets here must have stored rows and cached predictions, since both are
    // concatenated unconditionally.
    if (c.cache_rows > murmo_speech::speechlm::kSpeakerCacheRows) {
      // The selection depends on exact probabilities: compress what the
      // graph itself computed (its pre-encoded rows and probs80).
      const Sequence x_graph = pee_reference::concat_time(rope_reference::sequence(prev, dd, c.stored, B),
                                                          rope_reference::sequence(actual[0], dd, Twp, B));
      const Sequence pp_graph = pee_reference::concat_time(rope_reference::sequence(cpred, S, c.cached, B),
                                                           rope_reference::sequence(actual[1], S, R, B));
      // Gathered first and compressed second: compressed() takes all 189 rows and replaces these
      // predictions with those of the 188 that remain.
      Sequence cache_predictions = pee_reference::gather(pp_graph, std::vector<int>(cpred_rows.begin(), cpred_rows.end()), c.cache_rows);
      const Sequence cache = compressed(pee_reference::gather(x_graph, std::vector<int>(cache_rows.begin(), cache_rows.end()), c.cache_rows),
                                        cache_predictions, rig.sil_emb());
      // Index 5 is the new stored rows and 6 the new cache predictions, by the order in which
      // wanted was filled. The fifo rows are appended uncompressed, which makes 188 + 4 = 192
      // rows.
      wanted[5].second = pee_reference::concat_time(cache, pee_reference::gather(x_graph, std::vector<int>(fifo_rows.begin(), fifo_rows.end()), c.fifo_rows));
      wanted[6].second = cache_predictions;
    }
    // The cases with 6 and 26 rows use the strict tolerance, those with 196 the wider one.
    for (std::size_t i = 0; i < wanted.size(); ++i) expect_close(actual[i], wanted[i].second, std::string(c.name) + ": " + wanted[i].first,
                                                          R > 100 ? kLongTolerance : kTolerance);
    // Three outputs without the gathers, seven with them.
    EXPECT_NE(rig.graph_outputs.find("(graph has " + std::to_string(wanted.size()) + " outputs)"), std::string::npos)
        << c.name << ": " << rig.graph_outputs;
  }
}

}  // namespace
