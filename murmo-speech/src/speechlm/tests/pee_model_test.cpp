// Speaker-expert encoder: construction from generated files, its refusals,
// the memory holders (through the seam in which the CPU plays the device)
// and the host-side plans.

#include "ctc_test_support.h"
#include "pee_test_support.h"
#include "speechlm/pee_graph.h"

#include <gtest/gtest.h>

#include <ggml-cpu.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using murmo_speech::speechlm::PeeModel;
using speech_gguf::PeeEncoderOptions;
using speech_test::thrown_message;

constexpr std::size_t kMiB = 0x100000;

// Every file written gets the next number from one counter, and the command-line test draws on it
// too, so a test can build several encoders in its scratch folder without one overwriting another.
class PeeModelTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const PeeEncoderOptions& options) {
    return pee_test::write_encoder(folder, "pee-" + std::to_string(files++) + ".gguf", options);
  }
  std::filesystem::path file(const speech_gguf::FileContents& contents) {
    return pee_test::write_encoder(folder, "pee-" + std::to_string(files++) + ".gguf", contents);
  }
  // The model is built inside the lambda without a seam, so only errors thrown during construction
  // are caught. The tests compare the returned text exactly, which makes the wording of each
  // refusal part of what is checked.
  std::string refusal(const std::filesystem::path& path) {
    return thrown_message<std::runtime_error>([&] { PeeModel model(pee_test::cpu_manager(), path.string(), false, ""); });
  }

  speech_test::ScratchFolder folder;
  int files = 0;
};

TEST_F(PeeModelTest, ConstructsFromEitherIdentityFormOnTheCpu) {
  // A file may name itself through general.architecture or through murmo_speech.components, and
  // both forms must load to the same configuration.
  for (bool architecture : {true, false}) {
    PeeEncoderOptions options;
    options.architecture_marker = architecture;
    options.proj_dim = 24;
    PeeModel model(pee_test::cpu_manager(), file(options).string(), false, "");
    EXPECT_EQ(model.config.features, 16);
    EXPECT_EQ(model.config.asr.d_model, 32);
    EXPECT_EQ(model.config.asr.rotary_dims, 8);
    EXPECT_EQ(model.config.num_speakers, 4);
    EXPECT_EQ(model.config.upsample_factor, 8);
    EXPECT_EQ(model.config.proj_dim, 24);
    EXPECT_EQ(model.config.inference_length, 12);
    // 16 features by 257 bins are 4112 values, the count that the fb-short refusal below also
    // expects.
    EXPECT_EQ(model.mel_fb.size(), 16u * 257u);
    EXPECT_EQ(model.sil_emb.size(), 32u);
    // Without a seam on the CPU the device side stays unset: no pool, no staging buffer type, no
    // GPU backend and no speaker state on a device.
    EXPECT_EQ(model.pool, nullptr);
    EXPECT_EQ(model.host_buffer_type, nullptr);
    EXPECT_EQ(model.gpu, nullptr);
    EXPECT_EQ(model.backend, pee_test::cpu_manager().backends().front());
    EXPECT_FALSE(model.device_speaker_state);
    EXPECT_EQ(model.ctc, nullptr);
    EXPECT_TRUE(model.session->model()->contains("fusion.proj.weight"));
  }
}

// The key is optional: without it the factor falls back to the subsampling factor, here 8. A value
// that is present but different is refused, as the upsample-mismatch case shows.
TEST_F(PeeModelTest, MissingUpsampleFactorTakesTheSubsamplingFactor) {
  auto contents = speech_gguf::pee_encoder_contents({});
  pee_test::drop_key(contents, "pee.diar.upsample_factor");
  PeeModel model(pee_test::cpu_manager(), file(contents).string(), false, "");
  EXPECT_EQ(model.config.upsample_factor, 8);
  // No projection size is set in the default options, so the file has no projection tensors,
  // unlike the one with proj_dim 24 above.
  EXPECT_FALSE(model.session->model()->contains("fusion.proj.weight"));
}

