// Rotary transformer block and encoder against the double-precision
// reference, on weights the speech_gguf writer draws from a fixed seed;
// configuration reading, construction checks and tensor names.
#include "encoders/rope_transformer.h"
#include "runtime/ggml/session.h"

#include "rope_reference.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace {

using ggml_runtime::BackendConfig;
using ggml_runtime::BackendManager;
using ggml_runtime::GGUFLoader;
using ggml_runtime::Module;
using ggml_runtime::Session;
using ggml_runtime::TensorBag;
using ggml_runtime::TensorContainer;
using murmo_speech::speechlm::read_rope_config;
using murmo_speech::speechlm::RopeTransformerBlock;
using murmo_speech::speechlm::RopeTransformerConfig;
using murmo_speech::speechlm::RopeTransformerEncoder;
using speech_gguf::TensorEntry;
using speech_test::seeded_tensor;
using speech_test::thrown_message;

// Small enough to run fast while every stage still has work: two heads of 128 / 2 = 64 values, so
// rotary_dims 64 rotates a whole head, and 6 * 8 = 48 stacked features go into the pre-encode
// projection. The tests copy this and change single fields.
RopeTransformerConfig small_config() {
  RopeTransformerConfig config;
  config.feat_in = 6;
  config.d_model = 128;
  config.n_heads = 2;
  config.n_layers = 2;
  config.ff_hidden = 96;
  config.subsampling_factor = 8;
  config.rotary_dims = 64;
  return config;
}

using speech_gguf::add_linear;
using speech_gguf::add_norm;

// Writes the tensors of one block under prefix p. Names and the optional parts have to follow what
// RopeTransformerBlock asks for under the same config, since the reference reads the same file by
// the same names.
void add_block(std::vector<TensorEntry>& tensors, const std::string& p, const RopeTransformerConfig& c) {
  add_norm(tensors, p + ".norm1", c.d_model);
  // Queries, keys and values share one projection, hence three times the width: 128 in, 384 out
  // for small_config.
  add_linear(tensors, p + ".attn.w_qkv", c.d_model, 3 * c.d_model, c.qkv_bias);
  add_linear(tensors, p + ".attn.out_proj", c.d_model, c.d_model, true);
  // The q and k norms work on single heads, so they have head_dim() entries (64 here) and not
  // d_model.
  if (c.qk_norm) {
    add_norm(tensors, p + ".attn.q_norm", c.head_dim());
    add_norm(tensors, p + ".attn.k_norm", c.head_dim());
  }
  add_norm(tensors, p + ".norm2", c.d_model);
  add_linear(tensors, p + ".ffn.net.0", c.d_model, c.ff_hidden, true);
  add_linear(tensors, p + ".ffn.net.3", c.ff_hidden, c.d_model, true);
}

// Tensors of a whole encoder named e: projection, optional embedding norm, n_layers blocks, final
// norm. The projection takes feat_in * subsampling_factor inputs because each row is a stack of
// that many frames, and it has no bias.
std::vector<TensorEntry> encoder_tensors(const std::string& e, const RopeTransformerConfig& c) {
  std::vector<TensorEntry> tensors;
  add_linear(tensors, e + ".pre_encode.proj", c.feat_in * c.subsampling_factor, c.d_model, false);
  if (c.pre_block_norm) add_norm(tensors, e + ".embed_norm", c.d_model);
  for (int layer = 0; layer < c.n_layers; ++layer) add_block(tensors, e + ".layers." + std::to_string(layer), c);
  add_norm(tensors, e + ".final_norm", c.d_model);
  return tensors;
}

