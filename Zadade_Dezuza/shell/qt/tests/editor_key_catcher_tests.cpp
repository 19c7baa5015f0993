/*
 * Drives DezuzaEditorKeyCatcher with synthesized key presses in a small window and checks which of
 * them become editor actions. ClipScreen builds the window and hands the catcher a handler that
 * records each action's description and answers with a flag the test can change. A press that
 * becomes an action and is taken stops there; the others go on to the widget they were sent to.
 * The tests cover text entry, modal dialogs, second windows, moving the catcher between windows
 * and replacing its handler. The last one calls the static key reading directly, without a window.
 */
#include "shell/qt/dezuza_editor_key_catcher.h"

#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava::dezuza {
namespace {

using testing::offscreenApplication;
using testing::pump;

// A clip screen: a button with the focus, a text field, the catcher.
struct ClipScreen {
  QWidget window;
  QPushButton* button = new QPushButton(QStringLiteral("Play"), &window);
  QLineEdit* field = new QLineEdit(&window);
  QWidget* panel = new QWidget(&window);
  // Set in the constructor body and parented to `panel`, which deletes it with the window unless a
  // test takes it out.
  DezuzaEditorKeyCatcher* catcher;
  std::vector<std::string> actions;
  // The handler reads this at each call, so a test can start refusing actions after the screen is
  // built.
  bool takes = true;

