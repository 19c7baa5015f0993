// Word timestamps through a planted adapter: one-hot encoder states make
// chosen classes win chosen frames, so the words' times are known.
#include "ctc_test_support.h"

#include "speechlm/timestamps/record_alignment.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace speechlm = murmo_speech::speechlm;
namespace ts = murmo_speech::speechlm::timestamps;

namespace {

// GoogleTest builds a new fixture for each test, so each one writes its own adapter file and loads
// its own model. Tests plant states by hand instead of running an encoder.
class WordTimestampsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options = ctc_test::adapter_options();
    options.planted = true;
    // Rounds up to an even width, so that two heads divide it: 41 classes give 42, 40 stay 40. The
    // width must not fall below the class count, because a one-hot state uses one column per
    // class.
    options.d_model = (options.vocab_size + 1) / 2 * 2;
    options.n_heads = 2;
    file = ctc_test::write_adapter(folder, "planted.gguf", options);
    model = std::make_unique<speechlm::CtcTimestampModel>(manager, file.string());
  }

  // States spelling the transcript: unit u's tokens on consecutive frames
  // from starts[u], blank everywhere else.
  std::shared_ptr<speechlm::CtcEvidence> spelled(const std::string& transcript, int frames,
                                                 const std::vector<int>& starts, const speechlm::TimestampOptions& o) {
    const auto targets = model->targets(transcript, frames);
    const int d = model->dimension();
    std::vector<float> states(static_cast<std::size_t>(frames * d), 0.0f);
    for (int t = 0; t < frames; ++t) states[t * d + model->blank_id()] = 1.0f;
    const auto& stream = targets.streams.at(0);
    // A cursor per unit, starting at its first frame. The transcript's first stream must have no
    // more units than starts has entries.
    std::vector<int> next(starts);
    // Tokens sit at the odd positions, between blanks, so owners is never -1 here. A unit of two
    // tokens that starts at 10 takes frames 10 and 11. Nothing checks the range: the last token
    // has to land below the frame count.
    for (std::size_t s = 1; s < stream.targets.size(); s += 2) {
      const int t = next[stream.owners[s]]++;
      states[t * d + model->blank_id()] = 0.0f;
      // Targets hold compact classes, while the state columns are tokenizer ids, hence the lookup
      // through the vocabulary.
      states[t * d + targets.vocabulary[stream.targets[s]]] = 1.0f;
      token_counts[stream.owners[s]]++;
    }
    testing::internal::CaptureStderr();
    auto evidence = model->reserve(frames);
    testing::internal::GetCapturedStderr();
    const auto& lease = *evidence->rows;
    // The evidence holds a range of rows within a tensor, so the write begins first_row() rows in,
    // counted in bytes. The states have to be there before finish() is called on the evidence.
    ggml_backend_tensor_set(lease.tensor().tensor, states.data(), lease.first_row() * d * sizeof(float),
                            states.size() * sizeof(float));
    model->finish({evidence}, o);
    return evidence;
  }

  // Declared before the model, which is constructed with it, so that the model is destroyed first.
  ggml_runtime::BackendManager manager{ggml_runtime::BackendConfig{}};
  speech_test::ScratchFolder folder;
  speech_gguf::CtcAdapterOptions options;
  std::filesystem::path file;
  std::unique_ptr<speechlm::CtcTimestampModel> model;
  std::map<int, int> token_counts;
};

TEST(Bf16Emissions, RoundToNearestEven) {
  // Adding one to the bits of a negative float moves it away from zero. Rounding to nearest has to
  // come back to -1, where rounding down would give -1 - 2^-7.
  const float below_minus_one = std::bit_cast<float>(std::bit_cast<std::uint32_t>(-1.0f) + 1);  // -1 - 2^-23
  EXPECT_EQ(speechlm::round_to_bf16(below_minus_one), -1.0f);
  // Halfway between 1 and the next bfloat16 (1 + 2^-7): to the even one, 1.
  EXPECT_EQ(speechlm::round_to_bf16(1.0f + 0x1p-8f), 1.0f);
  // Halfway between 1 + 2^-7 and 1 + 2^-6: to the even one, 1 + 2^-6.
  EXPECT_EQ(speechlm::round_to_bf16(1.0f + 0x1p-7f + 0x1p-8f), 1.0f + 0x1p-6f);
  EXPECT_EQ(speechlm::round_to_bf16(-std::numeric_limits<float>::infinity()), -std::numeric_limits<float>::infinity());
  // NaN compares unequal to itself, so it needs isnan() where the infinity above can use
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(speechlm::round_to_bf16(std::nanf(""))));
}

