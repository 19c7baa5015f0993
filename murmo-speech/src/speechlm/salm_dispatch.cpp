// Encoding a batch of speech-LM requests and sending each on: to the ready
// queue for decoding, to the alignment queue or the finished list when no
// one speaks, or straight to its speaker segments for a diarization; and the
// word-alignment job over the alignment queue.

#include "speechlm/salm_audio.h"
#include "speechlm/salm_engine_impl.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace murmo_speech::speechlm {
namespace {

// Each run of consecutive prepared requests that fits one mel store, through
// the front end and the encoder windows.
void encode_groups(SalmEngine::Impl& engine, std::vector<RequestEncoding*>& prepared) {
  std::vector<std::int32_t> frames;
  for (const RequestEncoding* request : prepared) frames.push_back(request->audio->mel_frames);
  // Each group holds positions in prepared, not request numbers.
  for (const std::vector<std::size_t>& positions : mel_store_groups(frames)) {
    std::vector<RequestEncoding*> group;
    std::vector<RequestAudio*> audio;
    std::size_t total = 0;
    for (std::size_t p : positions) {
      group.push_back(prepared[p]);
      audio.push_back(prepared[p]->audio);
      total += static_cast<std::size_t>(prepared[p]->audio->mel_frames);
    }
    std::shared_ptr<MelStore> store;
    try {
      store = engine.encoder.mel_store(total);
    } catch (const std::exception& error) {
      // A store that can't be allocated fails only the requests of this group; the other groups
      // still run.
      for (RequestAudio* a : audio) a->error = error.what();
      continue;
    }
    // The front end comes first: encode_group() reads the mel frames from the store and skips
    // requests whose audio has an error by then.
    run_front_end(*engine.mel, engine.encoder, *store, engine.encoder.store_margin(), audio);
    encode_group(engine.encoder, *store, group, engine.before_evidence_reserve);
  }
}

// A failure here is only logged, so requests keep their transcripts even when the evidence for
// word timings can't be finished.
void finish_evidence(CtcTimestampModel& adapter, const std::vector<std::shared_ptr<CtcEvidence>>& evidence) {
  if (evidence.empty()) return;
  try {
    adapter.finish(evidence, TimestampOptions{});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "[salm] word-timestamp evidence: %s\n", error.what());
  }
}

}  // namespace

// Returns one entry per request, in batch order, with index as the position in batch. Failures of
// a single request's audio travel in its entry instead of being thrown, so the others in the batch
// are unaffected.
std::vector<SalmEngine::Impl::Encoded> SalmEngine::Impl::encode(const std::vector<SalmRequest>& batch,
                                                                std::uint64_t first, std::uint64_t count) {
  std::vector<Encoded> entries(count);
  // Sized once and never grown, because encodings and prepared keep pointers into these vectors.
  std::vector<RequestAudio> audio(count);
  std::vector<RequestEncoding> encodings(count);
  const FrontEndShape shape{encoder.config.sample_rate, hop, mel->config().n_fft};
  std::vector<RequestEncoding*> prepared;
  for (std::uint64_t i = 0; i < count; ++i) {
    const SalmRequest& request = batch.at(first + i);
    Encoded& entry = entries[i];
    entry.index = first + i;
    prepare_request_audio(audio[i], request.samples, static_cast<std::size_t>(request.n_samples), request.sample_rate,
                          request.duration, shape);
    entry.duration = audio[i].duration;
    encodings[i].audio = &audio[i];
    encodings[i].word_timestamps = request.word_timestamps;
    if (audio[i].error.empty()) prepared.push_back(&encodings[i]);
  }
  encode_groups(*this, prepared);

  const bool adapter = encoder.ctc != nullptr;
  std::vector<std::shared_ptr<CtcEvidence>> to_finish;
  for (std::uint64_t i = 0; i < count; ++i) {
    Encoded& entry = entries[i];
    // The error may come from the preparation, from a failed store or from a later encoding step,
    // so it is checked again here.
    if (!audio[i].error.empty()) {
      entry.error = audio[i].error;
      entry.invalid_argument = audio[i].invalid_argument;
      continue;
    }
    FusedRequest fused = fuse_request(encoder, encodings[i]);
    entry.frames = fused.out.frames;
    entry.proj = std::move(fused.out.proj);
    entry.speech = fused.speech;
    // Without timestamps the pointer stays null, which route_encoded() and diarize() test for.
    if (!encodings[i].word_timestamps || !adapter) continue;
    auto timestamps = std::make_shared<TimestampInput>();
    timestamps->evidence = encodings[i].evidence;
    timestamps->probs80 = std::move(fused.out.probs80);
    timestamps->frame_probs = std::move(fused.out.frame_probs);
    timestamps->frames = fused.out.frames;
    // Evidence is null when its reservation failed; the entry still gets its timestamps, with
    // speaker probabilities but no evidence.
    if (timestamps->evidence) to_finish.push_back(timestamps->evidence);
    entry.timestamps = std::move(timestamps);
  }
  // One call for the whole batch. The entries share these evidence objects, so they see the
  // finished state although they were filled earlier.
  if (adapter) finish_evidence(*encoder.ctc, to_finish);
  return entries;
}

void SalmEngine::Impl::start_encode(const std::vector<std::uint64_t>& slots) {
  const auto copies = std::make_shared<std::vector<SalmRequest>>();
  for (std::uint64_t slot : slots) copies->push_back(requests.at(slot));
  std::vector<Encoded> encoded = encode(*copies, 0, copies->size());
  // encode() numbered the entries by position in the copies; this maps them back to slots. For
  // slots 4 and 7, index 1 becomes 7.
  for (Encoded& entry : encoded) entry.index = slots[entry.index];
  route_encoded(encoded);
}