TEST_F(PeeModelTest, RefusesBrokenFilesWithTheirTexts) {
  struct Case {
    const char* variant;
    const char* message;
  } cases[] = {
      {"not-pee", "not a pee GGUF (general.architecture or murmo_speech.components)"},
      {"proj-missing", "pee: pee.fusion.proj_dim set but fusion.proj.weight missing"},
      {"subsampling-mismatch", "pee: asr/diar subsampling factors differ"},
      {"upsample-mismatch", "pee: upsample_factor must equal the diar subsampling factor"},
      {"fb-f16", "pee GGUF tensor preprocessor.fb must be f32"},
      {"fb-short", "pee GGUF tensor preprocessor.fb has 4096 values, expected 4112"},
      {"sil-short", "pee GGUF tensor diar.head.learnable_sil_emb has 31 values, expected 32"},
  };
  for (const Case& c : cases) {
    PeeEncoderOptions options;
    options.variant = c.variant;
    // Set for every case because proj-missing only makes sense when the file declares a projection
    // size. The other variants must still fail with their own message.
    options.proj_dim = 24;
    EXPECT_EQ(refusal(file(options)), c.message) << c.variant;
  }
  // A tensor that is absent has a message of its own, distinct from those for a wrong type or a
  // wrong number of values.
  auto contents = speech_gguf::pee_encoder_contents({});
  pee_test::drop_tensor(contents, "preprocessor.fb");
  EXPECT_EQ(refusal(file(contents)), "pee GGUF missing tensor preprocessor.fb");
}

// Two needed tensors are dropped as well, so a loader that read tensors first would report a
// missing one. Getting the factor message proves that the configuration is checked earlier.
TEST_F(PeeModelTest, SubsamplingMismatchIsRefusedBeforeAnyTensorIsRead) {
  PeeEncoderOptions options;
  options.variant = "subsampling-mismatch";
  auto contents = speech_gguf::pee_encoder_contents(options);
  pee_test::drop_tensor(contents, "preprocessor.fb");
  pee_test::drop_tensor(contents, "asr.final_norm.weight");
  EXPECT_EQ(refusal(file(contents)), "pee: asr/diar subsampling factors differ");
}

TEST_F(PeeModelTest, RefusesConfigurationsLaterStepsCannotUse) {
  struct Case {
    // One case may need several keys. The zero subsampling case sets all three factors to 0, so
    // that the checks for equal factors pass and only the minimum can refuse the file.
    std::vector<std::string> keys;
    const char* message;
  } cases[] = {
      {{"pee.asr.subsampling_factor=u32:0", "pee.diar.subsampling_factor=u32:0", "pee.diar.upsample_factor=u32:0"},
       "pee: the subsampling factor must be at least 1"},
      {{"pee.online.inference_length=u32:0"}, "pee: pee.online.inference_length must be at least 1"},
      {{"pee.preprocessor.features=u32:8"},
       "pee: pee.preprocessor.features must be at least 1 and equal pee.asr.feat_in and pee.diar.feat_in"},
      {{"pee.diar.feat_in=u32:12"}, "pee: pee.preprocessor.features must be at least 1 and equal pee.asr.feat_in and pee.diar.feat_in"},
      {{"pee.preprocessor.n_fft=u32:256"}, "pee: the analysis window must hold at least one sample and at most n_fft samples"},
      {{"pee.preprocessor.window_size=f32:0.00001"},
       "pee: the analysis window must hold at least one sample and at most n_fft samples"},
      {{"pee.preprocessor.sample_rate=u32:0"}, "pee: pee.preprocessor.sample_rate must be positive"},
      {{"pee.preprocessor.window_stride=f32:0.00001"}, "pee: pee.preprocessor.window_stride gives a hop of less than one sample"},
      {{"pee.diar.num_speakers=u32:0"}, "pee: pee.diar.num_speakers must be 1 to 188"},
      {{"pee.diar.num_speakers=u32:189"}, "pee: pee.diar.num_speakers must be 1 to 188"},
      {{"pee.diar.tf_d_model=u32:0"}, "pee: pee.diar.tf_d_model must be at least 1"},
      {{"pee.online.chunk_left_context=u32:4294967295"}, "pee: pee.online.chunk_left_context does not fit a 32-bit signed integer"},
      {{"pee.asr.d_model=u32:2147483648"}, "pee: pee.asr.d_model does not fit a 32-bit signed integer"},
      {{"pee.online.inference_length=u32:2000000000"}, "pee: the window sizes overflow the frame count"},
  };
  // The cases sit on both sides of the limits: 0 and 189 speakers surround the range 1 to 188, and
  // 2147483648 is the first value beyond a signed 32-bit integer. An inference length of
  // 2000000000 does fit, but at 8 mel frames per encoder frame it becomes 16000000000 and
  // overflows the frame count.
  for (const Case& c : cases) {
    auto contents = speech_gguf::pee_encoder_contents({});
    for (const std::string& key : c.keys) pee_test::set_key(contents, key);
    EXPECT_EQ(refusal(file(contents)), c.message) << c.keys.front();
  }
}

