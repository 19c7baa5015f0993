/*
 * Drives the controls as a person would, with key presses, clicks and drags, and reads back their
 * state, accessible names and pixels. Theme tests switch the appearance and compare palettes with
 * written-out colours; symbol tests count inked pixels and look for holes. Some images are also
 * handed to keepScreenshot or expectShown. Every test begins in the light appearance, because the
 * theme is shared by the whole process and one test may leave it dark.
 */
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_clamped_label.h"
#include "look/qt/dezuza_search_field.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_studio_mark.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/ui_test_support.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace dedava::dezuza::testing {
namespace {

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    offscreenApplication();
    DezuzaTheme::apply(Appearance::light);
  }
};

TEST_F(Controls, SearchFieldClearButtonFollowsTheText) {
  DezuzaSearchField search(QStringLiteral("Search transcript"), QStringLiteral("dezuza.transcript.search"));
  search.resize(300, 28);
  search.show();
  pump();
  // The parts are found by their identifiers, so these names are part of what the test fixes.
  auto* field = findByName<QLineEdit>(QStringLiteral("dezuza.transcript.search"), &search);
  auto* clear = findByName<QToolButton>(QStringLiteral("dezuza.transcript.search.clear"), &search);
  ASSERT_NE(field, nullptr);
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(field->placeholderText(), QStringLiteral("Search transcript"));
  EXPECT_EQ(clear->accessibleName(), QStringLiteral("Clear search"));
  EXPECT_EQ(clear->toolTip(), QStringLiteral("Clear search"));
  // An empty field offers nothing to clear.
  EXPECT_FALSE(clear->isVisible());

  QSignalSpy changes(&search, &DezuzaSearchField::textChanged);
  // A key without Shift types a lower-case letter, hence "moment" below.
  QTest::keyClick(field, Qt::Key_M);
  pump();
  EXPECT_TRUE(clear->isVisible()) << "the clear button shows from the first character on";
  QTest::keyClicks(field, QStringLiteral("oment"));
  EXPECT_EQ(search.text(), QStringLiteral("moment"));
  expectShown(&search);

  QTest::mouseClick(clear, Qt::LeftButton);
  pump();
  EXPECT_EQ(search.text(), QString());
  EXPECT_FALSE(clear->isVisible());
  // One signal per edit: 1 for "m", 5 for "oment" and 1 for clearing, 7 in all. Clearing in
  // several steps, or signalling twice, would break the count.
  EXPECT_EQ(changes.count(), 7);
  EXPECT_EQ(changes.last().first().toString(), QString());
}

TEST_F(Controls, SearchFieldTakesItsOwnClearIdentifier) {
  DezuzaSearchField search(QStringLiteral("Search"), QStringLiteral("dezuza.library.search"),
                           QStringLiteral("dezuza.library.clearSearch"));
  EXPECT_NE(findByName(QStringLiteral("dezuza.library.clearSearch"), &search), nullptr);
  // The given identifier replaces the derived one, which ends in ".clear"; the button does not
  // answer to both.
  EXPECT_EQ(findByName(QStringLiteral("dezuza.library.search.clear"), &search), nullptr);
}

TEST_F(Controls, ButtonTracksThePointerAndClicks) {
  DezuzaButton button(QStringLiteral("Export"), {DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::regular});
  button.show();
  pump();
  // Enter and leave are sent straight to the button, so hovering does not depend on where a real
  // pointer stands.
  QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
  QCoreApplication::sendEvent(&button, &enter);
  EXPECT_TRUE(button.isHovered());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&button, &leave);
  EXPECT_FALSE(button.isHovered());

  QSignalSpy clicks(&button, &QPushButton::clicked);
  // The centre is well inside the rounded shape, unlike the corner tried below.
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(button.width() / 2, button.height() / 2));
  button.setFocus();
  QTest::keyClick(&button, Qt::Key_Space);
  // One click by mouse and one by the space bar.
  EXPECT_EQ(clicks.count(), 2);
  // The rounded corner is outside the hit area.
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
  // Still two: the click at (1, 1) falls in the cut-off corner.
  EXPECT_EQ(clicks.count(), 2);
}