// The given blocks chained over [x, positions, mask]; remembers the size of
// the last bag.
class BlockChain : public Module {
 public:
  // Names the blocks prefix.layers.0 up to count - 1, the names add_block is given in the test, so
  // the file must hold at least count layers.
  BlockChain(const std::string& prefix, const RopeTransformerConfig& config, int count) {
    for (int index = 0; index < count; ++index) blocks.push_back(std::make_unique<RopeTransformerBlock>(prefix + ".layers." + std::to_string(index), config));
  }
  void define_tensors(Session* session) override {
    for (auto& block : blocks) block->define_tensors(session);
  }
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override {
    // The tensor pointer is kept before the bag is moved into the first block; afterwards it is
    // the only way to tell whether entry 1 is still the same tensor.
    ggml_tensor* positions = inputs.at(1).tensor;
    // The bag one block returns is the input of the next, so a block that dropped the positions or
    // the mask would starve its successor.
    for (auto& block : blocks) inputs = block->build_graph(session, std::move(inputs), graph);
    bag_size = inputs.size();
    passed_through = inputs.at(1).tensor == positions;
    return inputs;
  }
  void set_data(Session* session) override {
    for (auto& block : blocks) block->set_data(session);
  }

  std::vector<std::unique_ptr<RopeTransformerBlock>> blocks;
  std::size_t bag_size = 0;
  bool passed_through = false;
};

// Only the encoder's pre-encode step.
class PreEncodeOnly : public Module {
 public:
  // Holds a reference, so the encoder has to outlive this wrapper and the session that runs it.
  explicit PreEncodeOnly(RopeTransformerEncoder& encoder) : encoder(encoder) {}
  // Registers the tensors of the entire encoder although the graph uses just the projection, so
  // the file still needs the blocks and the norms.
  void define_tensors(Session* session) override { encoder.define_tensors(session); }
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override {
    // Reads entry 0 alone; the positions that run() uploads with it have no part in this graph.
    const auto rows = encoder.pre_encode(session, inputs.at(0), graph);
    TensorBag outputs;
    outputs.push(rows.tensor, rows.buft);
    return outputs;
  }
  void set_data(Session* session) override { encoder.set_data(session); }

 private:
  RopeTransformerEncoder& encoder;
};

using Result = speech_test::FirstOutput;

class RopeTransformerTest : public ::testing::Test {
 protected:
  // Writes the tensors and keys to a new file in the scratch folder. The counter keeps names
  // apart, so a test can write one file per case, and the fixed seed makes the weights repeatable.
  std::filesystem::path file_of(std::vector<TensorEntry> tensors, std::vector<speech_gguf::KeyEntry> keys = {}) {
    speech_gguf::FileContents contents;
    contents.seed = 11;
    contents.keys = std::move(keys);
    contents.tensors = std::move(tensors);
    return speech_test::write_gguf(folder, "rope-" + std::to_string(files++) + ".gguf", contents);
  }

  // Runs a module over [x (F32), positions (I32), optional mask (F16 or F32)].
  Result run(Module& module, const std::filesystem::path& file, const std::vector<float>& x, std::vector<std::int64_t> x_shape,
             const std::vector<std::int32_t>& positions, const std::vector<std::uint8_t>& mask, ggml_type mask_type,
             std::vector<std::int64_t> mask_shape) {
    // Loader and session live for one call, while the backend manager is shared by the runs of a
    // test. The result is returned by value and stays usable after the session is gone.
    GGUFLoader loader(file.string());
    Session session(&manager, &module, &loader);
    session.setup();
    std::vector<Session::Input> inputs = {
        speech_test::uploaded("x", x.data(), std::move(x_shape)),
        speech_test::uploaded("positions", positions.data(), {static_cast<std::int64_t>(positions.size())}, GGML_TYPE_I32)};
    // With empty mask bytes the bag has two entries, and mask_type and mask_shape are ignored;
    // callers without a mask can pass whatever shape they like.
    if (!mask.empty()) inputs.push_back(speech_test::uploaded("mask", mask.data(), std::move(mask_shape), mask_type));
    return speech_test::run_first_output(session, inputs);
  }

  BackendManager manager{BackendConfig{}};
  speech_test::ScratchFolder folder;
  int files = 0;
};

// Positions 0 to frames - 1, one list for both items of a batch.
std::vector<std::int32_t> positions_of(std::int64_t frames) {
  std::vector<std::int32_t> positions(static_cast<std::size_t>(frames));
  for (std::size_t t = 0; t < positions.size(); ++t) positions[t] = static_cast<std::int32_t>(t);
  return positions;
}

