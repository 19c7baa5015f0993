// CTC timestamp model: loading the adapter file, the direct entry points
// (bridge, project) and the session helpers.
#include "speechlm/ctc_timestamp_internal.h"

#include "text/base64.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace murmo_speech::speechlm {

using ggml_runtime::Session;

namespace {

constexpr const char* kComponent = "ctc_timestamp";

std::int32_t read_u32(const ggml_runtime::GGUFLoader& loader, const char* key, std::uint32_t fallback) {
  return static_cast<std::int32_t>(loader.get_u32(key, fallback));
}

// Reads the keys in file order and checks the dimensions.
CtcGraphConfig read_config(const ggml_runtime::GGUFLoader& loader) {
  CtcGraphConfig config;
  RopeTransformerConfig& blocks = config.blocks;
  // The checked dimensions stay unsigned until the check has passed. The largest one accepted is
  // 2^30, so the later casts to int32 keep their values.
  const std::uint32_t d = loader.get_u32("ctc.d_model", 0);
  const std::uint32_t heads = loader.get_u32("ctc.n_heads", 0);
  const std::uint32_t layers = loader.get_u32("ctc.n_layers", 0);
  blocks.ff_hidden = read_u32(loader, "ctc.ff_hidden", 0);
  blocks.rotary_dims = read_u32(loader, "ctc.rotary_dims", 0);
  blocks.qk_norm = loader.get_bool("ctc.qk_norm", false);
  blocks.qkv_bias = loader.get_bool("ctc.qkv_bias", false);
  const std::uint32_t vocabulary = loader.get_u32("ctc.vocab_size", 0);
  config.residual_scale = loader.get_f32("ctc.residual_scale", 0.0f);
  config.model_name = loader.get_str("ctc.model_name", "");
  const std::uint32_t upsampling = loader.get_u32("ctc.upsampling_factor", 1);
  // Missing keys read as 0 and fail here, except the upsampling factor, which defaults to 1. heads
  // >= 1 comes before d % heads to avoid a division by zero, and a vocabulary needs at least one
  // piece plus the blank.
  const bool valid = d >= 1 && heads >= 1 && d % heads == 0 && layers >= 1 && vocabulary >= 2 && upsampling >= 1 &&
                     d <= 1u << 20 && heads <= 1u << 20 && layers <= 1u << 16 && vocabulary <= 1u << 30 &&
                     upsampling <= 1u << 10;
  if (!valid) throw std::runtime_error("invalid CTC adapter dimensions");
  blocks.d_model = static_cast<std::int32_t>(d);
  blocks.n_heads = static_cast<std::int32_t>(heads);
  blocks.n_layers = static_cast<std::int32_t>(layers);
  config.vocab_size = static_cast<std::int32_t>(vocabulary);
  config.upsampling = static_cast<std::int32_t>(upsampling);
  return config;
}

std::unique_ptr<sentencepiece::SentencePieceProcessor> read_tokenizer(const ggml_runtime::GGUFLoader& loader,
                                                                      std::int32_t vocabulary) {
  const std::optional<std::string> model = decode_base64(loader.get_str("ctc.tokenizer.spm_model", ""));
  if (!model) throw std::runtime_error("invalid CTC tokenizer base64");
  auto tokenizer = std::make_unique<sentencepiece::SentencePieceProcessor>();
  // The classifier has one class more than the tokenizer has pieces, for the blank. A tokenizer of
  // 1024 pieces needs a vocabulary of 1025, with blank id 1024.
  if (!tokenizer->LoadFromSerializedProto(*model).ok() || tokenizer->GetPieceSize() + 1 != vocabulary) {
    throw std::runtime_error("CTC tokenizer does not match classifier");
  }
  return tokenizer;
}

// The manager's first buffer type that is its device's own, else the last.
ggml_backend_buffer_type_t row_buffer_type(const ggml_runtime::BackendManager& manager) {
  const auto types = manager.buffer_types();
  for (const auto& [device, buft] : types) {
    // Entries can carry a null device, so that is tested before the device is asked for its buffer
    // type. The fallback after the loop needs a list that is not empty.
    if (device != nullptr && buft == ggml_backend_dev_buffer_type(device)) return buft;
  }
  return types.back().second;
}

// The models alive in the process. One that is never destroyed (an engine
// kept until the program ends) still has its evidence worker stopped and
// joined at exit, before ggml's own objects are torn down: the hook is
// registered after the first model has set up its backend.
struct LiveModels {
  std::mutex mutex;
  // Borrowed pointers: the Impl constructor inserts itself as its last step and the destructor
  // removes itself as its first.
  std::set<CtcTimestampModel::Impl*> models;
  bool exit_hook = false;
};

LiveModels& live_models() {
  // Never deleted, so the mutex and the set still exist when the hook runs, whatever the order in
  // which static objects are destroyed.
  static auto* live = new LiveModels();  // used by the exit hook
  return *live;
}

void stop_workers_at_exit() {
  LiveModels& live = live_models();
  // The lock is held through the joins. A model being destroyed on another thread waits in
  // forget_at_exit and afterwards finds its worker already joined. A worker must therefore not
  // create or destroy a model itself, or the join would deadlock.
  std::lock_guard lock(live.mutex);
  for (CtcTimestampModel::Impl* model : live.models) model->stop_worker();
}

void keep_until_exit(CtcTimestampModel::Impl* model) {
  LiveModels& live = live_models();
  std::lock_guard lock(live.mutex);
  live.models.insert(model);
  // exchange returns the old flag, so the hook is registered once however many models are made.
  // Exit handlers run in reverse order of registration, which puts this one ahead of those
  // registered earlier.
  if (!std::exchange(live.exit_hook, true)) std::atexit(stop_workers_at_exit);
}

void forget_at_exit(CtcTimestampModel::Impl* model) {
  LiveModels& live = live_models();
  std::lock_guard lock(live.mutex);
  live.models.erase(model);
}

}  // namespace

