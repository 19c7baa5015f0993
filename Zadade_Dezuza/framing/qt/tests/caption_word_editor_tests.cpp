// The caption word editor's panel driven like a user: chips, the popover,
// refusals, the unmatched review, the footer; and chips flowing onto lines.
#include "framing/qt/dezuza_caption_word_editor.h"
#include "framing/qt/dezuza_chip_flow_qt_layout.h"
#include "framing/tests/caption_word_editor_fixtures.h"
#include "testsupport/ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace testing;
using namespace framing_testing;
using Edit = DezuzaCaptionWordEdit;

// An editor on screen over the fixture transcript, trimmed to 0 … rangeEnd, with each published
// list of edits kept in order. The callback holds the rig's address, so a rig has to stay where it
// was built. The lists are declared before the editor and so outlive it.
struct EditorRig {
  std::vector<std::vector<Edit>> published;
  std::unique_ptr<DezuzaCaptionWordEditor> editor;
  explicit EditorRig(double rangeEnd = 10) {
    // The application has to exist before the first widget is made.
    offscreenApplication();
    editor =
        std::make_unique<DezuzaCaptionWordEditor>(wordEditorTranscript(), 0, rangeEnd, true,
                                                  [this](const std::vector<Edit>& list) { published.push_back(list); });
    editor->resize(320, 400);
    editor->show();
    pump();
  }
  // Looks the chip up by the text it shows now, so an edited word is found under its new text. Of
  // several equal words the first visible one is returned, and null when there is none.
  QAbstractButton* chip(const QString& text) {
    for (QWidget* widget : findAllByName("dezuza.captionEditor.chip", editor.get())) {
      auto* button = qobject_cast<QAbstractButton*>(widget);
      if (button && button->isVisible() && button->text() == text) return button;
    }
    return nullptr;
  }
  // Clicks the word's chip and returns the popover the editor then has open. Null means that the
  // chip or the popover is missing, so tests assert on the result before using it.
  DezuzaCaptionWordPopover* open(const QString& text) {
    QAbstractButton* button = chip(text);
    if (!button) return nullptr;
    button->click();
    pump();
    return editor->popover();
  }
  void type(DezuzaCaptionWordPopover* popover, const QString& text) {
    // With the old text selected, the first key replaces it; otherwise the typed text would be
    // added to the word.
    popover->field()->selectAll();
    QTest::keyClicks(popover->field(), text);
  }
  // A missing label and a hidden one both read as an empty string, so comparing with "" checks
  // that no footer is shown.
  QString footer() {
    auto* label = findByName<QLabel>("dezuza.captionEditor.footer", editor.get());
    return label && label->isVisible() ? label->text() : QString();
  }
};

