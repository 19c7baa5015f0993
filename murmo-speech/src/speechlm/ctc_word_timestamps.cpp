// The read side of CTC evidence: emissions over chosen classes, head
// log-probabilities from host states, and word timestamps written into the
// recognition details.
#include "speechlm/ctc_timestamp_internal.h"

#include "speechlm/timestamps/record_alignment.h"
#include "speechlm/timestamps/transcript_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace murmo_speech::speechlm {

using ggml_runtime::DeviceTensor;
using ggml_runtime::Session;

namespace {

// Turns finished CTC evidence into word times. word_timestamps cleans each transcript, builds
// alignment targets, fetches the log-probabilities of all requests through one call of emissions,
// then aligns each request and fills its details; a request's failure becomes a message and a
// reset result rather than an exception. emissions cuts the frames into chunks, sorts them so that
// chunks of equal padded shape on the same device block run as one graph, and copies the real
// cells into one table per evidence, all graph runs being made under graph_mutex. head_log_probs
// reaches the same path from host states through reserve and finish.
constexpr std::int64_t kFrameChunk = 4096;
// Diarization has its own frame length, unrelated to the upsampled CTC frames: 100 of its frames
// cover one second.
constexpr double kDiarizationFrameSeconds = 0.01;

// One stretch of at most 4096 frames of one evidence. evidence indexes the argument vectors, so
// results find their way back after sorting; first_frame counts from the start of that evidence,
// not of its device block. 10000 frames give chunks at 0, 4096 and 8192, the last with 1808
// frames.
struct ChunkRecord {
  std::size_t evidence;
  std::int64_t first_frame;
  std::int64_t frames;
  std::int64_t padded_frames;   // E
  std::int64_t padded_columns;  // C
  const void* block;
};

// Rounding up with a floor of 64 keeps the number of distinct graph shapes small, so more chunks
// can share a batch: 100 frames take 128 slots, 5 classes take 64.
std::int64_t padded(std::int64_t value) { return std::max<std::int64_t>(64, next_power_of_two(value)); }

// Also returns 1 for values below 1, since the loop does not run then.
std::int64_t largest_power_of_two_at_most(std::int64_t value) {
  std::int64_t power = 1;
  while (power * 2 <= value) power *= 2;
  return power;
}

}  // namespace

// Rounds to the nearest value whose low 16 bits are zero, ties going to the even neighbour:
// 0x3F808000 falls to 0x3F800000, while 0x3F818000 rises to 0x3F820000.
float round_to_bf16(float value) {
  // The addition below could carry out of a NaN: 0x7FFFFFFF would end as minus zero.
  if (!std::isfinite(value)) return value;
  std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  bits += 0x7FFFu + ((bits >> 16) & 1u);
  return std::bit_cast<float>(bits & 0xFFFF0000u);
}

