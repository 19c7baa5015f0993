// The caption word editor: seeding from the stored corrections, replacing,
// dropping and restoring words, refusals, the unmatched corrections and the
// footer's counts. Every change publishes the whole sorted list.
#include "framing/dezuza_caption_word_editor_model.h"
#include "framing/tests/caption_word_editor_fixtures.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace framing_testing;
using Model = DezuzaCaptionWordEditorModel;
using Edit = DezuzaCaptionWordEdit;
using Look = Model::Chip::Look;

// Exercises the word editor's model without a view, by opening a chip, changing its draft and then
// applying, dropping or resetting. The harness builds the model on the shared transcript with the
// trim [0, 10) and records each list the model publishes. Tests compare the last recorded list
// with what the chips and the footer then say. An edit is written as segment id, word index,
// original text and replacement, and an empty replacement means a dropped word.
struct Editor {
  // Declared before the model so that it exists before the model's callback can run and is
  // destroyed after the model.
  std::vector<std::vector<Edit>> published;
  // The callback holds `this`, so an `Editor` has to stay where it was built; a copy's model would
  // still write to the first one's list.
  Model model{wordEditorTranscript(), 0, 10, true,
              [this](const std::vector<Edit>& list) { published.push_back(list); }};
  // `at` throws on a missing row, so a test that expects too many rows fails instead of reading
  // past the end.
  const Model::SegmentRow& row(std::size_t i) { return model.rows().at(i); }
};

