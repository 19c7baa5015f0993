// What a person does at a window, for the window tests: every step is input
// the window system would deliver to the top-level window (a click at the
// point where a shown widget lies, a key to the window that has the
// keyboard, a drop on the shown widget), so a control covered by another, a
// hidden one or one that no key reaches fails the step, saying so.
//
//   ASSERT_TRUE(clickOn("dezuza.exportAll", window));           // its centre
//   ASSERT_TRUE(chooseFromMenuBar(window, {"View", "Appearance", "Dark"}));
//   pressKey(Qt::Key_Z, Qt::ControlModifier);                    // Edit › Undo
//   answerNextFilePanel([](QFileDialog* panel) { typeIntoPanel(panel, path); });
//
// Steps do not serve the event loop after the input: what the input
// changed at once can be asserted at once; pump() for the rest.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <Qt>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QFileDialog;
class QMenu;
class QWidget;

namespace dedava::dezuza::testing {

// The shown widget under `root` (or any top-level window) whose objectName or
// accessible name is `name`; the last one shown when several are. Null when
// none is shown.
QWidget* shownByName(const QString& name, QWidget* root = nullptr);
// Waits (up to `limit`) for it to show.
QWidget* waitForShown(const QString& name, QWidget* root = nullptr,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

// A press and release of `button` at `at` (the widget's own coordinates; its
// centre by default), sent to the widget's top-level window at that point.
// Fails, without clicking, when the widget is not shown or another widget
// lies over that point.
::testing::AssertionResult clickAt(QWidget* widget, std::optional<QPoint> at = std::nullopt,
                                   Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                                   Qt::MouseButton button = Qt::LeftButton);
// The same at the centre of the shown widget named `name` (waited for).
::testing::AssertionResult clickOn(const QString& name, QWidget* root = nullptr,
                                   Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Two clicks in a row as a double click, through the window.
::testing::AssertionResult doubleClickAt(QWidget* widget, std::optional<QPoint> at = std::nullopt);
// A press at `from`, moves in `steps` steps and a release at `to`, through
// the window; `whileHeld` runs after the last move, before the release.
// Fails without pressing when the widget does not lie at `from`.
::testing::AssertionResult dragAcross(QWidget* widget, QPoint from, QPoint to, int steps = 6,
                                      const std::function<void()>& whileHeld = {});

// The window that has the keyboard: an open menu or list popup, else the
// modal dialog, else the active window.
QWidget* keyboardWindow();
// A key pressed and released, delivered to the window that has the keyboard
// (its shortcuts first, then its focused widget).
::testing::AssertionResult pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Each character of `text` typed as a key.
::testing::AssertionResult typeText(const QString& text);

// From the window's menu bar: the menu titled path[0] clicked open, then in
// turn each item of the path clicked (a submenu opens, the last item is
// chosen). Titles are compared without their mnemonic '&'.
::testing::AssertionResult chooseFromMenuBar(QWidget* window, const QStringList& path);
// An item of a menu that shows (a button's menu once clicked open): the
// item titled `title`, under the section headed `section` when one is given.
::testing::AssertionResult chooseInShownMenu(QMenu* menu, const QString& title, const QString& section = {});
// The menu that shows now (the innermost popup), or null.
QMenu* shownMenu();
// A button's menu clicked open and its item chosen (as chooseInShownMenu):
// the choice waits for the menu from a timer, so a menu that runs a loop of
// its own while it shows is answered too.
::testing::AssertionResult chooseFromButtonMenu(QWidget* button, const QString& title, const QString& section = {});

// Runs `answer` on the next file panel (a QFileDialog) once it shows, from
// the panel's own loop; gives up after `limit`. Arm it before the click that
// opens the panel. Whether it was answered goes into `*answered`.
void answerNextFilePanel(std::function<void(QFileDialog*)> answer, bool* answered = nullptr,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));
// In a shown panel: a click in its file-name field, its text selected and
// replaced by `text` typed key by key, then Return (which accepts a file or
// folder that exists, or goes into a folder).
::testing::AssertionResult typeIntoPanel(QFileDialog* panel, const QString& text);
// As answerNextFilePanel, but `answer` runs the moment the panel shows, on
// the first turn of its loop, before the window system's word that the panel
// is the active window has been taken in: as for a person who starts typing
// as the panel appears. Keys sent to the panel's window then reach its name
// field, where the panel puts the keyboard, while the program does not yet
// count that field as focused.
void answerNextFilePanelAsItShows(std::function<void(QFileDialog*)> answer, bool* answered = nullptr);
// `text` typed key by key into the panel's window, with no click first.
::testing::AssertionResult typeIntoPanelWindow(QFileDialog* panel, const QString& text);
// Once the panel is the active window and its completion list is closed:
// Return pressed, or its accept button clicked.
::testing::AssertionResult acceptPanel(QFileDialog* panel, bool byItsButton);

// Files dragged from outside onto the shown widget named `name` and dropped
// at its centre, as the toolkit delivers a drag: enter, move, drop.
// `whileHovering` runs between the move and the drop. Fails when the widget
// is not shown or refuses the drop.
::testing::AssertionResult dropFiles(const QString& name, QWidget* root,
                                     const std::vector<std::filesystem::path>& files,
                                     const std::function<void()>& whileHovering = {});

// Steps for a test that times a press apart from its release, or scrolls.
// The widget's point (its centre when none) in its top-level window.
QPoint windowPoint(const QWidget* widget, std::optional<QPointF> at = std::nullopt);
// The widget the window would give a click at that point of `widget`.
QWidget* widgetUnder(const QWidget* widget, std::optional<QPointF> at = std::nullopt);
// A press, or a release, of the left button there, through the window.
void pressOn(QWidget* widget, std::optional<QPointF> at = std::nullopt);
void releaseOn(QWidget* widget, std::optional<QPointF> at = std::nullopt);
// Turns the wheel over the widget by `notches` (positive: towards the person,
// down the page), one notch per event.
void wheelOn(QWidget* widget, int notches, std::optional<QPointF> at = std::nullopt);

}  // namespace dedava::dezuza::testing
