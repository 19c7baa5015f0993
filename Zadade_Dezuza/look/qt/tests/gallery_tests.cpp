/*
 * Builds the gallery window offscreen once for each appearance, photographs it, and compares
 * pixels of that picture with colours computed from the theme and button styles. The fixture shows
 * the window, puts the buttons into their states and takes the picture before a test body runs.
 * Tests then sample the picture for colours and ask the live widgets for sizes, texts and
 * accessibility. Translucent colours are blended by hand over what lies beneath them, because the
 * picture holds only the finished mix.
 */
#include "look_gallery.h"

#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"

#include <QAccessible>
#include <QApplication>

#include <gtest/gtest.h>

namespace dedava::dezuza::testing {
namespace {

// The colour a colour at its opacity shows over an opaque one.
QColor over(const QColor& top, const QColor& bottom) {
  // The bottom's own opacity is ignored and the result is opaque. Black at 0.25 over white gives 0
  // * 0.25 + 1 * 0.75 = 0.75 in each channel.
  const double alpha = top.alphaF();
  return QColor::fromRgbF(top.redF() * alpha + bottom.redF() * (1 - alpha),
                          top.greenF() * alpha + bottom.greenF() * (1 - alpha),
                          top.blueF() * alpha + bottom.blueF() * (1 - alpha));
}

// A theme colour at its opacity over the canvas.
QColor over(ColorRef color, Appearance appearance) {
  // Fits only what lies directly on the window. A border drawn over a card's fill needs the other
  // overload, with that fill as the bottom.
  return over(DezuzaTheme::color(color, appearance), DezuzaTheme::color(ColorRef{ThemeColor::canvas}, appearance));
}

QColor pixelOf(const QImage& picture, QWidget* window, QWidget* widget, QPoint point) {
  // mapTo needs the window to be an ancestor of the widget and answers in logical pixels, while
  // the picture counts device pixels. At a ratio of 2, point (5, 20) of a widget at (24, 100) is
  // (29, 120) in the window and (58, 240) in the picture.
  return picture.pixelColor(widget->mapTo(window, point) * picture.devicePixelRatio());
}

// A macro, so that a failure is reported at the line of the test. The arguments are evaluated
// again when the check fails, so they must have no side effects.
#define EXPECT_COLOR(actual, expected, tolerance)       \
  EXPECT_TRUE(colorsClose(actual, expected, tolerance)) \
      << "expected " << colorText(expected).toStdString() << ", found " << colorText(actual).toStdString()

class Gallery : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    // Qt needs the application object before the first widget is made.
    offscreenApplication();
    DezuzaTheme::apply(GetParam());
    gallery_ = std::make_unique<LookGallery>();
    gallery_->resize(980, 760);
    gallery_->show();
    pump();
    // Comes after the window is shown and its events have run, and before the picture, so that the
    // picture holds the hovered, pressed and disabled looks.
    gallery_->setStates();
    pump();
    picture_ = expectShown(gallery_.get(),
                           QStringLiteral("LookGallery.") + QString::fromUtf8(appearanceName(GetParam()).data()));
  }
  // The applied theme outlives the fixture, so a dark run would otherwise leave dark colours to
  // the next test in the process.
  void TearDown() override { DezuzaTheme::apply(Appearance::light); }

  QWidget* named(const QString& name) {
    QWidget* widget = findByName(name, gallery_.get());
    // ASSERT_NE cannot stand here: it returns without a value, which a function with a result does
    // not allow.
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
  }
  // A point of the button's fill, left of its title.
  QColor buttonFill(const QString& name) {
    QWidget* button = named(name);
    return pixelOf(picture_, gallery_.get(), button, QPoint(5, button->height() / 2));
  }

  std::unique_ptr<LookGallery> gallery_;
  // Taken once at the end of SetUp. A change made to a widget in a test body does not show in it.
  QImage picture_;
};