std::vector<std::vector<float>> CtcTimestampModel::emissions(const std::vector<const CtcEvidence*>& evidences,
                                                             const std::vector<std::vector<int>>& columns,
                                                             const TimestampOptions& options) {
  if (evidences.size() != columns.size()) throw std::logic_error("emissions: one column list per evidence");
  // Every entry is checked before the first wait, so an unusable one is reported without blocking
  // on the others.
  for (const CtcEvidence* evidence : evidences) {
    if (evidence == nullptr) throw std::runtime_error("missing CTC evidence");
    if (!evidence->ready.valid()) throw std::runtime_error("CTC evidence was not finished");
  }
  // Waits for each evidence and passes on its failure. word_timestamps has already called get() on
  // the same evidence, so ready must allow repeated calls. Waiting before the lock keeps
  // graph_mutex free meanwhile.
  for (const CtcEvidence* evidence : evidences) evidence->ready.get();
  // Blank is the highest class ID, so V is the number of classes and V - 1 is a valid filler
  // below. Evidence counts frames before upsampling; chunks and tables count them times f.
  const std::int64_t V = blank_id() + 1, f = upsampling();
  std::vector<std::vector<float>> tables(evidences.size());
  std::vector<ChunkRecord> records;
  for (std::size_t i = 0; i < evidences.size(); ++i) {
    if (columns[i].empty()) throw std::runtime_error("invalid CTC head input");
    for (int id : columns[i]) {
      if (id < 0 || id >= V) throw std::runtime_error("invalid CTC class ID");
    }
    const std::int64_t frames = evidences[i]->frames * f;
    const auto count = static_cast<std::int64_t>(columns[i].size());
    // Row-major: frame t and column c sit at t * count + c, with the columns in the caller's
    // order.
    tables[i].assign(static_cast<std::size_t>(frames * count), 0.0f);
    for (std::int64_t first = 0; first < frames; first += kFrameChunk) {
      const std::int64_t n = std::min(kFrameChunk, frames - first);
      records.push_back({i, first, n, padded(n), padded(count), evidences[i]->head_rows->block_id()});
    }
  }
  // Brings chunks that can share a graph run next to each other, because the batching loop only
  // extends a run of neighbours. std::less gives a total order even for pointers into unrelated
  // blocks, which plain < does not promise.
  std::stable_sort(records.begin(), records.end(), [](const ChunkRecord& a, const ChunkRecord& b) {
    if (a.block != b.block) return std::less<const void*>()(a.block, b.block);
    if (a.padded_frames != b.padded_frames) return a.padded_frames < b.padded_frames;
    return a.padded_columns < b.padded_columns;
  });
  std::lock_guard lock(impl->graph_mutex);
  for (std::size_t begin = 0; begin < records.size();) {
    const ChunkRecord& lead = records[begin];
    const std::int64_t E = lead.padded_frames, C = lead.padded_columns;
    // Largest batch for this shape, bounded by 8388608 output cells and 8192 padded frames. E =
    // 4096 with C = 64 gives min(32, 2) = 2; E = 4096 with C = 4096 divides to 0, which the max
    // lifts to 1 so that the outer loop still advances.
    const std::int64_t K = largest_power_of_two_at_most(std::max<std::int64_t>(1, std::min(8388608 / (E * C), 8192 / E)));
    std::size_t end = begin;
    // The block must match because one batch binds a single input.rows tensor, taken from the lead
    // record.
    while (end < records.size() && static_cast<std::int64_t>(end - begin) < K && records[end].block == lead.block &&
           records[end].padded_frames == E && records[end].padded_columns == C) {
      ++end;
    }
    // The batch dimension is rounded up as well, so three chunks run as four and the fourth holds
    // only filler.
    const std::int64_t G = next_power_of_two(static_cast<std::int64_t>(end - begin));
    const RowLease& lead_rows = *evidences[lead.evidence]->head_rows;
    // Unused slots repeat the lead chunk's first row: the graph reads every slot, so each needs an
    // index inside the block. Their results are not copied out.
    std::vector<std::int32_t> gather(static_cast<std::size_t>(E * G),
                                     static_cast<std::int32_t>(lead_rows.first_row() + lead.first_frame));
    std::vector<std::int32_t> classes(static_cast<std::size_t>(C * G), static_cast<std::int32_t>(V - 1));
    for (std::size_t j = 0; j < end - begin; ++j) {
      const ChunkRecord& record = records[begin + j];
      // Gather indices count from the start of the shared block, hence the lease's first row is
      // added here, but not when log_norm is read later.
      const std::int64_t first = evidences[record.evidence]->head_rows->first_row() + record.first_frame;
      for (std::int64_t k = 0; k < record.frames; ++k) gather[j * E + k] = static_cast<std::int32_t>(first + k);
      std::copy(columns[record.evidence].begin(), columns[record.evidence].end(), classes.begin() + j * C);
    }
    // Has to be a named local: device_input stores its address, which must stay valid until the
    // run is over. The same goes for gather and classes.
    const DeviceTensor rows = lead_rows.tensor();
    std::vector<Session::Input> inputs{
        device_input("input.rows", rows, {dimension(), rows.tensor->ne[1]}),
        host_input("input.gather", gather.data(), {E, G}, GGML_TYPE_I32),
        host_input("input.classes", classes.data(), {C, G}, GGML_TYPE_I32),
    };
    std::vector<float> logits(static_cast<std::size_t>(C * E * G));
    std::vector<Session::Output> outputs(1);
    outputs[0].index = 0;
    outputs[0].host = logits.data();
    outputs[0].capacity = logits.size() * sizeof(float);
    impl->run(inputs, outputs);
    // The unpacking below depends on exactly this layout, with classes varying fastest, then
    // frames, then chunks.
    if (outputs[0].ne[0] != C || outputs[0].ne[1] != E || outputs[0].ne[2] != G) {
      throw std::runtime_error("unexpected CTC projection output shape");
    }
    for (std::size_t j = 0; j < end - begin; ++j) {
      const ChunkRecord& record = records[begin + j];
      const CtcEvidence& evidence = *evidences[record.evidence];
      const auto count = static_cast<std::int64_t>(columns[record.evidence].size());
      std::vector<float>& table = tables[record.evidence];
      // Stops at the real frame count, and the inner loop at the real column count, so padding
      // never reaches a table.
      for (std::int64_t k = 0; k < record.frames; ++k) {
        // The norm belongs to the whole frame, so the chosen classes become log-probabilities
        // without projecting the others here.
        const float norm = evidence.log_norm[record.first_frame + k];
        for (std::int64_t c = 0; c < count; ++c) {
          // With E = 128 and C = 64, chunk 1, frame 2, class 3 is read from (128 + 2) * 64 + 3 =
          // 8323.
          float value = logits[(static_cast<std::int64_t>(j) * E + k) * C + c] - norm;
          // Rounds the difference, not the logit, so the stored value itself has bf16 precision.
          if (options.bf16_emissions) value = round_to_bf16(value);
          table[(record.first_frame + k) * count + c] = value;
        }
      }
    }
    begin = end;
  }
  return tables;
}

