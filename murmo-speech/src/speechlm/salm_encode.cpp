// The encoder side of a group of speech-LM requests whose mel frames are in
// one store: windows, CTC evidence, speaker steps, encoder batches, and the
// fusion of each request (see salm_audio.h).

#include "speechlm/ctc_timestamp_model.h"
#include "speechlm/salm_audio.h"

#include <algorithm>
#include <cstdio>

namespace murmo_speech::speechlm {
namespace {

// One window of one request, so that windows of different requests can share an encoder batch and
// still find their way back.
struct WindowEntry {
  RequestEncoding* request;
  std::size_t window;
};

// Encoder batches over one list of windows, longest first.
void run_windows(PeeModel& encoder, const MelStore& store, const std::vector<WindowEntry>& entries, bool stepped) {
  if (entries.empty()) return;
  std::vector<int> lengths;
  for (const WindowEntry& e : entries) {
    const PeeModel::Window& w = e.request->windows[e.window];
    lengths.push_back(w.end - w.start);
  }
  const int quantum = std::max(1, encoder.length_quantum);
  // Each batch lists positions in entries, and all the vectors filled below follow that order.
  for (const std::vector<std::size_t>& batch : encoder.plan_batches(lengths)) {
    std::vector<std::size_t> starts;
    std::vector<const PeeModel::NormStats*> stats;
    std::vector<int> batch_lengths;
    std::vector<PeeModel::SpeakerProbs> p80;
    std::vector<PeeModel::EvidenceSink> sinks;
    bool with_evidence = false;
    for (std::size_t k : batch) {
      const WindowEntry& e = entries[k];
      const PeeModel::Window& w = e.request->windows[e.window];
      // The window counts from its request's own start, so the request's first frame in the store
      // is added.
      starts.push_back(e.request->audio->first_frame + static_cast<std::size_t>(w.start));
      stats.push_back(&e.request->audio->stats);
      batch_lengths.push_back(lengths[k]);
      // Needs the speaker probabilities that speaker_steps() wrote for this window beforehand.
      if (stepped) p80.push_back(e.request->speakers.probs80[e.window]);
      // One request wanting word timings turns evidence on for the whole batch; windows without
      // reserved evidence pass an empty sink, which keeps the sinks in step with the batch.
      with_evidence = with_evidence || (e.request->word_timestamps && encoder.ctc != nullptr);
      PeeModel::EvidenceSink sink;
      if (e.request->evidence) sink = {e.request->evidence.get(), e.request->evidence_rows[e.window], w.core_begin, w.core_frames};
      sinks.push_back(sink);
    }
    // The first window is the longest, so its length rounded up to the quantum covers the batch:
    // length 130 with quantum 64 gives 192.
    const int pad = (lengths[batch.front()] + quantum - 1) / quantum * quantum;
    auto outs = encoder.encode_batch(store, starts, stats, batch_lengths, pad, with_evidence, stepped ? &p80 : nullptr,
                                     with_evidence ? &sinks : nullptr, encoder.batch_pad(static_cast<int>(batch.size())));
    for (std::size_t k = 0; k < batch.size(); ++k) entries[batch[k]].request->outs[entries[batch[k]].window] = std::move(outs[k]);
  }
}

// Gives each window the row where its core frames start. Cores of 100, 80 and 50 frames start at
// rows 0, 100 and 180, and 230 rows are reserved. If that fails, evidence stays null and the
// request is still encoded.
void reserve_evidence(PeeModel& encoder, RequestEncoding& request, const std::function<void(int)>& before_reserve) {
  int rows = 0;
  request.evidence_rows.clear();
  for (const PeeModel::Window& w : request.windows) {
    request.evidence_rows.push_back(rows);
    rows += w.core_frames;
  }
  try {
    if (before_reserve) before_reserve(rows);
    request.evidence = encoder.ctc->reserve(rows);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[salm] word-timestamp evidence: %s\n", error.what());
  }
}

}  // namespace

void encode_group(PeeModel& encoder, const MelStore& store, const std::vector<RequestEncoding*>& group,
                  const std::function<void(int)>& before_reserve) {
  std::vector<WindowEntry> plain, stepped;
  for (RequestEncoding* request : group) {
    if (!request->audio->error.empty()) continue;
    request->windows = encoder.plan_windows(request->audio->mel_frames);
    request->outs.assign(request->windows.size(), PeeModel::WindowOut{});
    // Only requests with several windows take the stepped path, and only if the encoder has a
    // silence embedding; a single window runs plain.
    request->stepped = !encoder.sil_emb.empty() && request->windows.size() > 1;
    for (std::size_t w = 0; w < request->windows.size(); ++w) (request->stepped ? stepped : plain).push_back({request, w});
  }
  std::vector<PeeModel::SpeakerUtt*> utts;
  for (RequestEncoding* request : group) {
    if (!request->audio->error.empty()) continue;
    if (encoder.ctc && request->word_timestamps && !request->windows.empty()) reserve_evidence(encoder, *request, before_reserve);
    if (!request->stepped) continue;
    request->speakers.mel_offset = request->audio->first_frame;
    // Points at the request's own list, so windows must not be planned again before the speaker
    // steps are done.
    request->speakers.windows = &request->windows;
    request->speakers.keep_frame_probs = request->word_timestamps && encoder.ctc != nullptr;
    utts.push_back(&request->speakers);
  }
  // Must come before the stepped windows are encoded, as they read its probabilities. Plain
  // windows don't depend on it.
  encoder.speaker_steps(store, utts);
  run_windows(encoder, store, plain, false);
  run_windows(encoder, store, stepped, true);
}

// Joins the windows of one request after encode_group() has filled outs. One speaker probability
// strictly above the threshold is enough to count as speech; with none, the request is treated as
// silent.
FusedRequest fuse_request(const PeeModel& encoder, RequestEncoding& request) {
  const bool keep = request.word_timestamps && encoder.ctc != nullptr;
  std::vector<const std::vector<float>*> cores;
  for (const std::vector<float>& core : request.speakers.frame_probs) cores.push_back(&core);
  FusedRequest fused;
  fused.out = encoder.fuse_windows(request.windows, request.outs, keep, request.stepped ? &cores : nullptr);
  const float threshold = encoder.config.speaker_activity_threshold;
  fused.speech = std::any_of(fused.out.probs80.begin(), fused.out.probs80.end(), [&](float p) { return p > threshold; });
  const std::size_t most = static_cast<std::size_t>(request.audio->mel_frames) * static_cast<std::size_t>(encoder.config.num_speakers);
  // Cuts trailing values beyond one row per mel frame: 1000 mel frames and 4 speakers leave at
  // most 4000 values.
  if (keep && fused.out.frame_probs.size() > most) fused.out.frame_probs.resize(most);
  return fused;
}

}  // namespace murmo_speech::speechlm