TEST_F(WordTimestampsTest, PlantedWordsComeOutAtTheirFrames) {
  for (bool bf16 : {false, true}) {
    SCOPED_TRACE(bf16);
    speechlm::TimestampOptions o;
    o.bf16_emissions = bf16;
    o.strip_tokens = {"<|im_end|>"};
    // spelled() adds to these counts. Left over from the first pass, they would double the
    // expected length of "there" in the second.
    token_counts.clear();
    // Speaker tags are stripped: everything is speaker 0.
    auto evidence = spelled("hello there", 100, {10, 50}, o);
    // Two values per frame, one for each speaker. Speaker 1 is active in frames 20 to 119, and 2.0
    // s over 200 frames is 0.01 s each, which gives the segment from 0.2 to 1.2 expected below.
    std::vector<float> diarization(200 * 2, 0.0f);
    for (int t = 20; t < 120; ++t) diarization[t * 2 + 1] = 0.9f;
    speechlm::TimestampEvidence record;
    record.evidence = evidence;
    record.frames = 100;
    record.diarization_probs = diarization.data();
    record.diarization_frames = 200;
    record.speakers = 2;
    record.duration = 2.0;
    murmo_speech::asr::SpeechLmDetails details;
    const std::string message =
        model->word_timestamps(record, "<spk:3> hello <spk:3> there<|im_end|>", details, o);
    EXPECT_EQ(message, "");
    EXPECT_EQ(details.alignment_status, "aligned");
    EXPECT_EQ(details.alignment_model, "Nemotron3-CTC-Timestamp-Adapter_0k");
    EXPECT_EQ(details.alignment_failure_reason, "");
    EXPECT_DOUBLE_EQ(details.ctc_frame_seconds, 0.02);
    ASSERT_EQ(details.words.size(), 2u);
    EXPECT_EQ(details.words[0].text, "hello");
    EXPECT_EQ(details.words[1].text, "there");
    // 2.0 s over 100 CTC frames is 0.02 s each, so "hello", planted at frame 10, starts at 0.2,
    // and "there", at frame 50, starts at 1.0.
    EXPECT_EQ(details.words[0].start, 0.2);
    EXPECT_EQ(details.words[0].end, 0.44);  // the refinement tolerance, 12 frames
    EXPECT_EQ(details.words[1].start, 1.0);
    // The last word ends right after its last planted token: with two tokens that is frame 52, or
    // 1.04 s. The exact comparison works because the expected value goes through the same rounding
    // to three decimals.
    EXPECT_EQ(details.words[1].end, ts::round_decimals((50 + token_counts[1]) * 0.02, 3));
    for (const auto& word : details.words) {
      EXPECT_EQ(word.speaker, 0);
      // Both words start inside speaker 1's segment, yet they are expected to carry no diarized
      // speaker: the segments are reported beside the words, not merged into them.
      EXPECT_EQ(word.diarized_speaker, -1);
      EXPECT_EQ(word.speaker_probability, -1.0f);
    }
    ASSERT_EQ(details.words_by_speaker.size(), 1u);
    EXPECT_EQ(details.words_by_speaker.at("spk:0").size(), 2u);
    EXPECT_EQ(details.unaligned_word_count, 0);
    ASSERT_EQ(details.diarization_segments.size(), 1u);
    EXPECT_EQ(details.diarization_segments[0].speaker, 1);
    EXPECT_EQ(details.diarization_segments[0].start, 0.2);
    EXPECT_EQ(details.diarization_segments[0].end, 1.2);
    EXPECT_EQ(details.diarization_frame_seconds, 0.01);
    if (bf16) {
      const auto table = model->emissions({evidence.get()}, {{0, model->blank_id()}}, o);
      // A bfloat16 is the upper half of a 32-bit float, so a rounded value widened back has
      // sixteen zero bits at the bottom.
      for (float v : table[0]) EXPECT_EQ(std::bit_cast<std::uint32_t>(v) & 0xFFFFu, 0u);
    }
  }
}

