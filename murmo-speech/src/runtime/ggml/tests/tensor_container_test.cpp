// TensorContainer: placement, registration, imports, weight placement on the
// mapped file and the shared named-tensor pool.
#include "runtime/ggml/tensor_container.h"

#include "runtime/ggml/backend.h"
#include "runtime/ggml/loader.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <ggml-alloc.h>

#include <stdexcept>

namespace {

using ggml_runtime::BackendConfig;
using ggml_runtime::BackendManager;
using ggml_runtime::TensorContainer;
using speech_test::thrown_message;

// Every test gets its own manager and scratch folder, because gtest builds a new fixture object
// per test. As members they outlive the containers a test makes as locals from the manager's
// buffer types.
class TensorContainerTest : public ::testing::Test {
 protected:
  BackendManager manager{BackendConfig{}};
  speech_test::ScratchFolder folder;
};

TEST_F(TensorContainerTest, EveryTensorLandsOnThePlainCpuBufferType) {
  TensorContainer container(manager.buffer_types(), {});
  const auto first = container.new_tensor_1d("a", GGML_TYPE_F32, 4);
  // Q8_0 packs values in blocks of 32, so 32 is the shortest row ggml accepts for this type.
  const auto second = container.new_tensor_4d("b", GGML_TYPE_Q8_0, 32, 2, 1, 1);
  EXPECT_EQ(first.buft, ggml_backend_cpu_buffer_type());
  EXPECT_EQ(second.buft, ggml_backend_cpu_buffer_type());
  EXPECT_STREQ(ggml_get_name(second.tensor), "b");
  EXPECT_TRUE(container.contains("a"));
  EXPECT_EQ(container.get("b").tensor, second.tensor);
}

TEST_F(TensorContainerTest, NamesAreUniqueAndUnknownNamesAreReported) {
  TensorContainer container(manager.buffer_types(), {});
  const auto first = container.new_tensor_1d("w", GGML_TYPE_F32, 4);
  // Type and shape differ from the first "w", so the name alone must cause the refusal.
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { container.new_tensor_2d("w", GGML_TYPE_F16, 2, 2); }),
            "duplicate tensor name declared: w");
  // The refused declaration must leave the first registration in place.
  EXPECT_EQ(container.get("w").tensor, first.tensor);
  // add_tensor shares the names of new_tensor_1d, but its message says "cached" where the other
  // says "declared".
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { container.add_tensor("w", first.tensor, first.buft); }),
            "duplicate tensor name cached: w");
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { (void)container.get("missing"); }), "tensor missing not found");
}

TEST_F(TensorContainerTest, ImportsOnlyAllocatedTensorsOnRegisteredBufferTypes) {
  TensorContainer owner(manager.buffer_types(), {});
  const auto placed = owner.new_tensor_1d("x", GGML_TYPE_F32, 8);
  TensorContainer other(manager.buffer_types(), {});
  // Declaring a tensor gives it a shape but no memory. Until the owner allocates, there is no
  // buffer whose type the importer could look up.
  EXPECT_EQ(thrown_message<std::invalid_argument>([&] { other.import_tensor("x", placed.tensor); }),
            "cannot import an unallocated tensor: x");
  EXPECT_EQ(thrown_message<std::invalid_argument>([&] { other.import_tensor("null", nullptr); }),
            "cannot import an unallocated tensor: null");
  // placed.tensor must stay usable after this call, since the imports below read it once
  // allocate() has given it memory.
  owner.free_meta_context();
  owner.allocate();
  // This also shows that the refused import above left no entry behind; otherwise "x" would
  // already count as a duplicate here.
  EXPECT_EQ(other.import_tensor("x", placed.tensor).buft, ggml_backend_cpu_buffer_type());
  EXPECT_EQ(thrown_message<std::runtime_error>([&] { other.import_tensor("x", placed.tensor); }),
            "duplicate tensor name imported: x");
  // With no buffer types registered, the same allocated tensor is refused because its CPU buffer
  // type is not on the list.
  TensorContainer unregistered({}, {});
  EXPECT_EQ(thrown_message<std::invalid_argument>([&] { unregistered.import_tensor("x", placed.tensor); }),
            "imported tensor uses an unregistered buffer type: x");
}

