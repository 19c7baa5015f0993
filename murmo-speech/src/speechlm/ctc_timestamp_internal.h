// Inside of the CTC timestamp model: the adapter graph module, the pool of
// device evidence rows and the implementation object with its worker.
#pragma once

#include "encoders/rope_transformer.h"
#include "runtime/ggml/layers.h"
#include "runtime/ggml/loader.h"
#include "runtime/ggml/session.h"
#include "speechlm/ctc_timestamp_model.h"
#include "speechlm/graph_io.h"
#include "speechlm/timestamps/alignment_targets.h"

#include <sentencepiece_processor.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace murmo_speech::speechlm {

struct CtcGraphConfig {
  RopeTransformerConfig blocks;
  std::int32_t vocab_size = 0;
  std::string model_name;
  float residual_scale = 0.0f;
  std::int32_t upsampling = 1;
};

// The adapter network. The bound inputs choose the form: "input.ids" the
// projection form, "input.classes" the emission form, otherwise the
// transformer form (with "input.gather" also the log-sum-exp and maximum of
// the classifier logits per frame).
class CtcGraph : public ggml_runtime::Module {
 public:
  explicit CtcGraph(const CtcGraphConfig& config);

  void define_tensors(ggml_runtime::Session* session) override;
  ggml_runtime::TensorBag build_graph(ggml_runtime::Session* session, ggml_runtime::TensorBag inputs,
                                      ggml_runtime::TensorContainer* graph) override;
  void set_data(ggml_runtime::Session* session) override;

  const CtcGraphConfig config;

 private:
  std::vector<ggml_runtime::Module*> members() const;
  ggml_runtime::TensorBag transformer(ggml_runtime::Session* session, const ggml_runtime::TensorBag& inputs,
                                      ggml_runtime::TensorContainer* graph);
  ggml_runtime::TensorBag emission(ggml_runtime::Session* session, const ggml_runtime::TensorBag& inputs,
                                   ggml_runtime::TensorContainer* graph);
  ggml_runtime::TensorBag projection(ggml_runtime::Session* session, const ggml_runtime::TensorBag& inputs,
                                     ggml_runtime::TensorContainer* graph);

  std::unique_ptr<ggml_runtime::Linear> upsample;  // only when upsampling != 1
  std::unique_ptr<ggml_runtime::LayerNorm> embed_norm;
  std::unique_ptr<ggml_runtime::LayerNorm> final_norm;
  std::vector<std::unique_ptr<RopeTransformerBlock>> layers;
  std::unique_ptr<ggml_runtime::Linear> classifier;
};

// Device rows of width d in blocks that grow (at least 16384 rows, doubling)
// and are reused first fit with merging of returned ranges.
class RowPool : public std::enable_shared_from_this<RowPool> {
 public:
  struct Block {
    ggml_context* context = nullptr;
    ggml_backend_buffer_t buffer = nullptr;
    ggml_tensor* tensor = nullptr;
    std::int64_t rows = 0;
    std::map<std::int64_t, std::int64_t> free;  // first free row -> free rows
  };

  RowPool(ggml_backend_buffer_type_t buffer_type, std::int64_t width);
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  std::unique_ptr<RowLease> lease(std::int64_t rows);
  void give_back(void* block, std::int64_t first, std::int64_t rows);

  // For inspection.
  std::size_t block_count() const;
  std::int64_t block_rows(std::size_t index) const;
  std::map<std::int64_t, std::int64_t> free_ranges(std::size_t index) const;
  ggml_backend_buffer_type_t buffer_type() const { return buft; }
  std::int64_t width() const { return row_width; }

 private:
  Block* grow(std::int64_t rows);

  ggml_backend_buffer_type_t buft;
  std::int64_t row_width;
  mutable std::mutex mutex;
  std::vector<std::unique_ptr<Block>> blocks;
};

struct HeadJob {
  std::vector<std::shared_ptr<CtcEvidence>> evidences;
  std::vector<std::string> strip_tokens;
  int window = 500;
  int left_context = 50;
  int right_context = 50;
  bool bf16_emissions = true;
  std::promise<void> promise;
};

// One window of an evidence in the head pass.
struct HeadItem {
  CtcEvidence* evidence = nullptr;
  timestamps::HeadWindow window;
  std::int64_t padded = 0;  // context length rounded up to a multiple of 64
};

class CtcTimestampModel::Impl {
 public:
  Impl(ggml_runtime::BackendManager& outer, const std::string& path);
  ~Impl();

  void evidence_worker();
  // Lets the worker finish the jobs queued and joins it; again: nothing.
  void stop_worker();
  void run_head(HeadJob& job);
  void run_head_batch(const std::vector<HeadItem>& items, ggml_backend_t backend);
  // Runs the session under the graph mutex held by the caller.
  void run(const std::vector<ggml_runtime::Session::Input>& inputs, std::vector<ggml_runtime::Session::Output>& outputs);
  ggml_backend_t copy_backend() const;

  std::unique_ptr<ggml_runtime::BackendManager> manager;
  std::unique_ptr<ggml_runtime::GGUFLoader> loader;
  std::unique_ptr<CtcGraph> graph;
  std::unique_ptr<ggml_runtime::Session> session;
  std::unique_ptr<sentencepiece::SentencePieceProcessor> tokenizer;
  std::mutex graph_mutex;
  std::shared_ptr<RowPool> pool;
  std::mutex queue_mutex;
  std::condition_variable queue_signal;
  std::deque<HeadJob> queue;
  bool stopping = false;
  std::thread worker;
};

// One adapter window of a head batch: where its context starts in the
// rows' tensor and how many frames it holds.
struct HeadBatchItem {
  std::int64_t first_row = 0;       // lease first row + context start
  std::int64_t context_frames = 0;  // context end - context start
};

// The host inputs of one head batch of items padded to P frames: n items
// padded to L = the next power of two columns; W = P * f output frames.
struct HeadBatchInputs {
  std::int64_t L = 0;
  std::int64_t W = 0;
  std::vector<std::int32_t> gather;     // [P, L]
  std::vector<std::int32_t> positions;  // [W]
  std::vector<float> mask;              // [W, 1, 1, L]
};
HeadBatchInputs head_batch_inputs(const std::vector<HeadBatchItem>& items, std::int64_t padded_frames,
                                  std::int64_t upsampling);

std::int64_t next_power_of_two(std::int64_t value);

}  // namespace murmo_speech::speechlm
