// Loading the CTC adapter file, the direct entry points and the adapter
// network against a double-precision reference.
#include "ctc_test_support.h"

#include "runtime/ggml/loader.h"
#include "speechlm/timestamps/alignment_targets.h"
#include "text/base64.h"

#include <sentencepiece_processor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace speechlm = murmo_speech::speechlm;
using timestamps_test::TokenizerKind;

namespace {

// Each test gets its own backend manager, scratch folder and file counter. The counter gives each
// file a new name, so a test that writes several adapters never overwrites one that a model was
// loaded from.
class CtcModelTest : public ::testing::Test {
 protected:
  std::filesystem::path adapter(const speech_gguf::CtcAdapterOptions& options) {
    return ctc_test::write_adapter(folder, "adapter-" + std::to_string(files++) + ".gguf", options);
  }
  std::filesystem::path file_of(const speech_gguf::FileContents& contents) {
    return speech_test::write_gguf(folder, "adapter-" + std::to_string(files++) + ".gguf", contents);
  }
  // Builds a model only for the exception it may throw and returns the message. Only
  // std::runtime_error is caught, so an exception of another type leaves the helper and fails the
  // test. The bracketed text stands for success and cannot be mistaken for one of the expected
  // messages.
  std::string load_error(const std::filesystem::path& file) {
    try {
      speechlm::CtcTimestampModel model(manager, file.string());
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "(loaded)";
  }

  ggml_runtime::BackendManager manager{ggml_runtime::BackendConfig{}};
  speech_test::ScratchFolder folder;
  int files = 0;
};

// Replaces the whole value list of a key with one string. It cannot add a key: if the name is
// absent the contents stay as they were, and the case then tests an unchanged file.
void set_key(speech_gguf::FileContents& contents, const std::string& name, const std::string& value) {
  for (auto& key : contents.keys) {
    if (key.name == name) key.values = {value};
  }
}

TEST(Base64, DecodesStrictlyOrRefuses) {
  struct Case {
    const char* text;
    // nullopt means that the decoder must refuse the text.
    std::optional<std::string> bytes;
  };
  // Strictness includes the bits that padding leaves over. In "TQ==" the Q is 16, binary 010000,
  // whose low four bits are dropped and are zero. In "TR==" the R is 17, binary 010001, so a set
  // bit would be lost and the text is refused. "TWF=" fails the same way on its last two bits, and
  // "-" is not in the standard alphabet.
  const Case cases[] = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"+/+/", std::string("\xFB\xFF\xBF")},
      {"TWF", std::nullopt},      // length not a multiple of 4
      {"TQ==TWFu", std::nullopt},  // "=" before the last group
      {"T=Fu", std::nullopt},
      {"TR==", std::nullopt},      // non-zero bits before the padding
      {"TWF=", std::nullopt},
      {"TW-u", std::nullopt},
      {"====", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(murmo_speech::decode_base64(c.text), c.bytes) << c.text;
}

TEST_F(CtcModelTest, RefusesBadFilesInOrder) {
  const auto base = ctc_test::adapter_options();
  auto contents = speech_gguf::ctc_adapter_contents(base);
  // Not a ctc_timestamp component: refused before any key is read, even a
  // broken one.
  auto other = contents;
  set_key(other, "general.architecture", "pee");
  set_key(other, "ctc.vocab_size", "1");
  // The file now has two faults, and the message shows which check runs first. A loader that
  // looked at the dimensions earlier would report those instead.
  EXPECT_EQ(load_error(file_of(other)), "expected ctc_timestamp GGUF");
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  };
  // A vocabulary of 1 leaves room for the blank but for no piece, and 3 heads do not divide the
  // width of 16. The first three tokenizer texts fail in the base64 decoder: a wrong length,
  // padding inside a group, and a leftover bit. "QUJD" is valid base64, so it gets past the
  // decoder and is stopped by the tokenizer check.
  const Case cases[] = {
      {"ctc.vocab_size", "1", "invalid CTC adapter dimensions"},
      {"ctc.n_heads", "3", "invalid CTC adapter dimensions"},
      {"ctc.n_layers", "0", "invalid CTC adapter dimensions"},
      {"ctc.tokenizer.spm_model", "abc", "invalid CTC tokenizer base64"},
      {"ctc.tokenizer.spm_model", "QQ=A", "invalid CTC tokenizer base64"},
      {"ctc.tokenizer.spm_model", "QR==", "invalid CTC tokenizer base64"},
      {"ctc.tokenizer.spm_model", "QUJD", "CTC tokenizer does not match classifier"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the faults apart, so a message can come only from the one
    // key changed here.
    auto changed = contents;
    set_key(changed, c.key, c.value);
    EXPECT_EQ(load_error(file_of(changed)), c.message) << c.key << "=" << c.value;
  }
  auto no_upsampling = base;
  // The contents are first made for factor 2 and the key is then overwritten with 0. This relies
  // on the key being written for factor 2, as set_key changes only keys that exist.
  no_upsampling.upsampling = 2;
  auto zero = speech_gguf::ctc_adapter_contents(no_upsampling);
  set_key(zero, "ctc.upsampling_factor", "0");
  EXPECT_EQ(load_error(file_of(zero)), "invalid CTC adapter dimensions");
  // A tokenizer with V - 2 pieces.
  auto short_vocabulary = base;
  // Only the class count grows and the tokenizer stays the same. Its pieces plus one blank are now
  // one short of the classifier's classes.
  short_vocabulary.vocab_size = base.vocab_size + 1;
  EXPECT_EQ(load_error(adapter(short_vocabulary)), "CTC tokenizer does not match classifier");
  // The unchanged options load, so the refusals above come from the edits and not from the base
  // file.
  EXPECT_EQ(load_error(adapter(base)), "(loaded)");
}

TEST_F(CtcModelTest, ReportsItsShapeAndDerivesTheModelName) {
  auto options = ctc_test::adapter_options();
  speechlm::CtcTimestampModel model(manager, adapter(options).string());
  EXPECT_EQ(model.dimension(), 16);
  // The pieces take the class IDs from 0 and the blank takes the last one, one past the highest
  // piece.
  EXPECT_EQ(model.blank_id(), options.vocab_size - 1);
  EXPECT_EQ(model.upsampling(), 1);
  EXPECT_EQ(model.model_name(), "Nemotron3-CTC-Timestamp-Adapter_0k");
  options.model_name = "tiny-ctc";
  // An explicit name in the file takes precedence over the derived one.
  EXPECT_EQ(speechlm::CtcTimestampModel(manager, adapter(options).string()).model_name(), "tiny-ctc");
  const auto targets = model.targets("hello there", 50);
  // The blank comes first in the target vocabulary although it is the last class of the
  // classifier. A position in this vocabulary is therefore not a class ID. The two words give two
  // units.
  EXPECT_EQ(targets.vocabulary.front(), model.blank_id());
  EXPECT_EQ(targets.units.size(), 2u);
}

TEST_F(CtcModelTest, DerivedNamesCountThousandsOfClasses) {
  // The names fit (classes - 1) / 1024 rounded down, so the blank is not counted. 1024 classes
  // give 1023 / 1024 = 0 and 1025 give 1, while 4100 give 4099 / 1024 = 4. The first two cases sit
  // on either side of a boundary.
  for (auto [classes, name] : {std::pair{1024, "Nemotron3-CTC-Timestamp-Adapter_0k"},
                               std::pair{1025, "Nemotron3-CTC-Timestamp-Adapter_1k"},
                               std::pair{4100, "Nemotron3-CTC-Timestamp-Adapter_4k"},
                               std::pair{16385, "Nemotron3-CTC-Timestamp-Adapter_16k"}}) {
    auto options = ctc_test::adapter_options();
    // One piece fewer than the classes, because the blank takes the last class. With any other
    // count the model would refuse the tokenizer.
    const auto tokenizer = murmo_speech::speechlm::timestamps::load_tokenizer(
        timestamps_test::sized_tokenizer_model(classes - 1).string());
    options.tokenizer_model = tokenizer->serialized_model_proto();
    options.vocab_size = classes;
    options.n_layers = 1;
    speechlm::CtcTimestampModel model(manager, adapter(options).string());
    EXPECT_EQ(model.model_name(), name);
  }
}

TEST_F(CtcModelTest, TransformerEqualsTheReference) {
  struct Variant {
    int upsampling;
    bool qk_norm;
    bool qkv_bias;
  };
  // The four variants cover each combination of qk_norm and qkv_bias, and both upsampling factors.
  // The factor and the bias change together here.
  for (const Variant v : {Variant{1, false, false}, Variant{2, true, true}, Variant{1, true, false}, Variant{2, false, true}}) {
    SCOPED_TRACE(testing::Message() << "f=" << v.upsampling << " qk_norm=" << v.qk_norm << " qkv_bias=" << v.qkv_bias);
    auto options = ctc_test::adapter_options();
    options.upsampling = v.upsampling;
    options.qk_norm = v.qk_norm;
    options.qkv_bias = v.qkv_bias;
    options.n_layers = 2;
    const auto file = adapter(options);
    speechlm::CtcTimestampModel model(manager, file.string());
    const int frames = 12;
    // The second sequence is shorter than the batch, so its frames 5 to 11 are padding that
    // attention has to ignore.
    const std::vector<int> lengths{12, 5};
    const auto states = ctc_test::random_states(16 * 12 * 2, 3);
    const auto h = model.bridge(states.data(), frames, lengths);
    const auto expected = ctc_test::reference_transformer(file, options, states, frames, lengths);
    // Only the valid frames of each sequence carry meaning.
    std::vector<float> got;
    std::vector<double> want;
    for (int b = 0; b < 2; ++b) {
      for (int t = 0; t < lengths[b] * v.upsampling; ++t) {
        for (int i = 0; i < 16; ++i) {
          // Sequences are spaced by the padded frame count, not by their own length. With 12
          // frames and factor 2 the second sequence starts at row 24, value 384, and only its
          // first 10 rows are compared.
          got.push_back(h[(b * frames * v.upsampling + t) * 16 + i]);
          want.push_back(expected.at(i, t, b));
        }
      }
    }
    EXPECT_LT(ctc_test::relative_error(got, want), 3e-3);
    // Emission form: log-probabilities of chosen classes from the head.
    const std::vector<int> columns{model.blank_id(), 0, 3, 7};
    speechlm::TimestampOptions exact;
    // Rounding to bf16 alone can err by about 2^-9, or 0.002, which would use up most of the 3e-3
    // allowed below.
    exact.bf16_emissions = false;
    const auto emissions = model.head_log_probs(states.data(), frames, columns, exact);
    // The head call takes one sequence with no lengths, so the reference runs again on the first
    // sequence alone with all its frames valid.
    const auto first = ctc_test::reference_transformer(file, options, states, frames, {frames});
    const auto logits = ctc_test::reference_logits(file, options, first.values, frames * v.upsampling);
    std::vector<double> expected_emissions;
    for (int t = 0; t < frames * v.upsampling; ++t) {
      // Holds the plain sum of exponentials until the logarithm is taken below. That works in
      // double precision as long as no logit goes above about 709.
      double lse = 0.0;
      for (int k = 0; k < options.vocab_size; ++k) lse += std::exp(logits[k + options.vocab_size * t]);
      for (int c : columns) expected_emissions.push_back(logits[c + options.vocab_size * t] - std::log(lse));
    }
    EXPECT_LT(ctc_test::relative_error(emissions, expected_emissions), 3e-3);
  }
}

TEST_F(CtcModelTest, WithoutResidualScaleTheOutputIsTheUpsampledInput) {
  for (int f : {1, 2}) {
    auto options = ctc_test::adapter_options();
    // Without the option the reference uses scale 0, so the layers add nothing and h is the input,
    // upsampled if f is not 1.
    options.residual_scale.reset();
    options.upsampling = f;
    const auto file = adapter(options);
    ggml_runtime::GGUFLoader loader(file.string());
    // The upsampling weights are expected in the file only when there is something to upsample.
    EXPECT_EQ(loader.has_tensor("ctc.upsample.weight"), f != 1);
    speechlm::CtcTimestampModel model(manager, file.string());
    const auto states = ctc_test::random_states(16 * 6, 9);
    const auto h = model.bridge(states.data(), 6, {6});
    const auto expected = ctc_test::reference_transformer(file, options, states, 6, {6});
    ASSERT_EQ(h.size(), expected.values.size());
    // The bound is much tighter than in the transformer test because at most one linear map
    // separates input and output. With factor 1 there is none, and the values must match exactly.
    EXPECT_LT(ctc_test::relative_error(h, expected.values), 1e-5);
    if (f == 1) EXPECT_EQ(h, states);
  }
}

TEST_F(CtcModelTest, ProjectionAndTheChunkedNormaliserCoverAllClasses) {
  // The wide tokenizer has to give more than 4096 classes. Otherwise the second chunk would be
  // empty and the last check of this test would fail.
  const auto options = ctc_test::adapter_options(TokenizerKind::wide);
  const auto file = adapter(options);
  speechlm::CtcTimestampModel model(manager, file.string());
  const int rows = 5, V = options.vocab_size;
  const auto states = ctc_test::random_states(16 * rows, 4);
  std::vector<int> all(V);
  for (int k = 0; k < V; ++k) all[k] = k;
  const auto logits = model.project(states, rows, all);
  const std::vector<double> state_values(states.begin(), states.end());
  const auto expected = ctc_test::reference_logits(file, options, state_values, rows);
  // The reference is [V, rows] with the class index running fastest, which is already row after
  // row: both indices come to r * V + k.
  std::vector<double> by_row(expected.size());
  for (int r = 0; r < rows; ++r) {
    for (int k = 0; k < V; ++k) by_row[r * V + k] = expected[k + V * r];
  }
  EXPECT_LT(ctc_test::relative_error(logits, by_row), 1e-5);
  // The head's normaliser and maximum span both 4096-class chunks.
  auto evidence = model.reserve(rows);
  const auto& lease = *evidence->rows;
  // The lease may start at any row of a larger tensor, so the byte offset counts the rows before
  // it, each 16 floats wide.
  ggml_backend_tensor_set(lease.tensor().tensor, states.data(), lease.first_row() * 16 * sizeof(float),
                          states.size() * sizeof(float));
  // No transformer contribution to compare against: use the h of the bridge.
  const auto h = model.bridge(states.data(), rows, {rows});
  model.finish({evidence}, {});
  // Must come before max_logit and log_norm are read, as finish hands over its results through
  // this.
  evidence->ready.get();
  const auto head_logits = ctc_test::reference_logits(file, options, std::vector<double>(h.begin(), h.end()), rows);
  for (int r = 0; r < rows; ++r) {
    // Subtracting the maximum keeps each exponent at or below 0, so the sum cannot overflow. Two
    // logits of 2 give a sum of 2 and a norm of 2 + log 2, about 2.693.
    double maximum = -INFINITY, sum = 0.0;
    for (int k = 0; k < V; ++k) maximum = std::max(maximum, head_logits[k + V * r]);
    for (int k = 0; k < V; ++k) sum += std::exp(head_logits[k + V * r] - maximum);
    // The bound is relative with a small absolute part for maxima near 0. A maximum of 10 allows
    // an error of 0.021.
    EXPECT_NEAR(evidence->max_logit[r], maximum, 2e-3 * std::fabs(maximum) + 1e-3) << r;
    EXPECT_NEAR(evidence->log_norm[r], maximum + std::log(sum), 2e-3 * std::fabs(maximum) + 1e-3) << r;
  }
  // The class that wins lies in the second chunk for some row or the test
  // would not cross the chunk boundary.
  bool second_chunk_matters = false;
  for (int r = 0; r < rows; ++r) {
    // It is enough for a class of the second chunk to come within 3 of the row's maximum. Such a
    // class adds more than e^-3, about 0.05, of the largest term to the sum.
    for (int k = 4096; k < V; ++k) second_chunk_matters |= head_logits[k + V * r] > evidence->max_logit[r] - 3.0;
  }
  EXPECT_TRUE(second_chunk_matters);
}

TEST_F(CtcModelTest, MakeSpeechGgufWritesAnAdapterThatLoads) {
  const auto file = folder.file("made.gguf");
  const std::string tokenizer = timestamps_test::tokenizer_model(TokenizerKind::mixed).string();
  for (const std::string extra : {"", " --ctc-planted", " --ctc-upsampling 2"}) {
    SCOPED_TRACE(extra);
    const std::string command = std::string(MAKE_SPEECH_GGUF_PROGRAM) + " --out " + file.string() + " --ctc-adapter " +
                                tokenizer + extra + " --seed 3";
    // Each pass writes to the same path. Going on after a failed run would load the file left by
    // the pass before.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    speechlm::CtcTimestampModel model(manager, file.string());
    EXPECT_EQ(model.blank_id() + 1, ctc_test::class_count(TokenizerKind::mixed));
    EXPECT_EQ(model.upsampling(), extra.find("upsampling") != std::string::npos ? 2 : 1);
    if (extra == " --ctc-planted") {
      // Residual scale 0: the output is the input; class k reads dimension k.
      const auto states = ctc_test::random_states(static_cast<std::size_t>(model.dimension()) * 3, 2);
      EXPECT_EQ(model.bridge(states.data(), 3, {3}), states);
      const auto logits = model.project(states, 3, {0, 5});
      // Index 1 is the second requested class, 5, in row 0. It must be 10 times dimension 5 of the
      // first frame, with no bias.
      EXPECT_FLOAT_EQ(logits[1], 10.0f * states[5]);
    }
  }
}

// With --pee-encoder too, one file is both the encoder and the adapter,
// and each loads from it.
TEST_F(CtcModelTest, MakeSpeechGgufWritesEncoderAndAdapterIntoOneFile) {
  const auto file = folder.file("bundle.gguf");
  const std::string tokenizer = timestamps_test::tokenizer_model(TokenizerKind::mixed).string();
  const std::string command = std::string(MAKE_SPEECH_GGUF_PROGRAM) + " --out " + file.string() + " --pee-encoder" +
                              " --pee-proj-dim 32 --ctc-adapter " + tokenizer + " --seed 3";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const ggml_runtime::GGUFLoader loader(file.string());
  EXPECT_TRUE(loader.has_component("pee"));
  EXPECT_TRUE(loader.has_component("ctc_timestamp"));
  speechlm::CtcTimestampModel model(manager, file.string());
  EXPECT_EQ(model.blank_id() + 1, ctc_test::class_count(TokenizerKind::mixed));
  // The default of 0 makes a missing encoder key fail the comparison. The adapter has to take its
  // width from the encoder it shares the file with.
  EXPECT_EQ(model.dimension(), static_cast<int>(loader.get_u32("pee.asr.d_model", 0)));
}

TEST_F(CtcModelTest, BridgeAndProjectRefuseBadShapes) {
  const auto options = ctc_test::adapter_options();
  speechlm::CtcTimestampModel model(manager, adapter(options).string());
  const auto states = ctc_test::random_states(16 * 4, 1);
  // Runs a call and returns its error text, or a marker if nothing was thrown, so that accepted
  // and refused shapes read alike below.
  const auto message = [&](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "(accepted)";
  };
  EXPECT_EQ(message([&] { model.bridge(states.data(), 0, {1}); }), "invalid CTC bridge batch");
  EXPECT_EQ(message([&] { model.bridge(states.data(), 4, {}); }), "invalid CTC bridge batch");
  // A length must lie between 1 and the frame count. The first sequence is valid here, so the
  // check has to reach the second one.
  EXPECT_EQ(message([&] { model.bridge(states.data(), 2, {2, 0}); }), "invalid CTC bridge length");
  EXPECT_EQ(message([&] { model.bridge(states.data(), 2, {3, 1}); }), "invalid CTC bridge length");
  // A second sequence of one valid frame sees only itself.
  const auto two = model.bridge(states.data(), 2, {2, 1});
  // The second sequence starts after 2 frames of 16 values, at offset 32 in both the input and the
  // output. Running its one valid frame alone must give the same result; attention to the padding
  // frame could change it.
  const auto alone = model.bridge(states.data() + 32, 1, {1});
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(two[32 + i], alone[i], 1e-3);
  EXPECT_EQ(message([&] { model.project(states, 4, {model.blank_id()}); }), "(accepted)");
  EXPECT_EQ(message([&] { model.project(states, 4, {model.blank_id() + 1}); }), "invalid CTC class ID");
  EXPECT_EQ(message([&] { model.project(states, 4, {-1}); }), "invalid CTC class ID");
  // The four rows hold 64 values, while 3 rows of 16 would need 48, so the row count must match
  // the data exactly.
  EXPECT_EQ(message([&] { model.project(states, 3, {0}); }), "invalid CTC projection shape");
  EXPECT_EQ(message([&] { model.project(states, 4, {}); }), "invalid CTC projection shape");
  EXPECT_EQ(message([&] { model.project(states, 0, {0}); }), "invalid CTC projection shape");
  EXPECT_EQ(message([&] { model.project(states, 4, {0}); }), "(accepted)");  // still usable
}

}  // namespace