// All three tensors are F32 in the file. A weight declared as F32 can use the file's bytes as they
// are, while one declared as F16 needs memory of its own for the converted values.
TEST_F(TensorContainerTest, WeightsOfTheOnDiskTypeLiveOnTheMappingAndOthersGetABuffer) {
  speech_gguf::FileContents contents;
  contents.tensors = {speech_test::seeded_tensor("same", GGML_TYPE_F32, {16, 4}),
                  speech_test::seeded_tensor("also_same", GGML_TYPE_F32, {8}),
                  speech_test::seeded_tensor("converted", GGML_TYPE_F32, {16})};
  const std::filesystem::path path = speech_test::write_gguf(folder, "weights.gguf", contents);
  struct Case {
    const char* name;
    bool all_converted;
  };
  // In the first case two of the three weights keep the on-disk type; in the second none does, so
  // no window onto the file is expected. Loader and container are rebuilt for each case.
  for (const Case c : {Case{"partly mapped", false}, Case{"all converted", true}}) {
    ggml_runtime::GGUFLoader loader(path.string());
    ASSERT_TRUE(loader.has_mmap());
    TensorContainer model(manager.buffer_types(), {});
    model.set_loader(&loader);
    const ggml_type same_type = c.all_converted ? GGML_TYPE_F16 : GGML_TYPE_F32;
    const auto same = model.new_tensor_2d("same", same_type, 16, 4);
    const auto also_same = model.new_tensor_1d("also_same", same_type, 8);
    const auto converted = model.new_tensor_1d("converted", GGML_TYPE_F16, 16);
    model.free_meta_context();
    model.allocate();

    ggml_backend_buffer_t mapped = model.mmap_buffer(ggml_backend_cpu_buffer_type());
    EXPECT_EQ(converted.tensor->data != nullptr, true) << c.name;
    if (c.all_converted) {
      EXPECT_EQ(mapped, nullptr) << c.name;
      // Here "same" is F16 as well, so it has memory straight after allocate(), unlike in the
      // partly mapped case.
      EXPECT_NE(same.tensor->data, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(mapped, nullptr) << c.name;
    // The window starts at the first mapped tensor and ends after the last.
    const auto* base = static_cast<const std::uint8_t*>(loader.mapped_base());
    // Minimum and maximum are taken because the test does not assume which tensor comes first in
    // the file. "same" takes 16 x 4 x 4 = 256 bytes and "also_same" 8 x 4 = 32, so back to back
    // they would span 288 bytes.
    const std::uint64_t start = std::min(loader.tensor_offset("same"), loader.tensor_offset("also_same"));
    const std::uint64_t end = std::max(loader.tensor_offset("same") + ggml_nbytes(same.tensor),
                                       loader.tensor_offset("also_same") + ggml_nbytes(also_same.tensor));
    EXPECT_EQ(ggml_backend_buffer_get_base(mapped), base + start);
    EXPECT_EQ(ggml_backend_buffer_get_size(mapped), end - start);
    EXPECT_EQ(same.tensor->data, nullptr);  // bound when the session loads it
    // Only a lower bound is checked, as a buffer may be padded beyond the 16 x 2 = 32 bytes of
    // "converted".
    EXPECT_GE(model.device_bytes(), ggml_nbytes(converted.tensor));
  }
}

TEST_F(TensorContainerTest, PoolGrowsToTheNeedOrAQuarterMoreAndBumpsTheGeneration) {
  std::uint64_t generation = 0;
  ggml_runtime::NamedTensorPool pool;
  // The pool counts through this pointer, so the counter is declared before the pool and outlives
  // it.
  pool.generation = &generation;
  ggml_backend_buffer_type_t cpu = ggml_backend_cpu_buffer_type();
  struct Case {
    std::int64_t floats;
    std::size_t expected_bytes;  // 0: the aligned need
    std::uint64_t expected_generation;
  };
  // The rows depend on their order, since each meets the buffer left by the one before. 1000
  // floats need 4000 bytes and fit in 4096. 1100 need 4400, which is below 1.25 x 4096 = 5120, so
  // the larger figure wins. 4096 need 16384, well above 1.25 x 5120 = 6400. The generation rises
  // only when the buffer is replaced.
  const std::vector<Case> cases = {
      {1024, 4096, 1},         // first buffer: exactly the need
      {1000, 4096, 1},         // fits: kept
      {1100, 5120, 2},         // a little more: 1.25 x 4096
      {4096, 16384, 3},        // much more: the need
  };
  for (const Case& c : cases) {
    TensorContainer::Options options;
    options.pool = &pool;
    options.graph_mode = true;
    // The container is rebuilt for every row while the pool stays, as when one graph follows
    // another.
    TensorContainer graph(manager.buffer_types(), std::move(options));
    const auto input = graph.new_tensor_1d("input", GGML_TYPE_F32, c.floats);
    graph.allocate();
    // Checked before the lookups below, because operator[] would insert a null buffer for a
    // missing type.
    ASSERT_EQ(pool.buffers.count(cpu), 1u);
    EXPECT_EQ(ggml_backend_buffer_get_size(pool.buffers[cpu]), c.expected_bytes) << c.floats;
    EXPECT_EQ(generation, c.expected_generation) << c.floats;
    EXPECT_EQ(input.tensor->data, ggml_backend_buffer_get_base(pool.buffers[cpu]));
    EXPECT_EQ(graph.device_bytes(), 0u);  // the pool is not the container's
  }
}

TEST_F(TensorContainerTest, GraphModeWithoutPoolAllocatesOnlyNamedTensors) {
  TensorContainer::Options options;
  options.graph_mode = true;
  TensorContainer graph(manager.buffer_types(), std::move(options));
  const auto input = graph.new_tensor_2d("input", GGML_TYPE_F32, 4, 4);
  // The result is created directly in the container's context, not through new_tensor_*, so the
  // container was never given a name for it.
  ggml_tensor* operation = ggml_scale(graph.context_for(input.buft).first, input.tensor, 2.0f);
  graph.allocate();
  EXPECT_NE(input.tensor->data, nullptr);
  EXPECT_EQ(operation->data, nullptr);  // left to the scheduler
  EXPECT_GE(graph.device_bytes(), ggml_nbytes(input.tensor));
  const auto used = graph.used_memory();
  // at() throws if the buffer type has no entry, so a missing record fails the test too.
  EXPECT_GT(used.per_buffer_type.at(input.buft), 0u);
}

}  // namespace
