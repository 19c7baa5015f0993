// Session over small test modules and generated GGUF files, on the CPU.
#include "runtime/ggml/session.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <ggml-alloc.h>

#include <cmath>
#include <stdexcept>

namespace {

using ggml_runtime::BackendConfig;
using ggml_runtime::BackendManager;
using ggml_runtime::DeviceTensor;
using ggml_runtime::GGUFLoader;
using ggml_runtime::Module;
using ggml_runtime::Session;
using ggml_runtime::TensorBag;
using ggml_runtime::TensorContainer;
using speech_test::thrown_message;

// The two extents differ so that swapped axes can't go unnoticed.
constexpr std::int64_t kIn = 4;
constexpr std::int64_t kOut = 3;

// y = W x + b, with W declared [kIn, kOut] of a chosen type and b [kOut] F32.
class AffineModule : public Module {
 public:
  explicit AffineModule(ggml_type weight_type = GGML_TYPE_F32) : weight_type(weight_type) {}

  // The names must match those in affine_file(), because load_weight() looks the tensors up by
  // name. The file may hold another type or shape than declared here, which the loading tests make
  // use of.
  void define_tensors(Session* session) override {
    session->model()->new_tensor_2d("proj.weight", weight_type, kIn, kOut);
    session->model()->new_tensor_1d("proj.bias", GGML_TYPE_F32, kOut);
  }
  // With x of shape [kIn, rows] the product has shape [kOut, rows], and the bias of kOut values is
  // repeated for every row. The result is output 0, the only one, which the tests on output
  // indices count on.
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override {
    const auto x = inputs.at(0);
    ggml_context* context = graph->context_for(x.buft).first;
    ggml_tensor* y = ggml_mul_mat(context, session->model()->get("proj.weight").tensor, x.tensor);
    y = ggml_add(context, y, session->model()->get("proj.bias").tensor);
    TensorBag outputs;
    outputs.push(y, x.buft);
    return outputs;
  }
  // Runs as part of Session::setup(), so an exception from load_weight() leaves setup() and the
  // session stays unusable.
  void set_data(Session* session) override {
    session->load_weight("proj.weight");
    session->load_weight("proj.bias");
  }

 private:
  ggml_type weight_type;
};

// A chain of additions without weights: y = x + x + ... (nodes additions).
class ChainModule : public Module {
 public:
  // The result is (nodes + 1) times the input, because y starts as x itself. With 0 nodes the
  // output would be the input tensor.
  explicit ChainModule(int nodes) : nodes(nodes) {}
  void define_tensors(Session*) override {}
  TensorBag build_graph(Session*, TensorBag inputs, TensorContainer* graph) override {
    const auto x = inputs.at(0);
    ggml_context* context = graph->context_for(x.buft).first;
    ggml_tensor* y = x.tensor;
    for (int index = 0; index < nodes; ++index) y = ggml_add(context, y, x.tensor);
    TensorBag outputs;
    outputs.push(y, x.buft);
    return outputs;
  }
  void set_data(Session*) override {}