// Values of 1 or less give 1, an exact power is kept and others round up: 5 becomes 8, 8 stays 8.
std::int64_t next_power_of_two(std::int64_t value) {
  std::int64_t power = 1;
  while (power < value) power *= 2;
  return power;
}

CtcTimestampModel::Impl::Impl(ggml_runtime::BackendManager& outer, const std::string& path) {
  // The model builds a manager of its own from the outer one's settings and keeps no reference to
  // `outer`, which only has to live through this constructor.
  ggml_runtime::BackendConfig settings;
  settings.use_gpu = outer.config().use_gpu;
  settings.gpu_device_idx = outer.config().gpu_device_idx;
  settings.n_threads = outer.config().n_threads;
  manager = std::make_unique<ggml_runtime::BackendManager>(settings);
  loader = std::make_unique<ggml_runtime::GGUFLoader>(path);
  if (!loader->has_component(kComponent)) throw std::runtime_error("expected ctc_timestamp GGUF");
  graph = std::make_unique<CtcGraph>(read_config(*loader));
  session = std::make_unique<Session>(manager.get(), graph.get(), loader.get());
  tokenizer = read_tokenizer(*loader, graph->config.vocab_size);
  session->setup();
  session->set_max_cached_graphs(64);
  session->set_pool_named_tensors(true);
  // Shared ownership, because each RowLease holds the pool as well and may outlive the model. Rows
  // are d_model floats wide, matching the states the graph gathers.
  pool = std::make_shared<RowPool>(row_buffer_type(*manager), graph->config.blocks.d_model);
  // Started after the other members are set up, since the thread works on `this` at once. A
  // failure in an earlier step throws before there is a thread to join.
  worker = std::thread([this] { evidence_worker(); });
  keep_until_exit(this);
}

CtcTimestampModel::Impl::~Impl() {
  // Leaving the registry first means the exit hook cannot reach a model that is being torn down.
  forget_at_exit(this);
  stop_worker();
}

void CtcTimestampModel::Impl::stop_worker() {
  {
    // The flag changes under the queue mutex so that a waiter testing it under the same mutex
    // cannot miss the wake-up. The block ends before the join because a worker finishing its queue
    // needs that mutex.
    std::lock_guard lock(queue_mutex);
    stopping = true;
  }
  queue_signal.notify_all();
  // After the first join the thread is no longer joinable, so the destructor may call this again
  // after the exit hook has.
  if (worker.joinable()) worker.join();
}

void CtcTimestampModel::Impl::run(const std::vector<Session::Input>& inputs, std::vector<Session::Output>& outputs) {
  session->run(inputs, outputs);
}

ggml_backend_t CtcTimestampModel::Impl::copy_backend() const {
  if (ggml_backend_t gpu = manager->primary()) return gpu;
  return manager->backends().front();
}

CtcTimestampModel::CtcTimestampModel(ggml_runtime::BackendManager& manager, const std::string& path)
    : impl(std::make_unique<Impl>(manager, path)) {}

CtcTimestampModel::~CtcTimestampModel() = default;

int CtcTimestampModel::dimension() const { return impl->graph->config.blocks.d_model; }

// The blank is the last class, after the tokenizer's pieces, which take ids 0 to vocab_size - 2.
int CtcTimestampModel::blank_id() const { return impl->graph->config.vocab_size - 1; }

