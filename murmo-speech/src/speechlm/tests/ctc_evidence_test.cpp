// Device evidence: the row pool, reserving, staging and finishing, and the
// worker's head pass compared with the adapter run on the same states.
#include "ctc_test_support.h"

#include "speechlm/ctc_timestamp_internal.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace speechlm = murmo_speech::speechlm;

namespace {

using Ranges = std::map<std::int64_t, std::int64_t>;

std::shared_ptr<speechlm::RowPool> cpu_pool() {
  return std::make_shared<speechlm::RowPool>(ggml_backend_cpu_buffer_type(), 4);
}

// Ranges maps the first row of a free range to its length. One leased row of a 16384-row block
// leaves 16383 free from row 1.
TEST(RowPool, GrowsInBlocksAndReusesRowsFirstFit) {
  auto pool = cpu_pool();
  testing::internal::CaptureStderr();
  auto one = pool->lease(1);
  const std::string growth = testing::internal::GetCapturedStderr();
  EXPECT_EQ(growth, "[ctc] word-timestamp evidence: +16384 frames on the device (0 MiB), 1 in use\n");
  EXPECT_EQ(pool->block_rows(0), 16384);
  EXPECT_EQ(pool->free_ranges(0), (Ranges{{1, 16383}}));

  auto big_pool = cpu_pool();
  testing::internal::CaptureStderr();
  // A lease above 16384 rows gets a block of its own size, which it fills completely. The next 10
  // rows need a second block, twice as large at 40000 rows, and 20000 + 10 rows are then in use.
  auto big = big_pool->lease(20000);
  auto small = big_pool->lease(10);
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(big_pool->block_rows(0), 20000);
  EXPECT_TRUE(big_pool->free_ranges(0).empty());
  EXPECT_EQ(big_pool->block_rows(1), 40000);
  // Row numbers count within a block, so the first lease of the second block starts at 0 again.
  EXPECT_EQ(small->first_row(), 0);
  EXPECT_NE(lines.find("+40000 frames on the device (1 MiB), 20010 in use\n"), std::string::npos) << lines;
}

// The leases cover rows 0 to 9, 10 to 29 and 30 to 59, so the free tail starts at 60 with 16384 -
// 60 = 16324 rows. Each release below tests another kind of merge.
TEST(RowPool, MergesReturnedNeighbours) {
  auto pool = cpu_pool();
  testing::internal::CaptureStderr();
  auto left = pool->lease(10);
  auto middle = pool->lease(20);
  auto right = pool->lease(30);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(middle->first_row(), 10);
  EXPECT_EQ(right->first_row(), 30);
  // Both neighbours are still leased, so the returned range stands alone.
  middle.reset();
  EXPECT_EQ(pool->free_ranges(0), (Ranges{{10, 20}, {60, 16324}}));
  // Rows 0 to 9 join the free range behind them: 10 + 20 = 30.
  left.reset();
  EXPECT_EQ(pool->free_ranges(0), (Ranges{{0, 30}, {60, 16324}}));
  // The last range has free rows on both sides and closes the gap, which leaves one range over the
  // whole block.
  right.reset();
  EXPECT_EQ(pool->free_ranges(0), (Ranges{{0, 16384}}));
  // First fit reuses the start of the block.
  EXPECT_EQ(pool->lease(5)->first_row(), 0);
}

// A window of 40 frames fills 40 of 64 gather entries and, upsampled by 2, 80 of 128 mask entries.
// The rest is masked with -1e9. Padding entries gather row 100 in every window, not the window's
// own first row.
TEST(HeadBatch, ThreeItemsArePaddedToFour) {
  // Three equal windows of 40 context frames, padded to 64, upsampling 2.
  const std::vector<speechlm::HeadBatchItem> items{{100, 40}, {300, 40}, {500, 40}};
  const auto host = speechlm::head_batch_inputs(items, 64, 2);
  EXPECT_EQ(host.L, 4);
  EXPECT_EQ(host.W, 128);
  ASSERT_EQ(host.gather.size(), 64u * 4);
  ASSERT_EQ(host.mask.size(), 128u * 4);
  for (int j = 0; j < 3; ++j) {
    for (int t = 0; t < 64; ++t) EXPECT_EQ(host.gather[j * 64 + t], t < 40 ? items[j].first_row + t : 100);
    for (int t = 0; t < 128; ++t) EXPECT_EQ(host.mask[j * 128 + t], t < 80 ? 0.0f : -1e9f);
  }
  for (int t = 0; t < 64; ++t) EXPECT_EQ(host.gather[3 * 64 + t], 100);  // the first item's first gathered row
  // The fourth window serves no request, so its mask is closed throughout.
  for (int t = 0; t < 128; ++t) EXPECT_EQ(host.mask[3 * 128 + t], -1e9f);
  for (int t = 0; t < 128; ++t) EXPECT_EQ(host.positions[t], t);
}

// Identity graph that hands a host input back as a device tensor.
class Passthrough : public ggml_runtime::Module {
 public:
  void define_tensors(ggml_runtime::Session*) override {}
  ggml_runtime::TensorBag build_graph(ggml_runtime::Session*, ggml_runtime::TensorBag inputs,
                                      ggml_runtime::TensorContainer* graph) override {
    const auto x = inputs.at(0);
    ggml_runtime::TensorBag out;
    // Scaling by 1 puts a node into the graph without changing the values, so the session has an
    // output to leave on the device.
    out.push(ggml_scale(graph->context_for(x.buft).first, x.tensor, 1.0f), x.buft);
    return out;
  }
  void set_data(ggml_runtime::Session*) override {}
};

class CtcEvidenceTest : public ::testing::Test {
 protected:
  // Each test gets its own adapter file and a model loaded from it, so a test may destroy the
  // model.
  void SetUp() override {
    options = ctc_test::adapter_options();
    file = ctc_test::write_adapter(folder, "adapter.gguf", options);
    model = std::make_unique<speechlm::CtcTimestampModel>(manager, file.string());
  }