 private:
  int nodes;
};

// Twelve values from -0.5 up to 0.875 in steps of 1/8. All of them are exact in half precision
// too, so storing them as F16 loses nothing.
std::vector<float> weight_values() {
  std::vector<float> values(kIn * kOut);
  for (std::size_t index = 0; index < values.size(); ++index) values[index] = 0.125f * static_cast<float>(index) - 0.5f;
  return values;
}

std::vector<float> bias_values() { return {0.25f, -1.0f, 2.0f}; }

// The values repeat after seven elements, from -1 to 2 before scaling. Since a row has four,
// neighbouring rows differ and a mixed-up row would change the result.
std::vector<float> input_values(std::int64_t rows, float scale = 1.0f) {
  std::vector<float> values(static_cast<std::size_t>(kIn * rows));
  for (std::size_t index = 0; index < values.size(); ++index) values[index] = scale * (0.5f * static_cast<float>(index % 7) - 1.0f);
  return values;
}

// The same affine map, written out in plain C++.
std::vector<float> naive_affine(const std::vector<float>& x, std::int64_t rows, const std::vector<float>& weight) {
  const std::vector<float> bias = bias_values();
  std::vector<float> y(static_cast<std::size_t>(kOut * rows));
  for (std::int64_t row = 0; row < rows; ++row) {
    for (std::int64_t out = 0; out < kOut; ++out) {
      float sum = bias[out];
      // The input index runs fastest, as in ggml's memory layout for a [kIn, kOut] tensor. Output
      // 1 with input 2 reads weight 1 * 4 + 2 = 6.
      for (std::int64_t in = 0; in < kIn; ++in) sum += weight[out * kIn + in] * x[row * kIn + in];
      y[row * kOut + out] = sum;
    }
  }
  return y;
}

// Stores only a pointer to the values, so the vector must stay alive and unresized until the run
// has finished.
Session::Input host_input(const std::vector<float>& x, std::int64_t rows) {
  Session::Input input;
  input.name = "x";
  input.dtype = GGML_TYPE_F32;
  input.data = x.data();
  input.shape = {kIn, rows};
  input.upload = true;
  return input;
}

// The capacity is in bytes: two rows give 6 floats, or 24 bytes. As with inputs, the vector must
// outlive the run and must not be resized in between.
Session::Output host_output(std::vector<float>& y) {
  Session::Output output;
  output.index = 0;
  output.host = y.data();
  output.capacity = y.size() * sizeof(float);
  return output;
}

// The names of the test: one manager, one generated file per test.
class SessionTest : public ::testing::Test {
 protected:
  // Takes the weight's on-disk shape, so a file can disagree with what the module declares. The
  // twelve standard values are cut or padded with zeros to fit: {4, 2} keeps the first 8, {4, 4}
  // appends 4 zeros, and {1, 4, 3} keeps all 12 unchanged.
  std::filesystem::path affine_file(std::vector<std::int64_t> weight_shape = {kIn, kOut}) {
    speech_gguf::FileContents contents;
    contents.keys = {speech_test::key("general.architecture=str:affine_test")};
    std::vector<float> weight = weight_values();
    std::int64_t count = 1;
    for (std::int64_t extent : weight_shape) count *= extent;
    weight.resize(static_cast<std::size_t>(count), 0.0f);
    contents.tensors = {speech_test::f32_tensor("proj.weight", weight_shape, weight),
                    speech_test::f32_tensor("proj.bias", {kOut}, bias_values())};
    return speech_test::write_gguf(folder, "affine.gguf", contents);
  }

  // Besides filling the host buffer, a run reports the output's extents in the Output entry, which
  // is why the outputs are a named vector and not a temporary.
  std::vector<float> run_affine(Session& session, std::int64_t rows, float scale = 1.0f) {
    const std::vector<float> x = input_values(rows, scale);
    std::vector<float> y(static_cast<std::size_t>(kOut * rows));
    std::vector<Session::Output> outputs = {host_output(y)};
    session.run({host_input(x, rows)}, outputs);
    EXPECT_EQ(outputs[0].ne[0], kOut);
    EXPECT_EQ(outputs[0].ne[1], rows);
    return y;
  }

  void expect_near(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance) {
    // The fatal check leaves only this helper, not the calling test, but it does keep the loop
    // from indexing past the shorter vector.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t index = 0; index < actual.size(); ++index) EXPECT_NEAR(actual[index], expected[index], tolerance) << index;
  }

