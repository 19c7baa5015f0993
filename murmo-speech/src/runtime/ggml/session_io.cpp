// Session inputs (declaration, device binding, gathers, uploads) and outputs.
#include "runtime/ggml/logging.h"
#include "runtime/ggml/session.h"
#include "runtime/ggml/session_internal.h"

#include <ggml-backend.h>

#include <stdexcept>

namespace ggml_runtime {

namespace {

// Moves data between the caller and a graph's tensors. When a graph is built, make_input_tensors
// declares a tensor per input, takes the model's own tensor for a persistent one, or points the
// new tensor at device memory. Before a computation, upload_inputs fills the tensors from host
// bytes or through gathers; after it, read_outputs copies results out or hands back device
// references. Both return whether copies may still be in flight, so the caller knows to
// synchronize before host memory is reused or read. Sizes are checked against the declared type
// and shape, so F32 with shape {80, 100} stands for 32000 bytes.
std::size_t declared_bytes(const Session::Input& input) {
  std::size_t bytes = ggml_type_size(static_cast<ggml_type>(input.dtype));
  for (std::int64_t extent : input.shape) bytes *= static_cast<std::size_t>(extent);
  return bytes;
}

// The format must hold exactly one %s, which receives the input's name.
[[noreturn]] void input_error(const char* format, const std::string& name) {
  throw std::runtime_error(format_string(format, name.c_str()));
}

// Types ggml can make a tensor of; anything else would abort inside ggml.
void check_declarable(const Session::Input& input) {
  // The range test comes first because ggml_blck_size may only be asked about types inside the
  // enum; a block size of 0 marks a number with no usable type behind it.
  if (input.dtype < 0 || input.dtype >= GGML_TYPE_COUNT || ggml_blck_size(static_cast<ggml_type>(input.dtype)) == 0) {
    throw std::runtime_error(format_string("Session::Input '%s': unknown dtype %d", input.name.c_str(), input.dtype));
  }
  for (std::int64_t extent : input.shape) {
    // An extent of 0 passes and gives an empty tensor, which upload_inputs accepts even without
    // host data.
    if (extent < 0) input_error("Session::Input '%s': negative extent in shape", input.name);
  }
}

ggml_bf_tensor declare_input(TensorContainer& container, const Session::Input& input) {
  const auto type = static_cast<ggml_type>(input.dtype);
  const std::vector<std::int64_t>& ne = input.shape;
  switch (ne.size()) {
    case 1: return container.new_tensor_1d(input.name, type, ne[0]);
    case 2: return container.new_tensor_2d(input.name, type, ne[0], ne[1]);
    case 3: return container.new_tensor_3d(input.name, type, ne[0], ne[1], ne[2]);
    case 4: return container.new_tensor_4d(input.name, type, ne[0], ne[1], ne[2], ne[3]);
    default:
      throw std::runtime_error(format_string("Session::Input '%s': shape rank %zu unsupported (need 1..4)", input.name.c_str(),
                                             ne.size()));
  }
}

// Points the input tensor at device memory that already holds its bytes.
void bind_device_input(const ggml_bf_tensor& placed, const Session::Input& input) {
  const DeviceTensor& device = *input.device;
  // Only upload is tested here, since make_input_tensors has already refused or diverted
  // persistent inputs.
  if (input.upload) input_error("Session::Input '%s': device input cannot be persistent or uploaded", input.name);
  if (!device.is_valid() || static_cast<std::int32_t>(device.tensor->type) != input.dtype) {
    input_error("Session::Input '%s': invalid device tensor or dtype mismatch", input.name);
  }
  const std::size_t bytes = declared_bytes(input);
  const std::size_t size = ggml_nbytes(device.tensor);
  // Testing the offset first keeps the unsigned subtraction from wrapping. For a source of 4096
  // bytes and an offset of 1024, 3072 bytes fit and 3073 do not.
  if (size < device.offset || size - device.offset < bytes) {
    throw std::runtime_error(format_string("Session::Input '%s': device range [%zu, %zu) exceeds source size %zu", input.name.c_str(),
                                           device.offset, device.offset + bytes, size));
  }
  if (placed.buft != device.buft) input_error("Session::Input '%s': device buffer type does not match session placement", input.name);
  // Nothing is copied: the input shares the source's memory, and the cached graph keeps this
  // address. The source buffer therefore has to stay alive for as long as the graph is run.
  placed.tensor->buffer = device.tensor->buffer;
  placed.tensor->data = static_cast<std::uint8_t*>(device.tensor->data) + device.offset;
}

// A one-dimensional I8 view of nbytes at an address of a tensor's buffer.
ggml_tensor* byte_view(ggml_context* context, const ggml_tensor* base, void* address, std::size_t nbytes) {
  // I8 takes one byte per element, so the extent equals the byte count. The context must be a
  // no_alloc one, as the address is filled in here.
  ggml_tensor* view = ggml_new_tensor_1d(context, GGML_TYPE_I8, static_cast<std::int64_t>(nbytes));
  view->buffer = base->buffer;
  view->data = address;
  return view;
}

}  // namespace

TensorBag Session::make_input_tensors(TensorContainer& container, const std::vector<Input>& inputs) {
  TensorBag bag;
  for (const Input& input : inputs) {
    if (input.persistent) {
      if (input.device != nullptr) input_error("Session::Input '%s': persistent and device bindings are mutually exclusive", input.name);
      // Shape and dtype of the request play no part here; the model's tensor brings its own.
      const ggml_bf_tensor weight = model_->get(input.name);
      bag.push(weight.tensor, weight.buft);
      continue;
    }
    if (input.shape.empty() || input.shape.size() > 4) {
      throw std::runtime_error(format_string("Session::Input '%s': shape rank %zu unsupported (need 1..4)", input.name.c_str(),
                                             input.shape.size()));
    }
    check_declarable(input);
    const ggml_bf_tensor placed = declare_input(container, input);
    if (input.device != nullptr) bind_device_input(placed, input);
    bag.push(placed.tensor, placed.buft);
  }
  return bag;
}

// The first session backend on the device of the buffer that holds the
// tensor (or the tensor it views); null when none takes that buffer type.
ggml_backend_t Session::copy_backend_for(const ggml_tensor* tensor) const {
  while (tensor != nullptr && tensor->buffer == nullptr) tensor = tensor->view_src;
  // Reached with null when neither the tensor nor anything it views has a buffer. Callers take a
  // null backend as the sign to use the blocking copy functions.
  if (tensor == nullptr) return nullptr;
  ggml_backend_buffer_type_t buft = ggml_backend_buffer_get_type(tensor->buffer);
  ggml_backend_dev_t device = ggml_backend_buft_get_device(buft);
  for (ggml_backend_t backend : backends_) {
    if (ggml_backend_get_device(backend) == device && ggml_backend_supports_buft(backend, buft)) return backend;
  }
  return nullptr;
}

bool Session::upload_inputs(TensorContainer& container, const std::vector<Input>& inputs) {
  bool pending = false;
  for (const Input& input : inputs) {
    // A bound device input already has its data. The order of these tests matters: device wins
    // over gather, and gather wins over upload, so an input with gather pieces never reads its
    // host pointer.
    if (input.device != nullptr) continue;
    if (!input.gather.empty()) {
      gather_input(container, input);
      continue;
    }
    if (!input.upload) continue;
    ggml_tensor* tensor = input.persistent ? model_->get(input.name).tensor : container.get(input.name).tensor;
    const std::size_t bytes = declared_bytes(input);
    // The copy below writes the declared number of bytes, so it must equal the tensor's real size.
    // For a persistent input this is where a shape that differs in size from the model's tensor is
    // caught.
    if (bytes != ggml_nbytes(tensor)) {
      throw std::runtime_error(format_string("Session::Input '%s': host size %zu != declared tensor size %zu", input.name.c_str(), bytes,
                                             ggml_nbytes(tensor)));
    }
    if (input.data == nullptr && bytes != 0) input_error("Session::Input '%s': upload requested without host data", input.name);
    // The null test keeps a tensor without a buffer from matching a null mmap buffer.
    if (input.persistent && tensor->buffer != nullptr && tensor->buffer == model_->mmap_buffer(model_->get(input.name).buft)) {
      input_error("Session::Input '%s': cannot upload into a weight that lives on the read-only model file", input.name);
    }
    ggml_backend_t backend = copy_backend_for(tensor);
    if (backend != nullptr && !input.blocking) {
      // The host bytes may be read after this returns, so they must stay unchanged until the run
      // synchronizes. With blocking set, the other branch has finished with them on return.
      ggml_backend_tensor_set_async(backend, tensor, input.data, 0, bytes);
      pending = true;
    } else {
      ggml_backend_tensor_set(tensor, input.data, 0, bytes);
    }
  }
  return pending;
}

void Session::gather_input(TensorContainer& container, const Input& input) {
  ggml_tensor* destination = container.get(input.name).tensor;
  ggml_backend_t backend = copy_backend_for(destination);
  ggml_init_params params{};
  // Room for just the two view headers of one piece; no_alloc means no space is set aside for
  // data.
  params.mem_size = 2 * ggml_tensor_overhead();
  params.no_alloc = true;
  for (const Gather& piece : input.gather) {
    const DeviceTensor* source = piece.src;
    // The null test must come first, as the later ones read through the pointer. A piece with
    // source offsets 256 and 128 and 512 bytes needs a source of at least 896 bytes.
    if (source == nullptr || !source->is_valid() ||
        ggml_nbytes(source->tensor) < source->offset + piece.src_offset + piece.nbytes ||
        ggml_nbytes(destination) < piece.dst_offset + piece.nbytes || destination->data == nullptr) {
      throw std::runtime_error("Session::Input gather: range outside its tensors");
    }
    // Stands after the range test, so an empty piece must still name a valid source and lie inside
    // the destination.
    if (piece.nbytes == 0) continue;
    ggml_context* context = ggml_init(params);
    if (context == nullptr) throw std::runtime_error("failed to create ggml context");
    auto* source_bytes = static_cast<std::uint8_t*>(source->tensor->data) + source->offset + piece.src_offset;
    auto* destination_bytes = static_cast<std::uint8_t*>(destination->data) + piece.dst_offset;
    ggml_tensor* from = byte_view(context, source->tensor, source_bytes, piece.nbytes);
    ggml_tensor* to = byte_view(context, destination, destination_bytes, piece.nbytes);
    if (backend != nullptr) {
      ggml_backend_tensor_copy_async(backend, backend, from, to);
    } else {
      ggml_backend_tensor_copy(from, to);
    }
    ggml_free(context);
  }
}

bool Session::read_outputs(const TensorBag& output_bag, TensorContainer& container, std::vector<Output>& outputs) {
  bool pending = false;
  for (Output& output : outputs) {
    // Both sides are equal when index and name are both set or both missing. Index 2 with an empty
    // name gives true against false and passes; index -1 with an empty name gives false twice and
    // throws.
    if ((output.index >= 0) == !output.name.empty()) {
      throw std::runtime_error("Session::Output: exactly one of `index` (>=0) or `name` must be set");
    }
    ggml_bf_tensor chosen;
    if (output.index >= 0) {
      if (static_cast<std::size_t>(output.index) >= output_bag.size()) {
        throw std::runtime_error(
            format_string("Session::Output index %d out of range (graph has %zu outputs)", output.index, output_bag.size()));
      }
      chosen = output_bag.at(static_cast<std::size_t>(output.index));
    } else {
      chosen = container.get(output.name);
    }
    std::size_t bytes = ggml_nbytes(chosen.tensor);
    // Only the copied prefix shrinks; the extents written back at the end are still those of the
    // whole tensor.
    if (output.max_bytes != 0) bytes = std::min(bytes, output.max_bytes);
    // A reference, not a copy: it points at the graph's own tensor, so a later run that reuses
    // that memory changes what the holder sees.
    if (output.device != nullptr) *output.device = DeviceTensor{chosen.tensor, chosen.buft, 0};
    // Host and device may both be given, in which case the reference is set and the bytes are
    // copied as well.
    if (output.device == nullptr && output.host == nullptr) {
      throw std::runtime_error("Session::Output requires a host buffer or a device tensor destination");
    }
    if (output.host != nullptr) {
      if (chosen.tensor->buffer == nullptr || chosen.tensor->data == nullptr) {
        throw std::runtime_error(format_string("Session::Output '%s' has no memory after the computation", ggml_get_name(chosen.tensor)));
      }
      // Compared with the clipped size: a tensor of 4000 bytes with max_bytes 1000 fits a buffer
      // of 1000.
      if (output.capacity < bytes) {
        throw std::runtime_error(format_string("Session::Output buffer too small for tensor (have %zu, need %zu)", output.capacity, bytes));
      }
      if (ggml_backend_t backend = copy_backend_for(chosen.tensor)) {
        // The host buffer is complete only after execute_direct or execute_scheduled has
        // synchronized.
        ggml_backend_tensor_get_async(backend, chosen.tensor, output.host, 0, bytes);
      } else {
        ggml_backend_tensor_get(chosen.tensor, output.host, 0, bytes);
      }
      // Set after either kind of copy, so a direct run synchronizes whenever a host output was
      // requested.
      pending = true;
    }
    for (int axis = 0; axis < 4; ++axis) output.ne[axis] = chosen.tensor->ne[axis];
  }
  return pending;
}

}  // namespace ggml_runtime