// One continuous session: a replaced word, a dropped word, its reset and the original typed back.
// Each step starts from the edits the step before left behind.
TEST(CaptionWordEditorPanel, AppliesATypedWordDropsAndResets) {
  EditorRig rig;
  auto* popover = rig.open("Hello");
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(popover->field()->text(), "Hello");
  EXPECT_TRUE(popover->dropButton()->isVisibleTo(popover));
  EXPECT_FALSE(popover->resetButton()->isVisibleTo(popover));
  // The spaces around the word must be trimmed: the published edit below holds "word" without
  // them.
  rig.type(popover, " word ");
  QTest::keyClick(popover->field(), Qt::Key_Return);
  pump();
  ASSERT_EQ(rig.published.size(), 1u);
  EXPECT_EQ(rig.published[0], (std::vector<Edit>{{1, 0, "Hello", "word"}}));
  EXPECT_EQ(rig.editor->popover(), nullptr) << "the popover closes";
  ASSERT_NE(rig.chip("word"), nullptr);
  EXPECT_EQ(rig.chip("word")->accessibleDescription(), "Changed from \u201CHello\u201D");
  EXPECT_EQ(rig.footer(), "1 word edited");

  popover = rig.open("bar");
  ASSERT_NE(popover, nullptr);
  popover->dropButton()->click();
  pump();
  // The whole list is published each time, not just the change. An empty replacement stands for a
  // dropped word.
  EXPECT_EQ(rig.published.back(), (std::vector<Edit>{{1, 0, "Hello", "word"}, {2, 1, "bar", ""}}));
  QAbstractButton* dropped = rig.chip("bar");
  ASSERT_NE(dropped, nullptr);
  EXPECT_EQ(dropped->accessibleDescription(), "Dropped");
  QImage struck = dropped->grab().toImage();
  keepScreenshot(struck, "CaptionWordEditorPanel.DroppedChip");
  // A dropped word's chip keeps showing the original text, so it is still found as "bar", while
  // the popover's field opens empty.
  popover = rig.open("bar");
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(popover->field()->text(), "");
  EXPECT_FALSE(popover->dropButton()->isVisibleTo(popover)) << "a dropped word offers Reset, not Drop Word";
  EXPECT_TRUE(popover->resetButton()->isVisibleTo(popover));
  popover->resetButton()->click();
  pump();
  EXPECT_EQ(rig.published.back(), (std::vector<Edit>{{1, 0, "Hello", "word"}}));

  popover = rig.open("word");
  ASSERT_NE(popover, nullptr);
  rig.type(popover, "Hello");
  popover->applyButton()->click();
  pump();
  EXPECT_TRUE(rig.published.back().empty()) << "the original typed back removes the fix";
  EXPECT_EQ(rig.footer(), "");
}

// An edit changes the chips it touches in place: the other chips stay the
// same widgets, the scrolled word list stays where it was and the review
// list stays open.
TEST(CaptionWordEditorPanel, AnEditKeepsTheOtherChipsTheScrollAndTheOpenReview) {
  // The range of 40 brings in more words, and the height of 300 makes their list overflow, so
  // there is something to scroll. The stored edit matches no word, which makes the unmatched list
  // appear.
  EditorRig rig(40);
  rig.editor->resize(320, 300);
  rig.editor->setStoredEdits({{9, 0, "gone", ""}});
  pump();
  auto* disclosure = findByName<QToolButton>("dezuza.captionEditor.unmatched", rig.editor.get());
  ASSERT_NE(disclosure, nullptr);
  QTest::mouseClick(disclosure, Qt::LeftButton);
  pump();
  QWidget* review = findByName("dezuza.captionEditor.unmatchedList", rig.editor.get());
  ASSERT_TRUE(review && review->isVisible());
  auto* words = rig.editor->findChild<QScrollArea*>();
  ASSERT_NE(words, nullptr);
  ASSERT_GT(words->verticalScrollBar()->maximum(), 0) << "the words fit; nothing to scroll";
  wheelOn(words->viewport(), 1);
  pump();
  const int scrolledTo = words->verticalScrollBar()->value();
  // The later comparison means something only from a position other than the top, where a rebuilt
  // list would also start.
  ASSERT_GT(scrolledTo, 0) << "the wheel did not scroll the words";
  // A QPointer turns null when its widget is deleted. A new chip that happened to get the same
  // address could therefore not pass for the old one.
  QPointer<QAbstractButton> away = rig.chip("away");
  ASSERT_NE(away, nullptr);

  auto* popover = rig.open("far");
  ASSERT_NE(popover, nullptr);
  rig.type(popover, "near");
  QTest::keyClick(popover->field(), Qt::Key_Return);
  pump();
  ASSERT_NE(rig.chip("near"), nullptr);
  EXPECT_EQ(rig.chip("away"), away.data()) << "the chips were made anew";
  EXPECT_EQ(words->verticalScrollBar()->value(), scrolledTo) << "the word list scrolled back";
  EXPECT_TRUE(review->isVisible()) << "the review list closed";
  EXPECT_TRUE(disclosure->isChecked());
}