  speech_test::ScratchFolder folder;
  // Sessions in the tests hold its address; as a fixture member it outlives them all.
  BackendManager manager{BackendConfig{}};
};

TEST_F(SessionTest, OutputsEqualTheNaiveComputation) {
  GGUFLoader loader(affine_file().string());
  AffineModule module;
  Session session(&manager, &module, &loader);
  session.setup();
  // The row count is part of the input shape, so the one session serves three different graphs
  // over the same weights.
  for (const std::int64_t rows : {1, 3, 17}) {
    expect_near(run_affine(session, rows), naive_affine(input_values(rows), rows, weight_values()), 1e-5f);
  }
}

TEST_F(SessionTest, CpuWeightsAreBoundToTheMappedFileWithoutACopy) {
  GGUFLoader loader(affine_file().string());
  AffineModule module;
  Session session(&manager, &module, &loader);
  session.setup();
  const auto* base = static_cast<const std::uint8_t*>(loader.mapped_base());
  ASSERT_NE(base, nullptr);
  for (const char* name : {"proj.weight", "proj.bias"}) {
    // Equal addresses prove more than equal values would: a loaded copy would have the right bytes
    // but lie elsewhere. The tensor offset is absolute, so adding it to the base of the mapping
    // gives the tensor's place in the file.
    const auto* data = static_cast<const std::uint8_t*>(session.model()->get(name).tensor->data);
    EXPECT_EQ(data, base + loader.tensor_offset(name)) << name;
  }
  // Setup is done with the file; buffered reads would reopen it.
  EXPECT_EQ(loader.staging_bytes(), 0u);
}

TEST_F(SessionTest, F32OnDiskLoadsIntoAnF16Weight) {
  GGUFLoader loader(affine_file().string());
  AffineModule module(GGML_TYPE_F16);
  Session session(&manager, &module, &loader);
  session.setup();
  // The buffer has the in-memory type, not the one on disk: 12 half-precision values are 24 bytes,
  // the size named in the error message below.
  std::vector<ggml_fp16_t> stored(kIn * kOut);
  session.read_model_tensor("proj.weight", stored.data(), stored.size() * sizeof(ggml_fp16_t));
  std::vector<float> widened(stored.size());
  for (std::size_t index = 0; index < stored.size(); ++index) widened[index] = ggml_fp16_to_fp32(stored[index]);
  expect_near(widened, weight_values(), 1e-3f);
  // The tolerance is wider than in the F32 tests because the product now goes through
  // half-precision weights.
  expect_near(run_affine(session, 5), naive_affine(input_values(5), 5, weight_values()), 1e-2f);
  // A size of 3 bytes has to be refused outright rather than filled with part of the tensor.
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { session.read_model_tensor("proj.weight", stored.data(), 3); }),
            "Session::read_model_tensor('proj.weight'): buffer too small (have 3, need 24)");
}

TEST_F(SessionTest, F16OnDiskIsNotLoadedIntoAnF32Weight) {
  speech_gguf::FileContents contents;
  // The shape is the declared one, so the data type is the only thing wrong with this file. The
  // message prints ggml's type numbers, 1 for F16 and 0 for F32.
  contents.tensors = {speech_test::seeded_tensor("proj.weight", GGML_TYPE_F16, {kIn, kOut}),
                  speech_test::f32_tensor("proj.bias", {kOut}, bias_values())};
  GGUFLoader loader(speech_test::write_gguf(folder, "f16.gguf", contents).string());
  AffineModule module(GGML_TYPE_F32);
  Session session(&manager, &module, &loader);
  // Widening F16 to F32 would lose nothing, yet it is refused as well: F32 to F16 is the one
  // conversion supported.
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { session.setup(); }),
            "load_weight(proj.weight): cannot load on-disk dtype 1 into in-memory dtype 0 "
            "(only same-dtype copy or F32->F16 convert supported)");
}

TEST_F(SessionTest, WeightOfAnotherElementCountIsRefusedAndThePointwiseFormLoads) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> disk_shape;
    bool mapped;
    std::string error;  // empty: loads
  };
  const std::string shrunken = "load_weight(proj.weight): the file holds 8 elements [4, 2] of type f32 but the model declares "
                               "12 elements [4, 3] of type f32";
  // What has to agree is the element count, not the shape. {1, 4, 3} has 1 x 4 x 3 = 12 elements
  // in the same memory order as the declared {4, 3}, so it loads, while 8 and 16 elements are
  // refused. Refusals are checked for the mapped and the buffered path, since a mapped weight
  // needs no copy that could run short.
  const std::vector<Case> cases = {
      {"shrunken, mapped", {kIn, kOut - 1}, true, shrunken},
      {"shrunken, buffered", {kIn, kOut - 1}, false, shrunken},
      {"grown, mapped", {kIn, kOut + 1}, true,
       "load_weight(proj.weight): the file holds 16 elements [4, 4] of type f32 but the model declares 12 elements [4, 3] of type f32"},
      {"pointwise [1, in, out], mapped", {1, kIn, kOut}, true, ""},
      {"pointwise [1, in, out], buffered", {1, kIn, kOut}, false, ""},
  };
  for (const Case& c : cases) {
    // The setting is needed only while the loader is being constructed, and it is taken back right
    // after, so nothing later in the case sees it.
    ggml_runtime::set_mapping_failure_for_testing(c.mapped ? "" : "buffered for the test");
    GGUFLoader loader(affine_file(c.disk_shape).string());
    ggml_runtime::set_mapping_failure_for_testing("");
    AffineModule module;
    Session session(&manager, &module, &loader);
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { session.setup(); }), c.error) << c.name;
    if (c.error.empty()) {
      expect_near(run_affine(session, 2), naive_affine(input_values(2), 2, weight_values()), 1e-5f);
    } else {
      // After a failed setup the session counts as not set up, so a run is refused and can't
      // compute with weights that were only partly loaded.
      EXPECT_EQ(thrown_message<std::logic_error>([&] { run_affine(session, 2); }), "Session::run called before Session::setup")
          << c.name;
    }
  }
}

