// The audio side of encoding a batch of speech-LM requests, up to the mel
// store: each request's samples checked, resampled to the encoder rate and
// sized (padded samples, mel frames), consecutive requests grouped into mel
// stores, and the mel front end run over a group on the host (one request
// at a time) or in padded batches written straight into the store; then the
// encoder over a group's windows (CTC evidence, speaker steps, batches) and
// the fusion of each request (salm_encode.cpp). Also the speaker segments a
// diarization request gets from its frame-rate speaker probabilities.
#pragma once

#include "asr/mel_spectrogram.h"
#include "asr/speech_lm_details.h"
#include "speechlm/pee_model.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murmo_speech::speechlm {

// The most mel frames one store holds for a group (one request alone may
// exceed it).
constexpr std::int64_t kMelStoreGroupFrames = 0x80000;
// Bounds of one padded batch of the front end's device path.
constexpr std::size_t kFrontEndBatchItems = 64;
constexpr std::size_t kFrontEndBatchSamples = 0x400000;
// Host-path padding: whole quarter seconds at 16 kHz.
constexpr std::size_t kSamplePadding = 4000;

// One request's audio on its way into the encoder.
struct RequestAudio {
  std::vector<float> resampled;  // owned samples, only after resampling
  const float* samples = nullptr;
  std::size_t n = 0;
  std::size_t padded = 0;        // n rounded up to kSamplePadding
  std::int32_t mel_frames = 0;
  double duration = 0.0;         // seconds of the samples as given
  std::size_t first_frame = 0;   // in its group's mel store
  PeeModel::NormStats stats;
  std::string error;
  bool invalid_argument = false;
};

// The frame geometry of the encoder's front end.
struct FrontEndShape {
  int sample_rate = 16000;  // the encoder rate
  int hop = 160;            // samples per mel frame
  int n_fft = 512;
};

// Fills the record from a request's samples (n at sample_rate; a given
// duration above 0 is kept): resamples to the encoder rate and sizes it.
// A rate of 0 or below, and fewer than two hops of samples, are recorded as
// invalid arguments ("audio sample rate must be positive", "audio too
// short"); any other failure as an error.
void prepare_request_audio(RequestAudio& audio, const float* samples, std::size_t n, int sample_rate, double duration,
                           const FrontEndShape& shape);

// Consecutive runs of requests whose mel frames add up to at most
// kMelStoreGroupFrames, each run at least one request: positions into the
// list.
std::vector<std::vector<std::size_t>> mel_store_groups(const std::vector<std::int32_t>& mel_frames);

// One padded batch of the device path: positions into the group, shortest
// first, and the batch length in samples.
struct FrontEndBatch {
  std::vector<std::size_t> items;
  std::size_t length = 0;
};
// Requests ordered by padded samples and cut into batches of at most 64
// requests and kFrontEndBatchSamples padded samples, lengths rounded up to
// whole seconds of the rate.
std::vector<FrontEndBatch> front_end_batches(const std::vector<std::size_t>& padded, int rate);

// Places the group's requests one after another in the store from `first`
// on (the store's lead-in), then runs the front end over them: mel frames
// into the store and normalisation statistics into each record. Failures
// are recorded per request (host path) or per batch (device path).
void run_front_end(const MelSpectrogramExtractor& front_end, PeeModel& encoder, MelStore& store, std::size_t first,
                   const std::vector<RequestAudio*>& group);

// One prepared request of a group on its way through the encoder.
struct RequestEncoding {
  RequestAudio* audio = nullptr;
  bool word_timestamps = false;
  std::vector<PeeModel::Window> windows;
  std::vector<PeeModel::WindowOut> outs;
  std::shared_ptr<CtcEvidence> evidence;  // empty without timestamps or when the reservation failed
  std::vector<int> evidence_rows;         // first evidence row of each window's core
  PeeModel::SpeakerUtt speakers;
  bool stepped = false;                   // its speaker probabilities come from the speaker steps
};

// Encodes the windows of a group's requests (those without an error) whose
// mel frames the front end placed in the store: window plans, CTC evidence
// for requests that want word timestamps (a failed reservation is written
// to standard error as "[salm] word-timestamp evidence: ..." and the request
// goes on without), streaming speaker steps for requests of several windows
// when the encoder has a silence embedding, then the encoder batches of the
// plain windows and of the stepped ones. Encoder failures are thrown.
// before_reserve, when set, sees each reservation's row count first.
void encode_group(PeeModel& encoder, const MelStore& store, const std::vector<RequestEncoding*>& group,
                  const std::function<void(int)>& before_reserve = {});

// A request's encoder frames stitched from its windows, and whether any
// speaker probability passes the activity threshold. Frame-rate speaker
// probabilities (with timestamps and an adapter) are cut to the request's
// mel frames.
struct FusedRequest {
  PeeModel::EncoderOutput out;
  bool speech = false;
};
FusedRequest fuse_request(const PeeModel& encoder, RequestEncoding& request);

// The refusal of a diarization request that carries no speaker
// probabilities.
inline constexpr const char* kDiarizationNeedsCtc = "speaker diarization needs the CTC timestamp head";

// A diarization's details: every run of frames of one speaker above 0.5
// (10 ms frames, times rounded to milliseconds, the last run ending at the
// audio's end), in start, end, speaker order.
std::shared_ptr<asr::SpeechLmDetails> diarization_details(const std::vector<float>& frame_probs, int speakers,
                                                         double audio_seconds);

}  // namespace murmo_speech::speechlm