// Item 0 keeps every key, item 1 only its first `valid` keys.
rope_reference::KeyMask key_mask(std::int64_t frames, std::int64_t valid) {
  // Flags lie item after item, key t of item b at t + frames * b. With 7 frames and 4 valid keys,
  // the flags at 11, 12 and 13 become false, which are keys 4 to 6 of item 1.
  rope_reference::KeyMask keep(static_cast<std::size_t>(2 * frames), true);
  for (std::int64_t t = valid; t < frames; ++t) keep[t + frames] = false;
  return keep;
}

// [T, T, 1, B] F16 bytes of a key mask, the same for every query row.
std::vector<std::uint8_t> block_mask(const rope_reference::KeyMask& keep, std::int64_t frames) {
  // Pushed with the key fastest, then the query, then the item, as the shape [T, T, 1, B] demands;
  // 7 frames and 2 items give 98 values. -1e9 is beyond the half-precision range and becomes minus
  // infinity, so a masked key gets weight zero after the softmax.
  std::vector<ggml_fp16_t> values;
  for (std::int64_t b = 0; b < 2; ++b) {
    for (std::int64_t query = 0; query < frames; ++query) {
      for (std::int64_t key = 0; key < frames; ++key) values.push_back(ggml_fp32_to_fp16(keep[key + frames * b] ? 0.0f : -1e9f));
    }
  }
  // The returned vector copies the bytes, so nothing points into the local values once the
  // function ends.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
  return {bytes, bytes + values.size() * sizeof(ggml_fp16_t)};
}

// [T, 1, 1, B] F32 bytes of a key mask.
std::vector<std::uint8_t> encoder_mask(const rope_reference::KeyMask& keep) {
  // KeyMask already runs over the keys of item 0 and then those of item 1, so the values go out in
  // the same order, with no query dimension, unlike block_mask.
  std::vector<float> values;
  for (bool kept : keep) values.push_back(kept ? 0.0f : -1e9f);
  return speech_gguf::f32_bytes(values);
}

// Errors are measured against the largest magnitude of the reference.
void expect_matches(const Result& actual, const rope_reference::Sequence& expected, double tolerance, const std::string& label) {
  EXPECT_EQ(actual.ne[0], expected.width) << label;
  EXPECT_EQ(actual.ne[1], expected.frames) << label;
  EXPECT_EQ(actual.ne[2], expected.batch) << label;
  // ASSERT leaves this helper at once when the sizes differ; the loop below would otherwise index
  // past the shorter vector. The caller goes on with its next case.
  ASSERT_EQ(actual.values.size(), expected.values.size()) << label;
  double scale = 0.0;
  for (double value : expected.values) scale = std::max(scale, std::fabs(value));
  double worst = 0.0;
  std::size_t where = 0;
  for (std::size_t index = 0; index < actual.values.size(); ++index) {
    double error = std::fabs(actual.values[index] - expected.values[index]);
    // A comparison with NaN is false, so a NaN output would slip past the search for the worst
    // error; as infinity it wins the search and fails the check.
    if (std::isnan(error)) error = INFINITY;
    if (error > worst) {
      worst = error;
      where = index;
    }
  }
  // The bound is relative: with a largest reference value of 4, a tolerance of 3e-3 lets a single
  // value be off by 0.012. The label and index say which case and which value was worst.
  EXPECT_LE(worst / scale, tolerance) << label << " at " << where << ": " << actual.values[where] << " vs " << expected.values[where];
}

// Queries, keys and values meet in F16 inside the attention kernel, which
// also sums the weighted values in F16; the reference mirrors the rounding
// of its inputs but sums in double. Structural mistakes (a missing or
// misplaced rotation, a wrong head split, an attended masked key) are off by
// a large part of the scale.
constexpr double kTolerance = 3e-3;

