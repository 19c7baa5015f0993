// Request audio up to the mel store (see salm_audio.h).

#include "speechlm/salm_audio.h"

#include "asr/resample.h"
#include "speechlm/timestamps/record_alignment.h"
#include "speechlm/timestamps/speaker_mapping.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace murmo_speech::speechlm {
namespace {

// Order matters: a bad rate is refused before it reaches the resampler, and the two-hop minimum is
// tested on the resampled count, since hop counts samples at the encoder rate. With a hop of 160
// that minimum is 320 samples. audio.samples borrows the caller's buffer unless resampling took
// place, so that buffer must outlive the record.
void prepare(RequestAudio& audio, const float* samples, std::size_t n, int sample_rate, const FrontEndShape& shape) {
  if (sample_rate <= 0) throw std::invalid_argument("audio sample rate must be positive");
  audio.samples = samples;
  audio.n = n;
  if (sample_rate != shape.sample_rate) {
    audio.resampled = audio::resample_audio(samples, n, sample_rate, shape.sample_rate);
    audio.samples = audio.resampled.data();
    audio.n = audio.resampled.size();
  }
  const auto hop = static_cast<std::size_t>(shape.hop);
  if (audio.n < 2 * hop) throw std::invalid_argument("audio too short");
  audio.padded = (audio.n + kSamplePadding - 1) / kSamplePadding * kSamplePadding;
  const auto half = static_cast<std::size_t>(shape.n_fft / 2);
  // With an n_fft of 512 this is padded + 1. For 16100 samples and a hop of 160, padded becomes
  // 20000 and mel_frames is min(100, 125) + 1 = 101, so the zero padding adds no frames to the
  // request.
  const std::size_t framed = audio.padded + 2 * half + 1 - static_cast<std::size_t>(shape.n_fft);
  audio.mel_frames = static_cast<std::int32_t>(std::min(audio.n / hop, framed / hop) + 1);
}

// A device batch succeeds or fails as a whole, so its requests share one message. invalid_argument
// is left as it was.
void record_failure(const std::vector<RequestAudio*>& requests, const std::exception& error) {
  for (RequestAudio* audio : requests) audio->error = error.what();
}

void host_front_end(const MelSpectrogramExtractor& front_end, PeeModel& encoder, MelStore& store, RequestAudio& audio) {
  std::vector<float> extended;
  const float* samples = audio.samples;
  // The samples are copied only when zeros must be appended; a length that is already a multiple
  // of kSamplePadding is passed through directly.
  if (audio.padded > audio.n) {
    extended.assign(audio.samples, audio.samples + audio.n);
    extended.resize(audio.padded, 0.0f);
    samples = extended.data();
  }
  std::vector<float> mel;
  int produced = 0;
  front_end.compute(samples, audio.padded, mel, produced, true, false);
  // The padded input may yield more frames than mel_frames, and the surplus is ignored. Fewer
  // would make the next two calls read past what was produced.
  if (produced < audio.mel_frames) throw std::runtime_error("frontend returned too few frames");
  audio.stats = encoder.norm_stats(mel.data(), audio.mel_frames);
  encoder.upload_mel(store, audio.first_frame, mel.data(), static_cast<std::size_t>(audio.mel_frames));
}

void device_front_end(const MelSpectrogramExtractor& front_end, const PeeModel& encoder, MelStore& store,
                      const std::vector<RequestAudio*>& batch, std::size_t length) {
  const auto features = static_cast<std::size_t>(encoder.config.features);
  std::vector<MelSpectrogramExtractor::PaddedItem> items;
  for (const RequestAudio* audio : batch)
    items.push_back({audio->samples, audio->n, audio->padded, audio->mel_frames, audio->first_frame * store.row_bytes});
  // Both arrays are flat, one run of `features` values per batch item, so item i owns the range
  // from i * features up to (i + 1) * features.
  std::vector<float> means(batch.size() * features, 0.0f), variances(batch.size() * features, 0.0f);
  front_end.compute_padded_batch(items, length, store.view, means.data(), variances.data());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PeeModel::NormStats& stats = batch[i]->stats;
    stats.mean.assign(means.begin() + static_cast<std::ptrdiff_t>(i * features), means.begin() + static_cast<std::ptrdiff_t>((i + 1) * features));
    stats.inv_std.resize(features);
    // Clamping at zero keeps a slightly negative variance from becoming NaN under the root, and
    // 1e-5 keeps the division finite: a variance of 0 gives about 100000.
    for (std::size_t f = 0; f < features; ++f)
      stats.inv_std[f] = 1.0f / (std::sqrt(std::max(variances[i * features + f], 0.0f)) + 1e-5f);
  }
}

}  // namespace