TEST_F(WordTimestampsTest, AStreamOutsideTheAnchorBandIsReportedUnaligned) {
  // Three distinct words, then 850 repeats of one word (which cannot skip a
  // blank). The greedy decoding spells the three words near the end, so the
  // only anchors put the guide line near the first states until the last
  // frames, where the band climbs faster than a path of repeats can.
  std::string transcript = "hello there sky";
  for (int i = 0; i < 850; ++i) transcript += " a";
  // With one token per repeat, the 850 repeats need 1 + 849 * 2 = 1699 frames, because equal
  // neighbours need a blank between them. 2000 frames therefore leave room for a path in
  // principle, and it is the band that rules it out.
  const int frames = 2000;
  const auto targets = model->targets(transcript, frames);
  const auto& stream = targets.streams.at(0);
  const int d = model->dimension();
  std::vector<float> states(static_cast<std::size_t>(frames * d), 0.0f);
  for (int t = 0; t < frames; ++t) states[t * d + model->blank_id()] = 1.0f;
  auto plant = [&](int t, int compact) {
    states[t * d + model->blank_id()] = 0.0f;
    states[t * d + targets.vocabulary[compact]] = 1.0f;
  };
  // The label sequence ends with the blank, class 0, so the last word's token is one place before
  // the end.
  const int repeat_class = stream.targets.back() == 0 ? stream.targets[stream.targets.size() - 2] : 0;
  int t = 0;
  // Every second frame stays blank, or CTC would merge the repeats into one. This fills frames 0
  // to 1199, the three words follow from frame 1200, and 100 more repeats take another 200 frames.
  for (int i = 0; i < 600; ++i, t += 2) plant(t, repeat_class);
  for (std::size_t s = 1; s < stream.targets.size() && stream.targets[s] != repeat_class; s += 2) plant(t++, stream.targets[s]);
  for (int i = 0; i < 100; ++i, t += 2) plant(t, repeat_class);
  ASSERT_LT(t, frames);
  testing::internal::CaptureStderr();
  auto evidence = model->reserve(frames);
  testing::internal::GetCapturedStderr();
  ggml_backend_tensor_set(evidence->rows->tensor().tensor, states.data(),
                          evidence->rows->first_row() * d * sizeof(float), states.size() * sizeof(float));
  model->finish({evidence}, {});
  speechlm::TimestampEvidence record;
  record.evidence = evidence;
  record.frames = frames;
  record.duration = 40.0;
  murmo_speech::asr::SpeechLmDetails details;
  // A speaker whose words cannot be placed does not fail the request: the message stays empty and
  // the status is "aligned", and the loss shows only in the count and the warning. The count is 3
  // + 850 = 853.
  EXPECT_EQ(model->word_timestamps(record, transcript, details, {}), "");
  EXPECT_EQ(details.alignment_status, "aligned");
  EXPECT_TRUE(details.words.empty());
  EXPECT_TRUE(details.words_by_speaker.empty());
  EXPECT_EQ(details.unaligned_word_count, 853);
  EXPECT_EQ(details.warnings,
            std::vector<std::string>{"word timestamps: 853 words of spk:0 not aligned (no_legal_path_in_anchor_band)"});
}

