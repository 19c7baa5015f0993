// Rotary transformer encoder: configuration read, block and encoder graphs.
#include "encoders/rope_transformer.h"

#include "runtime/ggml/session.h"

#include <cmath>
#include <stdexcept>

namespace murmo_speech::speechlm {

using ggml_runtime::ggml_bf_tensor;
using ggml_runtime::LayerNorm;
using ggml_runtime::Linear;
using ggml_runtime::Module;
using ggml_runtime::Session;
using ggml_runtime::TensorBag;
using ggml_runtime::TensorContainer;

namespace {

// Pair i turns by position * base^(-2i / rotary_dims). With 64 rotary dims, pair 0 turns one
// radian per position and pair 31 about 0.00013.
constexpr float kRopeFrequencyBase = 10000.0f;

TensorBag bag_of(const ggml_bf_tensor& entry) {
  TensorBag bag;
  bag.push(entry.tensor, entry.buft);
  return bag;
}

// The first output of a module applied to one tensor.
ggml_bf_tensor apply(Module& module, Session* session, const ggml_bf_tensor& x, TensorContainer* graph) {
  return module.build_graph(session, bag_of(x), graph).at(0);
}

// The fallback passes through unsigned and back unchanged, while a stored value above the int32
// range comes back negative.
std::int32_t read_int(const ggml_runtime::GGUFLoader& loader, const std::string& key, std::int32_t fallback) {
  return static_cast<std::int32_t>(loader.get_u32(key, static_cast<std::uint32_t>(fallback)));
}

}  // namespace

RopeTransformerConfig read_rope_config(const ggml_runtime::GGUFLoader& loader, const std::string& prefix) {
  RopeTransformerConfig config;
  config.feat_in = read_int(loader, prefix + ".feat_in", 128);
  config.d_model = read_int(loader, prefix + ".d_model", 512);
  config.n_heads = read_int(loader, prefix + ".n_heads", 8);
  config.n_layers = read_int(loader, prefix + ".n_layers", 17);
  // Needs d_model to be read already: a file that sets only d_model = 1024 gets 4096 here.
  config.ff_hidden = read_int(loader, prefix + ".ff_hidden", 4 * config.d_model);
  config.subsampling_factor = read_int(loader, prefix + ".subsampling_factor", 8);
  // head_dim() divides the d_model and n_heads just read, so 1024 and 8 give 128. With n_heads 0
  // it yields 0, which the encoder's constructor rejects unless the file supplies a usable value.
  config.rotary_dims = read_int(loader, prefix + ".rotary_dims", config.head_dim());
  config.qk_norm = loader.get_bool(prefix + ".qk_norm", false);
  config.qkv_bias = loader.get_bool(prefix + ".qkv_bias", false);
  config.pre_block_norm = loader.get_bool(prefix + ".pre_block_norm", true);
  return config;
}

RopeTransformerBlock::RopeTransformerBlock(std::string prefix, const RopeTransformerConfig& config)
    : prefix(std::move(prefix)), config(config) {
  // The parameter named prefix has been moved from by now, so the names below must be built from
  // the member.
  const std::string& p = this->prefix;
  norm1 = std::make_unique<LayerNorm>(p + ".norm1", config.d_model);
  w_qkv = std::make_unique<Linear>(p + ".attn.w_qkv", config.d_model, 3 * config.d_model, config.qkv_bias);
  out_proj = std::make_unique<Linear>(p + ".attn.out_proj", config.d_model, config.d_model, true);
  // Without qk_norm both pointers stay null. members() skips them and attention() tests the same
  // flag before using them.
  if (config.qk_norm) {
    q_norm = std::make_unique<LayerNorm>(p + ".attn.q_norm", config.head_dim());
    k_norm = std::make_unique<LayerNorm>(p + ".attn.k_norm", config.head_dim());
  }
  norm2 = std::make_unique<LayerNorm>(p + ".norm2", config.d_model);
  ffn_in = std::make_unique<Linear>(p + ".ffn.net.0", config.d_model, config.ff_hidden, true);
  ffn_out = std::make_unique<Linear>(p + ".ffn.net.3", config.ff_hidden, config.d_model, true);
}

// Gives the submodules that exist, as borrowed pointers still owned by this block. Defining and
// loading both walk this list, so a new submodule has to be added here to take part in either.
std::vector<Module*> RopeTransformerBlock::members() const {
  std::vector<Module*> present;
  for (Module* member : {static_cast<Module*>(norm1.get()), static_cast<Module*>(w_qkv.get()), static_cast<Module*>(out_proj.get()),
                         static_cast<Module*>(q_norm.get()), static_cast<Module*>(k_norm.get()), static_cast<Module*>(norm2.get()),
                         static_cast<Module*>(ffn_in.get()), static_cast<Module*>(ffn_out.get())}) {
    if (member != nullptr) present.push_back(member);
  }
  return present;
}

void RopeTransformerBlock::define_tensors(Session* session) {
  for (Module* member : members()) member->define_tensors(session);
}

void RopeTransformerBlock::set_data(Session* session) {
  for (Module* member : members()) member->set_data(session);
}

// Fused projection split into per-head views, optional q/k norms, rotary
// embedding, flash attention; returns [d_model, T, B] with heads in order.
ggml_tensor* RopeTransformerBlock::attention(Session* session, const ggml_bf_tensor& u, const TensorBag& inputs, TensorContainer* graph) {
  ggml_context* context = graph->context_for(u.buft).first;
  const std::int64_t d = config.d_model;
  const std::int64_t heads = config.n_heads;
  const std::int64_t hd = config.head_dim();
  ggml_tensor* qkv = apply(*w_qkv, session, u, graph).tensor;
  const std::int64_t frames = qkv->ne[1];
  const std::int64_t batch = qkv->ne[2];
  const std::size_t element = ggml_element_size(qkv);
  // A view copies nothing: it picks one d-wide third of every 3d-wide row and splits it into
  // heads. The offset counts elements and the strides bytes. With d = 512 and 8 heads, head 2 of
  // the keys starts at element 512 + 2 * 64 = 640, and nb[1] steps over the whole 1536-element row
  // to the next frame.
  auto head_view = [&](std::int64_t offset) {
    return ggml_view_4d(context, qkv, hd, heads, frames, batch, hd * element, qkv->nb[1], qkv->nb[2], offset * element);
  };
  ggml_tensor* q = head_view(0);
  ggml_tensor* k = head_view(d);
  ggml_tensor* v = head_view(2 * d);
  // The norms are head_dim wide, so they must run while that is the first extent; all heads share
  // one set of weights.
  if (config.qk_norm) {
    q = apply(*q_norm, session, {q, u.buft}, graph).tensor;
    k = apply(*k_norm, session, {k, u.buft}, graph).tensor;
  }
  ggml_tensor* positions = inputs.at(1).tensor;
  // ggml_rope_ext expects one position per entry of the third extent, which is frames in [hd,
  // heads, T, B]. The rotation therefore has to come before the permutes. Dimensions from
  // rotary_dims on pass through unrotated.
  auto rotate = [&](ggml_tensor* t) {
    return ggml_rope_ext(context, t, positions, nullptr, config.rotary_dims, GGML_ROPE_TYPE_NEOX, 0, kRopeFrequencyBase, 1.0f, 0.0f,
                         1.0f, 0.0f, 0.0f);
  };
  // Flash attention takes [hd, T, heads, B], so heads and frames swap places. Values carry no
  // rotation, as positions only influence the scores.
  q = ggml_permute(context, rotate(q), 0, 2, 1, 3);
  // Besides changing the type, the cast writes the permuted view out as contiguous memory.
  k = ggml_cast(context, ggml_permute(context, rotate(k), 0, 2, 1, 3), GGML_TYPE_F16);
  v = ggml_cast(context, ggml_permute(context, v, 0, 2, 1, 3), GGML_TYPE_F16);
  ggml_tensor* mask = inputs.size() > 2 ? inputs.at(2).tensor : nullptr;
  // A head width of 64 gives 0.125. The two zeros in the call below turn off ALiBi bias and logit
  // soft-capping.
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  ggml_tensor* attended = ggml_flash_attn_ext(context, q, k, v, mask, scale, 0.0f, 0.0f);
  ggml_flash_attn_ext_set_prec(attended, GGML_PREC_F32);
  // Flash attention returns [hd, heads, T, B], so the heads of a frame already lie side by side
  // and a reshape joins them without another permute.
  return ggml_reshape_3d(context, attended, d, frames, batch);
}

TensorBag RopeTransformerBlock::build_graph(Session* session, TensorBag inputs, TensorContainer* graph) {
  const ggml_bf_tensor x = inputs.at(0);
  ggml_context* context = graph->context_for(x.buft).first;
  const ggml_bf_tensor u = apply(*norm1, session, x, graph);
  ggml_tensor* attended = attention(session, u, inputs, graph);
  // The residual adds the input from before norm1, not the normalised u.
  ggml_tensor* x1 = ggml_add(context, x.tensor, apply(*out_proj, session, {attended, x.buft}, graph).tensor);
  ggml_tensor* hidden = apply(*ffn_in, session, apply(*norm2, session, {x1, x.buft}, graph), graph).tensor;
  ggml_tensor* y = ggml_add(context, x1, apply(*ffn_out, session, {ggml_gelu_erf(context, hidden), x.buft}, graph).tensor);
  TensorBag outputs;
  outputs.push(y, x.buft);
  // Entries are copied whole, so positions and mask keep their own buffer types and indices for
  // the next block.
  for (std::size_t index = 1; index < inputs.size(); ++index) outputs.tensors.push_back(inputs.tensors[index]);
  return outputs;
}

RopeTransformerEncoder::RopeTransformerEncoder(std::string prefix, const RopeTransformerConfig& config)
    : prefix(std::move(prefix)), config(config) {
  const std::string& e = this->prefix;
  // The zero case avoids a division by zero. Zero heads with d_model 0 pass this test, but
  // head_dim() is then 0 and the rotary check below throws.
  const bool divisible = config.n_heads == 0 ? config.d_model == 0 : config.d_model % config.n_heads == 0;
  if (!divisible) throw std::runtime_error(e + ": d_model not divisible by n_heads");
  // Rotation works on pairs within one head. For a head width of 64, 32 is accepted and rotates
  // the first half, while 63 and 66 are refused.
  if (config.rotary_dims < 2 || config.rotary_dims % 2 != 0 || config.rotary_dims > config.head_dim()) {
    throw std::runtime_error(e + ": bad rotary_dims");
  }
  pre_encode_proj = std::make_unique<Linear>(e + ".pre_encode.proj", config.feat_in * config.subsampling_factor, config.d_model, false);
  if (config.pre_block_norm) embed_norm = std::make_unique<LayerNorm>(e + ".embed_norm", config.d_model);
  for (std::int32_t index = 0; index < config.n_layers; ++index) {
    layers.push_back(std::make_unique<RopeTransformerBlock>(e + ".layers." + std::to_string(index), config));
  }
  final_norm = std::make_unique<LayerNorm>(e + ".final_norm", config.d_model);
}

std::vector<Module*> RopeTransformerEncoder::members() const {
  std::vector<Module*> present = {pre_encode_proj.get()};
  if (embed_norm) present.push_back(embed_norm.get());
  for (const auto& layer : layers) present.push_back(layer.get());
  present.push_back(final_norm.get());
  return present;
}

void RopeTransformerEncoder::define_tensors(Session* session) {
  for (Module* member : members()) member->define_tensors(session);
}

void RopeTransformerEncoder::set_data(Session* session) {
  for (Module* member : members()) member->set_data(session);
}

ggml_bf_tensor RopeTransformerEncoder::pre_encode(Session* session, const ggml_bf_tensor& features, TensorContainer* graph) {
  ggml_context* context = graph->context_for(features.buft).first;
  const std::int64_t stack = config.subsampling_factor;
  ggml_tensor* x = features.tensor;
  const std::int64_t frames = x->ne[1];
  // Rounds up: 20 frames stacked by 8 give 27 / 8 = 3 rows, so 4 zero frames are padded on; 16
  // frames give 2 rows and no padding.
  const std::int64_t rows = (frames + stack - 1) / stack;
  if (stack * rows > frames) x = ggml_pad(context, x, 0, static_cast<int>(stack * rows - frames), 0, 0);
  // ggml_reshape_3d requires contiguous memory, which a features tensor that is a view may not
  // have.
  if (!ggml_is_contiguous(x)) x = ggml_cont(context, x);
  // Frames are adjacent in memory, so feature f of the k-th frame in a row lands at k * feat_in +
  // f. The projection weights depend on this order.
  x = ggml_reshape_3d(context, x, x->ne[0] * stack, rows, x->ne[2]);
  return apply(*pre_encode_proj, session, {x, features.buft}, graph);
}

TensorBag RopeTransformerEncoder::encode_rows(Session* session, const ggml_bf_tensor& rows, const ggml_bf_tensor& positions,
                                              const ggml_bf_tensor* mask, TensorContainer* graph) {
  ggml_context* context = graph->context_for(rows.buft).first;
  ggml_bf_tensor x = rows;
  if (embed_norm) x = {apply(*embed_norm, session, x, graph).tensor, rows.buft};
  TensorBag bag;
  bag.push(x.tensor, rows.buft);
  bag.push(positions.tensor, positions.buft);
  if (mask != nullptr) {
    // One query-broadcast F16 mask shared by every block.
    const std::int64_t frames = x.tensor->ne[1];
    // This tensor only lends its extents to ggml_repeat; its contents are not read. Repeating [T,
    // 1, 1, B] to [T, T, 1, B] gives every query the same key mask. In F16 the -1e9 entries
    // overflow to minus infinity, so removed keys get exactly zero weight.
    ggml_tensor* shape = ggml_new_tensor_4d(context, GGML_TYPE_F32, frames, frames, 1, mask->tensor->ne[3]);
    ggml_tensor* broadcast = ggml_cast(context, ggml_repeat(context, mask->tensor, shape), GGML_TYPE_F16);
    bag.push(broadcast, rows.buft);
  }
  // Each block returns the positions and mask behind its output, which is why the bag can be moved
  // in and replaced.
  for (const auto& layer : layers) bag = layer->build_graph(session, std::move(bag), graph);
  // Only the sequence goes on to the final norm; positions and mask end here.
  TensorBag result = final_norm->build_graph(session, bag_of(bag.at(0)), graph);
  for (ggml_bf_tensor& entry : result.tensors) entry.buft = rows.buft;
  return result;
}

TensorBag RopeTransformerEncoder::build_graph(Session* session, TensorBag inputs, TensorContainer* graph) {
  const ggml_bf_tensor rows = pre_encode(session, inputs.at(0), graph);
  // Points into the by-value inputs, so it is valid until this method returns and inputs must not
  // be moved or changed before then.
  const ggml_bf_tensor* mask = inputs.size() > 2 ? &inputs.tensors[2] : nullptr;
  // Positions and mask count stacked rows, not input frames: 20 frames with factor 8 need 3
  // positions.
  return encode_rows(session, {rows.tensor, inputs.at(0).buft}, inputs.at(1), mask, graph);
}

}  // namespace murmo_speech::speechlm
