// The caption style gallery grabbed offscreen: seven cards, the chosen one
// outlined in the accent, the samples, and a click that writes the choice.
#include "framing/dezuza_caption_style_sample.h"
#include "framing/qt/dezuza_caption_style_gallery.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace testing;

// The middle of the card's left border.
QColor borderOf(QAbstractButton* card) {
  QImage image = card->grab().toImage();
  return QColor(image.pixel(0, image.height() / 2));
}

TEST(CaptionStyleGallery, SevenCardsTheSelectedOutlinedInTheAccent) {
  offscreenApplication();
  std::vector<CaptionStyle::ID> chosen;
  // The handler only records the id and does not call setSelection. The last check of this test
  // depends on that.
  DezuzaCaptionStyleGallery gallery([&](CaptionStyle::ID id) { chosen.push_back(id); });
  gallery.resize(400, 300);
  gallery.setSelection(CaptionStyle::ID::neonBurst);
  gallery.show();
  pump();
  expectShown(&gallery);
  ASSERT_EQ(gallery.cards().size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    QAbstractButton* card = gallery.cards()[i];
    // Cards and styles are paired by index, so the gallery has to build its cards in the order of
    // CaptionStyle::all().
    const CaptionStyle& style = CaptionStyle::all()[i];
    EXPECT_EQ(card->accessibleName().toStdString(), style.displayName);
    EXPECT_EQ(card->toolTip().toStdString(), style.blurb);
    const bool selected = style.id == CaptionStyle::ID::neonBurst;
    EXPECT_EQ(card->isChecked(), selected);
    // Compares two truths: the chosen card must have the accent border, and each of the other six
    // must not.
    EXPECT_EQ(colorsClose(borderOf(card), DezuzaTheme::accent(), 24), selected) << style.displayName;
  }
  EXPECT_EQ(gallery.cards()[1]->y(), gallery.cards()[0]->y()) << "cards side by side";
  // Three columns of at least 116 need 348 of the 400 points and four would need 464, so the
  // fourth card starts the second row.
  EXPECT_GT(gallery.cards()[3]->y(), gallery.cards()[0]->y()) << "three columns of 116 to 140 in 400";

  // An id that belongs to none of the cards has to clear the old choice instead of leaving it
  // outlined.
  gallery.setSelection(static_cast<CaptionStyle::ID>(99));
  for (QAbstractButton* card : gallery.cards()) {
    EXPECT_FALSE(card->isChecked());
    EXPECT_FALSE(colorsClose(borderOf(card), DezuzaTheme::accent(), 24));
  }

  gallery.cards()[4]->click();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], CaptionStyle::all()[4].id);
  EXPECT_FALSE(gallery.cards()[4]->isChecked()) << "the card follows the stored choice, not the click";
}

TEST(CaptionStyleGallery, AOneWordStyleShowsCrazyInItsHighlight) {
  offscreenApplication();
  // No handler is given, since this test only looks at how the cards are painted and clicks none
  // of them.
  DezuzaCaptionStyleGallery gallery(nullptr);
  gallery.resize(400, 300);
  gallery.show();
  pump();
  bool sawOneWordStyle = false;
  for (std::size_t i = 0; i < CaptionStyle::all().size(); ++i) {
    const CaptionStyle& style = CaptionStyle::all()[i];
    const auto words = DezuzaCaptionStyleSample::words(style);
    // Styles with longer phrases show two sample words, the second one highlighted; they are
    // checked here and skipped for the pixel count.
    if (style.maxWordsPerPhrase != 1) {
      ASSERT_EQ(words.size(), 2u);
      EXPECT_FALSE(words[0].highlighted);
      EXPECT_TRUE(words[1].highlighted);
      continue;
    }
    sawOneWordStyle = true;
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].text, style.uppercase ? "CRAZY" : "crazy");
    EXPECT_TRUE(words[0].highlighted);
    QImage card = gallery.cards()[i]->grab().toImage();
    keepScreenshot(card, QString::fromStdString("CaptionStyleGallery.OneWord." + style.displayName));
    const QColor highlight =
        QColor::fromRgbF(static_cast<float>(style.highlightColor.r), static_cast<float>(style.highlightColor.g),
                         static_cast<float>(style.highlightColor.b));
    int painted = 0;
    for (int y = 4; y < 60; ++y) {
      // The margin of 4 keeps the card's border out of the count, and 112 stays inside even the
      // narrowest card of 116.
      for (int x = 4; x < 112; ++x) painted += colorsClose(QColor(card.pixel(x, y)), highlight, 30) ? 1 : 0;
    }
    EXPECT_GT(painted, 10) << style.displayName << " draws its word in the highlight colour";
  }
  // Without such a style the loop would pass without having looked at a single painted word.
  EXPECT_TRUE(sawOneWordStyle) << "a built-in style shows one word at a time";
}

}  // namespace
}  // namespace dedava::dezuza
