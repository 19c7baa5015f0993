// PeeModel construction, configuration checks, host tensors and the
// encoder's memory holders.

#include "speechlm/pee_model.h"

#include "speechlm/ctc_timestamp_model.h"
#include "speechlm/pee_graph.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace murmo_speech::speechlm {
namespace {

// Builds a ready-to-run encoder from a GGUF file, or throws std::runtime_error at the first thing
// that does not fit. Configuration comes first, because the host tensors are sized from it; the
// backend choice and the silence embedding then decide how speaker state is kept, and the graph
// and session are made last. The session works on raw pointers to the graph and the loader, so
// both must outlive it.
constexpr const char* kRopeSuffixes[] = {".feat_in", ".d_model", ".n_heads", ".n_layers", ".ff_hidden", ".subsampling_factor",
                                         ".rotary_dims"};

// Holds the keys that read_config passes to read_int; a new integer key belongs here too, or its
// value is cast without a range check.
constexpr const char* kIntKeys[] = {"pee.diar.num_speakers",         "pee.diar.tf_d_model",           "pee.diar.upsample_factor",
                                    "pee.online.inference_length",   "pee.online.chunk_left_context", "pee.online.chunk_right_context",
                                    "pee.preprocessor.sample_rate",  "pee.preprocessor.n_fft",        "pee.preprocessor.features",
                                    "pee.fusion.proj_dim"};

// Unsigned keys land in signed int fields; a value past INT32_MAX would turn
// negative there.
void refuse_overflowing_keys(const ggml_runtime::GGUFLoader& loader) {
  auto check = [&](const std::string& key) {
    // The comparison is made unsigned, before any cast: 4294967295 is refused here, where a cast
    // would make it -1. Absent keys pass, since their defaults apply.
    if (loader.has_key(key) && loader.get_u32(key, 0) > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
      throw std::runtime_error("pee: " + key + " does not fit a 32-bit signed integer");
  };
  for (const char* prefix : {"pee.asr", "pee.diar"})
    for (const char* suffix : kRopeSuffixes) check(std::string(prefix) + suffix);
  for (const char* key : kIntKeys) check(key);
}

// The cast back to signed keeps the value only because refuse_overflowing_keys has run on the same
// keys.
std::int32_t read_int(const ggml_runtime::GGUFLoader& loader, const char* key, std::int32_t fallback) {
  return static_cast<std::int32_t>(loader.get_u32(key, static_cast<std::uint32_t>(fallback)));
}

}  // namespace

PeeModel::PeeModel(ggml_runtime::BackendManager& manager, const std::string& path, bool keep_asr, const std::string& ctc_path,
                   const PeeDeviceSeam* seam)
    : keep_asr(keep_asr), manager(&manager) {
  loader = std::make_unique<ggml_runtime::GGUFLoader>(path);
  if (!loader->has_component("pee")) throw std::runtime_error("not a pee GGUF (general.architecture or murmo_speech.components)");
  read_config(path);
  choose_backends(seam);
  if (!ctc_path.empty()) {
    ctc = std::make_unique<CtcTimestampModel>(manager, ctc_path);
    // The adapter consumes the encoder's ASR state rows, which are d_model wide.
    if (ctc->dimension() != config.asr.d_model) throw std::runtime_error("CTC adapter feature dimension does not match PEE");
  }
  // An adapter forces the ASR output on even when keep_asr is false, and it alone turns on the
  // frame-rate speaker probabilities. The graph must come after read_config and choose_backends,
  // which set what it and the next line depend on.
  graph = std::make_unique<PeeGraph>(config, ctc ? true : keep_asr, ctc != nullptr, !sil_emb.empty());
  // Without a silence embedding or a device this stays false, and device-side speaker state is not
  // used.
  device_speaker_state = gpu != nullptr && !sil_emb.empty();
  session = std::make_unique<ggml_runtime::Session>(&manager, graph.get(), loader.get());
  session->set_max_cached_graphs(64);
  session->set_pool_named_tensors(true);
  session->setup();
}

// The session goes first because it holds pointers to the other two. If the constructor throws,
// this body does not run, but reverse declaration order destroys the three members in the same
// order.
PeeModel::~PeeModel() {
  session.reset();
  graph.reset();
  loader.reset();
}

void PeeModel::read_config(const std::string& path) {
  PeeConfig c;
  refuse_overflowing_keys(*loader);
  c.asr = read_rope_config(*loader, "pee.asr");
  c.diar = read_rope_config(*loader, "pee.diar");
  c.num_speakers = read_int(*loader, "pee.diar.num_speakers", c.num_speakers);
  c.tf_d_model = read_int(*loader, "pee.diar.tf_d_model", c.tf_d_model);
  // The fallback is the file's own diar subsampling factor, not the struct default, so a file
  // without this key passes the equality check below. c.diar must therefore be read first.
  c.upsample_factor = read_int(*loader, "pee.diar.upsample_factor", c.diar.subsampling_factor);
  c.speaker_activity_threshold = loader->get_f32("pee.fusion.speaker_activity_threshold", c.speaker_activity_threshold);
  c.normalize_type = loader->get_str("pee.asr.normalize_type", c.normalize_type);
  c.inference_length = read_int(*loader, "pee.online.inference_length", c.inference_length);
  c.chunk_left_context = read_int(*loader, "pee.online.chunk_left_context", c.chunk_left_context);
  c.chunk_right_context = read_int(*loader, "pee.online.chunk_right_context", c.chunk_right_context);
  c.sample_rate = read_int(*loader, "pee.preprocessor.sample_rate", c.sample_rate);
  c.window_size = loader->get_f32("pee.preprocessor.window_size", c.window_size);
  c.window_stride = loader->get_f32("pee.preprocessor.window_stride", c.window_stride);
  c.n_fft = read_int(*loader, "pee.preprocessor.n_fft", c.n_fft);
  c.features = read_int(*loader, "pee.preprocessor.features", c.features);
  c.proj_dim = read_int(*loader, "pee.fusion.proj_dim", c.proj_dim);
  // Checked here so that a missing projection weight is reported by name before the graph is built
  // with a projection layer.
  if (c.proj_dim >= 1 && !loader->has_tensor("fusion.proj.weight"))
    throw std::runtime_error("pee: pee.fusion.proj_dim set but fusion.proj.weight missing");
  if (c.asr.subsampling_factor != c.diar.subsampling_factor) throw std::runtime_error("pee: asr/diar subsampling factors differ");
  if (c.upsample_factor != c.diar.subsampling_factor)
    throw std::runtime_error("pee: upsample_factor must equal the diar subsampling factor");
  // Stored before the check because check_config reads the member, not the local copy.
  config = c;
  check_config();
  // Needs check_config to have run: it ensures features and n_fft are positive, so the casts to
  // size_t cannot wrap. The defaults give 128 * (512 / 2 + 1) = 32896 values.
  read_host_tensor("preprocessor.fb", mel_fb, static_cast<std::size_t>(c.features) * static_cast<std::size_t>(c.n_fft / 2 + 1));
  // The embedding is optional. When it is absent sil_emb stays empty, which the constructor takes
  // as the sign to build the graph without it.
  if (loader->has_tensor("diar.head.learnable_sil_emb")) {
    read_host_tensor("diar.head.learnable_sil_emb", sil_emb, static_cast<std::size_t>(c.diar.d_model));
  } else {
    std::fprintf(stderr,
                 "[pee] %s has no diar.head.learnable_sil_emb: speaker windows run without state (re-export with conversion/pee.py)\n",
                 path.c_str());
  }
}

// Later steps divide by these values or size ggml tensors with them.
void PeeModel::check_config() const {
  const PeeConfig& c = config;
  // Testing the ASR factor is enough, as read_config has already required the diar and upsample
  // factors to equal it.
  if (c.asr.subsampling_factor < 1) throw std::runtime_error("pee: the subsampling factor must be at least 1");
  if (c.inference_length < 1) throw std::runtime_error("pee: pee.online.inference_length must be at least 1");
  if (c.chunk_left_context < 0 || c.chunk_right_context < 0) throw std::runtime_error("pee: window contexts must not be negative");
  if (c.features < 1 || c.asr.feat_in != c.features || c.diar.feat_in != c.features)
    throw std::runtime_error("pee: pee.preprocessor.features must be at least 1 and equal pee.asr.feat_in and pee.diar.feat_in");
  if (c.sample_rate <= 0) throw std::runtime_error("pee: pee.preprocessor.sample_rate must be positive");
  const double window = std::round(static_cast<double>(c.window_size) * c.sample_rate);
  // The negated comparisons also refuse NaN, for which every ordered comparison is false. The
  // defaults give round(0.025 * 16000) = 400 samples, within an n_fft of 512.
  if (!(window >= 1) || !(window <= c.n_fft))
    throw std::runtime_error("pee: the analysis window must hold at least one sample and at most n_fft samples");
  const double hop = std::round(static_cast<double>(c.window_stride) * c.sample_rate);
  // The upper bound lets the hop fit an int32_t and refuses infinity as well. The defaults give a
  // hop of 160 samples.
  if (!(hop >= 1) || hop > std::numeric_limits<std::int32_t>::max())
    throw std::runtime_error("pee: pee.preprocessor.window_stride gives a hop of less than one sample");
  if (c.num_speakers < 1 || c.num_speakers > kSpeakerCacheRows) throw std::runtime_error("pee: pee.diar.num_speakers must be 1 to 188");
  if (c.tf_d_model < 1) throw std::runtime_error("pee: pee.diar.tf_d_model must be at least 1");
  // Mel frames in a full window with both contexts: a subsampling factor of 8 and the default
  // lengths give 8 * (500 + 50 + 50) = 4800.
  const std::int64_t span = std::int64_t{c.asr.subsampling_factor} *
                            (std::int64_t{c.inference_length} + c.chunk_left_context + c.chunk_right_context);
  if (span > std::numeric_limits<std::int32_t>::max()) throw std::runtime_error("pee: the window sizes overflow the frame count");
}

// Existence, type and size are all checked before out is touched, so a refused tensor leaves it
// unchanged. Only the total number of values is compared, not the order of the axes.
void PeeModel::read_host_tensor(const std::string& name, std::vector<float>& out, std::size_t count) {
  if (!loader->has_tensor(name)) throw std::runtime_error("pee GGUF missing tensor " + name);
  if (loader->tensor_info(name) != GGML_TYPE_F32) throw std::runtime_error("pee GGUF tensor " + name + " must be f32");
  // Starts at 1 so that a tensor with no extents counts as a single value.
  std::size_t held = 1;
  for (std::int64_t extent : loader->shape(name)) held *= static_cast<std::size_t>(extent);
  if (held != count)
    throw std::runtime_error("pee GGUF tensor " + name + " has " + std::to_string(held) + " values, expected " + std::to_string(count));
  out.resize(count);
  const void* bytes = loader->read_tensor(name, count * sizeof(float));
  // Skipped for zero values, as memcpy must not be given null pointers even for a length of zero.
  if (count != 0) std::memcpy(out.data(), bytes, count * sizeof(float));
}

void PeeModel::choose_backends(const PeeDeviceSeam* seam) {
  // A seam replaces the manager's primary backend entirely: if its device is null, the fallback
  // branch runs even when the manager has a GPU.
  ggml_backend_t device = seam != nullptr ? seam->device : manager->primary();
  if (device != nullptr) {
    gpu = backend = device;
    if (seam != nullptr) {
      host_buffer_type = seam->host_buffer_type;
    } else {
      // May be null when the device offers no host buffer type; HostBuffer::reserve then uses heap
      // memory.
      host_buffer_type = ggml_backend_dev_host_buffer_type(ggml_backend_get_device(device));
    }
    pool = std::make_shared<DevicePool>(ggml_backend_get_default_buffer_type(device));
  } else {
    const auto backends = manager->backends();
    if (backends.empty()) throw std::runtime_error("pee: the backend manager has no backend");
    // gpu, pool and host_buffer_type stay null on this path, and the null gpu is what keeps
    // device_speaker_state off.
    backend = backends.front();
  }
}

}  // namespace murmo_speech::speechlm