TEST_P(Gallery, CanvasAndButtonFills) {
  const Appearance appearance = GetParam();
  using Kind = DezuzaButtonStyle::Kind;
  EXPECT_COLOR(picture_.pixelColor(3, 3), DezuzaTheme::color(ColorRef{ThemeColor::canvas}, appearance), 0);
  // The check before this one takes its expectation from the theme, so it would follow a changed
  // theme value. These fixed numbers would not. Pixel (3, 3) lies in the window's margin of 24,
  // where no control is.
  EXPECT_COLOR(picture_.pixelColor(3, 3),
               appearance == Appearance::light ? QColor(0xF4, 0xF4, 0xF6) : QColor(0x13, 0x13, 0x15), 0);

  for (auto size : {DezuzaButtonStyle::Size::regular, DezuzaButtonStyle::Size::large}) {
    for (auto kind : {Kind::primary, Kind::strong, Kind::quiet}) {
      // The empty state gives a trace such as "gallery.primary.large.", which names the button's
      // row in a failure.
      SCOPED_TRACE(buttonName(kind, size, "").toStdString());
      const DezuzaButtonStyle style{kind, size};
      const ButtonLook normal = buttonLook(style, {});
      const ButtonLook hovered = buttonLook(style, {true, true, false});
      EXPECT_COLOR(buttonFill(buttonName(kind, size, "normal")), over(normal.fill, appearance), 1);
      EXPECT_COLOR(buttonFill(buttonName(kind, size, "hovered")), over(hovered.fill, appearance), 1);
      // Pressed: the hovered fill at 80 %; disabled under the pointer: the plain fill at 45 %.
      EXPECT_COLOR(buttonFill(buttonName(kind, size, "pressed")),
                   over(ColorRef{hovered.fill.color, hovered.fill.opacity * 0.8}, appearance), 1);
      // The factor multiplies the fill's own opacity: a fill at 0.5 would be expected at 0.225.
      // The button was hovered before it was disabled, so a fill that kept its hover look would
      // fail here.
      EXPECT_COLOR(buttonFill(buttonName(kind, size, "disabled")),
                   over(ColorRef{normal.fill.color, normal.fill.opacity * 0.45}, appearance), 1);
    }
  }
  // Fixed numbers again, with no tolerance: the normal primary fill has to be exactly the accent,
  // in both sizes.
  const QColor accent = appearance == Appearance::light ? QColor(0x3B, 0x55, 0xD9) : QColor(0x7A, 0x8C, 0xFF);
  EXPECT_COLOR(buttonFill(QStringLiteral("gallery.primary.regular.normal")), accent, 0);
  EXPECT_COLOR(buttonFill(QStringLiteral("gallery.primary.large.normal")), accent, 0);
}

TEST_P(Gallery, ButtonsKeepTheirTitleWhole) {
  for (auto* button : gallery_->findChildren<DezuzaButton*>()) {
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
    // The list holds buttons in all four states, but the height is asked for with the default
    // state, so a state that changed the height would fail.
    EXPECT_EQ(button->height(), static_cast<int>(buttonLook(button->buttonStyle(), {}).height));
  }
  auto* disabled = findByName<DezuzaButton>(QStringLiteral("gallery.primary.regular.disabled"), gallery_.get());
  ASSERT_NE(disabled, nullptr);
  // Disabling must not clear the hover: both hold at once for this button.
  EXPECT_TRUE(disabled->isHovered());
  EXPECT_FALSE(disabled->isEnabled());
}