TEST_F(Controls, SelectableMessage) {
  QLabel label;
  // The text looks like markup on purpose: it must be shown and read out literally, tags included.
  dezuzaSelectable(&label, QStringLiteral("<b>Not bold</b>, plain"));
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_TRUE(label.textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  EXPECT_TRUE(label.textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
  EXPECT_EQ(label.accessibleName(), QStringLiteral("<b>Not bold</b>, plain"));
}

// A clamped text a person selects: the shown lines are the painted label's,
// and copying all of a cut text copies the whole of it.
TEST_F(Controls, SelectableClampedTextCopiesAllOfACutText) {
  const QString full = QStringLiteral(
      "The shots could not be analysed: the recording's picture could not be decoded after 12.4 s "
      "(the file may be damaged); the clip keeps the centre of the picture until it is analysed again.");
  QWidget window;
  auto* column = new QGridLayout(&window);
  auto* note = new DezuzaSelectableClampedLabel(2, &window);
  column->addWidget(note, 0, 0, Qt::AlignTop);
  note->setFullText(full);
  // Narrow enough that the text needs more than two lines and has to be cut.
  window.resize(260, 120);
  window.show();
  pump();
  // The expected lines are computed with the note's own font and its width after layout, so the
  // check holds with any installed font.
  const QStringList painted = DezuzaClampedLabel::clampedLines(full, note->font(), note->width(), 2);
  ASSERT_EQ(painted.size(), 2);
  // U+2026 is the ellipsis that marks the cut.
  EXPECT_TRUE(painted.back().endsWith(QChar(0x2026))) << painted.back().toStdString();
  EXPECT_EQ(note->text(), painted.join('\n'));
  // As tall as its two lines are laid out, which stand further apart than
  // the font's rounded line spacing: nothing of the second line is cut.
  QTextDocument laidOut;
  laidOut.setDefaultFont(note->font());
  // A QTextDocument has a margin by default, which would add to the measured height.
  laidOut.setDocumentMargin(0);
  laidOut.setPlainText(note->text());
  // Rounded up, since a fraction of a pixel dropped would clip the second line.
  EXPECT_EQ(note->height(), static_cast<int>(std::ceil(laidOut.size().height())));
  EXPECT_GE(note->height(), 2 * QFontMetrics(note->font()).lineSpacing());
  // Assistive tools get the full text, though the painted one is cut.
  EXPECT_EQ(note->accessibleName(), full);

  // A drag over part of the first line selects that part.
  const int line = QFontMetrics(note->font()).lineSpacing();
  // The events go to the window's handle, so Qt itself picks the widget under the point, as with a
  // real mouse. The drag runs at half the height of the first line, from its left edge to a third
  // of the width.
  QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, note->mapTo(&window, QPoint(1, line / 2)));
  QTest::mouseMove(window.windowHandle(), note->mapTo(&window, QPoint(note->width() / 3, line / 2)));
  QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {},
                      note->mapTo(&window, QPoint(note->width() / 3, line / 2)));
  pump();
  ASSERT_FALSE(note->selectedText().isEmpty()) << "the drag selected nothing";
  // The drag began at the start of the line, so what it copies must be the beginning of the full
  // text.
  EXPECT_TRUE(full.startsWith(note->copiedText())) << note->copiedText().toStdString();
  QTest::keyClick(note, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), note->copiedText());
  // All of it, by keys.
  QTest::keyClick(note, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(note, Qt::Key_C, Qt::ControlModifier);
  // The clipboard holds the uncut text without the ellipsis, although the selection covered only
  // the two shown lines.
  EXPECT_EQ(QApplication::clipboard()->text(), full);
}

TEST_F(Controls, ThemeAppliesThePaletteAndColours) {
  QLabel label(QStringLiteral("x"));
  DezuzaTheme::apply(Appearance::dark);
  pump();
  EXPECT_EQ(DezuzaTheme::appearance(), Appearance::dark);
  EXPECT_EQ(DezuzaTheme::accent(), QColor(0x7A, 0x8C, 0xFF));
  // The label has no palette of its own, so it shows whether the application's palette arrived.
  EXPECT_EQ(label.palette().color(QPalette::Window), QColor(0x13, 0x13, 0x15));
  DezuzaTheme::apply(Appearance::light);
  pump();
  EXPECT_EQ(DezuzaTheme::accent(), QColor(0x3B, 0x55, 0xD9));
  EXPECT_EQ(label.palette().color(QPalette::Window), QColor(0xF4, 0xF4, 0xF6));
  // QColor keeps alpha in 16 bits, so the value may be off by a rounding step of about 0.000015,
  // well inside the tolerance.
  EXPECT_NEAR(DezuzaTheme::cardStroke().alphaF(), resolve({ThemeColor::cardStroke}, Appearance::light).alpha, 1e-4);
}