  // Members are destroyed in reverse order, so the model goes before the folder and the backend
  // manager it was built with.
  ggml_runtime::BackendManager manager{ggml_runtime::BackendConfig{}};
  speech_test::ScratchFolder folder;
  speech_gguf::CtcAdapterOptions options;
  std::filesystem::path file;
  std::unique_ptr<speechlm::CtcTimestampModel> model;
};

TEST_F(CtcEvidenceTest, StagedRowsGiveTheHeadOutputOfTheirStates) {
  // An encoder stand-in: a session whose output stays on the device.
  const int frames = 501, d = 16;
  const auto states = ctc_test::random_states(static_cast<std::size_t>(frames * d), 12);
  Passthrough passthrough;
  ggml_runtime::GGUFLoader loader(file.string());
  ggml_runtime::Session encoder(&manager, &passthrough, &loader);
  encoder.setup();
  // ggml puts the innermost dimension first, so {d, frames} is one row of 16 floats per frame.
  std::vector<ggml_runtime::Session::Input> inputs{speech_test::uploaded("x", states.data(), {d, frames})};
  ggml_runtime::DeviceTensor output;
  std::vector<ggml_runtime::Session::Output> outputs(1);
  outputs[0].index = 0;
  outputs[0].device = &output;
  encoder.run(inputs, outputs);
  ggml_backend_t backend = manager.backends().front();

  testing::internal::CaptureStderr();
  auto evidence = model->reserve(frames);
  testing::internal::GetCapturedStderr();
  // Just a runtime_error becomes text. Another exception type leaves the lambda and fails the
  // test.
  const auto error = [&](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(accepted)";
  };
  // The refused calls run past the evidence (1 + 501 rows), start past the encoder output (row
  // 501), and use a negative evidence row. A count of zero is accepted.
  EXPECT_EQ(error([&] { model->stage(backend, output, 0, *evidence, 1, frames); }), "invalid CTC evidence rows");
  EXPECT_EQ(error([&] { model->stage(backend, output, frames, *evidence, 0, 1); }), "invalid CTC evidence rows");
  EXPECT_EQ(error([&] { model->stage(backend, output, 0, *evidence, -1, 1); }), "invalid CTC evidence rows");
  EXPECT_EQ(error([&] { model->stage(backend, output, 0, *evidence, 0, 0); }), "(accepted)");
  // Two windows of the encoder tile the request's frames.
  model->stage(backend, output, 0, *evidence, 0, 300);
  model->stage(backend, output, 300, *evidence, 300, frames - 300);
  // The copies are complete before the evidence is handed to the worker.
  ggml_backend_synchronize(backend);
  EXPECT_EQ(error([&] { model->reserve(0); }), "CTC evidence needs at least one frame");

  speechlm::TimestampOptions exact;
  exact.bf16_emissions = false;
  // An empty list is accepted and has no effect on the calls that follow.
  model->finish({}, exact);  // nothing
  model->finish({evidence}, exact);
  EXPECT_EQ(error([&] { model->finish({evidence}, exact); }), "CTC evidence finished twice");
  const std::vector<int> columns{model->blank_id(), 1, 2};
  const auto staged = model->emissions({evidence.get()}, {columns}, exact);
  EXPECT_FALSE(evidence->rows);  // released after the pass
  // 501 frames: windows [0, 500) with context [0, 501) and [500, 501) with
  // context [450, 501); compare each with the head run on its own context.
  speechlm::TimestampOptions one_window = exact;
  // A window of 1000 holds all 501 frames, so the reference runs the head once over the given
  // context without splitting.
  one_window.window = 1000;
  const auto whole = model->head_log_probs(states.data(), 501, columns, one_window);
  const auto tail = model->head_log_probs(states.data() + 450 * d, 51, columns, one_window);
  ASSERT_EQ(staged[0].size(), whole.size());
  // The output has one row per frame and one value per column, so the first window is 500 * 3
  // values.
  std::vector<float> first_window(staged[0].begin(), staged[0].begin() + 500 * 3);
  std::vector<double> first_expected(whole.begin(), whole.begin() + 500 * 3);
  EXPECT_LT(ctc_test::relative_error(first_window, first_expected), 1e-4);
  // The tail starts at frame 450, so its row 50 is frame 500, the single frame of the second
  // window.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(staged[0][500 * 3 + c], tail[50 * 3 + c], 1e-3);
}

// Three requests share one call and must each equal a call of their own. The comparison is exact,
// so neither the padding nor the neighbours may change a single value.
TEST_F(CtcEvidenceTest, OneJobServesABatchOfRequestsLikeSingleRequests) {
  const int frames = 40, d = 16;
  std::vector<std::vector<float>> states;
  std::vector<speechlm::CtcTimestampModel::HeadRequest> requests;
  const std::vector<int> columns{0, model->blank_id()};
  for (unsigned i = 0; i < 3; ++i) states.push_back(ctc_test::random_states(frames * d, 20 + i));
  for (const auto& s : states) requests.push_back({s.data(), frames, columns});
  // Three equal windows form one batch padded to four.
  const auto batched = model->head_log_probs(requests, {});
  for (std::size_t i = 0; i < 3; ++i) {
    const auto single = model->head_log_probs(states[i].data(), frames, columns, {});
    EXPECT_EQ(batched[i], single) << i;
  }
  const auto error = [&](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(accepted)";
  };
  EXPECT_EQ(error([&] { model->head_log_probs(states[0].data(), frames, {}, {}); }), "invalid CTC head input");
  EXPECT_EQ(error([&] { model->head_log_probs(nullptr, frames, columns, {}); }), "invalid CTC head input");
  // The blank ID itself is accepted as a column above; the next ID is refused.
  EXPECT_EQ(error([&] { model->head_log_probs(states[0].data(), frames, {model->blank_id() + 1}, {}); }),
            "invalid CTC class ID");
  EXPECT_EQ(error([&] { model->emissions({nullptr}, {columns}, {}); }), "missing CTC evidence");
  // The evidence is null here too, yet the message is about the columns: the list sizes are
  // checked before the entries.
  EXPECT_EQ(error([&] { model->emissions({nullptr}, {}, {}); }), "emissions: one column list per evidence");
  // Reserved but not passed to finish, so there is no result that emissions could use.
  auto unfinished = model->reserve(3);
  EXPECT_EQ(error([&] { model->emissions({unfinished.get()}, {columns}, {}); }), "CTC evidence was not finished");
}

// Jobs are queued and the model is destroyed at once. The evidence objects are kept in the list so
// that their results can be read afterwards.
TEST_F(CtcEvidenceTest, DestroyingTheModelRunsQueuedJobsFirst) {
  std::vector<std::shared_ptr<speechlm::CtcEvidence>> evidences;
  for (int i = 0; i < 4; ++i) {
    auto evidence = model->reserve(30);
    const auto states = ctc_test::random_states(30 * 16, 40 + i);
    const auto& lease = *evidence->rows;
    // Writes the states straight into the leased rows without stage. The offset is the lease's
    // first row times 16 floats, as the tensor is that of the pool and not of the lease.
    ggml_backend_tensor_set(lease.tensor().tensor, states.data(), lease.first_row() * 16 * sizeof(float),
                            states.size() * sizeof(float));
    model->finish({evidence}, {});
    evidences.push_back(evidence);
  }
  model.reset();
  for (const auto& evidence : evidences) {
    ASSERT_TRUE(evidence->ready.valid());
    // A wait of zero seconds shows that the job had finished when the destructor returned; a plain
    // get() could hide a late finish by waiting for it.
    EXPECT_EQ(evidence->ready.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_NO_THROW(evidence->ready.get());
    // One value for each of the 30 reserved frames.
    EXPECT_EQ(evidence->log_norm.size(), 30u);
    EXPECT_TRUE(evidence->head_rows);  // the pool outlives the model
  }
}

}  // namespace