TEST_F(PeeModelTest, WarnsAboutAMissingSilenceEmbeddingNamingThePath) {
  PeeEncoderOptions options;
  options.with_sil_emb = false;
  const auto path = file(options);
  // The seam supplies a GPU backend, so the missing embedding is the only reason left for
  // device_speaker_state to be false. With the embedding present the same seam gives true, as the
  // device block test checks. It is declared before the model and so outlives it.
  const auto seam = pee_test::cpu_seam();
  // Capturing has to start before the model is built, because the warning is printed by the
  // constructor.
  testing::internal::CaptureStderr();
  PeeModel model(pee_test::cpu_manager(), path.string(), false, "", &seam);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[pee] " + path.string() +
                         " has no diar.head.learnable_sil_emb: speaker windows run without state (re-export with conversion/pee.py)\n"),
            std::string::npos)
      << printed;
  EXPECT_TRUE(model.sil_emb.empty());
  EXPECT_NE(model.gpu, nullptr);
  EXPECT_FALSE(model.device_speaker_state);
  EXPECT_FALSE(model.session->model()->contains("diar.head.learnable_sil_emb"));
}

TEST_F(PeeModelTest, BuildsTheCtcAdapterOnlyWhenItsWidthMatches) {
  auto adapter_options = ctc_test::adapter_options();
  const auto adapter = ctc_test::write_adapter(folder, "adapter.gguf", adapter_options);
  // Keeps the default width, which differs from the adapter's, so construction has to fail even
  // though each file is valid by itself.
  PeeEncoderOptions wide;
  EXPECT_EQ(thrown_message<std::runtime_error>(
                [&] { PeeModel model(pee_test::cpu_manager(), file(wide).string(), false, adapter.string()); }),
            "CTC adapter feature dimension does not match PEE");
  PeeEncoderOptions matching;
  // Taking the width from the adapter's own options keeps the two files in step if the adapter's
  // default changes.
  matching.d_model = adapter_options.d_model;
  PeeModel model(pee_test::cpu_manager(), file(matching).string(), false, adapter.string());
  ASSERT_NE(model.ctc, nullptr);
  EXPECT_EQ(model.ctc->dimension(), adapter_options.d_model);
}

TEST_F(PeeModelTest, MakeSpeechGgufWritesEncodersTheModelLoads) {
  struct Case {
    const char* options;
    // The bias expected in the last layer of the speaker head. After the sigmoid, 10 gives about
    // 0.99995 and -10 about 0.00005, so the speakers are clearly on or clearly off.
    float bias;
    const char* refusal;
  } cases[] = {
      {"--pee-encoder --pee-components --pee-proj-dim 24 --pee-speakers speech", 10.0f, ""},
      {"--pee-encoder --pee-speakers silence --seed 9", -10.0f, ""},
      {"--pee-encoder --pee-variant fb-short", 0.0f, "pee GGUF tensor preprocessor.fb has 4096 values, expected 4112"},
  };
  for (const Case& c : cases) {
    const auto path = folder.file("cli-" + std::to_string(files++) + ".gguf");
    // The quotes let the program path and the output path contain spaces. The options stay
    // unquoted so that the shell splits them into separate arguments.
    const std::string command = std::string("'") + MAKE_SPEECH_GGUF_PROGRAM + "' --out '" + path.string() + "' " + c.options;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The program must exit with 0 here too: writing a deliberately broken encoder counts as
    // success, and the refusal is the model's task.
    if (*c.refusal != '\0') {
      EXPECT_EQ(refusal(path), c.refusal) << c.options;
      continue;
    }
    PeeModel model(pee_test::cpu_manager(), path.string(), false, "");
    EXPECT_EQ(model.config.num_speakers, 4) << c.options;
    for (float value : speech_test::file_values(path, "diar.head.single_hidden_to_spks.bias")) EXPECT_EQ(value, c.bias) << c.options;
  }
}

// Memory holders.