TEST_F(SessionTest, SameSignatureReusesTheGraphAndAnotherShapeBuildsOne) {
  GGUFLoader loader(affine_file().string());
  AffineModule module;
  Session session(&manager, &module, &loader);
  session.setup();
  expect_near(run_affine(session, 4, 1.0f), naive_affine(input_values(4, 1.0f), 4, weight_values()), 1e-5f);
  // Same shape, new values: the graph must be reused, but the data uploaded again. Skipping the
  // upload would return the first run's result and miss the scaled expectation.
  expect_near(run_affine(session, 4, -3.0f), naive_affine(input_values(4, -3.0f), 4, weight_values()), 1e-5f);
  EXPECT_EQ(session.graph_builds(), 1u);
  EXPECT_EQ(session.cached_graph_count(), 1u);
  // One more row changes the signature. The older graph stays cached, so the count rises to two.
  expect_near(run_affine(session, 5), naive_affine(input_values(5), 5, weight_values()), 1e-5f);
  EXPECT_EQ(session.graph_builds(), 2u);
  EXPECT_EQ(session.cached_graph_count(), 2u);
}

TEST_F(SessionTest, FifthSignatureEvictsTheLeastRecentlyUsedGraph) {
  // Long enough for eight rows, the largest count used. The keys are made from this vector while
  // the runs use others, so a match shows that neither the values nor their address enter the key.
  const std::vector<float> x(kIn * 8, 1.0f);
  auto key_of = [&](Session& session, std::int64_t rows) { return session.graph_key({host_input(x, rows)}); };
  struct Case {
    const char* name;
    std::vector<std::int64_t> runs;  // rows of each run, in order
    std::int64_t evicted;
    std::uint64_t builds;
  };
  // Larger graphs first, so the scheduler's buffers never grow and every
  // repeat is a plain cache hit.
  const std::vector<Case> cases = {
      {"oldest goes", {8, 7, 6, 5, 4}, 8, 5},
      {"reused oldest stays", {8, 7, 6, 5, 8, 4}, 7, 5},
  };
  // The cache holds four graphs. In the first case 8, 7, 6 and 5 fill it and 4 pushes out 8. In
  // the second, running 8 again makes 7 the least recently used, so 4 pushes out 7; those six runs
  // need only five builds because the repeat is a hit.
  for (const Case& c : cases) {
    GGUFLoader loader(affine_file().string());
    AffineModule module;
    Session session(&manager, &module, &loader);
    session.setup();
    for (const std::int64_t rows : c.runs) run_affine(session, rows);
    EXPECT_EQ(session.cached_graph_count(), 4u) << c.name;
    EXPECT_EQ(session.graph_builds(), c.builds) << c.name;
    EXPECT_EQ(session.stale_rebuilds(), 0u) << c.name;
    // Asking whether a graph is cached builds nothing, so the loop can check every row count of
    // the case after the counters have been read.
    for (const std::int64_t rows : c.runs) {
      EXPECT_EQ(session.has_cached_graph(key_of(session, rows)), rows != c.evicted) << c.name << " rows " << rows;
    }
  }
}

TEST_F(SessionTest, GraphAllocatedBeforeTheSchedulerGrewIsRebuiltAndCounted) {
  GGUFLoader loader(affine_file().string());
  AffineModule module;
  Session session(&manager, &module, &loader);
  session.setup();
  run_affine(session, 1);
  // The generation stands still while the buffers stay as they are, so the repeated run is a hit.
  // It is the mark by which a cached graph is found to be out of date.
  const std::uint64_t generation = session.generation();
  run_affine(session, 1);
  EXPECT_EQ(session.generation(), generation);
  run_affine(session, 512);
  EXPECT_GT(session.generation(), generation);
  // Growth by itself counts nothing. The one-row graph is still cached but stale, and it is
  // rebuilt and counted only when it is next used.
  EXPECT_EQ(session.stale_rebuilds(), 0u);
  expect_near(run_affine(session, 1), naive_affine(input_values(1), 1, weight_values()), 1e-5f);
  EXPECT_EQ(session.stale_rebuilds(), 1u);
  // The builds are one row, 512 rows and one row again after the growth; the second run was a hit.
  EXPECT_EQ(session.graph_builds(), 3u);
}

