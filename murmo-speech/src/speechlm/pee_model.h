// PeeModel: the speaker-expert encoder of the speech-LM library. It reads its
// GGUF file (component "pee": configuration keys, mel filterbank, silence
// embedding, graph weights), checks the configuration, owns the CTC
// timestamp adapter when one is given, and holds the memory the encoder
// recycles between batches: pinned host buffers, device blocks and mel
// stores. It also plans the work of an utterance: normalisation statistics,
// overlapping windows and batches of windows.
#pragma once

#include "encoders/rope_transformer.h"
#include "runtime/ggml/backend.h"
#include "runtime/ggml/loader.h"
#include "runtime/ggml/session.h"
#include "speechlm/pee_memory.h"

#include <ggml-backend.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace murmo_speech::speechlm {

class CtcTimestampModel;
struct CtcEvidence;
class PeeGraph;

struct PeeConfig {
  RopeTransformerConfig asr;
  RopeTransformerConfig diar;
  std::int32_t num_speakers = 8;
  std::int32_t tf_d_model = 192;
  std::int32_t upsample_factor = 8;
  float speaker_activity_threshold = 0.5f;
  std::string normalize_type = "per_feature";
  std::int32_t proj_dim = 0;
  std::int32_t inference_length = 500;
  std::int32_t chunk_left_context = 50;
  std::int32_t chunk_right_context = 50;
  std::int32_t sample_rate = 16000;
  float window_size = 0.025f;
  float window_stride = 0.01f;
  std::int32_t n_fft = 512;
  std::int32_t features = 128;
};

// The most rows a streaming speaker cache keeps.
constexpr std::int32_t kSpeakerCacheRows = 188;

// Normalises a frame-major mel matrix per feature over all frames (sample
// standard deviation plus 1e-5); out may equal in.
void per_feature_normalize(const float* in, int frames, int features, float* out);

// The CPU backend standing in for a GPU: the device backend and the host
// buffer type its pinned memory would come from. Only tests use it.
struct PeeDeviceSeam {
  ggml_backend_t device = nullptr;
  ggml_backend_buffer_type_t host_buffer_type = nullptr;
};

class PeeModel {
 public:
  struct NormStats {
    std::vector<float> mean;
    std::vector<float> inv_std;
  };

  struct Window {
    std::int32_t start = 0;
    std::int32_t end = 0;
    std::int32_t core_begin = 0;
    std::int32_t core_frames = 0;
    std::int32_t right_context = 0;
  };

  // Speaker probabilities of one window made beforehand (encoder frames x
  // num_speakers floats), on the host or in a device block at offset bytes.
  struct SpeakerProbs {
    const float* host = nullptr;
    std::shared_ptr<DeviceBlock> device;
    std::size_t offset = 0;
  };

  // Where a window's ASR state rows go for word timestamps.
  struct EvidenceSink {
    CtcEvidence* evidence = nullptr;
    int row = 0;
    int core_begin = 0;
    int core_frames = 0;
  };

  // The outputs of one encoder run; host arrays are window-major, frames
  // rows per window.
  struct BatchOut {
    int frames = 0;
    int windows = 0;
    std::int64_t d_model = 0;
    std::int64_t num_speakers = 0;
    std::int64_t proj_dim = 0;
    HostBuffer fused;
    HostBuffer probs80;
    HostBuffer frame_probs;
    HostBuffer asr;
    HostBuffer proj;
    std::shared_ptr<DeviceBlock> device_proj;
    bool has_asr = false;
    bool has_frame_probs = false;
  };

  struct WindowOut {
    std::shared_ptr<BatchOut> batch;
    int index = 0;
    int frames = 0;

    const float* fused() const { return row_of(batch->fused, batch->d_model); }
    const float* proj() const { return row_of(batch->proj, batch->proj_dim); }
    const float* probs80() const { return row_of(batch->probs80, batch->num_speakers); }
    const float* asr() const { return batch->has_asr ? row_of(batch->asr, batch->d_model) : nullptr; }

   private:
    const float* row_of(const HostBuffer& buffer, std::int64_t width) const {
      return static_cast<const float*>(buffer.data) + static_cast<std::int64_t>(index) * batch->frames * width;
    }
  };

  // A window core's projection rows left in a batch's device block.
  struct ProjSlice {
    std::shared_ptr<DeviceBlock> block;
    std::int64_t row = 0;
    int rows = 0;
  };