// Copies each request's states into reserved rows, finishes all of them together and reads them
// back through emissions. The tables come in request order, each with frames * upsampling() rows.
std::vector<std::vector<float>> CtcTimestampModel::head_log_probs(const std::vector<HeadRequest>& requests,
                                                                  const TimestampOptions& options) {
  std::vector<std::shared_ptr<CtcEvidence>> evidences;
  std::vector<std::vector<int>> columns;
  const std::size_t row_bytes = static_cast<std::size_t>(dimension()) * sizeof(float);
  for (const HeadRequest& request : requests) {
    if (request.states == nullptr || request.frames < 1 || request.columns.empty()) {
      throw std::runtime_error("invalid CTC head input");
    }
    auto evidence = reserve(request.frames);
    const RowLease& rows = *evidence->rows;
    // Rows of several requests may share a tensor, so the write starts at the lease's own first
    // row; states must hold frames * dimension() floats.
    ggml_backend_tensor_set(rows.tensor().tensor, request.states, static_cast<std::size_t>(rows.first_row()) * row_bytes,
                            static_cast<std::size_t>(request.frames) * row_bytes);
    evidences.push_back(std::move(evidence));
    columns.push_back(request.columns);
  }
  // Has to precede emissions, which rejects evidence whose ready is not valid. The shared pointers
  // stay in evidences until the tables are built, as views holds bare pointers.
  finish(evidences, options);
  std::vector<const CtcEvidence*> views;
  for (const auto& evidence : evidences) views.push_back(evidence.get());
  return emissions(views, columns, options);
}

std::vector<float> CtcTimestampModel::head_log_probs(const float* states, int frames, const std::vector<int>& columns,
                                                     const TimestampOptions& options) {
  return head_log_probs(std::vector<HeadRequest>{{states, frames, columns}}, options).front();
}

namespace {

std::vector<asr::SpeechLmDiarizationSegment> rounded_segments(const std::vector<timestamps::Segment>& segments) {
  std::vector<asr::SpeechLmDiarizationSegment> out;
  for (const timestamps::Segment& s : segments) {
    out.push_back({s.speaker, timestamps::round_decimals(s.start, 3), timestamps::round_decimals(s.end, 3)});
  }
  return out;
}

// All three are needed: a pointer without frames or speakers counts as no diarization.
bool has_diarization(const TimestampEvidence& record) {
  return record.diarization_probs != nullptr && record.diarization_frames >= 1 && record.speakers >= 1;
}

// Marks a request unavailable with a status code and message.
void mark_unavailable(asr::SpeechLmDetails& details, std::string& message, const TimestampEvidence& record,
                      const std::string& code, const std::string& text, bool with_segments) {
  // Resets every field that write_aligned sets apart from the warnings, so no half-written or
  // earlier words survive beside the failure code.
  details.alignment_status = "unavailable";
  details.alignment_model.clear();
  details.alignment_failure_reason = code;
  details.ctc_frame_seconds = 0.0;
  details.words.clear();
  details.unaligned_word_count = 0;
  details.words_by_speaker.clear();
  details.diarization_segments.clear();
  details.diarization_frame_seconds = 0.0;
  // Speaker segments do not depend on the CTC alignment, so they can still be delivered when only
  // the words failed.
  if (with_segments && has_diarization(record)) {
    details.diarization_segments = rounded_segments(timestamps::diarization_segments(
        record.diarization_probs, record.diarization_frames, record.speakers, kDiarizationFrameSeconds,
        record.duration, 0.0));
    details.diarization_frame_seconds = kDiarizationFrameSeconds;
  }
  message = text;
}

// What the first pass of word_timestamps hands to the later ones. active stays false for a request
// already marked unavailable; emission_index is meaningful only when needs_emissions is set,
// because the emission lists skip the other requests.
struct Prepared {
  bool active = false;
  bool needs_emissions = false;
  timestamps::AlignmentTargets targets;
  std::size_t emission_index = 0;
};

}  // namespace