TEST_F(WordTimestampsTest, EveryOtherStatus) {
  speechlm::TimestampOptions o;
  o.strip_tokens = {"<|im_end|>"};
  auto evidence = spelled("hello", 20, {5}, o);
  std::vector<float> diarization(100, 0.9f);
  speechlm::TimestampEvidence good;
  good.evidence = evidence;
  good.frames = 20;
  good.diarization_probs = diarization.data();
  good.diarization_frames = 100;
  good.speakers = 1;
  good.duration = 1.0;

  // Each record below is a copy of the good one with a single field changed, so the expected
  // reason can come only from that field.
  auto no_frames = good;
  no_frames.frames = 0;
  auto mismatch = good;
  mismatch.frames = 19;
  auto no_evidence = good;
  no_evidence.evidence.reset();
  auto nan_duration = good;
  nan_duration.duration = std::nan("");
  auto infinite = good;
  infinite.duration = std::numeric_limits<double>::infinity();
  auto negative = good;
  negative.duration = -1.0;
  // A head pass that failed, shared by two requests.
  auto failed = std::make_shared<speechlm::CtcEvidence>();
  failed->frames = 20;
  std::promise<void> promise;
  promise.set_exception(std::make_exception_ptr(std::runtime_error("head pass failed")));
  // A shared future hands the stored exception to every reader, where a plain one could be read
  // only once. Both failed records need it.
  failed->ready = promise.get_future().share();
  auto failed_a = good;
  failed_a.evidence = failed;
  auto failed_b = failed_a;

  struct Case {
    speechlm::TimestampEvidence record;
    std::string transcript;
    std::string reason;
    std::string message;
    // Whether diarization segments are expected; several failures of the CTC side still leave them
    // in place.
    bool segments;
  };
  // All cases go through one call, with a good record last, so a failing neighbour must not spoil
  // it. An infinite duration fails the alignment but cuts off no segments.
  const std::vector<Case> cases{
      {good, "<spk:1> <|im_end|>", "empty_transcript", "empty transcript", false},
      {no_evidence, "hello", "ctc_evidence_unavailable", "no ASR states", false},
      {no_frames, "hello", "ctc_alignment_failed", "no CTC frames to align", true},
      {mismatch, "hello", "ctc_alignment_failed", "CTC evidence frames do not match", true},
      {nan_duration, "hello", "ctc_alignment_failed", "invalid audio duration", false},
      {infinite, "hello", "ctc_alignment_failed", "invalid audio duration", true},
      {negative, "hello", "ctc_alignment_failed", "invalid audio duration", false},
      {failed_a, "hello", "ctc_alignment_failed", "head pass failed", true},
      {failed_b, "hello", "ctc_alignment_failed", "head pass failed", true},
      {good, "hello", "", "", true},
  };
  std::vector<speechlm::TimestampEvidence> records;
  std::vector<std::string> transcripts;
  // Sized in advance because results keeps pointers to the elements, which a growing vector would
  // invalidate.
  std::vector<murmo_speech::asr::SpeechLmDetails> details(cases.size());
  std::vector<murmo_speech::asr::SpeechLmDetails*> results;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    records.push_back(cases[i].record);
    transcripts.push_back(cases[i].transcript);
    // An earlier warning has to survive both the successful and the failing paths.
    details[i].warnings = {"kept"};
    results.push_back(&details[i]);
  }
  const auto messages = model->word_timestamps(records, transcripts, results, o);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i], cases[i].message);
    EXPECT_EQ(details[i].alignment_failure_reason, cases[i].reason);
    EXPECT_EQ(details[i].alignment_status, cases[i].reason.empty() ? "aligned" : "unavailable");
    EXPECT_EQ(details[i].warnings, std::vector<std::string>{"kept"});
    // Segments are cut at the duration: none survive a NaN or negative one.
    EXPECT_EQ(!details[i].diarization_segments.empty(), cases[i].segments);
    if (!cases[i].reason.empty()) {
      EXPECT_TRUE(details[i].words.empty());
      EXPECT_EQ(details[i].ctc_frame_seconds, 0.0);
      EXPECT_EQ(details[i].alignment_model, "");
    }
  }
  // Ten records with no transcripts is a caller's mistake and throws, unlike a bad record, which
  // is reported in its own message.
  EXPECT_THROW(model->word_timestamps(records, {}, results, o), std::logic_error);
}

}  // namespace