TEST_F(SessionTest, NamedTensorPoolGrowsAndMovesTheGeneration) {
  GGUFLoader loader(affine_file().string());
  AffineModule module;
  Session session(&manager, &module, &loader);
  // Switched on before setup, so the pool is in use from the first graph on.
  session.set_pool_named_tensors(true);
  session.setup();
  ggml_backend_buffer_type_t cpu = ggml_backend_cpu_buffer_type();
  struct Case {
    std::int64_t rows;
    std::size_t pool_bytes;
  };
  // Input bytes: 16 per row. 100 rows -> 1600; 110 rows need 1760 < 1.25 x 1600.
  const std::vector<Case> cases = {{100, 1600}, {110, 2000}, {90, 2000}, {1000, 16000}};
  // Trace of the pool size: 100 rows take 1600 bytes. 110 rows need 1760, but growth goes to at
  // least 1.25 times the old size, so it becomes 2000. 90 rows need 1440 and the pool doesn't
  // shrink. 1000 rows need 16000, far above 1.25 x 2000 = 2500, so the need itself decides.
  std::size_t previous_bytes = 0;
  for (const Case& c : cases) {
    const std::uint64_t before = session.generation();
    // The values are checked for every size, because a graph still pointing into the old pool
    // buffer would compute on the wrong memory.
    expect_near(run_affine(session, c.rows), naive_affine(input_values(c.rows), c.rows, weight_values()), 1e-5f);
    const std::size_t bytes = ggml_backend_buffer_get_size(session.named_tensor_pool().buffers.at(cpu));
    EXPECT_EQ(bytes, c.pool_bytes) << c.rows;
    // Only this direction is tested: a new pool buffer must move the generation. With the pool
    // unchanged the generation may still move, for example when the scheduler's own buffers grow.
    if (bytes != previous_bytes) {
      EXPECT_GT(session.generation(), before) << c.rows;
    }
    previous_bytes = bytes;
  }
}

TEST_F(SessionTest, LargeGraphsAreWarnedAboutAndTooLargeOnesRefused) {
  const std::vector<float> x = {1.0f, 2.0f};
  Session::Input input;
  input.name = "x";
  input.data = x.data();
  input.shape = {2};
  input.upload = true;
  // One thread: tens of thousands of tiny nodes would otherwise spend their
  // time in the workers' per-node barrier.
  BackendConfig single_thread;
  single_thread.n_threads = 1;
  BackendManager serial(single_thread);
  {
    // The limits are 0.80 x 65536 = 52428.8 and 0.95 x 65536 = 62259.2 nodes. 55000 falls between
    // them and must run with a warning; the 63000 further down lie above both and must be refused.
    ChainModule module(55000);
    Session session(&serial, &module, nullptr);
    session.setup();
    speech_test::LogCapture log;
    std::vector<float> y(2);
    std::vector<Session::Output> outputs = {host_output(y)};
    session.run({input}, outputs);
    // 55000 additions on top of x give 55001 times x. Each partial sum is a whole number below
    // 2^24, so float arithmetic is exact and equality can be asked for.
    EXPECT_EQ(y, (std::vector<float>{55001.0f, 110002.0f}));
    bool warned = false;
    // Other messages may be logged during the run, so the loop searches all lines instead of
    // expecting a single one.
    for (const auto& [level, line] : log.lines()) {
      warned |= level == GGML_LOG_LEVEL_WARN &&
                line.find("<run_impl> graph has 55000 nodes, above 80% of scheduler cap 65536 — consider bumping kSchedGraphSize\n") !=
                    std::string::npos;
    }
    EXPECT_TRUE(warned);
  }
  {
    ChainModule module(63000);
    Session session(&serial, &module, nullptr);
    session.setup();
    std::vector<float> y(2);
    std::vector<Session::Output> outputs = {host_output(y)};
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { session.run({input}, outputs); }),
              "graph has 63000 nodes, above 95% of scheduler cap 65536 — bump kSchedGraphSize in session");
    // A refused graph must not stay in the cache, or the next run with this signature would find
    // it there.
    EXPECT_EQ(session.cached_graph_count(), 0u);
  }
}