TEST_P(Gallery, CardsAndChips) {
  const Appearance appearance = GetParam();
  QWidget* card = named(QStringLiteral("gallery.card"));
  EXPECT_COLOR(pixelOf(picture_, gallery_.get(), card, QPoint(6, card->height() / 2)),
               DezuzaTheme::color(ColorRef{ThemeColor::surface}, appearance), 1);
  // The border lies inside the edge, over the fill.
  EXPECT_COLOR(pixelOf(picture_, gallery_.get(), card, QPoint(0, card->height() / 2)),
               over(DezuzaTheme::color(ColorRef{ThemeColor::cardStroke}, appearance),
                    DezuzaTheme::color(ColorRef{ThemeColor::surface}, appearance)),
               1);
  QWidget* tinted = named(QStringLiteral("gallery.card.tinted"));
  // A tint takes the place of the surface colour, so the expected fill is the tint over the
  // canvas.
  EXPECT_COLOR(pixelOf(picture_, gallery_.get(), tinted, QPoint(6, 6 + tinted->height() / 2)),
               over(ColorRef{ThemeColor::warning, 0.10}, appearance), 1);
  // Two layers: the border at 0.25 over the fill at 0.10 over the canvas. With an opaque warning
  // colour its share is 0.25 + 0.75 * 0.10 = 0.325.
  EXPECT_COLOR(pixelOf(picture_, gallery_.get(), tinted, QPoint(0, tinted->height() / 2)),
               over(DezuzaTheme::color(ColorRef{ThemeColor::warning, 0.25}, appearance),
                    over(ColorRef{ThemeColor::warning, 0.10}, appearance)),
               1);

  QWidget* chip = named(QStringLiteral("gallery.chip"));
  // Four pixels in from the right end, where the bare fill is expected and no letter may reach.
  EXPECT_COLOR(pixelOf(picture_, gallery_.get(), chip, QPoint(chip->width() - 4, chip->height() / 2)),
               over(ColorRef{ThemeColor::primaryLabel, 0.07}, appearance), 1);
  QWidget* green = named(QStringLiteral("gallery.chip.tinted"));
  EXPECT_COLOR(pixelOf(picture_, gallery_.get(), green, QPoint(green->width() - 4, green->height() / 2)),
               over(ColorRef{ThemeColor::green, 0.14}, appearance), 1);
  EXPECT_EQ(green->property("dezuzaSymbol").toString(), QStringLiteral("checkmark"));
  EXPECT_EQ(green->accessibleName(), QStringLiteral("Exported"));
}

TEST_P(Gallery, MarkSectionLabelAndSearchField) {
  const Appearance appearance = GetParam();
  auto* mark = named(QStringLiteral("gallery.mark"));
  EXPECT_EQ(mark->size(), QSize(48, 48));
  EXPECT_EQ(mark->property("dezuzaSymbol").toString(), QStringLiteral("scissors"));
  // Transparent corner, accent near the bottom edge, white scissors in the middle.
  EXPECT_COLOR(pixelOf(picture_, gallery_.get(), mark, QPoint(0, 0)),
               DezuzaTheme::color(ColorRef{ThemeColor::canvas}, appearance), 1);
  EXPECT_COLOR(pixelOf(picture_, gallery_.get(), mark, QPoint(24, 46)),
               DezuzaTheme::color(ColorRef{ThemeColor::accent}, appearance), 6);
  const QImage markPicture = picture_.copy(QRect(mark->mapTo(gallery_.get(), QPoint(0, 0)), mark->size()));
  // Counts only pure white, so softened edges of the drawing do not add to it. The canvas is not
  // pure white in either appearance and cannot add to it through the corners.
  int white = 0;
  for (int y = 0; y < markPicture.height(); ++y) {
    for (int x = 0; x < markPicture.width(); ++x) white += markPicture.pixelColor(x, y) == Qt::white ? 1 : 0;
  }
  EXPECT_GT(white, 40) << "the scissors are not drawn";

  auto* section = findByName<DezuzaSectionLabel>(QStringLiteral("gallery.section"), gallery_.get());
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->shownText(), QStringLiteral("CAPTIONS"));
  // Assistive tools must get the title as it was written, although the label shows it in capitals.
  // Qt keeps the interface, so it is not deleted here.
  QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(section);
  ASSERT_NE(readable, nullptr);
  EXPECT_EQ(readable->text(QAccessible::Name), QStringLiteral("Captions"));
  EXPECT_EQ(readable->role(), QAccessible::Heading);

  auto* field = findByName<QWidget>(QStringLiteral("dezuza.transcript.search"), gallery_.get());
  ASSERT_NE(field, nullptr);
  // The name belongs to the inner field. Its parent is the row that carries the fill and the
  // height, and y = 14 is the middle of its 28.
  auto* row = field->parentWidget();
  EXPECT_EQ(row->height(), 28);
  EXPECT_COLOR(pixelOf(picture_, gallery_.get(), row, QPoint(4, 14)),
               DezuzaTheme::color(ColorRef{ThemeColor::controlFill}, appearance), 1);
  EXPECT_NE(findByName(QStringLiteral("dezuza.transcript.search.clear"), gallery_.get()), nullptr);
}

// Without this the TEST_P bodies above have no parameter and do not run.
INSTANTIATE_TEST_SUITE_P(Appearances, Gallery, bothAppearances(), appearanceParameterName);

}  // namespace
}  // namespace dedava::dezuza::testing