  ClipScreen() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(button);
    layout->addWidget(field);
    layout->addWidget(panel);
    catcher = new DezuzaEditorKeyCatcher(
        [this](const DezuzaEditorKeyAction& action) {
          // Recorded before the answer is given, so a refused action shows up in `actions` too.
          actions.push_back(action.description());
          return takes;
        },
        panel);
    window.resize(320, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    button->setFocus();
    pump();
  }
};

class EditorKeyCatcher : public ::testing::Test {
 protected:
  // Runs before each test body, because no QWidget can be constructed before there is an
  // application object.
  void SetUp() override { offscreenApplication(); }
};

TEST_F(EditorKeyCatcher, RoutesTheEditorKeysOfItsWindowAndConsumesThem) {
  ClipScreen screen;
  QSignalSpy clicks(screen.button, &QPushButton::clicked);
  QTest::keyClick(screen.button, Qt::Key_Space);
  EXPECT_EQ(clicks.count(), 0) << "a routed Space must not also press the focused button";
  QTest::keyClick(screen.button, Qt::Key_J);
  QTest::keyClick(screen.button, Qt::Key_I, Qt::ShiftModifier);
  QTest::keyClick(screen.button, Qt::Key_Left, Qt::KeypadModifier);
  QTest::keyClick(screen.button, Qt::Key_Right, Qt::ShiftModifier | Qt::KeypadModifier);
  // The five presses above are routed, and the five from here on are not: Control, Alt and Meta
  // rule a key out, Shift-L has no action, and A is no editor key. Left became stepFrame(-1),
  // while Shift with Right became jumpSeconds(1).
  QTest::keyClick(screen.button, Qt::Key_Space, Qt::ControlModifier);
  QTest::keyClick(screen.button, Qt::Key_J, Qt::AltModifier);
  QTest::keyClick(screen.button, Qt::Key_K, Qt::MetaModifier);
  QTest::keyClick(screen.button, Qt::Key_L, Qt::ShiftModifier);
  QTest::keyClick(screen.button, Qt::Key_A);
  EXPECT_EQ(screen.actions,
            (std::vector<std::string>{"playPause", "shuttleReverse", "seekToIn", "stepFrame(-1)", "jumpSeconds(1)"}));
  EXPECT_EQ(clicks.count(), 1) << "Control-Space is not routed: it goes on to the focused button";
}

TEST_F(EditorKeyCatcher, SpaceInATextFieldTypes) {
  ClipScreen screen;
  screen.field->setFocus();
  pump();
  QTest::keyClicks(screen.field, QStringLiteral("a b"));
  // Typing "a b" leaves the cursor at 3. The arrow must reach the field and move it to 2 instead
  // of stepping a frame.
  QTest::keyClick(screen.field, Qt::Key_Left);
  EXPECT_EQ(screen.field->text(), QStringLiteral("a b"));
  EXPECT_EQ(screen.field->cursorPosition(), 2);
  EXPECT_TRUE(screen.actions.empty());
}

TEST_F(EditorKeyCatcher, TextViewsCountAsTextEntryListsDoNot) {
  ClipScreen screen;
  auto* transcript = new QListWidget(screen.panel);
  transcript->addItems({QStringLiteral("first"), QStringLiteral("second")});
  auto* notes = new QTextEdit(screen.panel);
  // Even a view that cannot be typed into counts as text entry, so its Space is left alone.
  notes->setReadOnly(true);
  transcript->show();
  notes->show();
  transcript->setFocus();
  pump();
  QTest::keyClick(transcript, Qt::Key_Space);
  notes->setFocus();
  pump();
  QTest::keyClick(notes, Qt::Key_Space);
  // The single entry comes from the list; the Space sent to the text view added none.
  EXPECT_EQ(screen.actions, std::vector<std::string>{"playPause"});
}

TEST_F(EditorKeyCatcher, NothingIsRoutedUnderAWindowModalDialogOrFromAnotherWindow) {
  ClipScreen screen;
  QDialog sheet(&screen.window);
  sheet.setWindowModality(Qt::WindowModal);
  auto* sheetButton = new QPushButton(QStringLiteral("OK"), &sheet);
  sheet.show();
  pump();
  // One press goes to the dialog itself and one to the window it blocks. Neither may be routed.
  QTest::keyClick(sheetButton, Qt::Key_Space);
  QTest::keyClick(screen.button, Qt::Key_Space);
  sheet.hide();
  pump();

  QWidget settings;
  auto* settingsButton = new QPushButton(QStringLiteral("Choose"), &settings);
  settings.show();
  pump();
  QTest::keyClick(settingsButton, Qt::Key_K);
  EXPECT_TRUE(screen.actions.empty());

  // The same button routes again with the dialog hidden, which shows that the silence before came
  // from the dialog and not from a catcher that had stopped working.
  QTest::keyClick(screen.button, Qt::Key_K);
  EXPECT_EQ(screen.actions, std::vector<std::string>{"pause"});
}

TEST_F(EditorKeyCatcher, FollowsItsWindowWithOneFilter) {
  ClipScreen screen;
  QWidget other;
  auto* otherButton = new QPushButton(QStringLiteral("Other"), &other);
  other.show();

  // Moved into another window and back, directly and with its panel.
  screen.catcher->setParent(&other);
  EXPECT_EQ(screen.catcher->watchedWindow(), &other);
  QTest::keyClick(screen.button, Qt::Key_Space);
  QTest::keyClick(otherButton, Qt::Key_Space);
  screen.catcher->setParent(screen.panel);
  // Here the catcher's own parent stays the same and only an ancestor moves, so it has to notice
  // changes further up than its direct parent.
  screen.panel->setParent(&other);
  EXPECT_EQ(screen.catcher->watchedWindow(), &other);
  screen.panel->setParent(&screen.window);
  // Qt hides a widget when its parent changes, so the panel has to be shown again.
  screen.panel->show();
  EXPECT_EQ(screen.catcher->watchedWindow(), &screen.window);
  QTest::keyClick(screen.button, Qt::Key_Space);
  // The first entry is the Space sent to `otherButton` while the catcher lived there, the second
  // the one sent after it came back. A filter left behind by one of the moves would have added
  // more.
  EXPECT_EQ(screen.actions, (std::vector<std::string>{"playPause", "playPause"}));

  // Out of every window: nothing is watched.
  screen.catcher->setParent(nullptr);
  EXPECT_EQ(screen.catcher->watchedWindow(), nullptr);
  QTest::keyClick(screen.button, Qt::Key_Space);
  EXPECT_EQ(screen.actions.size(), 2u);
  // With no parent left, nothing else would delete it.
  delete screen.catcher;
}

TEST_F(EditorKeyCatcher, AnActionNotTakenGoesOnAndIsAskedOnce) {
  ClipScreen screen;
  screen.takes = false;
  auto* plain = new QWidget(screen.panel);  // takes no keys: the press travels up
  // A plain QWidget takes no focus by default, so the policy is needed before setFocus() can work.
  plain->setFocusPolicy(Qt::StrongFocus);
  plain->show();
  plain->setFocus();
  pump();
  QTest::keyClick(plain, Qt::Key_O);
  // The refused press is offered to `plain` and then to its parents, yet the handler hears of it
  // once.
  EXPECT_EQ(screen.actions, std::vector<std::string>{"setOut"});

  // The handler is replaced in place; the filter calls the latest.
  int replaced = 0;
  // The result is true from the first call on, so this handler takes the action.
  screen.catcher->setOnAction([&replaced](const DezuzaEditorKeyAction&) { return ++replaced > 0; });
  QTest::keyClick(plain, Qt::Key_O);
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(screen.actions.size(), 1u);
}

TEST_F(EditorKeyCatcher, PhysicalKeysComeFromTheWindowSystemsKeyCode) {
  // An X11 key press of the key left of K on an AZERTY keyboard: "j" by its
  // position (44), whatever letter the layout gives it.
  QKeyEvent positioned(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, 44, 0, 0, QStringLiteral("q"));
  // The scan code 44 decides; Qt::Key_Q, the letter of the layout, is ignored.
  EXPECT_EQ(DezuzaEditorKeyCatcher::physicalKey(positioned), DezuzaEditorKey::j);
  QKeyEvent elsewhere(QEvent::KeyPress, Qt::Key_J, Qt::NoModifier, 38, 0, 0, QStringLiteral("j"));
  // The reverse case: the letter is J but the position is another key's. A press that has a scan
  // code never falls back to its letter.
  EXPECT_EQ(DezuzaEditorKeyCatcher::physicalKey(elsewhere), std::nullopt);
  // This constructor leaves the scan code at 0, so the key is taken from Qt::Key_Right. The
  // presses made by QTest::keyClick in the other tests are read the same way.
  QKeyEvent synthesized(QEvent::KeyPress, Qt::Key_Right, Qt::KeypadModifier);
  EXPECT_EQ(DezuzaEditorKeyCatcher::physicalKey(synthesized), DezuzaEditorKey::rightArrow);
  EXPECT_TRUE(DezuzaEditorKeyCatcher::modifiers(synthesized).keypad);
}

}  // namespace
}  // namespace dedava::dezuza
