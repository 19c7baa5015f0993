// Convolution layers: Conv1D (pointwise, regular through im2col, depthwise)
// and the two-dimensional Conv2D and Conv2DDW.
#include "runtime/ggml/layers.h"

#include "runtime/ggml/layers_internal.h"

#include <stdexcept>

namespace ggml_runtime {

namespace {

using layer_detail::disk_type;
using layer_detail::single;

}  // namespace

Conv1D::Conv1D(std::string name, std::int32_t in_channels, std::int32_t out_channels, std::int32_t kernel_size, std::int32_t stride,
               std::int32_t padding, std::int32_t dilation, bool has_bias, bool depthwise)
    : name(std::move(name)),
      in_channels(in_channels),
      out_channels(out_channels),
      kernel_size(kernel_size),
      stride(stride),
      padding(padding),
      dilation(dilation),
      has_bias(has_bias),
      depthwise(depthwise) {
  weight_name = this->name + ".weight";
  bias_name = this->name + ".bias";
}

// The kernel_size and depthwise tests here must match those in build_graph, since each path there
// expects the weight shape declared here.
void Conv1D::define_tensors(Session* session) {
  TensorContainer* model = session->model();
  if (kernel_size == 1 && !depthwise) {
    // A pointwise weight stored [1, in, out] has the same bytes as [in, out].
    weight = model->new_tensor_2d(weight_name, disk_type(session, weight_name), in_channels, out_channels);
  } else if (depthwise) {
    // One kernel per channel: kernel size 9 over 512 channels gives [9, 1, 512]. out_channels
    // plays no part in this shape.
    weight = model->new_tensor_3d(weight_name, GGML_TYPE_F16, kernel_size, 1, in_channels);
  } else {
    weight = model->new_tensor_3d(weight_name, GGML_TYPE_F16, kernel_size, in_channels, out_channels);
  }
  // A depthwise layer yields one output channel per input channel, so its bias is sized by
  // in_channels.
  if (has_bias) bias = model->new_tensor_1d(bias_name, GGML_TYPE_F32, depthwise ? in_channels : out_channels);
}

// Channels to the first axis, one product, channels back to the second.
ggml_tensor* Conv1D::pointwise(ggml_context* context, ggml_tensor* x) const {
  // ggml_permute only changes the view, and ggml_cont then writes the values out in the new order.
  // With 80 channels in and 256 out, [100, 80, 2] becomes [80, 100, 2], the product is [256, 100,
  // 2] and the result [100, 256, 2].
  ggml_tensor* channels_first = ggml_cont(context, ggml_permute(context, x, 1, 0, 2, 3));
  ggml_tensor* product = ggml_mul_mat(context, weight.tensor, channels_first);
  return ggml_cont(context, ggml_permute(context, product, 1, 0, 2, 3));
}

// Turns the convolution into one matrix product: ggml_im2col lays each time window out as a row of
// kernel * in_channels values. With x [100, 80, 1], kernel 3, stride 1, padding 1, dilation 1 and
// 256 outputs, the columns are [240, 100, 1], the weight is viewed as [240, 256] and the product
// is [100, 256].
ggml_tensor* Conv1D::regular(ggml_context* context, ggml_tensor* x) const {
  ggml_tensor* w = weight.tensor;
  const ggml_type column_type = w->type == GGML_TYPE_BF16 ? GGML_TYPE_F32 : GGML_TYPE_F16;
  ggml_tensor* columns = ggml_im2col(context, w, x, stride, 0, padding, 0, dilation, 0, false, column_type);
  ggml_tensor* product = ggml_mul_mat(context, ggml_reshape_2d(context, columns, columns->ne[0], columns->ne[1] * columns->ne[2]),
                                      ggml_reshape_2d(context, w, w->ne[0] * w->ne[1], w->ne[2]));
  // With a single batch item the product is already in [time, channels] order, so a reshape does
  // and no copy is made.
  if (columns->ne[2] == 1) return ggml_reshape_3d(context, product, columns->ne[1], w->ne[2], 1);
  // The windows of all items lie one after another on the product's first axis. For two items
  // [200, 256] is split into [100, 2, 256], and swapping the middle axes gives [100, 256, 2].
  ggml_tensor* by_batch = ggml_reshape_3d(context, product, columns->ne[1], columns->ne[2], w->ne[2]);
  return ggml_cont(context, ggml_permute(context, by_batch, 0, 2, 1, 3));
}

// One depthwise convolution per batch item, joined along the batch axis.
ggml_tensor* Conv1D::depthwise_batches(ggml_context* context, ggml_tensor* x) const {
  // A single item needs neither view nor join. Otherwise the graph gains nodes with every item, so
  // its size depends on the batch extent at build time.
  if (x->ne[2] < 2) return ggml_conv_1d_dw(context, weight.tensor, x, stride, padding, dilation);
  ggml_tensor* joined = nullptr;
  for (std::int64_t item = 0; item < x->ne[2]; ++item) {
    // The view starts item * nb[2] bytes into x, at that item's first value, and ggml_cont gives
    // the convolution a contiguous copy of it.
    ggml_tensor* one = ggml_cont(context, ggml_view_3d(context, x, x->ne[0], x->ne[1], 1, x->nb[1], x->nb[2], item * x->nb[2]));
    ggml_tensor* convolved = ggml_conv_1d_dw(context, weight.tensor, one, stride, padding, dilation);
    joined = joined == nullptr ? convolved : ggml_concat(context, joined, convolved, 2);
  }
  return joined;
}

TensorBag Conv1D::build_graph(Session* /*session*/, TensorBag inputs, TensorContainer* graph) {
  const ggml_bf_tensor x = inputs.at(0);
  ggml_context* context = graph->context_for(x.buft).first;
  ggml_tensor* y = nullptr;
  if (kernel_size == 1 && !depthwise) {
    y = pointwise(context, x.tensor);
  } else if (depthwise) {
    y = depthwise_batches(context, x.tensor);
  } else {
    y = regular(context, x.tensor);
  }
  // Reshaped to [1, channels, 1], the bias adds one value per channel across all times and batch
  // items.
  if (has_bias) y = ggml_add(context, y, ggml_reshape_3d(context, bias.tensor, 1, bias.tensor->ne[0], 1));
  return single(y, x.buft);
}

void Conv1D::set_data(Session* session) {
  session->load_weight(weight_name);
  if (has_bias) session->load_weight(bias_name);
}

Conv2D::Conv2D(std::string name, std::string weight_name, std::string bias_name, std::int32_t in_channels, std::int32_t out_channels,
               std::int32_t kernel_size, std::int32_t stride, std::int32_t padding, std::int32_t dilation)
    : name(std::move(name)),
      weight_name(std::move(weight_name)),
      bias_name(std::move(bias_name)),
      in_channels(in_channels),
      out_channels(out_channels),
      kernel_size(kernel_size),
      stride(stride),
      padding(padding),
      dilation(dilation) {}

void Conv2D::define_tensors(Session* session) {
  // The type is checked before anything is declared, so an unsupported weight stops setup with
  // neither of this layer's tensors in the container.
  const ggml_type type = disk_type(session, weight_name);
  if (type != GGML_TYPE_F32 && type != GGML_TYPE_F16 && type != GGML_TYPE_BF16) {
    throw std::runtime_error(std::string(kind()) + " requires F16, BF16, or F32 weights: " + weight_name);
  }
  TensorContainer* model = session->model();
  // The third extent is the number of input channels each kernel spans. A 3x3 layer from 64 to 128
  // channels declares [3, 3, 64, 128], a depthwise one with 128 channels [3, 3, 1, 128].
  weight = model->new_tensor_4d(weight_name, type, kernel_size, kernel_size, is_depthwise() ? 1 : in_channels, out_channels);
  // The channel count sits on the third axis to line up with [width, height, channels, batch], so
  // the bias repeats over the other three.
  bias = model->new_tensor_4d(bias_name, GGML_TYPE_F32, 1, 1, out_channels, 1);
}

TensorBag Conv2D::build_graph(Session* /*session*/, TensorBag inputs, TensorContainer* graph) {
  const ggml_bf_tensor x = inputs.at(0);
  ggml_context* context = graph->context_for(weight.buft).first;
  // Casts replace only this local pointer. weight.tensor keeps the declared type, which the BF16
  // test at the end still needs to see.
  ggml_tensor* w = weight.tensor;
  // ggml's CPU product takes neither the F32 columns made for a BF16 kernel
  // nor an F32 or BF16 depthwise kernel against its F16 columns; those
  // kernels are cast to a type it takes.
  if (is_depthwise() && w->type != GGML_TYPE_F16) {
    w = ggml_cast(context, w, GGML_TYPE_F16);
  } else if (!is_depthwise() && w->type == GGML_TYPE_BF16) {
    w = ggml_cast(context, w, GGML_TYPE_F32);
  }
  // Each spatial extent becomes (n + 2 * padding - dilation * (kernel - 1) - 1) / stride + 1,
  // rounded down before the 1 is added. Width 80 with kernel 3, stride 2, padding 1 and dilation 1
  // gives 79 / 2 + 1 = 40.
  ggml_tensor* convolved = is_depthwise()
                               ? ggml_conv_2d_dw(context, w, x.tensor, stride, stride, padding, padding, dilation, dilation)
                               : ggml_conv_2d(context, w, x.tensor, stride, stride, padding, padding, dilation, dilation);
  ggml_tensor* y = ggml_add(context, ggml_cont(context, convolved), bias.tensor);
  // The round trip drops the precision BF16 cannot hold and hands F32 on to the next layer. Near 1
  // the BF16 step is 1/128, so 1.005 comes back as 1.0078125.
  if (weight.tensor->type == GGML_TYPE_BF16) y = ggml_cast(context, ggml_cast(context, y, GGML_TYPE_BF16), GGML_TYPE_F32);
  return single(y, weight.buft);
}

// No type check is needed for the weight here, because define_tensors has already refused types
// outside the three it accepts.
void Conv2D::set_data(Session* session) {
  session->load_weight(weight_name);
  session->load_weight(bias_name);
}

}  // namespace ggml_runtime