int CtcTimestampModel::upsampling() const { return impl->graph->config.upsampling; }

std::string CtcTimestampModel::model_name() const {
  const CtcGraphConfig& config = impl->graph->config;
  if (!config.model_name.empty()) return config.model_name;
  // The fallback name counts pieces without the blank in units of 1024, rounded down: a vocabulary
  // of 4097 gives "4k".
  return "Nemotron3-CTC-Timestamp-Adapter_" + std::to_string((config.vocab_size - 1) / 1024) + "k";
}

timestamps::AlignmentTargets CtcTimestampModel::targets(const std::string& transcript, int frames) const {
  return timestamps::alignment_targets(*impl->tokenizer, transcript, blank_id(), frames);
}

std::vector<float> CtcTimestampModel::bridge(const float* states, int frames, const std::vector<int>& lengths) {
  // The session is shared with the other entry points, so the mutex is held from here until the
  // results are in host memory.
  std::lock_guard lock(impl->graph_mutex);
  if (frames <= 0 || lengths.empty()) throw std::runtime_error("invalid CTC bridge batch");
  for (int length : lengths) {
    // A length of 0 would leave a sequence with no open key for attention, and one above `frames`
    // would write past its part of the mask.
    if (length < 1 || length > frames) throw std::runtime_error("invalid CTC bridge length");
  }
  const std::int64_t d = dimension(), f = upsampling(), batch = static_cast<std::int64_t>(lengths.size());
  const std::int64_t out_frames = frames * f;
  std::vector<std::int32_t> positions(static_cast<std::size_t>(out_frames));
  // One position list, 0 to out_frames - 1, serves all sequences of the batch.
  for (std::int64_t t = 0; t < out_frames; ++t) positions[t] = static_cast<std::int32_t>(t);
  std::vector<float> mask(static_cast<std::size_t>(out_frames * batch), -1e9f);
  for (std::int64_t b = 0; b < batch; ++b) {
    // Lengths count input frames and the mask counts output frames. With frames = 4, f = 2 and
    // lengths 4 and 3, each mask row has 8 entries; the second starts at entry 8 and opens its
    // first 6.
    std::fill_n(mask.begin() + b * out_frames, lengths[b] * f, 0.0f);
  }
  std::vector<Session::Input> inputs{
      host_input("input.states", states, {d, frames, batch}),
      host_input("input.pos", positions.data(), {out_frames}, GGML_TYPE_I32),
      host_input("input.mask", mask.data(), {out_frames, 1, 1, batch}),
  };
  // Sized for the padded batch, so a shorter sequence still takes out_frames rows, and those past
  // lengths[b] * f carry no meaningful states.
  std::vector<float> result(static_cast<std::size_t>(batch * out_frames * d), 0.0f);
  std::vector<Session::Output> outputs(1);
  outputs[0].index = 0;
  outputs[0].host = result.data();
  outputs[0].capacity = result.size() * sizeof(float);
  impl->run(inputs, outputs);
  return result;
}

std::vector<float> CtcTimestampModel::project(const std::vector<float>& states, int rows, const std::vector<int>& ids) {
  const std::int64_t d = dimension();
  if (rows <= 0 || states.size() != static_cast<std::size_t>(rows * d) || ids.empty()) {
    throw std::runtime_error("invalid CTC projection shape");
  }
  for (int id : ids) {
    // The blank id is allowed as the highest class. Anything outside the range would index past
    // the classifier's rows in the graph's row lookup.
    if (id < 0 || id > blank_id()) throw std::runtime_error("invalid CTC class ID");
  }
  std::lock_guard lock(impl->graph_mutex);
  // The graph reads 32-bit ids from this copy, so it has to stay alive until the run is over.
  const std::vector<std::int32_t> class_ids(ids.begin(), ids.end());
  const auto K = static_cast<std::int64_t>(ids.size());
  std::vector<Session::Input> inputs{
      host_input("input.states", states.data(), {d, rows}),
      host_input("input.ids", class_ids.data(), {K}, GGML_TYPE_I32),
  };
  // Row by row: the logit of row r for ids[k] is at r * K + k. With 3 ids, row 2 starts at element
  // 6. A repeated id simply yields a repeated column.
  std::vector<float> result(static_cast<std::size_t>(rows * K));
  std::vector<Session::Output> outputs(1);
  outputs[0].index = 0;
  outputs[0].host = result.data();
  outputs[0].capacity = result.size() * sizeof(float);
  impl->run(inputs, outputs);
  return result;
}

}  // namespace murmo_speech::speechlm
