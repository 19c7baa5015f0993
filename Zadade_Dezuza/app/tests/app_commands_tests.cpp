// The menus as data: what each item is called and when it is enabled, which
// items exist at all, the Appearance check marks and the editor commands.
#include "app/dezuza_app_commands.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

using Command = DezuzaAppCommands::Command;
using Inputs = DezuzaAppCommands::Inputs;

// Builds the menus afresh from the inputs and looks the command up in them. A command with no item
// counts as a failure of its own, so a row that expects false cannot pass just because the item is
// absent.
bool enabled(const Inputs& inputs, Command command) {
  const auto item = DezuzaAppCommands::find(DezuzaAppCommands::menus(inputs), command);
  EXPECT_TRUE(item.has_value());
  // EXPECT_TRUE lets the function run on, so the empty result is tested before it is dereferenced.
  return item && item->enabled;
}

// The common starting point of an open session. Tests copy it and change one input, so a
// difference in a menu item comes from that input alone.
Inputs session() {
  Inputs in;
  in.hasSessionModel = true;
  in.hasFlow = true;
  return in;
}

// The titles are compared in order, and the order matters beyond this test: the playback test
// takes its menu by index, with Playback at 3.
TEST(AppCommands, TheMenuBarAndItsShortcuts) {
  const auto menus = DezuzaAppCommands::menus(Inputs{});
  std::vector<std::string> titles;
  for (const auto& menu : menus) titles.push_back(menu.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Playback", "Help"}));
  // An empty string stands for an item that exists without a shortcut, not for a missing item. The
  // text is compared exactly, including the order of the modifiers.
  const std::vector<std::pair<Command, std::string>> shortcuts = {{Command::openRecording, "Ctrl+O"},
                                                                  {Command::backToLibrary, "Ctrl+Shift+L"},
                                                                  {Command::quit, "Ctrl+Q"},
                                                                  {Command::settings, "Ctrl+,"},
                                                                  {Command::toggleClipSettings, "Ctrl+Alt+I"},
                                                                  {Command::locateMissingRecordings, ""},
                                                                  {Command::removeClip, ""},
                                                                  {Command::about, ""}};
  for (const auto& [command, shortcut] : shortcuts) {
    EXPECT_EQ(DezuzaAppCommands::find(menus, command)->shortcut, shortcut);
  }
  EXPECT_EQ(DezuzaAppCommands::find(menus, Command::about)->title, "About Zareve Veduri");
  // The title ends in the single ellipsis character U+2026; three full stops would not match.
  EXPECT_EQ(DezuzaAppCommands::find(menus, Command::settings)->title, "Settings\u2026");
}

// Runs a table of single commands through enabled(), then walks whole menus for the editor items,
// which the table does not cover.
TEST(AppCommands, EnablingFollowsTheSessionTheEditorAndTheSelection) {
  struct Case {
    const char* name;
    Inputs inputs;
    Command command;
    bool enabled;
  };
  // hasFlow stays true here, so it is isLeavingSession alone that turns off Open Recording and
  // Back to Library.
  Inputs leaving = session();
  leaving.isLeavingSession = true;
  // A session model without a flow is the library. It parts the two commands: Open Recording stays
  // enabled, while Back to Library and the sidebar toggle need the flow as well.
  Inputs library = session();
  library.hasFlow = false;
  Inputs locatable = session();
  locatable.canLocateRecordings = true;
  Inputs editor = session();
  editor.editorAvailable = true;
  Inputs removable = session();
  removable.canRemoveClip = true;
  // Each condition is held from both sides where it can be: Remove Clip is off for session() and
  // on for removable, which differs only in canRemoveClip.
  const std::vector<Case> cases = {
      {"before the gate: no Open Recording", Inputs{}, Command::openRecording, false},
      {"before the gate: no Back to Library", Inputs{}, Command::backToLibrary, false},
      {"before the gate: no Locate", Inputs{}, Command::locateMissingRecordings, false},
      {"before the gate: no Remove Clip", Inputs{}, Command::removeClip, false},
      {"before the gate: Quit works", Inputs{}, Command::quit, true},
      {"before the gate: Settings works", Inputs{}, Command::settings, true},
      {"before the gate: About works", Inputs{}, Command::about, true},
      {"a session open", session(), Command::openRecording, true},
      {"a session open", session(), Command::backToLibrary, true},
      {"leaving: no Open Recording", leaving, Command::openRecording, false},
      {"leaving: no Back to Library", leaving, Command::backToLibrary, false},
      {"the library: Open Recording", library, Command::openRecording, true},
      {"the library: no Back to Library", library, Command::backToLibrary, false},
      {"nothing to locate", session(), Command::locateMissingRecordings, false},
      {"recordings to locate", locatable, Command::locateMissingRecordings, true},
      {"no editor: no clip settings toggle", session(), Command::toggleClipSettings, false},
      {"an editor: the clip settings toggle", editor, Command::toggleClipSettings, true},
      {"no selection: no Remove Clip", session(), Command::removeClip, false},
      {"a removable clip", removable, Command::removeClip, true},
      // Only an open session's window has a sidebar.
      {"before the gate: no sidebar toggle", Inputs{}, Command::toggleSidebar, false},
      {"the library: no sidebar toggle", library, Command::toggleSidebar, false},
      {"a session open: the sidebar toggle", session(), Command::toggleSidebar, true},
  };
  // A failed row does not stop the loop, so one run reports every row that is wrong, each by its
  // name.
  for (const auto& each : cases) {
    EXPECT_EQ(enabled(each.inputs, each.command), each.enabled) << each.name;
  }
  // Every editor command needs an editor taking commands.
  for (const auto& inputs : {session(), editor}) {
    for (const auto& menu : DezuzaAppCommands::menus(inputs)) {
      for (const auto& item : menu.items) {
        // Several items can carry this one command, and find() gives back at most one, so the
        // items are walked instead. An unset editorAvailable counts as no editor.
        if (item.command == Command::editor)
          EXPECT_EQ(item.enabled, inputs.editorAvailable.value_or(false)) << item.title;
      }
    }
  }
}

// Tells an item that is left out from one that is shown but disabled: without its input the item
// cannot be found at all, while with updaterAvailable set Check for Updates is found and still
// disabled.
TEST(AppCommands, OptionalItemsAndTitlesThatFollowTheState) {
  Inputs in;
  EXPECT_FALSE(DezuzaAppCommands::find(DezuzaAppCommands::menus(in), Command::checkForUpdates));
  EXPECT_FALSE(DezuzaAppCommands::find(DezuzaAppCommands::menus(in), Command::acknowledgments));
  in.updaterAvailable = true;
  in.noticesAvailable = true;
  auto menus = DezuzaAppCommands::menus(in);
  // Asserted rather than expected, because the lines below dereference the result.
  ASSERT_TRUE(DezuzaAppCommands::find(menus, Command::checkForUpdates));
  EXPECT_EQ(DezuzaAppCommands::find(menus, Command::checkForUpdates)->title, "Check for Updates\u2026");
  EXPECT_FALSE(DezuzaAppCommands::find(menus, Command::checkForUpdates)->enabled) << "while a check runs";
  EXPECT_EQ(DezuzaAppCommands::find(menus, Command::acknowledgments)->title, "Acknowledgments\u2026");

  // Before the gate the toggle reads "Hide Clip Settings".
  EXPECT_EQ(DezuzaAppCommands::find(menus, Command::toggleClipSettings)->title, "Hide Clip Settings");
  // The title follows inspectorShown even though session() has no editor and the toggle is
  // therefore disabled.
  Inputs hidden = session();
  hidden.inspectorShown = false;
  EXPECT_EQ(DezuzaAppCommands::find(DezuzaAppCommands::menus(hidden), Command::toggleClipSettings)->title,
            "Show Clip Settings");
}

TEST(AppCommands, AppearanceCheckMarks) {
  // Each stored value is paired with the one item that should be checked. Nothing stored counts as
  // "system". The match is case-sensitive: "Dark" equals none of the three values, so its empty
  // partner expects no check mark at all.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "system"}, {"system", "system"}, {"light", "light"}, {"dark", "dark"}, {"Dark", ""}};
  for (const auto& [stored, checked] : cases) {
    Inputs in;
    in.appearance = stored;
    const auto menus = DezuzaAppCommands::menus(in);
    for (const std::string value : {"system", "light", "dark"}) {
      // The three appearance items share one command, so the value is passed too, to pick out one
      // of them.
      const auto item = DezuzaAppCommands::find(menus, Command::appearance, std::nullopt, value);
      ASSERT_TRUE(item);
      EXPECT_EQ(*item->checked, value == checked) << stored.value_or("(none)") << " " << value;
    }
  }
}

// The menus are built from default inputs: the items carry their actions even before a session is
// open, whether or not they can be used.
TEST(AppCommands, PlaybackItemsCarryTheirEditorActions) {
  const auto menus = DezuzaAppCommands::menus(Inputs{});
  const auto& playback = menus[3];
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& item : playback.items) {
    // An entry with neither title nor action becomes a pair of empty strings, which is how the
    // gaps between groups appear in the expected list. Actions are compared by their descriptions.
    items.emplace_back(item.title, item.editorAction ? item.editorAction->description() : "");
  }
  // The sign gives the direction: stepFrame(-1) goes with Previous Frame and stepFrame(1) with
  // Next Frame, and jumpSeconds follows the same rule.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Play / Pause \u2014 Space", DezuzaEditorKeyAction::playPause().description()},
      {"", ""},
      {"Shuttle Reverse \u2014 J", DezuzaEditorKeyAction::shuttleReverse().description()},
      {"Pause \u2014 K", DezuzaEditorKeyAction::pause().description()},
      {"Shuttle Forward 1\u00d7 / 2\u00d7 / 4\u00d7 \u2014 L", DezuzaEditorKeyAction::shuttleForward().description()},
      {"", ""},
      {"Jump to Start \u2014 Shift+I", DezuzaEditorKeyAction::seekToIn().description()},
      {"Jump to End \u2014 Shift+O", DezuzaEditorKeyAction::seekToOut().description()},
      {"Previous Frame \u2014 \u2190", DezuzaEditorKeyAction::stepFrame(-1).description()},
      {"Next Frame \u2014 \u2192", DezuzaEditorKeyAction::stepFrame(1).description()},
      {"Back One Second \u2014 Shift+\u2190", DezuzaEditorKeyAction::jumpSeconds(-1).description()},
      {"Forward One Second \u2014 Shift+\u2192", DezuzaEditorKeyAction::jumpSeconds(1).description()},
  };
  // Comparing the whole list also catches a changed order and an extra or missing gap.
  EXPECT_EQ(items, expected);
  // The key is named only in the title's text, after the dash; the shortcut field must stay empty.
  for (const auto& item : playback.items) EXPECT_TRUE(item.shortcut.empty()) << "the editor's own keys do it";
}

}  // namespace
}  // namespace dedava::dezuza