// Runs two blocks in a row, since an error in the output layout or in what is handed on shows up
// only when a second block consumes it. The cases switch the norms, the QKV bias, the rotated
// width and the mask in different combinations.
TEST_F(RopeTransformerTest, ChainedBlocksEqualTheReferenceInEveryVariant) {
  struct Case {
    const char* name;
    bool qk_norm;
    bool qkv_bias;
    int rotary_dims;
    bool masked;
  };
  const std::vector<Case> cases = {
      {"plain, full rotary", false, false, 64, false},
      {"qk_norm and qkv_bias", true, true, 64, false},
      {"partial rotary 32 of 64", false, true, 32, false},
      {"key mask, qk_norm, partial rotary", true, false, 32, true},
  };
  const std::int64_t frames = 7;
  for (const Case& c : cases) {
    RopeTransformerConfig config = small_config();
    config.qk_norm = c.qk_norm;
    config.qkv_bias = c.qkv_bias;
    config.rotary_dims = c.rotary_dims;
    std::vector<TensorEntry> tensors;
    for (int layer = 0; layer < 2; ++layer) add_block(tensors, "enc.layers." + std::to_string(layer), config);
    // Written per case because qk_norm and qkv_bias change which tensors exist. The reference
    // below reads this same file, so both sides compute with equal weights.
    const auto file = file_of(tensors);
    BlockChain chain("enc", config, 2);
    const std::vector<float> x = speech_test::wave(static_cast<std::size_t>(config.d_model * frames * 2), 2.0f, 0.7f);
    // An empty mask means that every key may be attended, which matches leaving the mask out of
    // the graph's inputs.
    const rope_reference::KeyMask keep = c.masked ? key_mask(frames, 4) : rope_reference::KeyMask{};
    const Result actual = run(chain, file, x, {config.d_model, frames, 2}, positions_of(frames), c.masked ? block_mask(keep, frames) : std::vector<std::uint8_t>{},
                              GGML_TYPE_F16, {frames, frames, 1, 2});
    rope_reference::Sequence expected = rope_reference::sequence(x, config.d_model, frames, 2);
    const std::vector<std::int32_t> position_values = positions_of(frames);
    const std::vector<int> positions(position_values.begin(), position_values.end());
    for (int layer = 0; layer < 2; ++layer) {
      // The output of one reference block becomes the input of the next, in step with BlockChain.
      expected = rope_reference::block(file, "enc.layers." + std::to_string(layer), config, expected, positions, keep);
    }
    expect_matches(actual, expected, kTolerance, c.name);
    // Every entry after the first passes through each block unchanged.
    EXPECT_EQ(chain.bag_size, c.masked ? 3u : 2u) << c.name;
    EXPECT_TRUE(chain.passed_through) << c.name;
  }
}

// Covers the path from features to final norm. Positions and mask count rows after stacking, not
// input frames: 19 frames make three rows, the last one holding frames 16 to 18 and five frames of
// zeros.
TEST_F(RopeTransformerTest, EncoderEqualsTheReferenceWithAndWithoutAKeyMask) {
  struct Case {
    const char* name;
    bool pre_block_norm;
    bool masked;
  };
  const std::vector<Case> cases = {{"no mask", true, false}, {"key mask", true, true}, {"no embedding norm, key mask", false, true}};
  const std::int64_t frames = 19;  // three rows of eight
  const std::int64_t rows = 3;
  for (const Case& c : cases) {
    RopeTransformerConfig config = small_config();
    config.pre_block_norm = c.pre_block_norm;
    config.qk_norm = true;
    const auto file = file_of(encoder_tensors("asr", config));
    RopeTransformerEncoder encoder("asr", config);
    const std::vector<float> features = speech_test::wave(static_cast<std::size_t>(config.feat_in * frames * 2), 1.5f, 0.2f);
    // Item 1 loses its last row as a key, while item 0 keeps all three.
    const rope_reference::KeyMask keep = c.masked ? key_mask(rows, 2) : rope_reference::KeyMask{};
    // The encoder takes its mask as F32 with one value per key, shape [rows, 1, 1, B], where the
    // bare blocks above were given F16 values for each query and key.
    const Result actual = run(encoder, file, features, {config.feat_in, frames, 2}, positions_of(rows),
                              c.masked ? encoder_mask(keep) : std::vector<std::uint8_t>{}, GGML_TYPE_F32, {rows, 1, 1, 2});
    const std::vector<int> positions = {0, 1, 2};
    const auto expected =
        rope_reference::encoder(file, "asr", config, rope_reference::sequence(features, config.feat_in, frames, 2), positions, keep);
    expect_matches(actual, expected, kTolerance, c.name);
  }
}

