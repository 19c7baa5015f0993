// Record alignment over hand-built targets and emissions: word rows and
// their times, speaker mapping and its failures, diarization segments and
// the refinement of word boundaries.
#include "speechlm/timestamps/record_alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace ts = murmo_speech::speechlm::timestamps;

namespace {

// Targets of the given streams; each stream is (speaker, token per unit),
// one token per unit and compact class = token.
ts::AlignmentTargets make_targets(const std::vector<std::pair<std::int32_t, std::vector<std::int32_t>>>& streams,
                                  std::int32_t classes) {
  ts::AlignmentTargets targets;
  for (std::int32_t c = 0; c < classes; ++c) targets.vocabulary.push_back(c == 0 ? 1000 : c);
  for (const auto& [speaker, tokens] : streams) {
    ts::SpeakerStream stream;
    stream.speaker = speaker;
    stream.targets = {0};
    stream.owners = {-1};
    for (std::size_t p = 0; p < tokens.size(); ++p) {
      ts::TranscriptWord unit;
      unit.text = "w" + std::to_string(targets.units.size());
      unit.speaker = speaker;
      unit.index = static_cast<std::int32_t>(targets.units.size());
      stream.unit_indices.push_back(unit.index);
      targets.units.push_back(unit);
      stream.targets.insert(stream.targets.end(), {tokens[p], 0});
      stream.owners.insert(stream.owners.end(), {static_cast<std::int32_t>(p), -1});
    }
    targets.streams.push_back(stream);
  }
  return targets;
}

// Emissions where each frame's class from `plan` (default blank) is likely.
std::vector<float> emissions(std::int32_t frames, std::int32_t classes,
                             const std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t>>& plan) {
  std::vector<float> lp(static_cast<std::size_t>(frames * classes), -8.0f);
  for (std::int32_t t = 0; t < frames; ++t) lp[t * classes] = -0.01f;
  for (const auto& [first, last, c] : plan) {
    for (std::int32_t t = first; t <= last; ++t) {
      lp[t * classes] = -8.0f;
      lp[t * classes + c] = -0.01f;
    }
  }
  return lp;
}

TEST(RecordAlignment, TimesAWordFromItsFrames) {
  const auto targets = make_targets({{0, {1}}}, 2);
  const auto lp = emissions(100, 2, {{10, 60, 1}});
  ts::AlignmentInputs inputs;
  inputs.log_probs = lp.data();
  inputs.frames = 100;
  inputs.duration_seconds = 2.0;
  const ts::AlignmentResult result = ts::align_record(targets, inputs, {});
  EXPECT_EQ(result.frame_seconds, 0.02);
  ASSERT_EQ(result.words.size(), 1u);
  const ts::WordRow& row = result.words[0];
  EXPECT_EQ(row.first_frame, 10);
  EXPECT_DOUBLE_EQ(row.start, 0.2);
  // The raw end 1.22 s is capped at start + 1 s = 1.2 s, which covers frames
  // up to 59; refinement then keeps the end within 0.24 s of the start.
  EXPECT_EQ(row.last_frame, 59);
  EXPECT_DOUBLE_EQ(row.end, 0.2 + 0.24);
  EXPECT_EQ(row.diarized_speaker, -1);
  EXPECT_EQ(row.speaker_probability, -1.0f);
  EXPECT_EQ(result.speaker_map, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, -1}}));
  ASSERT_EQ(result.stream_scores.size(), 1u);
  EXPECT_TRUE(std::isfinite(result.stream_scores[0]));
  EXPECT_EQ(result.refinement.words, 1);
  EXPECT_EQ(result.refinement.unmatched_words, 1);
  EXPECT_EQ(result.refinement.snapped_starts, 0);
  EXPECT_DOUBLE_EQ(result.refinement.tolerance_seconds, 0.24);
}

TEST(RecordAlignment, WithoutSpeakersEveryRowIsUnmappedAndEndsMoveToTheNextStart) {
  const auto targets = make_targets({{0, {1, 2, 1}}}, 3);
  // The second word starts 30 frames after the first one starts.
  const auto lp = emissions(200, 3, {{10, 12, 1}, {40, 41, 2}, {45, 90, 1}});
  ts::AlignmentInputs inputs;
  inputs.log_probs = lp.data();
  inputs.frames = 200;
  inputs.duration_seconds = 4.0;
  inputs.offset_seconds = 10.0;
  const auto result = ts::align_record(targets, inputs, {});
  ASSERT_EQ(result.words.size(), 3u);
  const double fs = 0.02;
  EXPECT_DOUBLE_EQ(result.words[0].start, 10.0 + fs * 10);
  // Ends: the next start, but at most start + 0.24 s.
  EXPECT_DOUBLE_EQ(result.words[0].end, result.words[0].start + 0.24);
  EXPECT_DOUBLE_EQ(result.words[1].end, result.words[2].start);
  EXPECT_DOUBLE_EQ(result.words[2].end, result.words[2].start + 0.24);
  for (const ts::WordRow& row : result.words) {
    EXPECT_EQ(row.diarized_speaker, -1);
    EXPECT_EQ(row.speaker_probability, -1.0f);
  }
  EXPECT_EQ(result.refinement.unmatched_words, 3);
  const auto rounded = ts::public_words(result.words);
  EXPECT_EQ(rounded[0].start, 10.2);
}