TEST_F(Controls, BoundColoursFollowTheAppearance) {
  QLabel label(QStringLiteral("Secondary"));
  // Two bindings on one label: each must leave alone the roles that the other one set.
  DezuzaTheme::bindTextColor(&label, {ThemeColor::secondaryLabel});
  DezuzaTheme::bindBackground(&label, {ThemeColor::sidebar});
  EXPECT_EQ(label.palette().color(QPalette::WindowText),
            DezuzaTheme::color(ColorRef{ThemeColor::secondaryLabel}, Appearance::light));
  EXPECT_EQ(label.palette().color(QPalette::Window), QColor(0xEC, 0xEC, 0xEF));
  DezuzaTheme::apply(Appearance::dark);
  pump();
  EXPECT_EQ(label.palette().color(QPalette::WindowText),
            DezuzaTheme::color(ColorRef{ThemeColor::secondaryLabel}, Appearance::dark));
  // The label was bound in light, so the dark value proves that the binding ran again after the
  // switch.
  EXPECT_EQ(label.palette().color(QPalette::Window), QColor(0x19, 0x19, 0x1B));
  EXPECT_EQ(label.palette().color(QPalette::Base), QColor(0x1E, 0x1E, 0x21))
      << "the other roles follow the application";
  DezuzaTheme::apply(Appearance::light);
}

TEST_F(Controls, EveryKnownSymbolIsDrawn) {
  std::set<QString> drawn;
  for (const QString& name : DezuzaSymbols::drawnNames()) drawn.insert(name);
  // With the lookup of each known name below, equal counts mean that no drawing is missing and
  // none is left over, as long as the known names are distinct.
  EXPECT_EQ(drawn.size(), knownSymbolNames.size());

  // A sheet of every drawing, for people to look at.
  const int cell = 44;
  const int columns = 8;
  // Each cell is 88 wide and 44 high, so the sheet is 8 * 88 = 704 wide. Rows are rounded up: 17
  // names would need (17 + 7) / 8 = 3.
  QImage sheet(columns * cell * 2, ((static_cast<int>(knownSymbolNames.size()) + columns - 1) / columns) * cell,
               QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  int index = 0;
  for (std::string_view text : knownSymbolNames) {
    const auto name = SymbolName::known(text);
    // Stops here when a listed name is refused, as the value is dereferenced below.
    ASSERT_TRUE(name.has_value());
    const QString nameText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    EXPECT_TRUE(drawn.count(nameText)) << text;
    // Side 20 at ratio 1 gives 20 by 20 pixels, 400 in all, which the bounds below count against.
    const QImage pixmap = DezuzaSymbols::pixmap(*name, QColor(0x3B, 0x55, 0xD9), 20, 1).toImage();
    int inked = 0;
    for (int y = 0; y < pixmap.height(); ++y) {
      // Counts pixels more than half opaque, so faint antialiased edges do not pass for ink.
      for (int x = 0; x < pixmap.width(); ++x) inked += qAlpha(pixmap.pixel(x, y)) > 128 ? 1 : 0;
    }
    EXPECT_GT(inked, 12) << text << " draws next to nothing";
    EXPECT_LT(inked, 20 * 20) << text << " fills its whole square";
    // Index 10 falls in column 2 of row 1, at x = 176 and y = 44.
    const int x = (index % columns) * cell * 2;
    const int y = (index / columns) * cell;
    DezuzaSymbols::paint(painter, QRectF(x + 6, y + 6, 32, 32), *name, Qt::black);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 6));
    // The symbol ends at x + 38; the name starts at x + 40 and is 48 wide, which fills the cell to
    // its 88.
    painter.drawText(QRectF(x + 40, y, cell + 4, cell), Qt::AlignVCenter | Qt::TextWrapAnywhere, nameText);
    ++index;
  }
  painter.end();
  keepScreenshot(sheet, QStringLiteral("Symbols.Sheet"));
}

TEST_F(Controls, WhitePaintCutsHolesIntoFilledSymbols) {
  const QImage filled = DezuzaSymbols::pixmap(SymbolName("xmark.circle.fill"), Qt::red, 48, 1).toImage();
  // The centre of the 48 pixel square, where the strokes of the cross meet.
  EXPECT_EQ(qAlpha(filled.pixel(24, 24)), 0) << "the cross is a hole";
  // Above the cross but inside the disc: full coverage must give back the exact tint.
  EXPECT_EQ(filled.pixelColor(24, 8), QColor(Qt::red)) << "the disc is ink";
}

TEST_F(Controls, ApplicationIconIsTheMark) {
  const QIcon icon = DezuzaStudioMark::applicationIcon();
  EXPECT_FALSE(icon.isNull());
  const QImage large = icon.pixmap(256, 256).toImage();
  // The corner lies outside the mark and stays transparent.
  EXPECT_EQ(qAlpha(large.pixel(0, 0)), 0);
  // Near the bottom edge at mid-width, inside the mark; the comparison allows a small difference
  // of colour.
  EXPECT_TRUE(colorsClose(large.pixelColor(128, 250), QColor(0x3B, 0x55, 0xD9), 6));
  keepScreenshot(large, QStringLiteral("StudioMark.ApplicationIcon"));
}

}  // namespace
}  // namespace dedava::dezuza::testing
