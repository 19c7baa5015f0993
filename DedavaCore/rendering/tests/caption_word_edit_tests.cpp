/*
 * Checks corrections of single caption words, from whether a replacement may be typed at all,
 * through storing it as JSON, to applying it to a transcript. An edit names its word by segment ID
 * and word index and carries the original text, and it takes effect only while the transcript
 * still holds that text. The last test runs one list of edits through the stale check, the clip
 * selection and the edited words, so the three must agree on which edits count.
 */
#include <gtest/gtest.h>

#include "foundation/json_codec.h"
#include "rendering/caption_word_edit.h"
#include "rendering/export_support.h"

namespace dedava {
namespace {

// The two empty optionals are fields these tests do not use; words stay optional because a segment
// can lack them.
TranscriptSegment segment(std::int64_t id, double start, double end, std::string text,
                          std::optional<std::vector<TranscriptWord>> words) {
  return {id, start, end, std::move(text), std::nullopt, std::nullopt, std::move(words)};
}

Transcript transcriptWith(std::vector<TranscriptSegment> segments) {
  return Transcript(std::move(segments), "en", "model");
}

TEST(CaptionWordEdit, BurnsAsCaptionWord) {
  struct Case {
    const char* text;
    bool burns;
  };
  // The Unicode category cannot decide this alone: %, #, &, @ and § are classed as punctuation
  // just like the full stop, yet they are read as words and must burn. Blank and empty text does
  // not burn.
  const Case cases[] = {
      {"%", true},
      {"#1", true},
      {"A+", true},
      {"&", true},
      {"@", true},
      {"\u00A7", true},
      {"word", true},
      {"\u4F60", true},
      {"...", false},
      {"\u2014", false},
      {"(", false},
      {"?!", false},
      {"\u00AB\u00BB", false},
      {"", false},
      {" \n ", false},
      {"\u3002\uFF0C", false},
      {"'\"", false},
      {"_", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DezuzaExportSupport::burnsAsCaptionWord(c.text), c.burns) << c.text;
}

TEST(CaptionWordEdit, Refusals) {
  const std::string burned =
      "Burned captions leave out punctuation on its own. Type a word or symbol, or drop the word.";
  const std::string unburned =
      "A correction can't be punctuation alone: if captions are burned in later, the video would leave it out "
      "while the .srt kept it. Type a word or symbol, or drop the word.";
  struct Case {
    const char* replacement;
    bool burnsCaptions;
    std::optional<std::string> refusal;
  };
  // The same punctuation is refused either way; only the message depends on whether captions are
  // burned. Blank text is not refused, since it means the word is dropped.
  const Case cases[] = {
      {"?", true, burned},       {"?", false, unburned},      {" ?! ", true, burned},         {"?!", false, unburned},
      {"#", true, std::nullopt}, {"   ", true, std::nullopt}, {"their", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DezuzaCaptionWordEdit::refusal(c.replacement, c.burnsCaptions), c.refusal) << c.replacement;
  }
  EXPECT_TRUE((DezuzaCaptionWordEdit{1, 0, "a", " \n"}.isDrop()));
  EXPECT_FALSE((DezuzaCaptionWordEdit{1, 0, "a", "b"}.isDrop()));
}

TEST(CaptionWordEdit, StoredWithFourRequiredKeys) {
  const DezuzaCaptionWordEdit edit{7, 2, " their", "there"};
  const Json json = edit.toJson();
  // Keys come out in alphabetical order, and the leading space of the original text is kept,
  // because it is part of what is compared with the transcript later.
  EXPECT_EQ(dumpJsonCompact(json), R"({"originalText":" their","replacement":"there","segmentID":7,"wordIndex":2})");
  EXPECT_EQ(DezuzaCaptionWordEdit::fromJson(json, JsonPath("edit")), edit);
  for (const char* key : {"segmentID", "wordIndex", "originalText", "replacement"}) {
    // Removes one key at a time from a fresh copy; the error has to name the missing key.
    Json missing = json;
    missing.erase(key);
    try {
      DezuzaCaptionWordEdit::fromJson(missing, JsonPath("edit"));
      ADD_FAILURE() << key;
    } catch (const JsonDecodeError& error) {
      EXPECT_NE(std::string(error.what()).find(key), std::string::npos) << error.what();
    }
  }
  Json wrongType = json;
  // A number written as a string is not converted.
  wrongType["wordIndex"] = "2";
  EXPECT_THROW(DezuzaCaptionWordEdit::fromJson(wrongType, JsonPath("edit")), JsonDecodeError);
}

TEST(CaptionEditor, StaleAndAppliedEdits) {
  // Both spell the same word, once with a single code point for é and once with e and a combining
  // accent. Compared byte by byte they differ.
  const std::string composedCafe = "caf\u00E9";
  const std::string decomposedCafe = "cafe\u0301";
  // The second segment's words all run from 3 to 3, so they have no length and count as untimed.
  // Its ID is 4 but its position is 1, which tells IDs and positions apart in the results below.
  const Transcript transcript = transcriptWith({
      segment(
          3, 0, 2, "over there caf\u00E9",
          std::vector<TranscriptWord>{{0, 0.5, " over", 0.9}, {0.5, 1.0, " there", 0.8}, {1.0, 1.5, composedCafe, {}}}),
      segment(4, 2, 4, "untimed words here",
              std::vector<TranscriptWord>{{3, 3, "untimed", {}}, {3, 3, " ", {}}, {3, 3, "here", {}}}),
  });
  const std::vector<DezuzaCaptionWordEdit> edits = {
      {3, 1, " their", "there"},         // the word became 'there': stale
      {3, 2, decomposedCafe, "coffee"},  // same characters, composed differently
      {3, 0, " over", "under"},
      {3, 0, " over", "beneath"},  // a later edit of the same word wins
      {9, 0, "x", "y"},            // no such segment
      {3, 5, "x", "y"},            // no such word
      {4, 2, "here", " "},         // a drop
  };
  EXPECT_EQ(DezuzaCaptionEditor::staleEdits(edits, transcript),
            (std::vector<DezuzaCaptionWordEdit>{edits[0], edits[4], edits[5]}));
  EXPECT_EQ(DezuzaCaptionEditor::editsInClip(edits, transcript, 0, 4),
            (std::vector<DezuzaCaptionWordEdit>{edits[1], edits[2], edits[3], edits[6]}));
  // Only the first word, from 0 to 0.5 s, has live edits in this range. The edit of the second
  // word is stale, and both edits of the first are kept, since choosing between them happens
  // later.
  EXPECT_EQ(DezuzaCaptionEditor::editsInClip(edits, transcript, 0, 0.9),
            (std::vector<DezuzaCaptionWordEdit>{edits[2], edits[3]}));
  EXPECT_TRUE(DezuzaCaptionEditor::editsInClip({}, transcript, 0, 4).empty());

  // The result is keyed by segment ID, and each list keeps the length and order of the original
  // words. A replaced word keeps its times and confidence, a stale edit leaves its word alone, and
  // a dropped word becomes an empty optional so later indexes do not shift.
  const auto edited = DezuzaCaptionEditor::editedWords(edits, transcript);
  ASSERT_EQ(edited.size(), 2u);
  const auto& first = edited.at(3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], (TranscriptWord{0, 0.5, "beneath", 0.9}));
  EXPECT_EQ(first[1], transcript.segments()[0].words->at(1));
  EXPECT_EQ(first[2], (TranscriptWord{1.0, 1.5, "coffee", {}}));
  EXPECT_EQ(edited.at(4)[2], std::nullopt);
  EXPECT_TRUE(DezuzaCaptionEditor::editedWords({}, transcript).empty());

  // The untimed segment is taken whole but offers its non-blank words.
  EXPECT_EQ(DezuzaCaptionEditor::clipWords(transcript, 0, 4),
            (std::vector<DezuzaCaptionEditor::ClipWords>{{0, {0, 1, 2}}, {1, {0, 2}}}));
}

}  // namespace
}  // namespace dedava