namespace {

// Fills the details from a finished alignment. Words go both into the flat list and under their
// speaker's label, in the same order.
void write_aligned(asr::SpeechLmDetails& details, const TimestampEvidence& record,
                   const timestamps::AlignmentTargets& targets, const timestamps::AlignmentResult& result,
                   const std::string& model_name) {
  details.alignment_status = "aligned";
  details.alignment_model = model_name;
  details.alignment_failure_reason.clear();
  details.ctc_frame_seconds = result.frame_seconds;
  details.words.clear();
  details.unaligned_word_count = 0;
  details.words_by_speaker.clear();
  for (const timestamps::WordRow& row : timestamps::public_words(result.words)) {
    // at() throws on a unit outside the targets; word_timestamps catches that and clears the words
    // written so far. No warning has been added at this point.
    const timestamps::TranscriptWord& unit = targets.units.at(static_cast<std::size_t>(row.unit));
    const asr::SpeechLmWord word{unit.text,       unit.display,         unit.attached,
                                 unit.index,      row.start,            row.end,
                                 row.speaker_tag, row.diarized_speaker, row.speaker_probability};
    details.words_by_speaker[timestamps::speaker_label(row.speaker_tag)].push_back(word);
    details.words.push_back(word);
  }
  for (const timestamps::UnalignedStream& stream : result.unaligned) {
    // A stream that could not be aligned does not fail the request: its words are counted and
    // named in a warning, and the status stays aligned.
    const auto count = static_cast<std::int32_t>(stream.unit_indices.size());
    details.unaligned_word_count += count;
    details.warnings.push_back("word timestamps: " + std::to_string(count) + " words of " +
                               timestamps::speaker_label(stream.speaker) + " not aligned (" + stream.status + ")");
  }
  details.diarization_segments = rounded_segments(result.segments);
  details.diarization_frame_seconds = has_diarization(record) ? kDiarizationFrameSeconds : 0.0;
}

}  // namespace