TEST(RecordAlignment, MapsStreamsToSpeakersAndReportsUnmappedStreams) {
  // Speaker 5 says tokens 1, 2 early; speaker 7 says tokens 3, 4 late.
  const auto targets = make_targets({{5, {1, 2}}, {7, {3, 4}}}, 5);
  const auto lp = emissions(100, 5, {{10, 12, 1}, {20, 22, 2}, {60, 62, 3}, {70, 72, 4}});
  // Column 1 is active early, column 0 late (at half the frame rate).
  std::vector<float> speakers(50 * 2, 0.0f);
  for (int t = 0; t < 50; ++t) speakers[t * 2 + (t < 25 ? 1 : 0)] = 0.9f;
  ts::AlignmentInputs inputs;
  inputs.log_probs = lp.data();
  inputs.frames = 100;
  inputs.speaker_probs = speakers.data();
  inputs.speaker_frames = 50;
  inputs.speakers = 2;
  inputs.diarization_probs = speakers.data();
  inputs.diarization_frames = 50;
  inputs.diarization_speakers = 2;
  inputs.diarization_frame_seconds = 0.04;
  inputs.duration_seconds = 2.0;
  const auto result = ts::align_record(targets, inputs, {});
  EXPECT_EQ(result.speaker_map, (std::vector<std::pair<std::int32_t, std::int32_t>>{{5, 1}, {7, 0}}));
  ASSERT_EQ(result.words.size(), 4u);
  EXPECT_TRUE(result.unaligned.empty());
  EXPECT_EQ(result.words[0].diarized_speaker, 1);
  EXPECT_EQ(result.words[2].diarized_speaker, 0);
  EXPECT_GT(result.words[0].speaker_probability, 0.5f);
  ASSERT_EQ(result.segments.size(), 2u);
  EXPECT_EQ(result.segments[0].speaker, 1);
  EXPECT_EQ(result.segments[1].speaker, 0);
  EXPECT_EQ(result.refinement.unmatched_words, 0);

  // One speaker column for two streams: the stream mapped to nothing has no
  // frames and no legal path.
  std::vector<float> one(50, 0.9f);
  inputs.speaker_probs = one.data();
  inputs.speakers = 1;
  const auto partly = ts::align_record(targets, inputs, {});
  ASSERT_EQ(partly.unaligned.size(), 1u);
  EXPECT_EQ(partly.unaligned[0].status, "no_legal_path_in_anchor_band");
  const std::int32_t unmapped = partly.unaligned[0].speaker;
  for (const auto& [speaker, column] : partly.speaker_map) EXPECT_EQ(column < 0, speaker == unmapped);
  EXPECT_EQ(partly.words.size(), 2u);
  EXPECT_EQ(partly.stream_scores.size(), 2u);
}

TEST(RecordAlignment, RefusesInvalidInputs) {
  const auto targets = make_targets({{0, {1}}}, 2);
  const auto lp = emissions(10, 2, {{3, 4, 1}});
  ts::AlignmentInputs good;
  good.log_probs = lp.data();
  good.frames = 10;
  good.duration_seconds = 1.0;
  std::vector<std::pair<ts::AlignmentInputs, ts::AlignmentTargets>> cases;
  auto no_frames = good;
  no_frames.frames = 0;
  auto null_pointer = good;
  null_pointer.log_probs = nullptr;
  auto zero_duration = good;
  zero_duration.duration_seconds = 0.0;
  auto nan_duration = good;
  nan_duration.duration_seconds = std::nan("");
  auto no_classes = targets;
  no_classes.vocabulary.clear();
  for (const auto& [inputs, t] : {std::pair{no_frames, targets}, std::pair{null_pointer, targets},
                                   std::pair{zero_duration, targets}, std::pair{nan_duration, targets},
                                   std::pair{good, no_classes}}) {
    try {
      ts::align_record(t, inputs, {});
      ADD_FAILURE() << "accepted invalid inputs";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "align_record: invalid CTC inputs");
    }
  }
  EXPECT_NO_THROW(ts::align_record(targets, good, {}));
}

