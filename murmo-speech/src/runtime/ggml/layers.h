// Ready-made layer modules of the graph runtime: one-dimensional and
// two-dimensional convolutions, ReLU, a sequence of modules, Linear,
// LayerNorm and BatchNorm1d. Each declares its weights in the session's
// model container, builds its operations in the graph container's context
// and loads its weights with Session::load_weight. Weight-type problems are
// found at setup: Conv2D/Conv2DDW while declaring, Linear/LayerNorm while
// loading.
#pragma once

#include "runtime/ggml/module.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ggml_runtime {

// Input [time, in_channels, batch] -> [time', out_channels, batch]. Kernel 1
// (not depthwise) is a matrix product over the channels with a weight of the
// file's type declared [in, out]; other kernels keep an F16 weight.
class Conv1D : public Module {
 public:
  Conv1D(std::string name, std::int32_t in_channels, std::int32_t out_channels, std::int32_t kernel_size, std::int32_t stride,
         std::int32_t padding, std::int32_t dilation, bool has_bias, bool depthwise);

  void define_tensors(Session* session) override;
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override;
  void set_data(Session* session) override;

  std::string name;
  std::string weight_name;
  std::string bias_name;
  std::int32_t in_channels;
  std::int32_t out_channels;
  std::int32_t kernel_size;
  std::int32_t stride;
  std::int32_t padding;
  std::int32_t dilation;
  bool has_bias;
  bool depthwise;
  ggml_bf_tensor weight;
  ggml_bf_tensor bias;

 private:
  ggml_tensor* pointwise(ggml_context* context, ggml_tensor* x) const;
  ggml_tensor* regular(ggml_context* context, ggml_tensor* x) const;
  ggml_tensor* depthwise_batches(ggml_context* context, ggml_tensor* x) const;
};

// Square-kernel two-dimensional convolution over [width, height, channels,
// batch] with a weight of the file's type (F32, F16 or BF16) and an F32 bias.
// Results of a BF16 weight are rounded to BF16 precision.
class Conv2D : public Module {
 public:
  Conv2D(std::string name, std::string weight_name, std::string bias_name, std::int32_t in_channels, std::int32_t out_channels,
         std::int32_t kernel_size, std::int32_t stride, std::int32_t padding, std::int32_t dilation);

  void define_tensors(Session* session) override;
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override;
  void set_data(Session* session) override;

  std::string name;
  std::string weight_name;
  std::string bias_name;
  std::int32_t in_channels;
  std::int32_t out_channels;
  std::int32_t kernel_size;
  std::int32_t stride;
  std::int32_t padding;
  std::int32_t dilation;
  ggml_bf_tensor weight;
  ggml_bf_tensor bias;

 protected:
  // The layer's name in its messages ("Conv2D" or "Conv2DDW").
  virtual const char* kind() const { return "Conv2D"; }
  virtual bool is_depthwise() const { return false; }
};

// Depthwise form of Conv2D: one kernel per channel, out_channels channels.
class Conv2DDW : public Conv2D {
 public:
  using Conv2D::Conv2D;

 protected:
  const char* kind() const override { return "Conv2DDW"; }
  bool is_depthwise() const override { return true; }
};

class ReLU : public Module {
 public:
  explicit ReLU(std::string name) : name(std::move(name)) {}

  void define_tensors(Session*) override {}
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override;
  void set_data(Session*) override {}

  std::string name;
};

// Children run in order, each on the bag its predecessor returned.
class SequenceModule : public Module {
 public:
  explicit SequenceModule(std::string name) : name(std::move(name)) {}

  void add(std::unique_ptr<Module> child) { children.push_back(std::move(child)); }
  void define_tensors(Session* session) override;
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override;
  void set_data(Session* session) override;

  std::vector<std::unique_ptr<Module>> children;
  std::string name;
};

// y = W x (+ b): weight [in, out] and bias [out] of the file's types; the
// bias must be F32.
class Linear : public Module {
 public:
  Linear(std::string name, std::int32_t in_features, std::int32_t out_features, bool has_bias);

  void define_tensors(Session* session) override;
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override;
  void set_data(Session* session) override;

  std::string name;
  std::string weight_name;
  std::string bias_name;
  std::int32_t in_features;
  std::int32_t out_features;
  bool has_bias;
  ggml_bf_tensor weight;
  ggml_bf_tensor bias;
};

// Normalises over the first extent (epsilon 1e-5), then scales by the F32
// weight and shifts by the F32 bias. Callers pass the shape (width, 1, 1, 1).
class LayerNorm : public Module {
 public:
  LayerNorm(std::string name, const std::int64_t (&shape)[4]);
  LayerNorm(std::string name, std::int64_t width) : LayerNorm(std::move(name), {width, 1, 1, 1}) {}

  void define_tensors(Session* session) override;
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override;
  void set_data(Session* session) override;

  std::string name;
  std::string weight_name;
  std::string bias_name;
  std::int64_t shape[4];
  ggml_bf_tensor weight;
  ggml_bf_tensor bias;
};

// Inference batch norm over channels on the second axis of [time, channels,
// ...]; only the affine form exists. The epsilon (1e-5) lives in a tensor of
// its own that is not in the file.
class BatchNorm1d : public Module {
 public:
  static constexpr float kEpsilon = 1e-5f;

  BatchNorm1d(std::string name, std::string weight_name, std::string bias_name, std::string running_mean_name,
              std::string running_var_name, std::string epsilon_name, std::int32_t num_features, bool affine);

  void define_tensors(Session* session) override;
  TensorBag build_graph(Session* session, TensorBag inputs, TensorContainer* graph) override;
  void set_data(Session* session) override;

  std::string name;
  std::string weight_name;
  std::string bias_name;
  std::string running_mean_name;
  std::string running_var_name;
  std::string epsilon_name;
  std::int32_t num_features;
  bool affine;
};

}  // namespace ggml_runtime
