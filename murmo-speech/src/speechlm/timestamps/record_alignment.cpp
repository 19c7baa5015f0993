/*
 * Aligns every speaker stream of a record and turns the paths into timed words. align_record takes
 * the greedy classes, maps streams to diarizer columns when speaker probabilities are given, then
 * for each stream selects frames, runs the banded search and appends word rows or records a
 * failure. Once all streams are done it builds the diarization segments and refines the word times
 * in place, so refinement sees the complete list. public_words is a separate step for callers that
 * want rounded, time-ordered rows.
 */
#include "speechlm/timestamps/record_alignment.h"

#include "speechlm/timestamps/ctc_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>

namespace murmo_speech::speechlm::timestamps {
namespace {

// Arg-max of every row: the first maximum, or the first NaN of a row.
std::vector<std::int32_t> greedy_classes(const float* log_probs, std::int32_t frames, std::int32_t V) {
  std::vector<std::int32_t> greedy(static_cast<std::size_t>(frames), 0);
  for (std::int32_t t = 0; t < frames; ++t) {
    // Widened to 64 bits before multiplying, since frames times vocabulary size can exceed 32
    // bits.
    const float* row = log_probs + static_cast<std::int64_t>(t) * V;
    std::int32_t best = 0;
    for (std::int32_t c = 0; c < V; ++c) {
      // NaN compares false with everything, so it needs its own test. Stopping here also means
      // row[best] is never NaN in the comparison below.
      if (std::isnan(row[c])) {
        best = c;
        break;
      }
      if (row[c] > row[best]) best = c;
    }
    greedy[t] = best;
  }
  return greedy;
}

// Built once in align_record and shared by the helpers for each stream. The members are mostly
// references, so the objects behind them must outlive it. resampled is empty when uses_speakers is
// false.
struct StreamContext {
  const AlignmentTargets& targets;
  const AlignmentInputs& inputs;
  const AlignmentConfig& config;
  bool uses_speakers;                   // speaker probabilities were given
  const std::vector<float>& resampled;  // emission-rate speaker probabilities
  const std::vector<std::int32_t>& greedy;
  double frame_seconds;
};

// Word rows of one stream along its path (states per emission frame, -1 for
// frames that were not searched).
void append_word_rows(const StreamContext& context, const SpeakerStream& stream, std::int32_t column,
                      const std::vector<std::int32_t>& frame_states, std::vector<WordRow>& rows) {
  // Indexed by the unit's place within the stream, which is also what owners holds for each state.
  // unit_indices translates that place to the index in targets.units.
  std::vector<std::vector<std::int32_t>> unit_frames(stream.unit_indices.size());
  for (std::size_t t = 0; t < frame_states.size(); ++t) {
    const std::int32_t s = frame_states[t];
    if (s >= 0 && stream.owners[s] >= 0) unit_frames[stream.owners[s]].push_back(static_cast<std::int32_t>(t));
  }
  const double fs = context.frame_seconds;
  const double offset = context.inputs.offset_seconds;
  const std::size_t S = static_cast<std::size_t>(context.inputs.speakers);
  for (std::size_t p = 0; p < unit_frames.size(); ++p) {
    const std::int32_t unit = stream.unit_indices[p];
    const auto& frames = unit_frames[p];
    // The search can jump over blanks but not over tokens, so a unit ends up empty only if it owns
    // no token state.
    if (frames.empty()) {
      throw std::runtime_error("CTC path did not visit word '" + context.targets.units[unit].text + "'.");
    }
    WordRow row;
    row.unit = unit;
    row.speaker_tag = stream.speaker;
    row.first_frame = frames.front();
    const std::int32_t last = frames.back();
    row.start = offset + fs * row.first_frame;
    // The last frame counts in full, hence the + 1. At 0.08 s per frame and no offset, frames 10
    // to 12 run from 0.80 to 1.04 s.
    const double raw_end = offset + fs * (last + 1);
    row.end = row.start + context.config.max_word_seconds < raw_end ? row.start + context.config.max_word_seconds
                                                                    : raw_end;
    // Finds the last frame that the possibly shortened word still touches. Frames 10 to 30 at 0.08
    // s would end at 2.48 s; a limit of 1 s cuts that to 1.80 s, and ceil(22.5) - 1 gives frame
    // 22. The clamp keeps rounding from leaving the range of visited frames.
    const double covered = std::ceil((row.end - offset) / fs) - 1.0;
    row.last_frame = static_cast<std::int32_t>(
        std::clamp(covered, static_cast<double>(row.first_frame), static_cast<double>(last)));
    row.diarized_speaker = column;
    if (context.uses_speakers && column >= 0) {
      double sum = 0.0;
      // Averages over every frame the path spent in the word, including those past the length
      // limit. Without a mapped column the field keeps its default of -1.
      for (std::int32_t t : frames) sum += context.resampled[static_cast<std::size_t>(t) * S + column];
      row.speaker_probability = static_cast<float>(sum / static_cast<double>(frames.size()));
    }
    rows.push_back(row);
  }
}

// The stream's selected frames and bias for its mapped column.
void select_frames(const StreamContext& context, std::int32_t column, std::vector<std::int32_t>& frames,
                   std::vector<float>& bias) {
  const std::int32_t T = context.inputs.frames;
  frames.clear();
  bias.clear();
  // Without speaker probabilities all frames are searched and bias stays empty, which align_record
  // passes on as a null pointer.
  if (!context.uses_speakers) {
    for (std::int32_t t = 0; t < T; ++t) frames.push_back(t);
    return;
  }
  const std::size_t S = static_cast<std::size_t>(context.inputs.speakers);
  bias.resize(static_cast<std::size_t>(T));
  for (std::int32_t t = 0; t < T; ++t) {
    const float p = column >= 0 ? context.resampled[static_cast<std::size_t>(t) * S + column] : 0.0f;
    // An unmapped stream selects no frame at all, so its search finds no path and the stream is
    // reported as unaligned. A NaN probability fails the comparison and drops the frame.
    if (column >= 0 && p >= 0.01f) frames.push_back(t);
    const float floored = std::isnan(p) ? p : std::max(p, context.config.speaker_prob_floor);
    // bias has one entry per emission row, selected or not, because the search indexes it by row.
    // The floor keeps a zero probability from becoming negative infinity; at scale 1 a probability
    // of 0.5 gives about -0.693.
    bias[t] = context.config.speaker_bias_scale * numpy_log(floored);
  }
}

}  // namespace

AlignmentResult align_record(const AlignmentTargets& targets, const AlignmentInputs& inputs,
                             const AlignmentConfig& config) {
  const auto V = static_cast<std::int32_t>(targets.vocabulary.size());
  // Written as a negated comparison so that a NaN duration is rejected too.
  if (inputs.frames <= 0 || V <= 0 || inputs.log_probs == nullptr || !(inputs.duration_seconds > 0.0)) {
    throw std::invalid_argument("align_record: invalid CTC inputs");
  }
  AlignmentResult result;
  result.frame_seconds = inputs.duration_seconds / inputs.frames;
  const std::vector<std::int32_t> greedy = greedy_classes(inputs.log_probs, inputs.frames, V);
  std::vector<std::int32_t> mapping(targets.streams.size(), -1);
  std::vector<float> resampled;
  if (inputs.speaker_probs != nullptr) {
    // Brings the diarizer output to the emission frame rate, so that one frame index serves both
    // log_probs and the speaker columns.
    resampled = resample_speaker_probs(inputs.speaker_probs, inputs.speaker_frames, inputs.speakers, inputs.frames);
    mapping = speaker_mapping(greedy, V, targets.streams, resampled.data(), inputs.frames, inputs.speakers,
                              config.speaker_threshold);
  }
  const StreamContext context{targets, inputs, config, inputs.speaker_probs != nullptr, resampled, greedy, result.frame_seconds};
  std::vector<std::int32_t> frames;
  std::vector<float> bias;
  for (std::size_t i = 0; i < targets.streams.size(); ++i) {
    const SpeakerStream& stream = targets.streams[i];
    const std::int32_t column = mapping[i];
    // Recorded before the search, so unmapped and unaligned streams also have an entry.
    // stream_scores likewise gets one value per stream in the same order.
    result.speaker_map.emplace_back(stream.speaker, column);
    select_frames(context, column, frames, bias);
    const CtcPath path = banded_ctc_search(inputs.log_probs, V, stream.targets, frames,
                                           bias.empty() ? nullptr : bias.data(), greedy);
    result.stream_scores.push_back(path.score);
    // A stream without a path does not stop the others: it is listed with its units and adds no
    // word rows.
    if (!std::isfinite(path.score)) {
      result.unaligned.push_back({stream.speaker, "no_legal_path_in_anchor_band", stream.unit_indices});
      continue;
    }
    std::vector<std::int32_t> frame_states(static_cast<std::size_t>(inputs.frames), -1);
    // Path states are indexed by position among the selected frames and are spread back to
    // emission frames here. With selected frames 4, 5 and 9, the third state goes to frame 9, and
    // frames 6 to 8 stay -1.
    for (std::size_t l = 0; l < frames.size(); ++l) frame_states[frames[l]] = path.states[l];
    append_word_rows(context, stream, column, frame_states, result.words);
  }
  result.segments = diarization_segments(inputs.diarization_probs, inputs.diarization_frames,
                                         inputs.diarization_speakers, inputs.diarization_frame_seconds,
                                         inputs.duration_seconds, inputs.offset_seconds);
  result.refinement = refine_word_timestamps(result.words, result.speaker_map, result.segments,
                                             result.frame_seconds, config.refine_max_frames);
  return result;
}

// Works on runs of neighbouring rows with the same speaker tag. Each run is sorted, its words are
// matched to segments of the mapped column, starts are snapped, and only then are ends set,
// because an end may depend on the next word's snapped start. Only start and end change;
// first_frame and last_frame keep the values from the path.
RefineSummary refine_word_timestamps(std::vector<WordRow>& rows,
                                     const std::vector<std::pair<std::int32_t, std::int32_t>>& speaker_map,
                                     const std::vector<Segment>& segments, double frame_seconds,
                                     std::int32_t max_frames) {
  if (max_frames < 1) throw std::invalid_argument("max_frames must be a positive integer");
  if (!(frame_seconds > 0.0) || !std::isfinite(frame_seconds)) {
    throw std::invalid_argument("ctc_frame_seconds must be positive and finite");
  }
  RefineSummary summary;
  // The frame length counts for at most 0.08 s. Twelve frames of 0.04 s allow 0.48 s, while twelve
  // of 0.1 s allow 0.96 s.
  const double tolerance = std::min(frame_seconds, 0.08) * max_frames;
  summary.tolerance_seconds = tolerance;
  std::map<std::int32_t, std::vector<std::pair<double, double>>> groups;
  for (const Segment& segment : segments) {
    // Empty segments can hold no word. The sort below is needed by the binary search on segment
    // starts.
    if (segment.end > segment.start) groups[segment.speaker].emplace_back(segment.start, segment.end);
  }
  for (auto& [speaker, group] : groups) std::sort(group.begin(), group.end());
  static const std::vector<std::pair<double, double>> kNoSegments;

  for (std::size_t begin = 0; begin < rows.size();) {
    std::size_t end = begin + 1;
    while (end < rows.size() && rows[end].speaker_tag == rows[begin].speaker_tag) ++end;
    std::stable_sort(rows.begin() + static_cast<std::ptrdiff_t>(begin), rows.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const WordRow& a, const WordRow& b) { return a.start < b.start; });
    std::int32_t column = -1;
    for (const auto& [tag, mapped] : speaker_map) {
      // The loop runs on after a match, so the last entry for a tag decides.
      if (tag == rows[begin].speaker_tag) column = mapped;
    }
    const auto found = column >= 0 ? groups.find(column) : groups.end();
    const auto& group = found != groups.end() ? found->second : kNoSegments;
    std::vector<std::int64_t> segment_of(end - begin, -1);
    for (std::size_t j = begin; j < end; ++j) {
      // Finds the first segment starting after the word; the one before it is the only candidate.
      // Segment ends are exclusive: with segments 1.0 to 2.0 and 3.0 to 4.0, a word at 1.5 matches
      // the first and one at 2.5 matches none.
      const auto above = std::upper_bound(group.begin(), group.end(), rows[j].start,
                                          [](double value, const std::pair<double, double>& s) { return value < s.first; });
      if (above == group.begin()) continue;
      const auto index = (above - group.begin()) - 1;
      if (rows[j].start < group[index].second) segment_of[j - begin] = index;
    }
    std::vector<bool> segment_met(group.size(), false);
    for (std::size_t j = begin; j < end; ++j) {
      const std::int64_t s = segment_of[j - begin];
      if (s < 0) {
        ++summary.unmatched_words;
        continue;
      }
      // Only the first word met in a segment may snap to its start. Any word between the segment
      // start and this one would have matched the same segment earlier, so snapping cannot break
      // the order.
      if (segment_met[s]) continue;
      segment_met[s] = true;
      const double gap = rows[j].start - group[s].first;
      if (gap > 0.0 && gap <= tolerance) {
        rows[j].start = group[s].first;
        ++summary.snapped_starts;
      }
    }
    for (std::size_t j = begin; j < end; ++j) {
      const std::int64_t s = segment_of[j - begin];
      const bool has_next = j + 1 < end;
      // The end aims at the next word within the same segment, or at the segment's end for the
      // last word in it. An unmatched word aims at the next word, or at its own end if none
      // follows.
      double target;
      if (s < 0) {
        target = has_next ? rows[j + 1].start : rows[j].end;
      } else if (has_next && segment_of[j + 1 - begin] == s) {
        target = rows[j + 1].start;
      } else {
        target = group[s].second;
      }
      // The tolerance also limits the word's length, and the outer max prevents an end before the
      // start. With a tolerance of 0.96 a word at 1.0 ends at 1.4 if the next starts there, but at
      // 1.96 if the target is 3.0.
      rows[j].end = std::max(rows[j].start, std::min(rows[j].start + tolerance, target));
    }
    summary.words += static_cast<std::int32_t>(end - begin);
    begin = end;
  }
  return summary;
}