// The order of the tests matters: a diarization never reaches the decoder, even with an error.
// Other failed requests and warm-ups without speech still go to the ready queue, and silence
// without timestamps finishes with no text.
void SalmEngine::Impl::route_encoded(std::vector<Encoded>& batch) {
  for (Encoded& entry : batch) {
    const SalmRequest& request = requests.at(entry.index);
    if (request.diarize_only) {
      diarize(entry);
    } else if (!entry.error.empty() || entry.speech || request.warmup_only) {
      ready_queue.push_back(std::move(entry));
    } else if (entry.timestamps) {
      // No one speaks: nothing to decode, but the alignment says why there
      // are no word timings.
      alignment_queue.push_back({entry.index, std::move(entry.timestamps)});
    } else {
      finished.push_back(entry.index);
    }
  }
}

// Needs no decoding, so the request finishes here in every case, with either speaker segments or
// an error. Missing timestamps mean that there is no CTC head or that the request did not ask for
// word timestamps.
void SalmEngine::Impl::diarize(Encoded& entry) {
  SalmResult& result = results.at(entry.index);
  result.audio_tokens = entry.frames;
  const int speakers = encoder.config.num_speakers;
  if (!entry.error.empty()) {
    result.error = std::move(entry.error);
    entry.error.clear();
    result.invalid_argument = entry.invalid_argument;
  } else if (!entry.timestamps || speakers < 1) {
    result.error = kDiarizationNeedsCtc;
  } else {
    result.alignment = diarization_details(entry.timestamps->frame_probs, speakers, result.audio_seconds);
  }
  finished.push_back(entry.index);
}

// Runs on the job's thread and works only on the inputs it owns, the encoder and its own locals;
// results are stored later by store_alignment() on the collecting side.
SalmEngine::Impl::AlignJob SalmEngine::Impl::run_alignment(std::vector<AlignInput> inputs) {
  if (!encoder.ctc) throw std::runtime_error("word alignment needs the CTC timestamp head");
  const int speakers = encoder.config.num_speakers;
  // The values are stored row by row with one per speaker, so 12 values for 4 speakers make 3
  // rows.
  const auto rows = [&](const std::vector<float>& values) {
    return speakers > 0 ? static_cast<int>(values.size() / static_cast<std::size_t>(speakers)) : 0;
  };
  AlignJob job;
  std::vector<TimestampEvidence> evidence;
  std::vector<std::string> transcripts;
  std::vector<asr::SpeechLmDetails*> details;
  for (const AlignInput& input : inputs) {
    TimestampEvidence record;
    // A request without timestamps still adds an empty record, because evidence, transcripts,
    // details and outcomes must line up by position.
    if (const TimestampInput* t = input.timestamps.get()) {
      record.evidence = t->evidence;
      record.frames = t->frames;
      // These pointers refer to vectors owned by inputs, which outlives the alignment call below.
      record.frame_speaker_probs = t->probs80.data();
      record.frame_speaker_rows = rows(t->probs80);
      record.diarization_probs = t->frame_probs.data();
      record.diarization_frames = rows(t->frame_probs);
    }
    record.speakers = speakers;
    record.duration = input.duration;
    evidence.push_back(std::move(record));
    transcripts.push_back(input.text);
    auto made = std::make_shared<asr::SpeechLmDetails>();
    // The raw pointer stays valid after the move: the outcome takes over ownership and the object
    // does not change its address.
    details.push_back(made.get());
    job.outcomes.push_back({input.index, std::move(made), {}});
  }
  std::vector<std::string> messages = encoder.ctc->word_timestamps(evidence, transcripts, details, TimestampOptions{});
  for (std::size_t i = 0; i < messages.size() && i < job.outcomes.size(); ++i) job.outcomes[i].message = std::move(messages[i]);
  return job;
}

// Starts one job over everything queued and returns true only if it did. Text and duration are
// copied into the inputs, so the job never reads results while the serving loop changes them.
bool SalmEngine::Impl::start_alignment() {
  if (alignment_job.valid() || alignment_queue.empty()) return false;
  std::vector<AlignInput> inputs;
  for (AlignmentEntry& queued : alignment_queue) {
    const SalmResult& result = results.at(queued.slot);
    inputs.push_back({queued.slot, std::move(queued.timestamps), result.text, result.audio_seconds});
  }
  alignment_queue.clear();
  // No deferred fallback: the job starts now on a thread of its own, or the
  // launch throws.
  alignment_job = std::async(std::launch::async,
                             [this, owned = std::move(inputs)]() mutable { return run_alignment(std::move(owned)); });
  return true;
}

SalmEngine::Impl::AlignJob SalmEngine::Impl::collect_alignment() {
  if (!alignment_job.valid()) return {};
  // Moving the future out first leaves alignment_job invalid even if get() throws, so a failed job
  // doesn't block the next one.
  std::future<AlignJob> job = std::move(alignment_job);
  return job.get();
}

void SalmEngine::Impl::store_alignment(AlignOutcome& outcome) {
  SalmResult& result = results.at(outcome.index);
  result.alignment = std::move(outcome.details);
  result.timestamp_error = std::move(outcome.message);
}

}  // namespace murmo_speech::speechlm
