// The menu bar offscreen: which items show and are enabled before the gate
// and later, the Appearance check marks, Ctrl+O reaching the command, a
// command whose enabling went stale refused when chosen, and the editor's
// items following what the active window publishes.
// The models' headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_app_commands.h"

#include "app/qt/dezuza_app_menus.h"
#include "shell/dezuza_undo_manager.h"
#include "shell/qt/dezuza_focused_values.h"
#include "testsupport/ui_test_support.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace dedava::dezuza::testing {
namespace {

using Command = DezuzaAppCommands::Command;

// Tests change `inputs`, call refresh() and read the actions back; `chosen` records the items the
// menus let through. Both callbacks capture `this`, so a rig must stay where it was built and not
// be copied.
struct MenuRig {
  MenuRig() {
    menus = new DezuzaAppMenus(
        window.menuBar(),
        [this] {
          // The copy keeps `inputs` as the test set it: the active window's published values go
          // into `read`, and the next read starts again from the test's own values.
          auto read = inputs;
          DezuzaAppMenus::readFocusedValues(read);
          return read;
        },
        [this](const DezuzaAppCommands::Item& item) { chosen.push_back(item); });
    window.resize(800, 500);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // Qt delivers a window's menu shortcuts while that window is active, so the key clicks in the
    // tests depend on this wait.
    pumpUntil([&] { return window.isActiveWindow(); });
  }