// Encodes twice with equal weights, altering between the runs only what sits behind the masked
// key. Sixteen frames make two rows per item, and key_mask(2, 1) hides row 1 of item 1.
TEST_F(RopeTransformerTest, MaskedKeysAreNeverAttended) {
  RopeTransformerConfig config = small_config();
  const std::int64_t frames = 16;
  const std::int64_t rows = 2;
  const auto file = file_of(encoder_tensors("asr", config));
  const rope_reference::KeyMask keep = key_mask(rows, 1);
  std::vector<float> features = speech_test::wave(static_cast<std::size_t>(config.feat_in * frames * 2), 1.5f, 0.2f);
  std::vector<std::vector<float>> outputs;
  for (int variant = 0; variant < 2; ++variant) {
    RopeTransformerEncoder encoder("asr", config);
    outputs.push_back(run(encoder, file, features, {config.feat_in, frames, 2}, positions_of(rows), encoder_mask(keep), GGML_TYPE_F32,
                          {rows, 1, 1, 2})
                          .values);
    // Change the frames behind item 1's masked row.
    for (std::int64_t t = 8; t < 16; ++t) {
      // Frames 8 to 15 form row 1, and adding `frames` to t skips item 0. The shift reaches the
      // second pass, as the first output is already stored.
      for (std::int64_t f = 0; f < config.feat_in; ++f) features[f + config.feat_in * (t + frames)] += 5.0f;
    }
  }
  // Rows of the output follow each other as item 0 row 0, item 0 row 1, item 1 row 0, item 1 row
  // 1, so the first 3 * 128 = 384 values must not move. They are compared exactly, without a
  // tolerance, because even a tiny leak from the masked key counts.
  const std::size_t row = static_cast<std::size_t>(config.d_model);
  // Item 0 and item 1's valid row are unchanged; the masked row itself changes.
  EXPECT_TRUE(std::equal(outputs[0].begin(), outputs[0].begin() + 3 * row, outputs[1].begin()));
  // The mask hides a row as a key but not as a query, so its own output still follows its
  // features. This also proves that the altered features reached the encoder; without it the check
  // above could pass on two identical inputs.
  EXPECT_FALSE(std::equal(outputs[0].begin() + 3 * row, outputs[0].end(), outputs[1].begin() + 3 * row));
}

// Seventeen frames fill two rows of eight and leave frame 16 alone in a third, so seven eighths of
// the last row is padding.
TEST_F(RopeTransformerTest, PreEncodeStacksFramesAndPadsTheLastRowWithZeros) {
  RopeTransformerConfig config = small_config();
  const std::int64_t frames = 17;
  const auto file = file_of(encoder_tensors("asr", config));
  RopeTransformerEncoder encoder("asr", config);
  PreEncodeOnly pre(encoder);
  const std::vector<float> features = speech_test::wave(static_cast<std::size_t>(config.feat_in * frames), 1.0f, 0.4f);
  const Result actual = run(pre, file, features, {config.feat_in, frames, 1}, positions_of(3), {}, GGML_TYPE_F32, {});
  const auto reference_input = rope_reference::sequence(features, config.feat_in, frames, 1);
  const auto expected = rope_reference::pre_encode(file, "asr", config, reference_input);
  ASSERT_EQ(expected.frames, 3);
  // Far tighter than kTolerance, since no attention and none of its half-precision rounding is
  // involved.
  expect_matches(actual, expected, 1e-5, "pre-encode of 17 frames");
  // The last row sees one real frame: only the first feat_in inputs count.
  const auto weight = speech_test::file_values(file, "asr.pre_encode.proj.weight");
  const std::int64_t stacked = config.feat_in * config.subsampling_factor;
  for (std::int64_t o = 0; o < config.d_model; ++o) {
    double sum = 0.0;
    // Recomputes the last row by hand, independently of the reference. Weights for output o start
    // at 48 * o, and frame 16 starts at feature 6 * 16 = 96; the 42 other inputs are zero and drop
    // out, and there is no bias to add.
    for (std::int64_t f = 0; f < config.feat_in; ++f) sum += static_cast<double>(weight[f + stacked * o]) * features[f + config.feat_in * 16];
    EXPECT_NEAR(actual.values[o + config.d_model * 2], sum, 1e-4) << o;
  }
}