TEST(CaptionWordEditorPanel, PunctuationAloneShowsTheRefusalAndDisablesApply) {
  EditorRig rig;
  auto* popover = rig.open("there");
  ASSERT_NE(popover, nullptr);
  // The typed text has no letter or digit, so nothing would be left of the word to show.
  rig.type(popover, "?!");
  EXPECT_TRUE(popover->refusal()->isVisibleTo(popover));
  EXPECT_EQ(popover->refusal()->text().toStdString(), *Edit::refusal("?!", true));
  EXPECT_FALSE(popover->applyButton()->isEnabled());
  // Return is a second way to apply, apart from the button, and must be refused as well: nothing
  // is published and the popover stays open.
  QTest::keyClick(popover->field(), Qt::Key_Return);
  pump();
  EXPECT_TRUE(rig.published.empty());
  EXPECT_NE(rig.editor->popover(), nullptr);
}

TEST(CaptionWordEditorPanel, ReviewsAndDiscardsUnmatchedCorrectionsAndResetsAll) {
  EditorRig rig;
  // The six edits fall into three groups. "word" matches and counts as edited; "later" names the
  // place where the transcript has "Hello", and "gone" a place it does not have, so two are
  // unmatched; the last three belong to words beyond the trim's end at 10.
  rig.editor->setStoredEdits({{1, 1, "word", "Word"},
                              {1, 0, "later", "x"},
                              {9, 0, "gone", ""},
                              {3, 0, "so", "sew"},
                              {3, 1, "far", "fur"},
                              {3, 2, "away", "gone"}});
  pump();
  EXPECT_EQ(rig.footer(), "1 word edited \u00B7 2 unmatched \u00B7 3 outside the trim");
  auto* warning = findByName<QLabel>("dezuza.captionEditor.unmatchedWarning", rig.editor.get());
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->text(), "2 saved caption corrections no longer match this transcript. Review before exporting.");
  auto* disclosure = findByName<QToolButton>("dezuza.captionEditor.unmatched", rig.editor.get());
  ASSERT_NE(disclosure, nullptr);
  EXPECT_EQ(disclosure->text(), "Review unmatched corrections");
  QWidget* list = findByName("dezuza.captionEditor.unmatchedList", rig.editor.get());
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->isVisible()) << "collapsed at first";
  disclosure->click();
  EXPECT_TRUE(list->isVisible());
  QStringList lines;
  for (QLabel* line : list->findChildren<QLabel*>()) lines << line->text();
  // The lines follow the stored order, and an edit with an empty replacement is worded as a
  // removal.
  EXPECT_EQ(lines, (QStringList{"\u201Clater\u201D \u2192 \u201Cx\u201D", "Remove \u201Cgone\u201D"}));
  expectShown(rig.editor.get());
  QPushButton* discard = nullptr;
  for (auto* button : list->findChildren<QPushButton*>()) {
    if (button->text() == "Discard unmatched corrections") discard = button;
  }
  ASSERT_NE(discard, nullptr);
  discard->click();
  pump();
  // Six edits less the two unmatched. Those outside the trim are kept, since they apply again once
  // the trim is widened.
  EXPECT_EQ(rig.published.back().size(), 4u);
  EXPECT_EQ(findByName("dezuza.captionEditor.unmatched", rig.editor.get()), nullptr);
  EXPECT_EQ(rig.footer(), "1 word edited \u00B7 3 outside the trim");
  QPushButton* resetAll = nullptr;
  for (auto* button : rig.editor->findChildren<QPushButton*>()) {
    if (button->text() == "Reset All" && button->isVisible()) resetAll = button;
  }
  ASSERT_NE(resetAll, nullptr);
  EXPECT_EQ(resetAll->toolTip(), "Restore every caption word");
  resetAll->click();
  pump();
  // Reset All clears the three edits outside the trim too, not only the one on a visible chip.
  EXPECT_TRUE(rig.published.back().empty());
  EXPECT_EQ(rig.footer(), "");
}

TEST(CaptionWordEditorPanel, ATrimWithoutWordsSaysSoWithoutAFooter) {
  EditorRig rig;
  // The trim is moved on a live editor, so the chips of the old range have to go as well; the last
  // check looks for one of them.
  rig.editor->setRange(12, 18);
  pump();
  bool said = false;
  for (QLabel* label : rig.editor->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text() == "No caption words fall inside the trimmed range.") said = true;
  }
  EXPECT_TRUE(said);
  EXPECT_EQ(rig.footer(), "");
  EXPECT_EQ(rig.chip("Hello"), nullptr);
}