TEST(CaptionWordEditor, OffersTheTimedAndUntimedWordsOfTheTrim) {
  Editor editor;
  // The segments from 0 to 3 and 4 to 6 fall in the trim; those that start at 20 and 30 do not.
  ASSERT_EQ(editor.model.rows().size(), 2u);
  EXPECT_EQ(editor.row(0).segment.id, 1);
  EXPECT_EQ(editor.row(0).wordIndices, (std::vector<std::size_t>{0, 1, 2}));
  // Both words here run from 5 to 5, yet they are offered although they have no length.
  EXPECT_EQ(editor.row(1).wordIndices, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(Model::wordSpanLabel(editor.row(0)), "0:00\u20130:03");
  EXPECT_FALSE(editor.model.showsFooter());
  EXPECT_EQ(editor.model.helpText(),
            "Click a word to correct or drop it. Spoken timing is unchanged; both the captions on the video and the "
            ".srt use these edits.");
}

TEST(CaptionWordEditor, AppliesATrimmedReplacementAndRestoresTheOriginalTypedBack) {
  Editor editor;
  editor.model.openChip(editor.row(0), 0);
  EXPECT_EQ(editor.model.draftText(), "Hello");
  // The spaces round the draft are cut before it is stored: the published edit holds "word".
  editor.model.setDraftText(" word ");
  editor.model.apply();
  ASSERT_EQ(editor.published.size(), 1u);
  EXPECT_EQ(editor.published[0], (std::vector<Edit>{{1, 0, "Hello", "word"}}));
  EXPECT_FALSE(editor.model.activeChip()) << "the popover closes";
  Model::Chip chip = editor.model.chip(editor.row(0), 0);
  EXPECT_EQ(chip.look, Look::replaced);
  EXPECT_EQ(chip.text, "word");
  EXPECT_EQ(chip.accessibilityValue, "Changed from \u201CHello\u201D");
  EXPECT_EQ(chip.tooltip, "Review this caption edit");

  editor.model.openChip(editor.row(0), 0);
  // Typing the original back removes the edit, so the list ends up empty instead of holding
  // "Hello" replaced by "Hello".
  editor.model.setDraftText("Hello");
  editor.model.apply();
  EXPECT_TRUE(editor.published.back().empty());
  EXPECT_EQ(editor.model.chip(editor.row(0), 0).look, Look::plain);
}

TEST(CaptionWordEditor, DropWordStrikesTheChipAndThenOffersResetInstead) {
  Editor editor;
  // "foo" and "bar" share the time 5, so only the segment id and word index, here 2 and 1, tell
  // them apart.
  editor.model.openChip(editor.row(1), 1);
  EXPECT_FALSE(editor.model.activeIsDropped());
  editor.model.dropWord();
  EXPECT_EQ(editor.published.back(), (std::vector<Edit>{{2, 1, "bar", ""}}));
  Model::Chip chip = editor.model.chip(editor.row(1), 1);
  EXPECT_EQ(chip.look, Look::dropped);
  // The chip keeps the original word, as the edit's own replacement is empty and would leave
  // nothing to strike through.
  EXPECT_EQ(chip.text, "bar");
  EXPECT_EQ(chip.accessibilityValue, "Dropped");
  editor.model.openChip(editor.row(1), 1);
  EXPECT_EQ(editor.model.draftText(), "") << "a dropped word opens with an empty field";
  EXPECT_TRUE(editor.model.activeIsDropped());
  EXPECT_TRUE(editor.model.activeHasEdit());
  // Resetting removes the edit altogether, unlike dropping, which stores one with an empty
  // replacement.
  editor.model.resetWord();
  EXPECT_TRUE(editor.published.back().empty());
  EXPECT_EQ(editor.model.chip(editor.row(1), 1).look, Look::plain);
}

TEST(CaptionWordEditor, PunctuationAloneIsRefusedAndNeverStored) {
  // `Editor` fixes this flag to true, so the models are built by hand here to check that the flag
  // reaches the refusal's message.
  for (bool burns : {true, false}) {
    std::vector<std::vector<Edit>> published;
    Model model(wordEditorTranscript(), 0, 10, burns,
                [&](const std::vector<Edit>& list) { published.push_back(list); });
    model.openChip(model.rows()[0], 1);
    model.setDraftText(" ?! ");
    // Stops the test when there is no refusal, since the next line dereferences it.
    ASSERT_TRUE(model.refusal());
    // The message is that for "?!", so the draft is trimmed before it is judged.
    EXPECT_EQ(*model.refusal(), *Edit::refusal("?!", burns));
    model.apply();
    EXPECT_TRUE(published.empty());
    EXPECT_TRUE(model.activeChip()) << "the popover stays open";
  }
}

TEST(CaptionWordEditor, SeedsMatchedAndUnmatchedCorrectionsAndCountsThem) {
  Editor editor;
  // Seven corrections that cover each outcome: three for segment 3, which lies outside the trim,
  // two for the same word of segment 1, and two that match nothing.
  const std::vector<Edit> stored{
      {3, 2, "away", "gone"}, {3, 0, "so", "sew"}, {1, 1, "word", "Word"}, {1, 0, "later", "x"},
      {3, 1, "far", "fur"},   {9, 0, "gone", ""},  {1, 1, "word", "WORD"},
  };
  editor.model.seed(stored);
  // The first segment with id 1 has "Hello" at index 0, not "later", and no segment has id 9. The
  // second segment with id 1 does begin with "later", but it is not consulted.
  EXPECT_EQ(editor.model.unmatched(), (std::vector<Edit>{{1, 0, "later", "x"}, {9, 0, "gone", ""}}))
      << "a repeated segment id is checked on its first segment only";
  EXPECT_EQ(editor.model.chip(editor.row(0), 1).text, "WORD") << "the later of two matching corrections wins";
  EXPECT_TRUE(editor.model.showsFooter());
  // The two corrections of "word" count as one edited word; the unmatched ones are counted apart
  // from those outside the trim.
  EXPECT_EQ(editor.model.footerCount(), "1 word edited \u00B7 2 unmatched \u00B7 3 outside the trim");
  EXPECT_EQ(Model::unmatchedWarning(2),
            "2 saved caption corrections no longer match this transcript. Review before exporting.");
  EXPECT_EQ(Model::unmatchedWarning(1),
            "1 saved caption correction no longer matches this transcript. Review before exporting.");
  EXPECT_EQ(Model::unmatchedLine({9, 0, "gone", ""}), "Remove \u201Cgone\u201D");
  EXPECT_EQ(Model::unmatchedLine({1, 0, "later", "x"}), "\u201Clater\u201D \u2192 \u201Cx\u201D");

  // Applying a word's unchanged text publishes the list sorted, matched before
  // unmatched for the same word, the earlier of two matching ones gone.
  editor.model.openChip(editor.row(0), 2);
  editor.model.apply();
  EXPECT_EQ(editor.published.back(), (std::vector<Edit>{{1, 0, "later", "x"},
                                                        {1, 1, "word", "WORD"},
                                                        {3, 0, "so", "sew"},
                                                        {3, 1, "far", "fur"},
                                                        {3, 2, "away", "gone"},
                                                        {9, 0, "gone", ""}}));

  editor.model.discardUnmatched();
  EXPECT_TRUE(editor.model.unmatched().empty());
  // Six were kept from seeding; without the two unmatched ones, one in the trim and three outside
  // it remain.
  EXPECT_EQ(editor.published.back().size(), 4u) << "the corrections outside the trim stay";
  EXPECT_EQ(editor.model.footerCount(), "1 word edited \u00B7 3 outside the trim");
  // This clears the three corrections outside the trim as well, though no row shows them.
  editor.model.resetAll();
  EXPECT_TRUE(editor.published.back().empty());
  EXPECT_FALSE(editor.model.showsFooter());
}

TEST(CaptionWordEditor, OnlyUnmatchedCorrectionsCountNoWordsEdited) {
  Editor editor;
  // Segment 1 has words 0 to 2, so index 7 matches none.
  editor.model.seed({{1, 7, "nope", "x"}});
  EXPECT_EQ(editor.model.footerCount(), "0 words edited \u00B7 1 unmatched");
}

// A trim over both segments that share an id lists one word key twice: the
// footer counts each edited word once.
TEST(CaptionWordEditor, TheFooterCountsAWordListedTwiceOnce) {
  // The trim up to 25 takes in the segment at 20 to 22, which repeats id 1. Key (1, 1) then stands
  // for "word" in row 0 and "again" in row 2, and counting by row would give two.
  Model model(wordEditorTranscript(), 0, 25, true, [](const std::vector<Edit>&) {});
  ASSERT_EQ(model.rows().size(), 3u);
  ASSERT_EQ(model.rows()[0].segment.id, model.rows()[2].segment.id);
  model.seed({{1, 1, "word", "Word"}});
  EXPECT_EQ(model.footerCount(), "1 word edited");
}

TEST(CaptionWordEditor, ATrimWithoutWordsShowsNoRows) {
  Editor editor;
  // 12 to 18 falls in the gap between the segment that ends at 6 and the one that starts at 20.
  editor.model.setRange(12, 18, {});
  EXPECT_TRUE(editor.model.rows().empty());
  EXPECT_FALSE(editor.model.showsFooter());
}

}  // namespace
}  // namespace dedava::dezuza