// A CPU tensor that plays the part of device memory produced elsewhere.
class HostDeviceTensor {
 public:
  // The context has room for the record of exactly one tensor. With no_alloc set it holds no
  // tensor data; the data lives in the separately allocated CPU buffer.
  HostDeviceTensor(ggml_type type, std::int64_t elements) {
    ggml_init_params params{};
    params.mem_size = ggml_tensor_overhead();
    params.no_alloc = true;
    context = ggml_init(params);
    tensor = ggml_new_tensor_1d(context, type, elements);
    buffer = ggml_backend_alloc_ctx_tensors_from_buft(context, ggml_backend_cpu_buffer_type());
  }
  // The tensor record goes away with the context, so a DeviceTensor obtained from at() must not be
  // used after this object is destroyed.
  ~HostDeviceTensor() {
    ggml_backend_buffer_free(buffer);
    ggml_free(context);
  }
  // The offset is in bytes and isn't checked here. That allows handles that reach past the end,
  // which the test of bad inputs needs.
  DeviceTensor at(std::size_t offset) const { return DeviceTensor{tensor, ggml_backend_cpu_buffer_type(), offset}; }

  ggml_context* context = nullptr;
  ggml_tensor* tensor = nullptr;
  ggml_backend_buffer_t buffer = nullptr;
};

TEST_F(SessionTest, DeviceInputsAndGathersFeedTheGraphWithoutHostUploads) {
  GGUFLoader loader(affine_file().string());
  AffineModule module;
  Session session(&manager, &module, &loader);
  session.setup();
  const std::int64_t rows = 2;
  const std::vector<float> x = input_values(rows);
  // Room for the input twice: 16 floats, 64 bytes, with one copy at byte 0 and the other at byte
  // 32. Both offsets must therefore give the same result.
  HostDeviceTensor source(GGML_TYPE_F32, 2 * kIn * rows);
  ggml_backend_tensor_set(source.tensor, x.data(), 0, x.size() * sizeof(float));  // first half
  ggml_backend_tensor_set(source.tensor, x.data(), x.size() * sizeof(float), x.size() * sizeof(float));  // second half

  for (const std::size_t offset : {std::size_t{0}, x.size() * sizeof(float)}) {
    const DeviceTensor device = source.at(offset);
    Session::Input input;
    input.name = "x";
    input.shape = {kIn, rows};
    // The upload flag is left alone, because a device input that also asks for an upload is
    // refused.
    input.device = &device;
    std::vector<float> y(kOut * rows);
    DeviceTensor produced;
    std::vector<Session::Output> outputs = {host_output(y)};
    // A single output may have both a host buffer and a device handle as destinations; one run
    // fills the two of them.
    outputs[0].device = &produced;
    session.run({input}, outputs);
    expect_near(y, naive_affine(x, rows, weight_values()), 1e-5f);
    EXPECT_TRUE(produced.is_valid());
    EXPECT_EQ(produced.offset, 0u);
  }
  // Another offset is another graph.
  EXPECT_EQ(session.graph_builds(), 2u);

  // The same input filled by two gathered halves.
  const DeviceTensor whole = source.at(0);
  Session::Input gathered;
  gathered.name = "x";
  gathered.shape = {kIn, rows};
  const std::size_t half = x.size() * sizeof(float) / 2;
  // Each entry gives the source tensor, the source offset, the offset in the input and the byte
  // count. With half = 16, bytes 16 to 32 of the first copy fill the input's second half, and
  // bytes 32 to 48, the start of the second copy, fill its first half. Ignoring either offset
  // would put wrong values in place.
  gathered.gather = {{&whole, half, half, half}, {&whole, 2 * half, 0, half}};
  std::vector<float> y(kOut * rows);
  std::vector<Session::Output> outputs = {host_output(y)};
  session.run({gathered}, outputs);
  expect_near(y, naive_affine(x, rows, weight_values()), 1e-5f);
}

