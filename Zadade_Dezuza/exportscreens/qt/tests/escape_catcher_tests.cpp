// The sheets' Escape catcher under real key events (QTest, offscreen): a
// bare Escape runs the action once and reaches nothing else, not even a
// button bound to Escape; with a modifier, inside a line edit being edited,
// or in another window it passes; a sheet keeps one catcher.
#include "exportscreens/qt/dezuza_sheet_escape_catcher.h"

#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace dedava::dezuza {
namespace {

using namespace testing;

// A dialog with a button bound to Escape and a line edit.
struct Sheet {
  Sheet() {
    auto* layout = new QVBoxLayout(&dialog);
    button = new QPushButton(QStringLiteral("Bound to Escape"), &dialog);
    button->setShortcut(QKeySequence(Qt::Key_Escape));
    button->setAutoDefault(false);
    field = new QLineEdit(&dialog);
    layout->addWidget(button);
    layout->addWidget(field);
    QObject::connect(button, &QPushButton::clicked, [this] { ++buttonClicks; });
    QObject::connect(&dialog, &QDialog::rejected, [this] { ++rejections; });
    dialog.resize(300, 120);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    button->setFocus();
    pump();
  }
  void catchEscape() {
    DezuzaSheetEscapeCatcher::install(&dialog, [this] { ++actions; });
  }

  QDialog dialog;
  QPushButton* button;
  QLineEdit* field;
  int buttonClicks = 0;
  int rejections = 0;
  int actions = 0;
};

// A button clicked through its shortcut animates the click and emits it a
// moment later: wait past that.
void settle() {
  QTest::qWait(300);
  pump();
}

class EscapeCatcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { offscreenApplication(); }
};

TEST_F(EscapeCatcherTest, WithoutACatcherEscapeReachesTheBoundButton) {
  Sheet sheet;
  QTest::keyClick(sheet.button, Qt::Key_Escape);
  settle();
  EXPECT_EQ(sheet.buttonClicks + sheet.rejections, 1) << "the baseline: something else takes a bare Escape";
}

TEST_F(EscapeCatcherTest, ABareEscapeRunsTheActionOnceAndReachesNothingElse) {
  Sheet sheet;
  sheet.catchEscape();
  QTest::keyClick(sheet.button, Qt::Key_Escape);
  settle();
  EXPECT_EQ(sheet.actions, 1);
  EXPECT_EQ(sheet.buttonClicks, 0);
  EXPECT_EQ(sheet.rejections, 0);
  EXPECT_TRUE(sheet.dialog.isVisible());

  QTest::keyClick(sheet.button, Qt::Key_Escape, Qt::KeypadModifier);
  pump();
  EXPECT_EQ(sheet.actions, 2) << "the keypad flag does not count as a modifier";
}

TEST_F(EscapeCatcherTest, EscapeWithAModifierPasses) {
  Sheet sheet;
  sheet.catchEscape();
  for (auto modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    QTest::keyClick(sheet.button, Qt::Key_Escape, modifier);
    pump();
  }
  EXPECT_EQ(sheet.actions, 0);
}

TEST_F(EscapeCatcherTest, EscapeInAFocusedLineEditPasses) {
  Sheet sheet;
  sheet.catchEscape();
  sheet.field->setFocus();
  pump();
  QTest::keyClick(sheet.field, Qt::Key_Escape);
  pump();
  EXPECT_EQ(sheet.actions, 0);
}

TEST_F(EscapeCatcherTest, EscapeInAnotherWindowPasses) {
  Sheet sheet;
  sheet.catchEscape();
  QDialog other;
  int otherRejections = 0;
  QObject::connect(&other, &QDialog::rejected, [&] { ++otherRejections; });
  other.resize(200, 100);
  other.show();
  QApplication::setActiveWindow(&other);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  QTest::keyClick(&other, Qt::Key_Escape);
  pump();
  EXPECT_EQ(sheet.actions, 0);
  EXPECT_EQ(otherRejections, 1);
}

TEST_F(EscapeCatcherTest, ASheetKeepsOneCatcherAndTheNewestAction) {
  const int before = DezuzaSheetEscapeCatcher::installedCount();
  int newest = 0;
  {
    Sheet sheet;
    sheet.catchEscape();
    sheet.catchEscape();
    DezuzaSheetEscapeCatcher::install(&sheet.dialog, [&] { ++newest; });
    EXPECT_EQ(DezuzaSheetEscapeCatcher::installedCount(), before + 1);
    QTest::keyClick(sheet.button, Qt::Key_Escape);
    pump();
    EXPECT_EQ(sheet.actions, 0);
    EXPECT_EQ(newest, 1);
  }
  EXPECT_EQ(DezuzaSheetEscapeCatcher::installedCount(), before) << "a closed sheet leaves no catcher";
  {
    Sheet reopened;
    reopened.catchEscape();
    EXPECT_EQ(DezuzaSheetEscapeCatcher::installedCount(), before + 1);
  }
}

}  // namespace
}  // namespace dedava::dezuza