  // Members are built in declaration order, so this one must stay above `window`: a QWidget needs
  // a QApplication. The comma drops the call's result and stores true.
  bool application = (offscreenApplication(), true);  // before any widget
  QMainWindow window;
  DezuzaAppCommands::Inputs inputs;
  DezuzaAppMenus* menus;
  std::vector<DezuzaAppCommands::Item> chosen;
};

TEST(AppMenus, BeforeTheGateOnlyTheApplicationsOwnItemsWork) {
  MenuRig rig;
  EXPECT_FALSE(rig.menus->action(Command::openRecording)->isEnabled());
  EXPECT_FALSE(rig.menus->action(Command::backToLibrary)->isEnabled());
  EXPECT_TRUE(rig.menus->action(Command::quit)->isEnabled());
  EXPECT_TRUE(rig.menus->action(Command::settings)->isEnabled());
  EXPECT_EQ(rig.menus->action(Command::quit)->shortcut(), QKeySequence("Ctrl+Q"));
  EXPECT_EQ(rig.menus->action(Command::settings)->shortcut(), QKeySequence("Ctrl+,"));
  EXPECT_FALSE(rig.menus->action(Command::checkForUpdates)->isVisible()) << "no updater";
  EXPECT_FALSE(rig.menus->action(Command::acknowledgments)->isVisible()) << "no notices";
  EXPECT_FALSE(rig.menus->action(Command::editor, DezuzaEditorKeyAction::playPause())->isEnabled());

  // A disabled QAction ignores its shortcut, so the key press must leave `chosen` empty.
  QTest::keyClick(&rig.window, Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(rig.chosen.empty());

  rig.inputs.updaterAvailable = true;
  rig.inputs.canCheckForUpdates = true;
  rig.menus->refresh();
  EXPECT_TRUE(rig.menus->action(Command::checkForUpdates)->isVisible());
  EXPECT_TRUE(rig.menus->action(Command::checkForUpdates)->isEnabled());
}

TEST(AppMenus, CtrlOChoosesOpenRecordingAndAStaleItemIsRefused) {
  MenuRig rig;
  rig.inputs.hasSessionModel = true;
  rig.menus->refresh();
  QTest::keyClick(&rig.window, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(rig.chosen.size(), 1u);
  EXPECT_EQ(rig.chosen.front().command, Command::openRecording);

  // Leaving began and nobody refreshed the menus: choosing still checks.
  rig.inputs.isLeavingSession = true;
  // QAction::trigger() does nothing on a disabled action, so this step relies on the item still
  // being enabled. The menus then read the inputs anew, drop the choice and disable the item:
  // `chosen` stays at 1.
  rig.menus->action(Command::openRecording)->trigger();
  EXPECT_EQ(rig.chosen.size(), 1u);
  EXPECT_FALSE(rig.menus->action(Command::openRecording)->isEnabled()) << "and the menus caught up";

  rig.inputs.editorAvailable = true;
  rig.menus->refresh();
  rig.menus->action(Command::editor, DezuzaEditorKeyAction::stepFrame(-1))->trigger();
  ASSERT_EQ(rig.chosen.size(), 2u);
  EXPECT_EQ(rig.chosen.back().editorAction, DezuzaEditorKeyAction::stepFrame(-1));
}

TEST(AppMenus, TheEditorItemsFollowTheClipEditorTheActiveWindowPublishes) {
  MenuRig rig;
  rig.inputs.hasSessionModel = true;
  rig.menus->followFocusedValues(&rig.window);
  auto* values = DezuzaFocusedValues::of(&rig.window);
  const std::vector<QAction*> editorItems{rig.menus->action(Command::editor, DezuzaEditorKeyAction::playPause()),
                                          rig.menus->action(Command::editor, DezuzaEditorKeyAction::stepFrame(-1)),
                                          rig.menus->action(Command::toggleClipSettings)};
  for (QAction* item : editorItems) EXPECT_FALSE(item->isEnabled());
  EXPECT_FALSE(rig.menus->action(Command::removeClip)->isEnabled());

  // Published, the items follow without anything else refreshing them.
  values->setEditorAvailable(true);
  // No events are pumped between the setter and this check, so the items must change within the
  // setter's call.
  for (QAction* item : editorItems) EXPECT_TRUE(item->isEnabled());
  // An empty lambda is enough: the item is enabled because a function is set, whatever it does,
  // and `{}` below takes it away.
  values->setRemoveClip([] {});
  EXPECT_TRUE(rig.menus->action(Command::removeClip)->isEnabled());
  values->setEditorAvailable(false);
  values->setRemoveClip({});
  for (QAction* item : editorItems) EXPECT_FALSE(item->isEnabled());
  EXPECT_FALSE(rig.menus->action(Command::removeClip)->isEnabled());
}

TEST(AppMenus, UndoAndRedoNameTheStepCtrlZWouldTakeBack) {
  MenuRig rig;
  rig.inputs.hasSessionModel = true;
  DezuzaUndoManager undo;
  // The menus have no link to the undo manager here, so a change to it shows in the items after
  // follow() has copied its state.
  const auto follow = [&] {
    rig.inputs.canUndo = undo.canUndo.get();
    rig.inputs.canRedo = undo.canRedo.get();
    rig.inputs.undoTitle = undo.undoMenuItemTitle.get();
    rig.inputs.redoTitle = undo.redoMenuItemTitle.get();
    rig.menus->refresh();
  };
  // A step whose undo registers its redo, and so on.
  int target = 0;
  // The lambda holds `step` by reference, so the variable must outlive its runs. Run by undo(), it
  // registers itself again, and the manager files that as the redo.
  DezuzaUndoManager::Step step = [&](DezuzaUndoManager& manager) { manager.registerUndo(&target, step); };
  undo.registerUndo(&target, step);
  undo.setActionName("Remove \u201CTom & Jerry\u201D");
  follow();
  QAction* undoItem = rig.menus->action(Command::undo);
  QAction* redoItem = rig.menus->action(Command::redo);
  // In a QAction's text a single & marks the mnemonic letter, so the title's "Tom & Jerry" has to
  // become "Tom && Jerry".
  EXPECT_EQ(undoItem->text(), QString::fromUtf8("Undo Remove \u201CTom && Jerry\u201D"))
      << "the title's ampersand shows as itself";
  EXPECT_EQ(redoItem->text(), QStringLiteral("Redo"));
  EXPECT_FALSE(redoItem->isEnabled());

  // The key press just records the choice in `chosen`; the step is taken back by the undo.undo()
  // call below.
  QTest::keyClick(&rig.window, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_EQ(rig.chosen.size(), 1u);
  EXPECT_EQ(rig.chosen.front().command, Command::undo);
  undo.undo();
  follow();
  EXPECT_EQ(undoItem->text(), QStringLiteral("Undo"));
  EXPECT_FALSE(undoItem->isEnabled());
  EXPECT_EQ(redoItem->text(), QString::fromUtf8("Redo Remove \u201CTom && Jerry\u201D"));
}

TEST(AppMenus, AppearanceShowsTheStoredChoiceAndNoneForAnUnknownOne) {
  MenuRig rig;
  // Joins the values of the checked items, so one comparison also catches a double check: system
  // and dark together would give "systemdark".
  auto checks = [&] {
    std::string checked;
    for (const char* value : {"system", "light", "dark"}) {
      if (rig.menus->action(Command::appearance, std::nullopt, value)->isChecked()) checked += value;
    }
    return checked;
  };
  EXPECT_EQ(checks(), "system");
  rig.inputs.appearance = "dark";
  rig.menus->refresh();
  EXPECT_EQ(checks(), "dark");
  // The match is case-sensitive: "Dark" equals none of the three values, and the check that "dark"
  // left behind must be cleared too.
  rig.inputs.appearance = "Dark";
  rig.menus->refresh();
  EXPECT_EQ(checks(), "");
}

}  // namespace
}  // namespace dedava::dezuza::testing