TEST_F(SessionTest, EveryBadInputIsRefusedWithItsMessageAndTheSessionGoesOn) {
  GGUFLoader loader(affine_file().string());
  AffineModule module;
  Session session(&manager, &module, &loader);
  session.setup();
  const std::vector<float> x = input_values(2);
  HostDeviceTensor source(GGML_TYPE_F32, kIn * 2);
  HostDeviceTensor ints(GGML_TYPE_I32, kIn * 2);
  const DeviceTensor device = source.at(0);
  // The input needs 32 bytes and the source has exactly 32, so starting at 4 asks for [4, 36).
  const DeviceTensor past_end = source.at(4);
  const DeviceTensor wrong_type = ints.at(0);
  const DeviceTensor empty_handle;
  int elsewhere = 0;
  // The pointer leads to an int, not to a buffer type. The placement check may compare this
  // address but must not look behind it.
  const DeviceTensor other_placement{source.tensor, reinterpret_cast<ggml_backend_buffer_type*>(&elsewhere), 0};
  // One element longer than the bias, so the oversized case still points at valid host memory: 16
  // bytes offered against the 12 declared.
  const std::vector<float> bias_upload(kOut + 1, 0.0f);
  // Binds an input to the model's own bias tensor by name. With the declared shape it passes the
  // size check and gets as far as the check for the read-only mapping.
  auto persistent_bias = [&](std::vector<std::int64_t> shape) {
    Session::Input bias;
    bias.name = "proj.bias";
    bias.persistent = true;
    bias.upload = true;
    bias.data = bias_upload.data();
    bias.shape = std::move(shape);
    return bias;
  };

  struct Case {
    const char* name;
    // Receives the first input and the whole list. Cases that append must go through the list
    // alone: push_back() may move the elements and leave the reference to the first one dangling.
    std::function<void(Session::Input&, std::vector<Session::Input>&)> change;
    std::string error;
  };
  // Each case should trip exactly the check it names. host_input() asks for an upload, so the
  // device cases switch that off; otherwise the message about device and upload would come first.
  // The gather case reads 32 bytes from offset 16, which ends at 48 in a source of 32.
  const std::vector<Case> cases = {
      {"rank 5", [](Session::Input& in, std::vector<Session::Input>&) { in.shape = {kIn, 2, 1, 1, 1}; },
       "Session::Input 'x': shape rank 5 unsupported (need 1..4)"},
      {"rank 0", [](Session::Input& in, std::vector<Session::Input>&) { in.shape = {}; }, "Session::Input 'x': shape rank 0 unsupported (need 1..4)"},
      {"unknown dtype", [](Session::Input& in, std::vector<Session::Input>&) { in.dtype = 4; }, "Session::Input 'x': unknown dtype 4"},
      {"negative extent", [](Session::Input& in, std::vector<Session::Input>&) { in.shape = {kIn, -2}; }, "Session::Input 'x': negative extent in shape"},
      {"empty device handle", [&](Session::Input& in, std::vector<Session::Input>&) { in.device = &empty_handle; },
       "Session::Input 'x': invalid device tensor handle"},
      {"persistent and device", [&](Session::Input&, std::vector<Session::Input>& all) { all.push_back(persistent_bias({kOut})); all.back().upload = false; all.back().device = &device; },
       "Session::Input 'proj.bias': persistent and device bindings are mutually exclusive"},
      {"device and upload", [&](Session::Input& in, std::vector<Session::Input>&) { in.device = &device; },
       "Session::Input 'x': device input cannot be persistent or uploaded"},
      {"device of another type", [&](Session::Input& in, std::vector<Session::Input>&) { in.device = &wrong_type; in.upload = false; },
       "Session::Input 'x': invalid device tensor or dtype mismatch"},
      {"device range", [&](Session::Input& in, std::vector<Session::Input>&) { in.device = &past_end; in.upload = false; },
       "Session::Input 'x': device range [4, 36) exceeds source size 32"},
      {"device placement", [&](Session::Input& in, std::vector<Session::Input>&) { in.device = &other_placement; in.upload = false; },
       "Session::Input 'x': device buffer type does not match session placement"},
      {"host size", [&](Session::Input&, std::vector<Session::Input>& all) { all.push_back(persistent_bias({kOut + 1})); },
       "Session::Input 'proj.bias': host size 16 != declared tensor size 12"},
      {"upload into the mapped file", [&](Session::Input&, std::vector<Session::Input>& all) { all.push_back(persistent_bias({kOut})); },
       "Session::Input 'proj.bias': cannot upload into a weight that lives on the read-only model file"},
      {"gather outside", [&](Session::Input& in, std::vector<Session::Input>&) { in.upload = false; in.gather = {{&device, 16, 0, 32}}; },
       "Session::Input gather: range outside its tensors"},
  };
  for (const Case& c : cases) {
    // Persistent cases add the model's bias as a second input; the module
    // reads only the first.
    std::vector<Session::Input> inputs = {host_input(x, 2)};
    // The inputs are built afresh for every case, so a change made by one can't leak into the
    // next.
    c.change(inputs[0], inputs);
    std::vector<float> y(kOut * 2);
    std::vector<Session::Output> outputs = {host_output(y)};
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { session.run(inputs, outputs); }), c.error) << c.name;
  }
  // After all refusals the same session must still compute correct results, so none of them may
  // leave a half-prepared graph behind.
  expect_near(run_affine(session, 2), naive_affine(x, 2, weight_values()), 1e-5f);
}