  // One utterance for the streaming speaker steps. The caller fills the
  // first three fields; the steps fill the rest, one entry per window: where
  // its probs80 lie (m rows of num_speakers, only the core rows non-zero),
  // its core's frame-rate probabilities when asked for, and on the host the
  // storage behind the probs80 views.
  struct SpeakerUtt {
    std::uint64_t mel_offset = 0;
    const std::vector<Window>* windows = nullptr;
    bool keep_frame_probs = false;
    std::vector<SpeakerProbs> probs80;
    std::vector<std::vector<float>> frame_probs;
    std::vector<std::vector<float>> host_probs80;
  };

  // One utterance's encoder frames, stitched from the window cores.
  struct EncoderOutput {
    int frames = 0;
    std::vector<float> frame_probs;
    std::vector<float> asr;
    std::vector<float> probs80;
    std::vector<float> active80;
    std::vector<float> fused;
    std::vector<float> proj;
    std::vector<ProjSlice> proj_slices;
  };

  PeeModel(ggml_runtime::BackendManager& manager, const std::string& path, bool keep_asr, const std::string& ctc_path,
           const PeeDeviceSeam* seam = nullptr);
  ~PeeModel();
  PeeModel(const PeeModel&) = delete;
  PeeModel& operator=(const PeeModel&) = delete;

  void read_host_tensor(const std::string& name, std::vector<float>& out, std::size_t count);

  // Memory holders.
  std::shared_ptr<DeviceBlock> keep_on_device(const ggml_runtime::DeviceTensor& tensor, std::int64_t rows);
  std::shared_ptr<DeviceBlock> device_block(std::size_t floats);
  std::shared_ptr<MelStore> mel_store(std::size_t frames);
  void upload_mel(MelStore& store, std::size_t first, const float* frames, std::size_t count);
  // Zero frames before the first frame any upload may write.
  std::size_t store_margin() const;

  // Plans.
  NormStats norm_stats(const float* mel, int frames) const;
  std::vector<Window> plan_windows(int frames) const;
  std::vector<ggml_runtime::Session::Gather> window_gather(const MelStore& store, const std::vector<std::size_t>& starts,
                                                           const std::vector<int>& lengths, int pad, int rows) const;
  int batch_pad(int windows) const;

  // Encoding.
  std::vector<WindowOut> encode_batch(const MelStore& store, const std::vector<std::size_t>& starts,
                                      const std::vector<const NormStats*>& stats, const std::vector<int>& lengths, int pad,
                                      bool want_frame_probs, const std::vector<SpeakerProbs>* p80,
                                      const std::vector<EvidenceSink>* sinks, int min_rows);
  EncoderOutput fuse_windows(const std::vector<Window>& plan, const std::vector<WindowOut>& outs, bool with_frame_probs,
                             const std::vector<const std::vector<float>*>* frame_cores) const;
  EncoderOutput encode(const float* mel, int frames);
  std::vector<std::vector<std::size_t>> plan_batches(const std::vector<int>& lengths) const;

  // Streaming diarization over the windows of each utterance (their frames
  // in the store at mel_offset + window start), carrying a speaker cache and
  // a FIFO from window to window; equal-shaped steps of different
  // utterances share a run. On the device when device_speaker_state is set,
  // else on the host; both give the same results.
  void speaker_steps(const MelStore& store, const std::vector<SpeakerUtt*>& utts);
  void speaker_steps_host(const MelStore& store, const std::vector<SpeakerUtt*>& utts);
  void speaker_steps_device(const MelStore& store, const std::vector<SpeakerUtt*>& utts);

  PeeConfig config;
  bool keep_asr = false;
  bool fused_to_host = true;
  bool proj_on_device = false;
  ggml_runtime::BackendManager* manager = nullptr;
  ggml_backend_t gpu = nullptr;
  std::shared_ptr<DevicePool> pool;
  bool device_speaker_state = false;
  std::unique_ptr<CtcTimestampModel> ctc;
  int max_batch = 8;
  int length_quantum = 1;
  std::vector<float> mel_fb;
  std::vector<float> sil_emb;
  ggml_backend_buffer_type_t host_buffer_type = nullptr;
  ggml_backend_t backend = nullptr;
  std::mutex store_mutex;
  std::vector<std::unique_ptr<MelStore>> store_cache;
  HostBuffer staging;
  std::mutex run_mutex;
  // Session runs of the speaker-step graph so far.
  std::uint64_t speaker_step_runs = 0;
  std::unique_ptr<ggml_runtime::GGUFLoader> loader;
  std::unique_ptr<PeeGraph> graph;
  std::unique_ptr<ggml_runtime::Session> session;

 private:
  void read_config(const std::string& path);
  void check_config() const;
  void choose_backends(const PeeDeviceSeam* seam);
  void give_back(MelStore* store);
};

}  // namespace murmo_speech::speechlm