// Checks that a missing key falls back to a value derived from keys already read, not to a fixed
// number.
TEST_F(RopeTransformerTest, ConfigurationIsReadWithDefaultsThatFollowEarlierKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    RopeTransformerConfig expected;
  };
  // Only d_model and n_heads are given for this one; the other two follow from them: ff_hidden is
  // 4 * 256 = 1024 and rotary_dims is the head width 256 / 4 = 64.
  RopeTransformerConfig wide;
  wide.d_model = 256;
  wide.n_heads = 4;
  wide.ff_hidden = 1024;
  wide.rotary_dims = 64;
  // Zero heads must be readable without a division by zero, giving rotary_dims 0; refusing such a
  // configuration is left to the constructor.
  RopeTransformerConfig headless;
  headless.n_heads = 0;
  headless.rotary_dims = 0;
  // Filled by position, so the order of the struct's fields matters here. The values differ from
  // the derived ones, 200 against 4 * 96 = 384 and 16 against 96 / 3 = 32, so a default that
  // overrode a given key would show. The key under pee.asr must not leak into pee.diar.
  RopeTransformerConfig explicit_values{80, 96, 3, 2, 200, 4, 16, true, true, false};
  const std::vector<Case> cases = {
      {"no keys", {}, RopeTransformerConfig{}},
      {"d_model and n_heads only", {"pee.diar.d_model=u32:256", "pee.diar.n_heads=u32:4"}, wide},
      {"no heads", {"pee.diar.n_heads=u32:0"}, headless},
      {"every key",
       {"pee.diar.feat_in=u32:80", "pee.diar.d_model=u32:96", "pee.diar.n_heads=u32:3", "pee.diar.n_layers=u32:2", "pee.diar.ff_hidden=u32:200",
        "pee.diar.subsampling_factor=u32:4", "pee.diar.rotary_dims=u32:16", "pee.diar.qk_norm=bool:true", "pee.diar.qkv_bias=bool:true",
        "pee.diar.pre_block_norm=bool:false", "pee.asr.d_model=u32:1"},
       explicit_values},
  };
  for (const Case& c : cases) {
    std::vector<speech_gguf::KeyEntry> keys;
    for (const std::string& text : c.keys) keys.push_back(speech_test::key(text));
    GGUFLoader loader(file_of({seeded_tensor("unused", GGML_TYPE_F32, {1})}, keys).string());
    const RopeTransformerConfig read = read_rope_config(loader, "pee.diar");
    const RopeTransformerConfig& e = c.expected;
    // Compares field by field through tuples; a field added to the config is not checked until it
    // is added to both of them.
    EXPECT_EQ(std::make_tuple(read.feat_in, read.d_model, read.n_heads, read.n_layers, read.ff_hidden, read.subsampling_factor, read.rotary_dims,
                              read.qk_norm, read.qkv_bias, read.pre_block_norm),
              std::make_tuple(e.feat_in, e.d_model, e.n_heads, e.n_layers, e.ff_hidden, e.subsampling_factor, e.rotary_dims, e.qk_norm,
                              e.qkv_bias, e.pre_block_norm))
        << c.name;
  }
  const RopeTransformerConfig defaults;
  EXPECT_EQ(defaults.ff_hidden, 2048);
  EXPECT_EQ(defaults.head_dim(), 64);
}