TEST(Refinement, SnapsStartsToSegmentsWithinTheTolerance) {
  auto row = [](double start, double end) {
    ts::WordRow r;
    r.speaker_tag = 3;
    r.start = start;
    r.end = end;
    return r;
  };
  // Segments of column 1: [1.0, 3.0), [5.0, 7.0), [9.0, 9.5).
  const std::vector<ts::Segment> segments{{1, 1.0, 3.0}, {1, 5.0, 7.0}, {1, 9.0, 9.5}, {0, 0.0, 20.0}, {1, 4.0, 4.0}};
  std::vector<ts::WordRow> rows{row(1.1, 1.3), row(1.5, 2.9), row(5.3, 5.6), row(9.0, 9.4), row(20.0, 20.5)};
  const auto summary = ts::refine_word_timestamps(rows, {{3, 0}, {3, 1}}, segments, 0.02, 12);
  EXPECT_DOUBLE_EQ(summary.tolerance_seconds, 0.24);
  EXPECT_EQ(summary.words, 5);
  EXPECT_EQ(summary.snapped_starts, 1);  // 1.1 snaps, 5.3 is too far, 9.0 is already there
  EXPECT_EQ(summary.unmatched_words, 1);
  EXPECT_EQ(rows[0].start, 1.0);
  EXPECT_EQ(rows[2].start, 5.3);
  EXPECT_EQ(rows[3].start, 9.0);
  // Same segment as the next row: its start, but at most start + tolerance.
  EXPECT_DOUBLE_EQ(rows[0].end, 1.0 + 0.24);
  // Last row of a segment: the segment end within the tolerance.
  EXPECT_DOUBLE_EQ(rows[1].end, 1.5 + 0.24);
  EXPECT_DOUBLE_EQ(rows[3].end, 9.0 + 0.24);
  // Without a segment and last: its own end within the tolerance.
  EXPECT_DOUBLE_EQ(rows[4].end, 20.0 + 0.24);

  // The next row's start never pulls an end before the row's own start.
  std::vector<ts::WordRow> crossing{row(2.0, 2.5), row(1.9, 2.0)};
  crossing[1].speaker_tag = 3;
  ts::refine_word_timestamps(crossing, {}, {}, 0.02, 12);
  EXPECT_EQ(crossing[0].start, 1.9);  // the run is sorted by start first
  EXPECT_DOUBLE_EQ(crossing[1].end, 2.0 + 0.24);

  std::vector<ts::WordRow> none;
  EXPECT_THROW(ts::refine_word_timestamps(none, {}, {}, 0.02, 0), std::invalid_argument);
  for (double fs : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    try {
      ts::refine_word_timestamps(none, {}, {}, fs, 12);
      ADD_FAILURE();
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "ctc_frame_seconds must be positive and finite");
    }
  }
  try {
    ts::refine_word_timestamps(none, {}, {}, 0.02, 0);
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "max_frames must be a positive integer");
  }
}

TEST(DiarizationSegments, CutsRunsAboveOneHalf) {
  // Columns: 0 opens at exactly 0.5 (no), 1 runs to the end, 2 runs twice.
  const float p[] = {
      0.5f, 0.6f, 0.9f,  //
      0.7f, 0.6f, 0.2f,  //
      0.7f, 0.6f, 0.9f,  //
      0.1f, 0.6f, NAN,   //
      0.9f, 0.6f, 0.9f,  //
  };
  const auto segments = ts::diarization_segments(p, 5, 3, 1.0, 4.5, 100.0);
  const std::vector<ts::Segment> expected{
      {2, 100.0, 101.0}, {1, 100.0, 104.5}, {0, 101.0, 103.0}, {2, 102.0, 103.0}, {0, 104.0, 104.5}, {2, 104.0, 104.5}};
  EXPECT_EQ(segments, expected);
  // A run that would start at or after the cut is dropped.
  const float late[] = {0.0f, 0.0f, 0.9f};
  EXPECT_TRUE(ts::diarization_segments(late, 3, 1, 1.0, 2.0, 0.0).empty());
  EXPECT_TRUE(ts::diarization_segments(nullptr, 3, 1, 1.0, 2.0, 0.0).empty());
  EXPECT_TRUE(ts::diarization_segments(late, 0, 1, 1.0, 2.0, 0.0).empty());
}

TEST(SpeakerMapping, MatchesStreamTokensToSpeakerTokens) {
  const auto targets = make_targets({{0, {1, 2}}, {1, {3, 3}}}, 4);
  // Greedy classes: column 0 hears 3 (twice, once per run), column 1 hears 1, 2.
  const std::vector<std::int32_t> greedy{1, 1, 2, 0, 3, 3, 0, 3};
  const std::vector<float> probs{0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  EXPECT_EQ(ts::speaker_mapping(greedy, 4, targets.streams, probs.data(), 8, 2, 0.5f),
            (std::vector<std::int32_t>{1, 0}));
  EXPECT_EQ(ts::speaker_mapping(greedy, 4, targets.streams, probs.data(), 8, 0, 0.5f),
            (std::vector<std::int32_t>{-1, -1}));
  // One speaker: only the better-matching stream gets it.
  const std::vector<float> only_first{1, 1, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(ts::speaker_mapping(greedy, 4, targets.streams, only_first.data(), 8, 1, 0.5f),
            (std::vector<std::int32_t>{0, -1}));
}

}  // namespace