void prepare_request_audio(RequestAudio& audio, const float* samples, std::size_t n, int sample_rate, double duration,
                           const FrontEndShape& shape) {
  // The duration is taken from the count and rate as given, before resampling: 24000 samples at
  // 48000 Hz are 0.5 s. A rate of 0 or below yields 0.0 here instead of a division by zero, and
  // prepare then refuses it.
  audio.duration = duration > 0 ? duration : sample_rate > 0 ? static_cast<double>(n) / sample_rate : 0.0;
  try {
    // Nothing derived from std::exception leaves this function; callers must look at audio.error.
    // The invalid_argument handler has to come first, because the general one would catch that
    // type too and lose the flag.
    prepare(audio, samples, n, sample_rate, shape);
  } catch (const std::invalid_argument& error) {
    audio.error = error.what();
    audio.invalid_argument = true;
  } catch (const std::exception& error) {
    audio.error = error.what();
  }
}

std::vector<std::vector<std::size_t>> mel_store_groups(const std::vector<std::int32_t>& mel_frames) {
  std::vector<std::vector<std::size_t>> groups;
  std::int64_t held = 0;
  for (std::size_t i = 0; i < mel_frames.size(); ++i) {
    // Frame counts of 300000, 200000 and 100000 give the groups {0, 1} and {2}, since 600000
    // exceeds the limit of 524288. A request above the limit still gets a group, and the next one
    // then opens another. The 64-bit sum cannot wrap on 32-bit counts.
    if (groups.empty() || held + mel_frames[i] > kMelStoreGroupFrames) {
      groups.emplace_back();
      held = 0;
    }
    groups.back().push_back(i);
    held += mel_frames[i];
  }
  return groups;
}

std::vector<FrontEndBatch> front_end_batches(const std::vector<std::size_t>& padded, int rate) {
  std::vector<std::size_t> order(padded.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return padded[a] < padded[b]; });
  // At least 1, so that the rounding below never divides by zero. At 16000 Hz, 20000 padded
  // samples round up to 32000.
  const auto second = static_cast<std::size_t>(std::max(rate, 1));
  auto whole_seconds = [&](std::size_t i) { return (padded[i] + second - 1) / second * second; };
  std::vector<FrontEndBatch> batches;
  for (std::size_t next = 0; next < order.size();) {
    FrontEndBatch batch;
    batch.items.push_back(order[next]);
    batch.length = whole_seconds(order[next]);
    // Ascending order makes the newest item the longest, so its rounded length times the item
    // count is the padded size of the batch. At 16 kHz, 30 s items take 480000 samples each: eight
    // fit, a ninth would reach 4320000 and starts a new batch. The first item is taken untested,
    // so an oversized request still gets a batch and the loop advances.
    for (++next; next < order.size() && batch.items.size() < kFrontEndBatchItems &&
                 (batch.items.size() + 1) * whole_seconds(order[next]) <= kFrontEndBatchSamples;
         ++next) {
      batch.items.push_back(order[next]);
      batch.length = whole_seconds(order[next]);
    }
    batches.push_back(std::move(batch));
  }
  return batches;
}

void run_front_end(const MelSpectrogramExtractor& front_end, PeeModel& encoder, MelStore& store, std::size_t first,
                   const std::vector<RequestAudio*>& group) {
  // Positions must be assigned before either path runs, because both write at first_frame.
  // Starting at 10, requests of 101 and 51 frames are placed at 10 and 111.
  std::size_t at = first;
  for (RequestAudio* audio : group) {
    audio->first_frame = at;
    at += static_cast<std::size_t>(audio->mel_frames);
  }
  if (!front_end.has_compute_backend()) {
    for (RequestAudio* audio : group) {
      try {
        host_front_end(front_end, encoder, store, *audio);
      } catch (const std::exception& error) {
        audio->error = error.what();
      }
    }
    return;
  }
  std::vector<std::size_t> padded;
  for (const RequestAudio* audio : group) padded.push_back(audio->padded);
  for (const FrontEndBatch& batch : front_end_batches(padded, encoder.config.sample_rate)) {
    std::vector<RequestAudio*> requests;
    // Batch items are positions in the length-sorted view of this group, so they are mapped back
    // to the records here.
    for (std::size_t i : batch.items) requests.push_back(group[i]);
    try {
      device_front_end(front_end, encoder, store, requests, batch.length);
    } catch (const std::exception& error) {
      record_failure(requests, error);
    }
  }
}

std::shared_ptr<asr::SpeechLmDetails> diarization_details(const std::vector<float>& frame_probs, int speakers, double audio_seconds) {
  auto details = std::make_shared<asr::SpeechLmDetails>();
  // Returning early also avoids dividing by zero below; segment_frame_seconds then keeps its
  // default.
  if (speakers < 1) return details;
  // 1200 probabilities for 4 speakers are 300 frames, or 3 s. A remainder that does not fill a
  // frame is dropped.
  const auto frames = static_cast<std::int32_t>(frame_probs.size() / static_cast<std::size_t>(speakers));
  for (const auto& segment : timestamps::diarization_segments(frame_probs.data(), frames, speakers, 0.01, audio_seconds, 0.0))
    details->speaker_segments.push_back(
        {segment.speaker, timestamps::round_decimals(segment.start, 3), timestamps::round_decimals(segment.end, 3)});
  details->segment_frame_seconds = 0.01;
  return details;
}

}  // namespace murmo_speech::speechlm
