// The CTC adapter graph: transformer, emission and projection forms.
#include "speechlm/ctc_timestamp_internal.h"

#include <cstring>
#include <stdexcept>

namespace murmo_speech::speechlm {

using ggml_runtime::ggml_bf_tensor;
using ggml_runtime::Module;
using ggml_runtime::Session;
using ggml_runtime::TensorBag;
using ggml_runtime::TensorContainer;

namespace {

// Classes scored per step in the transformer form. A vocabulary of 10001 is taken as chunks of
// 4096, 4096 and 1809, so no logits tensor there spans more than 4096 classes.
constexpr std::int64_t kClassChunk = 4096;
// The three forms look the classifier up by these names instead of calling its build_graph, so the
// names must stay in step with the "ctc.classifier" prefix the constructor gives the Linear.
constexpr const char* kClassifierWeight = "ctc.classifier.weight";
constexpr const char* kClassifierBias = "ctc.classifier.bias";

TensorBag bag_of(ggml_tensor* tensor, ggml_backend_buffer_type* buft) {
  TensorBag bag;
  bag.push(tensor, buft);
  return bag;
}

// The input of a name, or null.
const ggml_bf_tensor* find_input(const TensorBag& inputs, const char* name) {
  // The first match wins. The pointer refers into the bag, so it holds only while the bag is alive
  // and unchanged.
  for (const ggml_bf_tensor& entry : inputs.tensors) {
    if (std::strcmp(ggml_get_name(entry.tensor), name) == 0) return &entry;
  }
  return nullptr;
}

const ggml_bf_tensor& require_input(const TensorBag& inputs, const char* name) {
  const ggml_bf_tensor* entry = find_input(inputs, name);
  if (entry == nullptr) throw std::runtime_error(std::string("CTC graph input missing: ") + name);
  return *entry;
}

// The value at each column's arg-max: [n, N] -> [1, N].
ggml_tensor* max_by_argmax(ggml_context* context, ggml_tensor* values) {
  const std::int64_t n = values->ne[0], frames = values->ne[1];
  // ggml_get_rows pairs the index's second dimension with the source's third, hence the shapes [1,
  // N] and [1, n, N]: one row is picked per column. A column of 2, 7, 5 has arg-max 1 and yields
  // 7.
  ggml_tensor* index = ggml_reshape_2d(context, ggml_argmax(context, values), 1, frames);
  ggml_tensor* picked = ggml_get_rows(context, ggml_reshape_3d(context, values, 1, n, frames), index);
  return ggml_reshape_2d(context, picked, 1, frames);
}

}  // namespace

CtcGraph::CtcGraph(const CtcGraphConfig& config) : config(config) {
  const std::int32_t d = config.blocks.d_model;
  // With a factor of 1 the pointer stays null, and both members() and transformer() test it before
  // use.
  if (config.upsampling != 1) {
    upsample = std::make_unique<ggml_runtime::Linear>("ctc.upsample", d, d * config.upsampling, true);
  }
  embed_norm = std::make_unique<ggml_runtime::LayerNorm>("ctc.transformer.embed_norm", d);
  final_norm = std::make_unique<ggml_runtime::LayerNorm>("ctc.transformer.final_norm", d);
  for (std::int32_t i = 0; i < config.blocks.n_layers; ++i) {
    layers.push_back(std::make_unique<RopeTransformerBlock>("ctc.transformer.layers." + std::to_string(i), config.blocks));
  }
  classifier = std::make_unique<ggml_runtime::Linear>("ctc.classifier", d, config.vocab_size, true);
}

// define_tensors and set_data both walk this list, so a submodule added to the class must be added
// here too, or its tensors are neither defined nor filled. The pointers are borrowed from the
// unique_ptr members.
std::vector<Module*> CtcGraph::members() const {
  std::vector<Module*> list;
  if (upsample) list.push_back(upsample.get());
  list.push_back(embed_norm.get());
  list.push_back(final_norm.get());
  for (const auto& layer : layers) list.push_back(layer.get());
  list.push_back(classifier.get());
  return list;
}

void CtcGraph::define_tensors(Session* session) {
  for (Module* member : members()) member->define_tensors(session);
}

void CtcGraph::set_data(Session* session) {
  for (Module* member : members()) member->set_data(session);
}

TensorBag CtcGraph::build_graph(Session* session, TensorBag inputs, TensorContainer* graph) {
  // A projection also binds "input.states", and an emission also binds "input.rows" and
  // "input.gather", names the transformer form reads as well. The two distinctive names are
  // therefore tested first and the transformer is what remains.
  if (find_input(inputs, "input.ids") != nullptr) return projection(session, inputs, graph);
  if (find_input(inputs, "input.classes") != nullptr) return emission(session, inputs, graph);
  return transformer(session, inputs, graph);
}

TensorBag CtcGraph::transformer(Session* session, const TensorBag& inputs, TensorContainer* graph) {
  const std::int64_t d = config.blocks.d_model, f = config.upsampling;
  const ggml_bf_tensor* states = find_input(inputs, "input.states");
  const ggml_bf_tensor* gather = find_input(inputs, "input.gather");
  const ggml_bf_tensor& positions = require_input(inputs, "input.pos");
  const ggml_bf_tensor& mask = require_input(inputs, "input.mask");
  ggml_backend_buffer_type* buft = positions.buft;
  ggml_context* context = graph->context_for(buft).first;

  ggml_tensor* x;
  if (states != nullptr) {
    x = states->tensor;
  } else {
    const ggml_bf_tensor& rows = require_input(inputs, "input.rows");
    const std::int64_t frames = gather->tensor->ne[0], batch = gather->tensor->ne[1];
    // The [frames, batch] indices are flattened for a single lookup, and the picked rows are
    // folded back into sequences afterwards.
    ggml_tensor* picked = ggml_get_rows(context, rows.tensor, ggml_reshape_1d(context, gather->tensor, frames * batch));
    x = ggml_reshape_3d(context, picked, d, frames, batch);
  }
  const std::int64_t frames = x->ne[1], batch = x->ne[2];
  if (upsample) {
    x = upsample->build_graph(session, bag_of(x, buft), graph).at(0).tensor;
    // Cuts each widened frame into f consecutive frames of d values: with f = 2, frame 0 becomes
    // output frames 0 and 1, frame 1 becomes 2 and 3. The reshape needs contiguous data, which
    // ggml_cont provides.
    x = ggml_reshape_3d(context, ggml_cont(context, x), d, frames * f, batch);
  }
  ggml_tensor* y = embed_norm->build_graph(session, bag_of(x, buft), graph).at(0).tensor;
  const std::int64_t out_frames = frames * f;
  // Serves only as the target shape for ggml_repeat, which copies the [W, 1, 1, batch] mask to
  // every query row of its sequence. In half precision a mask value of -1e9 is out of range and
  // becomes negative infinity.
  ggml_tensor* shape = ggml_new_tensor_4d(context, GGML_TYPE_F32, out_frames, out_frames, 1, batch);
  ggml_tensor* attention_mask = ggml_cast(context, ggml_repeat(context, mask.tensor, shape), GGML_TYPE_F16);
  TensorBag bag;
  // The order is fixed: states, positions, mask. Each layer's returned bag is the next layer's
  // input, so a layer has to hand on the same three entries, with the states at index 0.
  bag.push(y, buft);
  bag.push(positions.tensor, positions.buft);
  bag.push(attention_mask, buft);
  for (const auto& layer : layers) bag = layer->build_graph(session, std::move(bag), graph);
  ggml_tensor* refined = final_norm->build_graph(session, bag_of(bag.at(0).tensor, buft), graph).at(0).tensor;
  // The residual starts from x before embed_norm, so the layers add a scaled correction to the
  // unnormalised states. A scale of 0, the value read when the file lacks the key, multiplies that
  // correction by zero.
  ggml_tensor* h = ggml_add(context, x, ggml_scale(context, refined, config.residual_scale));
  TensorBag outputs = bag_of(h, buft);
  // bridge() binds no "input.gather" and stops here with the states as its one output.
  if (gather == nullptr) return outputs;

  // Log-sum-exp and maximum over all classes, 4096 classes at a time.
  ggml_tensor* weight = session->model()->get(kClassifierWeight).tensor;
  ggml_tensor* bias = session->model()->get(kClassifierBias).tensor;
  const std::int64_t count = out_frames * batch;
  ggml_tensor* H = ggml_reshape_2d(context, h, d, count);
  ggml_tensor* maxima = nullptr;
  ggml_tensor* sums = nullptr;
  for (std::int64_t first = 0; first < config.vocab_size; first += kClassChunk) {
    const std::int64_t n = std::min<std::int64_t>(kClassChunk, config.vocab_size - first);
    // A view of n class rows starting at row `first`, so no weights are copied; the bias is cut at
    // the same offset to stay aligned with them.
    ggml_tensor* w = ggml_view_2d(context, weight, d, n, weight->nb[1], static_cast<std::size_t>(first) * weight->nb[1]);
    ggml_tensor* logits = ggml_mul_mat(context, w, H);
    ggml_mul_mat_set_prec(logits, GGML_PREC_F32);
    logits = ggml_add(context, logits, ggml_view_1d(context, bias, n, static_cast<std::size_t>(first) * bias->nb[0]));
    ggml_tensor* m = max_by_argmax(context, logits);
    // Subtracting the chunk's maximum keeps the exponents at or below 0, so exp cannot overflow
    // and the sum lies between 1 and n.
    ggml_tensor* s = ggml_sum_rows(context, ggml_exp(context, ggml_sub(context, logits, m)));
    maxima = maxima == nullptr ? m : ggml_concat(context, maxima, m, 0);
    sums = sums == nullptr ? s : ggml_concat(context, sums, s, 0);
  }
  // Chunks are merged by rescaling their sums to the overall maximum u. With maxima 3 and 1 and
  // sums 1.5 and 2, u is 3, the scaled total is 1.5 + 2 * exp(-2) = 1.771, and the result is
  // log(1.771) + 3 = 3.571.
  ggml_tensor* u = max_by_argmax(context, maxima);
  ggml_tensor* scaled = ggml_mul(context, sums, ggml_exp(context, ggml_sub(context, maxima, u)));
  ggml_tensor* lse = ggml_add(context, ggml_log(context, ggml_sum_rows(context, scaled)), u);
  // Callers pick outputs by index: 0 the states, 1 the log-sum-exp, 2 the maximum. The last two
  // are [1, count] and include padded frames.
  outputs.push(lse, buft);
  outputs.push(u, buft);
  return outputs;
}

TensorBag CtcGraph::emission(Session* session, const TensorBag& inputs, TensorContainer* graph) {
  const std::int64_t d = config.blocks.d_model;
  const ggml_bf_tensor& rows = require_input(inputs, "input.rows");
  const ggml_bf_tensor& gather = require_input(inputs, "input.gather");
  const ggml_bf_tensor& classes = require_input(inputs, "input.classes");
  ggml_context* context = graph->context_for(gather.buft).first;
  const std::int64_t E = gather.tensor->ne[0], G = gather.tensor->ne[1], C = classes.tensor->ne[0];
  ggml_tensor* weight = session->model()->get(kClassifierWeight).tensor;
  ggml_tensor* bias = session->model()->get(kClassifierBias).tensor;
  ggml_tensor* states = ggml_get_rows(context, rows.tensor, ggml_reshape_1d(context, gather.tensor, E * G));
  states = ggml_reshape_3d(context, states, d, E, G);
  ggml_tensor* class_ids = ggml_reshape_1d(context, classes.tensor, C * G);
  // Each of the G groups has its own list of C classes, so the weights become [d, C, G] and the
  // product with [d, E, G] states gives [C, E, G]. One C holds for all groups in a run.
  ggml_tensor* w = ggml_reshape_3d(context, ggml_get_rows(context, weight, class_ids), d, C, G);
  ggml_tensor* logits = ggml_mul_mat(context, w, states);
  ggml_mul_mat_set_prec(logits, GGML_PREC_F32);
  // Viewing the bias as one value per row lets the same class ids select it. As [C, 1, G] it then
  // broadcasts over the E frames. The logits are returned unnormalised.
  ggml_tensor* b = ggml_get_rows(context, ggml_reshape_2d(context, bias, 1, config.vocab_size), class_ids);
  logits = ggml_add(context, logits, ggml_reshape_3d(context, b, C, 1, G));
  return bag_of(logits, gather.buft);
}

TensorBag CtcGraph::projection(Session* session, const TensorBag& inputs, TensorContainer* graph) {
  const ggml_bf_tensor& states = require_input(inputs, "input.states");
  const ggml_bf_tensor& ids = require_input(inputs, "input.ids");
  ggml_context* context = graph->context_for(ids.buft).first;
  const std::int64_t K = ids.tensor->ne[0];
  ggml_tensor* weight = session->model()->get(kClassifierWeight).tensor;
  ggml_tensor* bias = session->model()->get(kClassifierBias).tensor;
  ggml_tensor* w = ggml_get_rows(context, weight, ids.tensor);
  // One class list serves all state rows here, so the result is [K, rows]: the K logits of a row
  // lie next to each other, the layout project() returns.
  ggml_tensor* logits = ggml_mul_mat(context, w, states.tensor);
  ggml_mul_mat_set_prec(logits, GGML_PREC_F32);
  ggml_tensor* b = ggml_get_rows(context, ggml_reshape_2d(context, bias, 1, config.vocab_size), ids.tensor);
  logits = ggml_add(context, logits, ggml_reshape_2d(context, b, K, 1));
  return bag_of(logits, ids.buft);
}

}  // namespace murmo_speech::speechlm