// The constructor must throw before any weights are involved, so no file or session is needed. A
// valid rotary width is even and lies between 2 and the head width.
TEST_F(RopeTransformerTest, ConstructionRefusesHeadsThatDoNotDivideAndBadRotaryWidths) {
  struct Case {
    std::int32_t d_model, n_heads, rotary_dims;
    std::string error;
  };
  // 100 / 3 leaves a remainder and zero heads cannot divide 64. With a head width of 64, the
  // rotary widths 0 and 1 are too small, 33 is odd and 66 too wide, while 64 and 2 are the
  // accepted ends of the range. Zero over zero is expected to get past the first check and fail on
  // the rotary width.
  const std::vector<Case> cases = {
      {100, 3, 2, "enc: d_model not divisible by n_heads"}, {64, 0, 2, "enc: d_model not divisible by n_heads"},
      {128, 2, 0, "enc: bad rotary_dims"},                  {128, 2, 1, "enc: bad rotary_dims"},
      {128, 2, 33, "enc: bad rotary_dims"},                 {128, 2, 66, "enc: bad rotary_dims"},
      {0, 0, 2, "enc: bad rotary_dims"},                    {128, 2, 64, ""},
      {128, 2, 2, ""},
  };
  for (const Case& c : cases) {
    RopeTransformerConfig config = small_config();
    config.d_model = c.d_model;
    config.n_heads = c.n_heads;
    config.rotary_dims = c.rotary_dims;
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { RopeTransformerEncoder encoder("enc", config); }), c.error)
        << c.d_model << "/" << c.n_heads << " rotary " << c.rotary_dims;
  }
}

TEST_F(RopeTransformerTest, TensorsAreNamedByEncoderLayerAndOptionalParts) {
  RopeTransformerConfig config = small_config();
  // Eleven layers bring in index 10, the first with two digits, so the names are tested beyond a
  // single character.
  config.n_layers = 11;
  config.pre_block_norm = false;
  const auto file = file_of(encoder_tensors("diar", config));
  RopeTransformerEncoder encoder("diar", config);
  GGUFLoader loader(file.string());
  Session session(&manager, &encoder, &loader);
  // Setup is enough to register the tensors under their names; no graph is computed in this test.
  session.setup();
  std::set<std::string> layer_ten;
  std::size_t count = 0;
  for (const auto& [name, placed] : session.model()->registered()) {
    ++count;
    // The dots on both sides keep other layers out: ".layers.1." does not contain ".layers.10.".
    if (name.find(".layers.10.") != std::string::npos) layer_ten.insert(name);
  }
  const std::set<std::string> expected = {
      "diar.layers.10.norm1.weight",          "diar.layers.10.norm1.bias",       "diar.layers.10.attn.w_qkv.weight",
      "diar.layers.10.attn.out_proj.weight",  "diar.layers.10.attn.out_proj.bias", "diar.layers.10.norm2.weight",
      "diar.layers.10.norm2.bias",            "diar.layers.10.ffn.net.0.weight", "diar.layers.10.ffn.net.0.bias",
      "diar.layers.10.ffn.net.3.weight",      "diar.layers.10.ffn.net.3.bias"};
  EXPECT_EQ(layer_ten, expected);
  // No embedding norm without pre_block_norm, no q/k norms or QKV bias.
  EXPECT_FALSE(session.model()->contains("diar.embed_norm.weight"));
  EXPECT_TRUE(session.model()->contains("diar.pre_encode.proj.weight"));
  EXPECT_FALSE(session.model()->contains("diar.pre_encode.proj.bias"));
  // One projection weight, eleven layers of eleven tensors, and weight and bias of the final norm:
  // 1 + 121 + 2 = 124. The total catches a stray tensor that the name checks above would miss.
  EXPECT_EQ(count, 1u + 11u * expected.size() + 2u);
}

}  // namespace