TEST_F(PeeModelTest, HostBuffersGrowThroughTheProcessPool) {
  ggml_backend_buffer_type_t type = ggml_backend_cpu_buffer_type();
  auto& pool = murmo_speech::speechlm::host_buffer_pool();
  pool.release_idle();  // other tests of this process leave staging buffers behind
  murmo_speech::speechlm::HostBuffer small(type, 1000);
  ggml_backend_buffer_t first = small.buffer;
  ASSERT_NE(first, nullptr);
  // Small requests are rounded up to a whole MiB, so 1000 bytes take a 1 MiB buffer.
  EXPECT_EQ(ggml_backend_buffer_get_size(first), kMiB);
  // A request that already fits changes nothing: the buffer stays the same and size remains 1000
  // instead of shrinking to 900.
  small.reserve(type, 900);
  EXPECT_EQ(small.buffer, first);
  EXPECT_EQ(small.size, 1000u);

  murmo_speech::speechlm::HostBuffer growing(type, 1000000);
  // Capacity includes a quarter of headroom before rounding up to a whole MiB. 1000000 bytes would
  // fit in 1 MiB, but 1250000 need 2. In the same way 3000000 grow to 3750000 and take 4 MiB.
  EXPECT_EQ(ggml_backend_buffer_get_size(growing.buffer), 2 * kMiB);
  const std::size_t idle_before = pool.idle_bytes();
  growing.reserve(type, 3000000);
  EXPECT_EQ(ggml_backend_buffer_get_size(growing.buffer), 4 * kMiB);
  EXPECT_EQ(growing.size, 3000000u);
  // The outgrown 2 MiB buffer returns to the pool as idle memory instead of being freed.
  EXPECT_EQ(pool.idle_bytes(), idle_before + 2 * kMiB);

  // With a null buffer type the holder uses ordinary memory and has no backend buffer. All 256
  // bytes must read as zero after growing from 64.
  murmo_speech::speechlm::HostBuffer plain(nullptr, 64);
  EXPECT_EQ(plain.buffer, nullptr);
  plain.reserve(nullptr, 256);
  const auto* bytes = static_cast<const unsigned char*>(plain.data);
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(IdleBufferPool, TakesAnIdleBufferOnlyUpToTwiceTheRequestPlus16MiB) {
  ggml_backend_buffer_type_t type = ggml_backend_cpu_buffer_type();
  // A limit of 1 TiB keeps the cap out of this part, so only the size rule decides what is reused.
  murmo_speech::speechlm::IdleBufferPool pool(std::size_t{1} << 40);
  pool.put(ggml_backend_buft_alloc_buffer(type, 300 * kMiB));
  // For 100 MiB the largest acceptable idle buffer is 2 x 100 + 16 = 216 MiB. The idle 300 MiB one
  // is passed over, and a new buffer of 125 MiB is made, the request plus a quarter.
  ggml_backend_buffer_t fresh = pool.take(type, 100 * kMiB);
  EXPECT_EQ(ggml_backend_buffer_get_size(fresh), 125 * kMiB);
  EXPECT_EQ(pool.idle_count(), 1u);
  pool.put(ggml_backend_buft_alloc_buffer(type, 200 * kMiB));
  // 200 MiB is within the 216 MiB bound, so this buffer is handed out whole and only the 300 MiB
  // one remains idle.
  ggml_backend_buffer_t reused = pool.take(type, 100 * kMiB);
  EXPECT_EQ(ggml_backend_buffer_get_size(reused), 200 * kMiB);
  EXPECT_EQ(pool.idle_bytes(), 300 * kMiB);
  // A buffer that was taken belongs to the caller, who must free it or put it back.
  ggml_backend_buffer_free(fresh);
  ggml_backend_buffer_free(reused);

  murmo_speech::speechlm::IdleBufferPool capped(3 * kMiB);
  for (std::size_t mib : {1, 2, 1}) capped.put(ggml_backend_buft_alloc_buffer(type, mib * kMiB));
  EXPECT_EQ(capped.idle_count(), 2u);  // the first 1 MiB buffer made room
  EXPECT_EQ(capped.idle_bytes(), 3 * kMiB);
}

TEST_F(PeeModelTest, DeviceBlocksNeedTheDeviceAndCopyGraphOutputs) {
  const auto path = file(PeeEncoderOptions{});
  PeeModel cpu_only(pee_test::cpu_manager(), path.string(), false, "");
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { cpu_only.device_block(16); }), "pee: device block without a GPU backend");

  const auto seam = pee_test::cpu_seam();
  PeeModel model(pee_test::cpu_manager(), path.string(), false, "", &seam);
  EXPECT_TRUE(model.device_speaker_state);
  EXPECT_EQ(model.host_buffer_type, ggml_backend_cpu_buffer_type());
  // A size of 0 is refused with the same text even when a device is present.
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.device_block(0); }), "pee: device block without a GPU backend");
  auto block = model.device_block(10);
  ASSERT_NE(block->tensor, nullptr);
  EXPECT_EQ(block->tensor->ne[0], 10);

  // The context holds only tensor headers, hence no_alloc. The data lives in a separate backend
  // buffer, which is why both are released at the end.
  ggml_init_params params{ggml_tensor_overhead() * 2, nullptr, true};
  ggml_context* context = ggml_init(params);
  ggml_tensor* source = ggml_new_tensor_3d(context, GGML_TYPE_F32, 4, 3, 5);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors_from_buft(context, ggml_backend_cpu_buffer_type());
  std::vector<float> values(60);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  ggml_backend_tensor_set(source, values.data(), 0, values.size() * sizeof(float));
  // The source has five slices of 4 x 3 = 12 floats. The view begins 12 floats in, at the second
  // slice, so four slices are left: six are too many, and zero is refused as well.
  const ggml_runtime::DeviceTensor view{source, ggml_backend_cpu_buffer_type(), 12 * sizeof(float)};
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.keep_on_device(view, 6); }),
            "pee: projection output is not a contiguous device tensor");
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.keep_on_device(view, 0); }),
            "pee: projection output is not a contiguous device tensor");
  auto kept = model.keep_on_device(view, 2);
  ASSERT_EQ(kept->tensor->ne[2], 2);
  std::vector<float> copied(24);
  ggml_backend_tensor_get(kept->tensor, copied.data(), 0, copied.size() * sizeof(float));
  // Two slices from the view's offset are values 12 to 35. A copy that ignored the offset would
  // start at 0.
  for (std::size_t i = 0; i < copied.size(); ++i) EXPECT_EQ(copied[i], values[12 + i]) << i;
  kept.reset();
  ggml_backend_buffer_free(buffer);
  ggml_free(context);
}

