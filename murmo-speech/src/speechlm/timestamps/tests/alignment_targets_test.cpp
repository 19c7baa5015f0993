// CTC alignment targets over tokenizers trained at test time, and the
// planning helpers (minimum frames, head windows).
#include "speechlm/timestamps/alignment_targets.h"

#include "tokenizer_fixture.h"

#include <sentencepiece_processor.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace ts = murmo_speech::speechlm::timestamps;
using timestamps_test::TokenizerKind;

namespace {

using Ids = std::vector<std::int32_t>;

template <typename F>
std::string runtime_error_text(F&& call) {
  // Only std::runtime_error is caught, so an exception of another type leaves the helper and fails
  // the test by itself. The fixed text at the end makes a call that did not throw show up in a
  // plain string comparison.
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(AlignmentTargets, InterleavesBlanksAndCompactsTheVocabulary) {
  const auto tokenizer = timestamps_test::tokenizer(TokenizerKind::characters);
  // Two characters whose ids ascend, as in "aab" with tokens a, a, b.
  const std::int32_t a = tokenizer->PieceToId("e");
  const std::int32_t b = tokenizer->PieceToId("t");
  // Both characters must be real pieces: if they shared the unknown id, low and high would be
  // equal and the compact vocabulary would be one entry shorter.
  ASSERT_NE(a, tokenizer->unk_id());
  ASSERT_NE(b, tokenizer->unk_id());
  // The tokenizer is trained at run time, so which id is smaller is not known beforehand. The word
  // doubles the character with the smaller id: ids 5 for "e" and 9 for "t" give "eet", swapped ids
  // give "tte", and both encode as 5, 5, 9. The expected targets below are therefore the same in
  // either case.
  const bool ascending = a < b;
  const std::string word = ascending ? "eet" : "tte";
  const std::int32_t low = std::min(a, b), high = std::max(a, b);
  ASSERT_EQ(ts::encode_text(*tokenizer, word), (Ids{ascending ? a : b, ascending ? a : b, ascending ? b : a}));

  const ts::AlignmentTargets targets = ts::alignment_targets(*tokenizer, word, 100, 4);
  ASSERT_EQ(targets.streams.size(), 1u);
  // The blank id 100 takes compact index 0 and the used ids follow in ascending order, once each,
  // so low becomes 1 and high becomes 2. A blank stands before, between and after the tokens.
  // Owners are -1 at blanks and 0 at tokens, as there is a single word.
  EXPECT_EQ(targets.vocabulary, (Ids{100, low, high}));
  EXPECT_EQ(targets.streams[0].speaker, 0);
  EXPECT_EQ(targets.streams[0].targets, (Ids{0, 1, 0, 1, 0, 2, 0}));
  EXPECT_EQ(targets.streams[0].owners, (Ids{-1, 0, -1, 0, -1, 0, -1}));
  EXPECT_EQ(targets.streams[0].unit_indices, (Ids{0}));
  // Three tokens need three frames, plus one for the blank that must separate the two equal ones:
  // four frames are enough, three are refused.
  EXPECT_EQ(ts::minimum_frames(targets.streams[0].targets), 4);
  EXPECT_EQ(runtime_error_text([&] { ts::alignment_targets(*tokenizer, word, 100, 3); }),
            "Speaker 0 transcript is too long for the CTC timeline.");
}

TEST(AlignmentTargets, OpensStreamsInOrderOfFirstUnit) {
  const auto tokenizer = timestamps_test::tokenizer(TokenizerKind::mixed);
  const std::int32_t blank = static_cast<std::int32_t>(tokenizer->GetPieceSize());
  const auto targets = ts::alignment_targets(*tokenizer, "<spk:2> hello there <spk:0> the sky <spk:2> is clear", blank, 200);
  ASSERT_EQ(targets.streams.size(), 2u);
  EXPECT_EQ(targets.streams[0].speaker, 2);
  EXPECT_EQ(targets.streams[1].speaker, 0);
  // Units are numbered across the whole text without the tags: hello 0, there 1, the 2, sky 3, is
  // 4, clear 5. The second "<spk:2>" continues the stream already open instead of starting a
  // third.
  EXPECT_EQ(targets.streams[0].unit_indices, (Ids{0, 1, 4, 5}));
  EXPECT_EQ(targets.streams[1].unit_indices, (Ids{2, 3}));
  EXPECT_EQ(targets.vocabulary.front(), blank);
  EXPECT_TRUE(std::is_sorted(targets.vocabulary.begin() + 1, targets.vocabulary.end()));
  for (const ts::SpeakerStream& stream : targets.streams) {
    ASSERT_EQ(stream.targets.size(), stream.owners.size());
    for (std::size_t s = 0; s < stream.targets.size(); ++s) {
      EXPECT_EQ(stream.targets[s] == 0, s % 2 == 0);
      EXPECT_EQ(stream.owners[s] < 0, s % 2 == 0);
    }
  }
  // Decoding each unit's compact tokens gives its text back.
  const ts::SpeakerStream& first = targets.streams[0];
  std::vector<std::vector<int>> unit_tokens(first.unit_indices.size());
  for (std::size_t s = 1; s < first.targets.size(); s += 2) {
    // Owners index the stream's own unit_indices, not the units of the text: entry 3 is "clear",
    // which is unit 5 overall. The loop visits odd positions only, because a blank's owner of -1
    // would index out of range.
    unit_tokens[first.owners[s]].push_back(targets.vocabulary[first.targets[s]]);
  }
  EXPECT_EQ(tokenizer->DecodeIds(unit_tokens[0]), "hello");
  EXPECT_EQ(tokenizer->DecodeIds(unit_tokens[3]), "clear");

  const auto untagged = ts::alignment_targets(*tokenizer, "hello there", blank, 100);
  ASSERT_EQ(untagged.streams.size(), 1u);
  EXPECT_EQ(untagged.streams[0].speaker, 0);
  // Words ahead of the first tag in a tagged text form a stream without a speaker, reported as
  // "None", whereas a text with no tags at all gets speaker 0.
  EXPECT_EQ(runtime_error_text([&] { ts::alignment_targets(*tokenizer, "hello there <spk:1> you", blank, 2); }),
            "Speaker None transcript is too long for the CTC timeline.");
}

TEST(AlignmentTargets, CharacterUnitsAlignAsTheirTokensOrTheUnknownId) {
  const auto tokenizer = timestamps_test::tokenizer(TokenizerKind::mixed);
  const std::int32_t blank = static_cast<std::int32_t>(tokenizer->GetPieceSize());
  const std::int32_t unknown = tokenizer->unk_id();
  // 鬱 never occurs in the training corpus.
  const auto targets = ts::alignment_targets(*tokenizer, "今日 鬱", blank, 100);
  // Must be fatal, since owners index the three entries of per_unit. With a single stream they
  // equal the unit positions in the text.
  ASSERT_EQ(targets.units.size(), 3u);
  const ts::SpeakerStream& stream = targets.streams.at(0);
  std::vector<Ids> per_unit(3);
  for (std::size_t s = 1; s < stream.targets.size(); s += 2) {
    per_unit[stream.owners[s]].push_back(targets.vocabulary[stream.targets[s]]);
  }
  EXPECT_EQ(per_unit[2], (Ids{unknown}));
  EXPECT_NE(per_unit[0], (Ids{unknown}));
  EXPECT_EQ(tokenizer->DecodeIds(std::vector<int>(per_unit[0].begin(), per_unit[0].end())), "今");
  EXPECT_EQ(ts::character_token_ids(*tokenizer, "鬱", blank, false), (Ids{unknown}));
  // Ids at or above the blank are refused for a character.
  EXPECT_EQ(ts::character_token_ids(*tokenizer, "今", 1, false), (Ids{unknown}));
  // Thai clusters compare against the normalised text.
  const Ids thai = ts::character_token_ids(*tokenizer, "\u0E27\u0E31", blank, true);
  EXPECT_NE(thai, (Ids{unknown}));
  const auto thai_targets = ts::alignment_targets(*tokenizer, "วันนี้อากาศ", blank, 100);
  EXPECT_EQ(thai_targets.units.at(0).kind, 2);
  EXPECT_EQ(ts::normalized_text(*tokenizer, "hello there"), " hello there");

  // A Thai character the corpus lacks aligns as the pieces of its bytes.
  const auto bytes = timestamps_test::tokenizer(TokenizerKind::byteFallback);
  const std::int32_t bytes_blank = static_cast<std::int32_t>(bytes->GetPieceSize());
  EXPECT_EQ(ts::normalized_text(*bytes, "\u0E2C"), " \u0E2C");
  const Ids pieces = ts::character_token_ids(*bytes, "\u0E2C", bytes_blank, true);
  // U+0E2C takes three bytes in UTF-8, hence three byte pieces. The leading space of the
  // normalised text is not among them.
  ASSERT_EQ(pieces.size(), 3u);
  for (const std::int32_t id : pieces) EXPECT_TRUE(bytes->IsByte(id)) << bytes->IdToPiece(id);
  EXPECT_EQ(bytes->DecodeIds(std::vector<int>(pieces.begin(), pieces.end())), "\u0E2C");
}

TEST(AlignmentTargets, WordTokenizationsMustAgreeWithTheStream) {
  const auto characters = timestamps_test::tokenizer(TokenizerKind::characters);
  const std::int32_t blank = static_cast<std::int32_t>(characters->GetPieceSize());
  // Without a word-boundary mark before the first word, "the sky" encodes the
  // space as a piece of its own that no single word holds.
  EXPECT_EQ(runtime_error_text([&] { ts::alignment_targets(*characters, "the sky", blank, 100); }),
            "Per-word and full-stream SentencePiece tokenization disagree.");
  // A blank of 2 leaves only ids 0 and 1 for tokens. A single word is used so that the
  // disagreement tested above does not come first.
  EXPECT_EQ(runtime_error_text([&] { ts::alignment_targets(*characters, "the", 2, 100); }),
            "Tokenizer produced IDs outside the non-blank CTC vocabulary.");
  EXPECT_EQ(runtime_error_text([] { ts::load_tokenizer("no-such-tokenizer.model"); }),
            "cannot load SentencePiece model no-such-tokenizer.model");
}

TEST(PlanningHelpers, MinimumFramesAndHeadWindows) {
  EXPECT_EQ(ts::minimum_frames({}), 0);
  EXPECT_EQ(ts::minimum_frames({0}), 0);
  EXPECT_EQ(ts::minimum_frames({0, 1, 0}), 1);
  EXPECT_EQ(ts::minimum_frames({0, 1, 0, 2, 0}), 2);
  EXPECT_EQ(ts::minimum_frames({0, 1, 0, 1, 0}), 3);
  struct Case {
    std::int32_t frames, window, left, right;
    std::vector<ts::HeadWindow> windows;
  };
  // Each expected window gives its own range, then that range widened by the left and right
  // context and cut to the input. With 1001 frames the last window holds one frame, 1000 to 1001,
  // and reaches back 10 frames to 990. A window size of 0 means one window over everything, and no
  // frames means no windows.
  const Case cases[] = {
      {1000, 500, 50, 50, {{0, 500, 0, 550}, {500, 1000, 450, 1000}}},
      {300, 500, 50, 50, {{0, 300, 0, 300}}},
      {0, 500, 50, 50, {}},
      {1001, 500, 10, 20, {{0, 500, 0, 520}, {500, 1000, 490, 1001}, {1000, 1001, 990, 1001}}},
      {10, 0, 5, 5, {{0, 10, 0, 10}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ts::head_windows(c.frames, c.window, c.left, c.right), c.windows) << c.frames << " " << c.window;
  }
}

}  // namespace