// Rounds a copy before sorting, so the order agrees with the rounded values. Starts of 1.2341 and
// 1.2344 both become 1.234, and the ends then decide; full ties keep their input order.
std::vector<WordRow> public_words(const std::vector<WordRow>& rows) {
  std::vector<WordRow> out = rows;
  for (WordRow& row : out) {
    row.start = round_decimals(row.start, 3);
    row.end = round_decimals(row.end, 3);
  }
  std::stable_sort(out.begin(), out.end(), [](const WordRow& a, const WordRow& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return out;
}

// Goes through decimal text because multiplying by a power of ten first would add a rounding error
// of its own. The value 2.675 is stored slightly below that number and gives 2.67 at two decimals.
// The buffer holds the largest double, 309 digits, with room for the decimals used here.
double round_decimals(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return std::strtod(text, nullptr);
}

float numpy_log(float x) {
  if (std::isnan(x)) return x;
  if (x < 0.0f) return -std::numeric_limits<float>::quiet_NaN();
  if (x == 0.0f) return -std::numeric_limits<float>::infinity();
  if (x == std::numeric_limits<float>::infinity()) return x;
  int correction = 0;
  // Subnormal inputs have no usable exponent field, so they are scaled up by 2^100 and the
  // exponent is corrected by -100.
  if (x < 0x1p-126f) {
    x *= 0x1p100f;
    correction = -100;
  }
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const int exponent = static_cast<int>((bits >> 23) & 0xFF);
  // Replaces the exponent bits so that m lies in [0.5, 1) and x = m * 2^k. For x = 8 the field is
  // 130, giving m = 0.5 and k = 4.
  const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F000000u);
  int k = exponent - 126 + correction;
  float y;
  // Doubling a small m keeps y between about -0.293 and 0.414, around the point where the
  // logarithm is zero. For x = 8 this gives y = 0 and k = 3, so the result is 3 * 0.6931472.
  if (m <= 0.70710677f) {
    y = (m + m) - 1.0f;
    k -= 1;
  } else {
    y = m - 1.0f;
  }
  // p / q approximates log(1 + y), each evaluated from the highest power down. Every fma rounds
  // once, so splitting one into a multiply and an add can change the last bits. p has no constant
  // term, which makes the logarithm of 1 exactly zero.
  float p = std::fma(0.025899792f, y, 0.38088378f);
  p = std::fma(p, y, 1.4800006f);
  p = std::fma(p, y, 2.1126776f);
  p = std::fma(p, y, 1.0f);
  p = std::fma(p, y, 0.0f);
  float q = std::fma(0.0058750953f, y, 0.15464763f);
  q = std::fma(q, y, 0.9864943f);
  q = std::fma(q, y, 2.453006f);
  q = std::fma(q, y, 2.6126776f);
  q = std::fma(q, y, 1.0f);
  return std::fma(static_cast<float>(k), 0.6931472f, p / q);
}

}  // namespace murmo_speech::speechlm::timestamps