// The words the chips once shortened to stubs ("gran…ther", "u…d", "…"):
// each chip is as wide as its word as drawn, in every face and with every
// hinting a desktop may set (slight hinting gives fractional advances).
TEST(CaptionWordEditorPanel, EveryChipShowsItsWholeWordInEveryFaceAndHinting) {
  offscreenApplication();
  // The application's font is shared by the whole process, so it is kept here to be put back at
  // the end for later tests.
  const QFont before = QApplication::font();
  const std::vector<const char*> spoken{"My",    "grandfather", "used",      "to",     "say",
                                        "that",  "a",           "man",       "who",    "plants",
                                        "trees", "understood",  "something", "anyone", "thanked"};
  std::vector<TranscriptWord> words;
  // Word i is spoken from i to i + 1 seconds. Fifteen words fill the segment's 15 seconds and lie
  // inside the editor's range of 0 … 20, so each must get a chip.
  for (std::size_t i = 0; i < spoken.size(); ++i) words.push_back(word(spoken[i], static_cast<double>(i), i + 1.0));
  const Transcript transcript({TranscriptSegment{1, 0, 15, "", std::nullopt, std::nullopt, words}}, "en", "m");
  for (const char* family : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Condensed"}) {
    for (auto hinting : {QFont::PreferFullHinting, QFont::PreferVerticalHinting, QFont::PreferNoHinting}) {
      const std::string name = std::string(family) + " hinting " + std::to_string(hinting);
      SCOPED_TRACE(name);
      QFont face(family, 10);
      face.setHintingPreference(hinting);
      // Set before the editor is built, so that its chips measure and draw their words in this
      // font.
      QApplication::setFont(face);
      DezuzaCaptionWordEditor editor(transcript, 0, 20, true, {});
      editor.resize(320, 260);
      editor.show();
      pump();
      const auto chips = editor.findChildren<DezuzaCaptionWordChip*>();
      ASSERT_EQ(chips.size(), spoken.size());
      for (DezuzaCaptionWordChip* chip : chips) {
        // A chip too narrow for its word would shorten the shown text, which then differs from the
        // word it stands for.
        EXPECT_EQ(chip->shownText().toStdString(), chip->chip().text) << "a chip " << chip->width() << " wide";
      }
      if (hinting == QFont::PreferNoHinting && std::string(family) == "DejaVu Sans") {
        expectShown(&editor, "CaptionWordEditorPanel.WholeChipsUnhinted");
      }
    }
  }
  QApplication::setFont(before);
}

// Three chips of 30 with two gaps of 4 need 98 points. At 98 they fill one row exactly; at 97 the
// third moves to a second row at 20 + 4 = 24, which makes the height 44.
TEST(ChipFlowQtLayout, ChipsWrapAtTheWidth) {
  offscreenApplication();
  QWidget holder;
  // The holder is the parent of the layout and the chips and deletes them, so the plain pointers
  // need no clean-up.
  auto* flow = new DezuzaChipFlowQtLayout(4, &holder);
  std::vector<QWidget*> chips;
  for (int i = 0; i < 3; ++i) {
    auto* chip = new QWidget(&holder);
    chip->setFixedSize(30, 20);
    chip->setAutoFillBackground(true);
    flow->addWidget(chip);
    chips.push_back(chip);
  }
  holder.resize(98, 60);
  holder.show();
  pump();
  EXPECT_EQ(chips[2]->geometry(), QRect(68, 0, 30, 20));
  holder.resize(97, 60);
  pump();
  EXPECT_EQ(chips[2]->geometry(), QRect(0, 24, 30, 20));
  EXPECT_EQ(flow->heightForWidth(97), 44);
  EXPECT_EQ(flow->sizeHint(), QSize(98, 20)) << "unproposed, all on one line of 400";
}

}  // namespace
}  // namespace dedava::dezuza