TEST_F(PeeModelTest, MelStoresHaveALeadInAndAreReused) {
  PeeModel model(pee_test::cpu_manager(), file(PeeEncoderOptions{}).string(), false, "");
  // The lead-in covers one full window in mel frames: 8 per encoder frame, times the core and both
  // contexts, here 128.
  EXPECT_EQ(model.store_margin(), 8u * (12 + 2 + 2));
  model.length_quantum = 100;
  // The margin is rounded up to a multiple of length_quantum: 128 becomes 200 for 100, and further
  // down 4800 becomes 4864 = 38 x 128. It follows the current settings, so changing them after
  // construction is enough.
  EXPECT_EQ(model.store_margin(), 200u);
  model.config.inference_length = 500;
  model.config.chunk_left_context = 50;
  model.config.chunk_right_context = 50;
  model.length_quantum = 1;
  EXPECT_EQ(model.store_margin(), 4800u);
  model.length_quantum = 128;
  EXPECT_EQ(model.store_margin(), 4864u);
  model.length_quantum = 1;

  auto store = model.mel_store(1000);
  // 1000 frames plus the lead-in of 4800 are 5800, with a quarter more 7250, which is rounded up
  // to 65536 rows.
  EXPECT_EQ(store->rows, 65536u);
  EXPECT_EQ(store->row_bytes, 16u * 4u);
  auto* address = store.get();
  std::vector<float> frames((65536 - 4800) * 16, 1.5f);
  // Row 0 lies in the lead-in, which uploads must not touch because it serves as zero padding for
  // short windows.
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.upload_mel(*store, 0, frames.data(), 1); }),
            "pee: mel upload outside the store");
  // 60737 rows from row 4800 would end at 65537, one past the store. The vector holds one row
  // fewer than that, so the refusal has to come before any data is read.
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { model.upload_mel(*store, 4800, frames.data(), 65536 - 4799); }),
            "pee: mel upload outside the store");
  model.upload_mel(*store, 4800, frames.data(), 65536 - 4800);
  float lead_in = -1.0f;
  float uploaded = 0.0f;
  // Reads the last row of the lead-in and the first uploaded row, each row being 64 bytes, to show
  // that the upload begins exactly at the margin.
  ggml_backend_tensor_get(store->view.tensor, &lead_in, 4799 * 64, sizeof(float));
  ggml_backend_tensor_get(store->view.tensor, &uploaded, 4800 * 64, sizeof(float));
  EXPECT_EQ(lead_in, 0.0f);
  EXPECT_EQ(uploaded, 1.5f);
  // The store must be let go first: only then is it free for the next request, which gets the same
  // object back.
  store.reset();
  auto again = model.mel_store(1000);
  EXPECT_EQ(again.get(), address);
  auto larger = model.mel_store(70000);
  EXPECT_EQ(larger->rows, 131072u);  // 1.25 x 74800 rounded up to 65536 frames
}

}  // namespace
