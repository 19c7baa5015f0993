// ReLU, SequenceModule, Linear, LayerNorm and BatchNorm1d.
#include "runtime/ggml/layers.h"

#include "runtime/ggml/layers_internal.h"

#include <ggml-backend.h>

#include <stdexcept>

namespace ggml_runtime {

namespace {

// Added to the variance under the square root, so a row of equal values is divided by sqrt(1e-5)
// and not by zero.
constexpr float kLayerNormEpsilon = 1e-5f;

using layer_detail::disk_type;
using layer_detail::single;

}  // namespace

// The result overwrites the input's own data, so no later operation may count on the values x held
// before. The context and the result's buffer type both follow the input.
TensorBag ReLU::build_graph(Session* /*session*/, TensorBag inputs, TensorContainer* graph) {
  const ggml_bf_tensor x = inputs.at(0);
  return single(ggml_relu_inplace(graph->context_for(x.buft).first, x.tensor), x.buft);
}

void SequenceModule::define_tensors(Session* session) {
  for (const auto& child : children) child->define_tensors(session);
}

// Each bag is moved into the next child, so only the last child's outputs come back. A sequence
// without children returns an empty bag; it does not pass its inputs through.
TensorBag SequenceModule::build_graph(Session* session, TensorBag inputs, TensorContainer* graph) {
  if (children.empty()) return TensorBag{};
  TensorBag bag = std::move(inputs);
  for (const auto& child : children) bag = child->build_graph(session, std::move(bag), graph);
  return bag;
}

void SequenceModule::set_data(Session* session) {
  for (const auto& child : children) child->set_data(session);
}

Linear::Linear(std::string name, std::int32_t in_features, std::int32_t out_features, bool has_bias)
    : name(std::move(name)), in_features(in_features), out_features(out_features), has_bias(has_bias) {
  // The parameter has been moved from and hides the member, hence this->name.
  weight_name = this->name + ".weight";
  bias_name = this->name + ".bias";
}

void Linear::define_tensors(Session* session) {
  TensorContainer* model = session->model();
  // ggml puts the row length first, and ggml_mul_mat needs it to equal the input's first extent.
  // With 512 inputs and 256 outputs the weight is [512, 256], and an input of [512, 100] gives
  // [256, 100].
  weight = model->new_tensor_4d(weight_name, disk_type(session, weight_name), in_features, out_features, 1, 1);
  if (has_bias) bias = model->new_tensor_4d(bias_name, disk_type(session, bias_name), out_features, 1, 1, 1);
}

TensorBag Linear::build_graph(Session* session, TensorBag inputs, TensorContainer* graph) {
  const ggml_bf_tensor x = inputs.at(0);
  // The operations go to the context of the weight's buffer type, not the input's, and the result
  // is labelled with that type too.
  ggml_context* context = graph->context_for(weight.buft).first;
  ggml_tensor* y = ggml_mul_mat(context, weight.tensor, x.tensor);
  if (has_bias) {
    // A GPU product of a BF16 weight over a batched input gets its bias out
    // of place; everywhere else the bias is added into the product.
    const bool out_of_place = session->config().use_gpu && weight.tensor->type == GGML_TYPE_BF16 && x.tensor->ne[2] * x.tensor->ne[3] > 1;
    // An input of [512, 100, 4, 1] makes the batch test 4 * 1 > 1, so the sum gets a tensor of its
    // own if the other two conditions hold; [512, 100, 1, 1] stays in place. The bias [out] is
    // repeated over the remaining axes either way.
    y = out_of_place ? ggml_add(context, y, bias.tensor) : ggml_add_inplace(context, y, bias.tensor);
  }
  return single(y, weight.buft);
}

// The bias was declared with the file's type, so a type other than F32 is caught only here, after
// the weight has been loaded.
void Linear::set_data(Session* session) {
  session->load_weight(weight_name);
  if (!has_bias) return;
  const ggml_type type = disk_type(session, bias_name);
  if (type != GGML_TYPE_F32) {
    throw std::runtime_error("linear(" + name + ") bias " + bias_name + " is not f32 (got type " + std::to_string(type) + ")");
  }
  session->load_weight(bias_name);
}

LayerNorm::LayerNorm(std::string name, const std::int64_t (&shape)[4]) : name(std::move(name)), shape{shape[0], shape[1], shape[2], shape[3]} {
  weight_name = this->name + ".weight";
  bias_name = this->name + ".bias";
}

void LayerNorm::define_tensors(Session* session) {
  TensorContainer* model = session->model();
  // Both tensors are F32 whatever the file holds; set_data compares the file's types before
  // loading. For a shape of (512, 1, 1, 1) each has 512 values, which ggml repeats over the
  // input's other axes.
  weight = model->new_tensor_4d(weight_name, GGML_TYPE_F32, shape[0], shape[1], shape[2], 1);
  bias = model->new_tensor_4d(bias_name, GGML_TYPE_F32, shape[0], 1, 1, 1);
}

TensorBag LayerNorm::build_graph(Session* /*session*/, TensorBag inputs, TensorContainer* graph) {
  const ggml_bf_tensor x = inputs.at(0);
  ggml_context* context = graph->context_for(weight.buft).first;
  // ggml_norm brings each row to mean 0 and variance 1. A row [1, 3] has mean 2 and variance 1, so
  // it becomes about [-1, 1] before the weight and bias apply.
  ggml_tensor* y = ggml_add(context, ggml_mul(context, ggml_norm(context, x.tensor, kLayerNormEpsilon), weight.tensor), bias.tensor);
  return single(y, weight.buft);
}

// Both types are checked before either tensor is loaded, so a mismatch leaves this layer's two
// tensors unloaded.
void LayerNorm::set_data(Session* session) {
  const ggml_type weight_type = disk_type(session, weight_name);
  const ggml_type bias_type = disk_type(session, bias_name);
  if (weight_type != GGML_TYPE_F32 || bias_type != GGML_TYPE_F32) {
    throw std::runtime_error("layer norm(" + name + ") weight " + weight_name + " or bias " + bias_name + " is not f32 (got types " +
                             std::to_string(weight_type) + "/" + std::to_string(bias_type) + ")");
  }
  session->load_weight(weight_name);
  session->load_weight(bias_name);
}

BatchNorm1d::BatchNorm1d(std::string name, std::string weight_name, std::string bias_name, std::string running_mean_name,
                         std::string running_var_name, std::string epsilon_name, std::int32_t num_features, bool affine)
    : name(std::move(name)),
      weight_name(std::move(weight_name)),
      bias_name(std::move(bias_name)),
      running_mean_name(std::move(running_mean_name)),
      running_var_name(std::move(running_var_name)),
      epsilon_name(std::move(epsilon_name)),
      num_features(num_features),
      affine(affine) {}

void BatchNorm1d::define_tensors(Session* session) {
  // Refusing here lets the later steps use the weight and bias without testing affine again.
  if (!affine) throw std::runtime_error("BatchNorm1d without affine is not supported");
  TensorContainer* model = session->model();
  for (const std::string* tensor_name : {&weight_name, &bias_name, &running_mean_name, &running_var_name}) {
    // The leading extent of 1 lets one value per channel repeat over time: [1, 64] fits an input
    // of [100, 64].
    model->new_tensor_2d(*tensor_name, GGML_TYPE_F32, 1, num_features);
  }
  model->new_tensor_1d(epsilon_name, GGML_TYPE_F32, 1);
}

// The layer keeps no tensor handles and finds its tensors by name in the model container, so
// define_tensors must have run on the same session. With x = 5, mean 3, variance 4, weight 3 and
// bias 0.5, the result is about (5 - 3) / 2 * 3 + 0.5 = 3.5.
TensorBag BatchNorm1d::build_graph(Session* session, TensorBag inputs, TensorContainer* graph) {
  const ggml_bf_tensor x = inputs.at(0);
  ggml_context* context = graph->context_for(x.buft).first;
  const TensorContainer* model = session->model();
  ggml_tensor* centred = ggml_sub(context, x.tensor, model->get(running_mean_name).tensor);
  // The square root may work in place because ggml_add has just made a new tensor; applied
  // directly to the running variance it would overwrite the loaded weight.
  ggml_tensor* deviation = ggml_sqrt_inplace(context, ggml_add(context, model->get(running_var_name).tensor, model->get(epsilon_name).tensor));
  ggml_tensor* y = ggml_div(context, centred, deviation);
  // From here y is the quotient's own storage, so scaling and shifting in place leaves the input
  // and the weights intact.
  y = ggml_mul_inplace(context, y, model->get(weight_name).tensor);
  y = ggml_add_inplace(context, y, model->get(bias_name).tensor);
  return single(y, x.buft);
}

void BatchNorm1d::set_data(Session* session) {
  for (const std::string* tensor_name : {&weight_name, &bias_name, &running_mean_name, &running_var_name}) {
    session->load_weight(*tensor_name);
  }
  const float epsilon = kEpsilon;
  // The epsilon has no entry in the file to load, so its value is written straight into the
  // tensor, which must already have its memory. The bytes are copied during the call, so a local
  // variable is enough.
  ggml_backend_tensor_set(session->model()->get(epsilon_name).tensor, &epsilon, 0, sizeof epsilon);
}

}  // namespace ggml_runtime