// Returns one message per request, left empty when it was aligned. Unequal list sizes throw, and
// the pointers in results must not be null. Three passes let all requests share one emissions call
// while failures stay with the request that caused them where possible.
std::vector<std::string> CtcTimestampModel::word_timestamps(const std::vector<TimestampEvidence>& evidence,
                                                            const std::vector<std::string>& transcripts,
                                                            const std::vector<asr::SpeechLmDetails*>& results,
                                                            const TimestampOptions& options) {
  if (evidence.size() != transcripts.size() || evidence.size() != results.size()) {
    throw std::logic_error("word_timestamps: one transcript and result per request");
  }
  const std::size_t count = evidence.size();
  std::vector<std::string> messages(count);
  std::vector<Prepared> prepared(count);
  std::vector<const CtcEvidence*> emission_evidence;
  std::vector<std::vector<int>> emission_columns;
  const int f = upsampling();
  for (std::size_t i = 0; i < count; ++i) {
    const TimestampEvidence& record = evidence[i];
    asr::SpeechLmDetails& details = *results[i];
    // Emptiness is judged after both cleaning steps, so a transcript made up only of removed
    // tokens and tags counts as empty.
    const std::string text =
        timestamps::strip_speaker_tags(timestamps::clean_sot_transcript(transcripts[i], options.strip_tokens));
    if (text.empty()) {
      mark_unavailable(details, messages[i], record, "empty_transcript", "empty transcript", false);
      continue;
    }
    if (!record.evidence) {
      mark_unavailable(details, messages[i], record, "ctc_evidence_unavailable", "no ASR states", false);
      continue;
    }
    try {
      if (record.frames < 1) throw std::runtime_error("no CTC frames to align");
      // emissions sizes the table by the evidence's frames, while the alignment reads
      // record.frames * f rows; a larger record count would run past the table.
      if (record.frames != record.evidence->frames) throw std::runtime_error("CTC evidence frames do not match");
      if (!record.evidence->ready.valid()) throw std::runtime_error("CTC evidence was not finished");
      // Waiting inside this try confines failed evidence to its own request; first met in
      // emissions, it would fail the whole batch.
      record.evidence->ready.get();
      // The negated comparison also catches NaN, for which every ordering test is false.
      if (!(record.duration > 0.0) || !std::isfinite(record.duration)) {
        throw std::runtime_error("invalid audio duration");
      }
      Prepared& p = prepared[i];
      p.targets = timestamps::alignment_targets(*impl->tokenizer, text, blank_id(), record.frames * f);
      p.needs_emissions = !p.targets.streams.empty();
      if (p.needs_emissions) {
        // Taken before the push, so it is the position this request's table will have in tables.
        p.emission_index = emission_evidence.size();
        emission_evidence.push_back(record.evidence.get());
        emission_columns.push_back(std::vector<int>(p.targets.vocabulary.begin(), p.targets.vocabulary.end()));
      }
      // Set last, so a request that throws anywhere above is skipped by the later passes.
      p.active = true;
    } catch (const std::exception& error) {
      mark_unavailable(details, messages[i], record, "ctc_alignment_failed", error.what(), true);
    }
  }
  std::vector<std::vector<float>> tables;
  if (!emission_evidence.empty()) {
    try {
      tables = emissions(emission_evidence, emission_columns, options);
    } catch (const std::exception& error) {
      // The batch has no partial result, so each request that was waiting for a table fails with
      // the same text; those without streams go on.
      for (std::size_t i = 0; i < count; ++i) {
        if (!prepared[i].active || !prepared[i].needs_emissions) continue;
        prepared[i].active = false;
        mark_unavailable(*results[i], messages[i], evidence[i], "ctc_alignment_failed", error.what(), true);
      }
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!prepared[i].active) continue;
    const TimestampEvidence& record = evidence[i];
    try {
      const int T = record.frames * f;
      std::vector<float> zeros;
      const float* log_probs = nullptr;
      if (prepared[i].needs_emissions) {
        log_probs = tables[prepared[i].emission_index].data();
      } else {
        // Without streams there are no columns to look up, but the aligner still gets a valid
        // pointer, to one zero per frame.
        zeros.assign(static_cast<std::size_t>(T), 0.0f);
        log_probs = zeros.data();
      }
      timestamps::AlignmentInputs inputs;
      inputs.log_probs = log_probs;
      inputs.frames = T;
      // Counted before upsampling, unlike frames just above: with f = 4, 100 speaker frames go
      // with 400 CTC frames.
      inputs.speaker_frames = record.frames;
      inputs.speakers = record.speakers;
      inputs.diarization_probs = record.diarization_probs;
      // Forced to 0 without probabilities, so the count never announces data that is not there.
      inputs.diarization_frames = record.diarization_probs != nullptr ? record.diarization_frames : 0;
      inputs.diarization_speakers = record.speakers;
      inputs.diarization_frame_seconds = kDiarizationFrameSeconds;
      inputs.duration_seconds = record.duration;
      timestamps::AlignmentConfig config;
      // The limit is given in upsampled frames, so it scales with f to span the same time: f = 4
      // gives 48.
      config.refine_max_frames = 12 * f;
      const auto result = timestamps::align_record(prepared[i].targets, inputs, config);
      write_aligned(*results[i], record, prepared[i].targets, result, model_name());
    } catch (const std::exception& error) {
      mark_unavailable(*results[i], messages[i], record, "ctc_alignment_failed", error.what(), true);
    }
  }
  return messages;
}

std::string CtcTimestampModel::word_timestamps(const TimestampEvidence& evidence, const std::string& transcript,
                                               asr::SpeechLmDetails& result, const TimestampOptions& options) {
  return word_timestamps(std::vector<TimestampEvidence>{evidence}, std::vector<std::string>{transcript},
                         std::vector<asr::SpeechLmDetails*>{&result}, options)
      .front();
}

}  // namespace murmo_speech::speechlm