TEST_F(SessionTest, EveryBadOutputIsRefusedWithItsMessageAndTheSessionGoesOn) {
  GGUFLoader loader(affine_file().string());
  AffineModule module;
  Session session(&manager, &module, &loader);
  session.setup();
  const std::vector<float> x = input_values(2);
  std::vector<float> y(kOut * 2);
  struct Case {
    const char* name;
    std::function<void(Session::Output&)> change;
    std::string error;
  };
  const std::string exactly_one = "Session::Output: exactly one of `index` (>=0) or `name` must be set";
  // host_output() already sets index 0, so adding a name gives two selectors and setting the index
  // to -1 leaves none. Two rows of three floats are the 24 bytes that the small-buffer message
  // asks for.
  const std::vector<Case> cases = {
      {"index and name", [](Session::Output& out) { out.name = "x"; }, exactly_one},
      {"neither", [](Session::Output& out) { out.index = -1; }, exactly_one},
      {"index past the outputs", [](Session::Output& out) { out.index = 3; },
       "Session::Output index 3 out of range (graph has 1 outputs)"},
      {"no destination", [](Session::Output& out) { out.host = nullptr; },
       "Session::Output requires a host buffer or a device tensor destination"},
      {"small buffer", [](Session::Output& out) { out.capacity = 4; },
       "Session::Output buffer too small for tensor (have 4, need 24)"},
      {"unknown name", [](Session::Output& out) { out.index = -1; out.name = "nope"; }, "tensor nope not found"},
  };
  for (const Case& c : cases) {
    std::vector<Session::Output> outputs = {host_output(y)};
    c.change(outputs[0]);
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { session.run({host_input(x, 2)}, outputs); }), c.error) << c.name;
  }
  // A capped copy and a copy by name both work.
  std::vector<Session::Output> outputs = {host_output(y)};
  // The same 4-byte capacity was refused above. With max_bytes also at 4 the copy is limited to
  // the first float, so it fits, and only y[0] is compared.
  outputs[0].capacity = 4;
  outputs[0].max_bytes = 4;
  session.run({host_input(x, 2)}, outputs);
  EXPECT_NEAR(y[0], naive_affine(x, 2, weight_values())[0], 1e-5f);
  // A name can select an input as well as a result. Nothing is computed on the way, so the copy
  // must equal the upload exactly.
  std::vector<float> echoed(kIn * 2);
  outputs = {host_output(echoed)};
  outputs[0].index = -1;
  outputs[0].name = "x";
  session.run({host_input(x, 2)}, outputs);
  EXPECT_EQ(echoed, x);
}

TEST_F(SessionTest, CallsOutsideTheirPhaseAreLogicErrors) {
  GGUFLoader loader(affine_file().string());
  AffineModule module;
  Session session(&manager, &module, &loader);
  const std::vector<float> x = input_values(1);
  std::vector<Session::Output> outputs;
  // The outputs are empty, yet the error is about the missing setup: the phase is checked before
  // the arguments matter.
  EXPECT_EQ(thrown_message<std::logic_error>([&] { session.run({host_input(x, 1)}, outputs); }),
            "Session::run called before Session::setup");
  session.setup();
  // The tensor passed in is a valid one, so only the timing is wrong. Once setup() has returned,
  // the set of model tensors is closed to imports.
  EXPECT_EQ(thrown_message<std::logic_error>([&] { session.import_model_tensor("w", session.model()->get("proj.bias").tensor); }),
            "import_model_tensor must be called during Session::setup");
}

}  // namespace
