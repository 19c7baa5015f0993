/*
 * Turns the steps of a window test into mouse, key and wheel input on top-level windows, and into
 * drag events on the target widget. Steps that click or drag first pass through reachable(), which
 * turns a widget's point into window coordinates and refuses a hidden or covered widget;
 * pressOn(), releaseOn() and wheelOn() go without that check. Keys go to the window
 * keyboardWindow() names at that moment, except those typed straight into a panel's window. Menus
 * and file panels may run an event loop of their own, so their answers are armed by a timer or an
 * event filter before the click that opens them.
 */
#include "testsupport/person.h"

#include "testsupport/ui_application.h"
#include "testsupport/widget_checks.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cstdlib>
#include <memory>

// The entry QTest's own mouse functions go through to reach a window as the
// window system's input does; Qt's test library has no wheel function, and
// a wheel event sent to the window is not taken for input (it does not pass
// on to the parents of the widget under the point).
class Q_GUI_EXPORT QWindowSystemInterface {
 public:
  // Only a declaration stands here, and the linker binds it to the function inside Qt's GUI
  // library. The class name and parameter types must therefore match the Qt in use, or the link
  // fails.
  static bool handleWheelEvent(QWindow* window, const QPointF& local, const QPointF& global, QPoint pixelDelta,
                               QPoint angleDelta, Qt::KeyboardModifiers mods = Qt::NoModifier,
                               Qt::ScrollPhase phase = Qt::NoScrollPhase,
                               Qt::MouseEventSource source = Qt::MouseEventNotSynthesized);
};

namespace dedava::dezuza::testing {
namespace {

// The window the widget shows in.
QWindow* windowOf(const QWidget* widget) {
  // A widget whose window has not been created yet has no handle. The failure is recorded but the
  // test goes on, so callers must check for null before sending input.
  QWindow* window = widget->window()->windowHandle();
  EXPECT_NE(window, nullptr) << widget->objectName().toStdString() << " is in no shown window";
  return window;
}

QPointF pointIn(const QWidget* widget, std::optional<QPointF> at) {
  return at.value_or(QRectF(widget->rect()).center());
}

using namespace std::chrono_literals;

// "QPushButton dezuza.exportAll.start" or the class and accessible name.
std::string describe(const QWidget* widget) {
  // Null is allowed because callers pass things like the focused widget, which may not exist.
  if (!widget) return "nothing";
  const QString name = !widget->objectName().isEmpty() ? widget->objectName() : widget->accessibleName();
  return std::string(widget->metaObject()->className()) + (name.isEmpty() ? "" : " \"" + name.toStdString() + "\"");
}

std::string text(const QPoint& point) {
  return "(" + std::to_string(point.x()) + ", " + std::to_string(point.y()) + ")";
}

// The menu or menu bar title as shown, without its mnemonic and shortcut.
QString plainTitle(const QAction* action) {
  QString title = action->text();
  // The order matters. "&Save && Quit\tCtrl+Q" is first cut at the tab; "&&", which stands for a
  // real ampersand, is then parked as \x01 so that removing the mnemonic marks leaves it alone,
  // and at last it comes back: "Save & Quit".
  title = title.left(title.indexOf(QLatin1Char('\t')) < 0 ? title.size() : title.indexOf(QLatin1Char('\t')));
  title.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  title.remove(QLatin1Char('&'));
  title.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return title;
}

// The point of the widget in its top-level window's coordinates, and the
// check that nothing else lies over it there.
::testing::AssertionResult reachable(QWidget* widget, QPoint at, QPoint* inWindow) {
  if (!widget) return ::testing::AssertionFailure() << "no widget to reach";
  if (!widget->isVisible()) return ::testing::AssertionFailure() << describe(widget) << " is not shown";
  QWidget* top = widget->window();
  QWindow* handle = top->windowHandle();
  if (!handle) return ::testing::AssertionFailure() << describe(widget) << " has no window on the screen";
  // The rectangle starts at 0, so a widget 100 wide takes x from 0 to 99, and a point at x = 100
  // fails.
  if (!widget->rect().contains(at)) {
    return ::testing::AssertionFailure() << text(at) << " lies outside " << describe(widget) << " (" << widget->width()
                                         << " × " << widget->height() << ")";
  }
  const QPoint inTop = widget->mapTo(top, at);
  // childAt() gives the deepest visible child at the point and null where the window has no child,
  // in which case the window itself would take the click.
  QWidget* hit = top->childAt(inTop);
  if (!hit) hit = top;
  // A child of the widget counts as reaching it, such as a label inside a button's area. A
  // sibling, or a parent showing through, counts as covering it.
  if (hit != widget && !widget->isAncestorOf(hit)) {
    return ::testing::AssertionFailure() << describe(widget) << " is covered by " << describe(hit) << " at "
                                         << text(at);
  }
  *inWindow = handle->mapFromGlobal(widget->mapToGlobal(at));
  // The output point is written on this path alone, so callers may use it only after a success.
  return ::testing::AssertionSuccess();
}

void closeMenus() {
  // Closing the active popup brings the one beneath it to the front, so nested submenus close from
  // the inside out. The limit of eight rounds keeps a popup that refuses to close from holding the
  // test forever.
  for (int left = 8; left > 0 && QApplication::activePopupWidget(); --left) QApplication::activePopupWidget()->close();
  pump();
}

QAction* itemTitled(const QList<QAction*>& actions, const QString& title, const QString& section = {}) {
  // Without a section every item is a candidate. With one, matching starts at its header and stops
  // at the next titled one: for section "Order" in a menu of header "View", item "Name", header
  // "Order", item "Name", the second "Name" is returned. Disabled items are returned too, so that
  // callers can tell "disabled" from "not in the menu".
  bool inSection = section.isEmpty();
  for (QAction* action : actions) {
    if (action->isSeparator()) {
      // A section's header is a separator with a title; a divider has none.
      if (!section.isEmpty() && !plainTitle(action).isEmpty()) inSection = plainTitle(action) == section;
      continue;
    }
    if (inSection && action->isVisible() && plainTitle(action) == title) return action;
  }
  return nullptr;
}

std::string titles(const QList<QAction*>& actions) {
  // Builds the list that failure messages show, in menu order and without hidden items or plain
  // dividers, such as: section Order, "Name", "Date".
  std::string listed;
  for (QAction* action : actions) {
    if (!action->isVisible() || plainTitle(action).isEmpty()) continue;
    const std::string shown = action->isSeparator() ? "section " + plainTitle(action).toStdString()
                                                    : "\"" + plainTitle(action).toStdString() + "\"";
    listed += (listed.empty() ? "" : ", ") + shown;
  }
  return listed;
}

// The pointer moved onto the item as a hand moves it (a menu takes a click
// only once the pointer has moved since it opened), then a click on it.
::testing::AssertionResult pointAndClick(QMenu* menu, QAction* item) {
  const QRect at = menu->actionGeometry(item);
  QPoint inWindow;
  if (auto reached = reachable(menu, at.center(), &inWindow); !reached) return reached;
  // The pointer comes in from the left in shrinking offsets, held to less than half the item's
  // width so that it stays on the item. For an item 20 wide the offsets are 9, 9, 9, 9, 8, 6, 4
  // and 2, and then the centre itself.
  for (int step = 8; step >= 1; --step) {
    QTest::mouseMove(menu->windowHandle(), inWindow - QPoint(std::min(step * 2, at.width() / 2 - 1), 0));
  }
  QTest::mouseMove(menu->windowHandle(), inWindow);
  QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
  return ::testing::AssertionSuccess();
}

}  // namespace

QWidget* shownByName(const QString& name, QWidget* root) {
  QWidget* shown = nullptr;
  for (QWidget* candidate : findAllByName(name, root)) {
    if (candidate->isVisible()) shown = candidate;
  }
  return shown;
}

QWidget* waitForShown(const QString& name, QWidget* root, std::chrono::milliseconds limit) {
  QWidget* shown = nullptr;
  // The condition stores each finding as it goes, so after a timeout the result is the null of the
  // last look.
  pumpUntil([&] { return (shown = shownByName(name, root)) != nullptr; }, limit);
  return shown;
}

::testing::AssertionResult clickAt(QWidget* widget, std::optional<QPoint> at, Qt::KeyboardModifiers modifiers,
                                   Qt::MouseButton button) {
  QPoint inWindow;
  // The default point is worked out even when a point is given, so a null widget has to be handled
  // right here; reachable() then reports it as a failure.
  if (auto reached = reachable(widget, at.value_or(widget ? widget->rect().center() : QPoint()), &inWindow); !reached) {
    return reached;
  }
  // The pointer comes to the point before the button goes down, as a hand brings it.
  QTest::mouseMove(widget->window()->windowHandle(), inWindow);
  QTest::mouseClick(widget->window()->windowHandle(), button, modifiers, inWindow);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult clickOn(const QString& name, QWidget* root, Qt::KeyboardModifiers modifiers) {
  QWidget* shown = waitForShown(name, root);
  if (!shown) return ::testing::AssertionFailure() << name.toStdString() << " is not shown";
  return clickAt(shown, std::nullopt, modifiers);
}

::testing::AssertionResult doubleClickAt(QWidget* widget, std::optional<QPoint> at) {
  QPoint inWindow;
  if (auto reached = reachable(widget, at.value_or(widget ? widget->rect().center() : QPoint()), &inWindow); !reached) {
    return reached;
  }
  QTest::mouseDClick(widget->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, inWindow);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult dragAcross(QWidget* widget, QPoint from, QPoint to, int steps,
                                      const std::function<void()>& whileHeld) {
  QPoint start;
  // Only the starting point is checked. The end may lie outside the widget or over another one, as
  // when something is dragged away.
  if (auto reached = reachable(widget, from, &start); !reached) return reached;
  QWindow* handle = widget->window()->windowHandle();
  // Each point is mapped anew, so the drag keeps to the widget's own coordinates even if the
  // widget moves while the button is held.
  const auto inWindow = [&](QPointF at) { return handle->mapFromGlobal(widget->mapToGlobal(at.toPoint())); };
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, start);
  for (int step = 1; step <= steps; ++step) {
    // Floating-point steps avoid integer truncation, and the last one lands exactly on the end.
    // From (0, 0) to (60, 30) in 6 steps the pointer visits (10, 5), (20, 10) and so on up to (60,
    // 30). With zero steps there is no move, just press and release.
    QTest::mouseMove(handle, inWindow(QPointF(from) + QPointF(to - from) * step / steps));
  }
  if (whileHeld) whileHeld();
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, inWindow(to));
  return ::testing::AssertionSuccess();
}

QWidget* keyboardWindow() {
  // A popup is asked for first because Qt gives it the keyboard while another window stays the
  // active one. The result is null when no window is active and nothing has the focus; pressKey()
  // and typeText() turn that into a failure.
  if (QWidget* popup = QApplication::activePopupWidget()) return popup;
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  if (QWidget* active = QApplication::activeWindow()) return active;
  return QApplication::focusWidget() ? QApplication::focusWidget()->window() : nullptr;
}

::testing::AssertionResult pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QWidget* window = keyboardWindow();
  if (!window || !window->windowHandle()) return ::testing::AssertionFailure() << "no window has the keyboard";
  QTest::keyClick(window->windowHandle(), key, modifiers);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult typeText(const QString& typed) {
  for (const QChar character : typed) {
    // The check is made character by character, so whatever stands before the first non-ASCII
    // character has already been typed when the step fails.
    if (character.unicode() >= 128) {
      return ::testing::AssertionFailure()
             << "only plain ASCII is typed key by key, not \"" << typed.toStdString() << "\"";
    }
    // The window is looked up for every character, since one key may open or close a popup and so
    // change where the next key belongs.
    QWidget* window = keyboardWindow();
    if (!window || !window->windowHandle()) return ::testing::AssertionFailure() << "no window has the keyboard";
    QTest::keyClick(window->windowHandle(), static_cast<char>(character.toLatin1()));
  }
  return ::testing::AssertionSuccess();
}

// Null also when the popup that shows is not a menu, such as the list of a combo box.
QMenu* shownMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

::testing::AssertionResult chooseFromMenuBar(QWidget* window, const QStringList& path) {
  if (path.isEmpty()) return ::testing::AssertionFailure() << "no menu to open";
  auto* main = qobject_cast<QMainWindow*>(window);
  // QMainWindow::menuBar() creates an empty bar when the window has none, so a pointer that is not
  // null proves little; the visibility check below catches that case.
  QMenuBar* bar = main ? main->menuBar() : window->findChild<QMenuBar*>();
  if (!bar || !bar->isVisible()) return ::testing::AssertionFailure() << describe(window) << " shows no menu bar";
  QAction* title = itemTitled(bar->actions(), path.front());
  if (!title || !title->menu()) {
    return ::testing::AssertionFailure() << "no menu \"" << path.front().toStdString() << "\" in the menu bar ("
                                         << titles(bar->actions()) << ")";
  }
  if (auto clicked = clickAt(bar, bar->actionGeometry(title).center()); !clicked) return clicked;
  QMenu* menu = title->menu();
  if (!pumpUntil([&] { return menu->isVisible(); }, 5s)) {
    closeMenus();
    return ::testing::AssertionFailure() << "the menu \"" << path.front().toStdString() << "\" did not open";
  }
  // The walk starts at 1 because the menu bar title has been clicked already. For View,
  // Appearance, Dark: View is open, Appearance is clicked and its submenu awaited, then Dark has
  // no submenu and ends the walk with success. A path of View alone skips the loop and fails at
  // the bottom.
  for (qsizetype step = 1; step < path.size(); ++step) {
    QAction* item = itemTitled(menu->actions(), path[step]);
    if (!item || !item->isEnabled()) {
      // The titles are read before the menus close, because closeMenus() also serves the event
      // loop, where the menu's contents may change.
      const std::string listed = titles(menu->actions());
      closeMenus();
      return ::testing::AssertionFailure()
             << "\"" << path[step].toStdString() << "\" is " << (item ? "disabled" : "not") << " in the menu \""
             << path[step - 1].toStdString() << "\" (" << listed << ")";
    }
    if (auto clicked = pointAndClick(menu, item); !clicked) {
      closeMenus();
      return clicked;
    }
    if (!item->menu()) return ::testing::AssertionSuccess();
    menu = item->menu();
    if (!pumpUntil([&] { return menu->isVisible(); }, 5s)) {
      closeMenus();
      return ::testing::AssertionFailure() << "the submenu \"" << path[step].toStdString() << "\" did not open";
    }
  }
  closeMenus();
  return ::testing::AssertionFailure() << "the path ends at a submenu, not an item";
}

::testing::AssertionResult chooseInShownMenu(QMenu* menu, const QString& title, const QString& section) {
  if (!menu || !menu->isVisible()) return ::testing::AssertionFailure() << "no menu shows";
  QAction* item = itemTitled(menu->actions(), title, section);
  if (!item || !item->isEnabled()) {
    const std::string listed = titles(menu->actions());
    closeMenus();
    return ::testing::AssertionFailure() << "\"" << title.toStdString() << "\" is " << (item ? "disabled" : "not")
                                         << " in the menu"
                                         << (section.isEmpty() ? "" : " under \"" + section.toStdString() + "\"")
                                         << " (" << listed << ")";
  }
  return pointAndClick(menu, item);
}

::testing::AssertionResult chooseFromButtonMenu(QWidget* button, const QString& title, const QString& section) {
  // The result and the looking function are shared with the timers, which may still fire after
  // this function has returned. The function holds itself only weakly, since a strong reference
  // would keep it alive forever; the pending timer holds the strong one.
  auto chosen = std::make_shared<std::optional<::testing::AssertionResult>>();
  auto look = std::make_shared<std::function<void(int)>>();
  *look = [chosen, title, section, self = std::weak_ptr(look)](int looks) {
    if (QMenu* menu = shownMenu(); menu && menu->windowHandle()) {
      *chosen = chooseInShownMenu(menu, title, section);
      return;
    }
    if (looks <= 0) return;
    if (auto next = self.lock()) QTimer::singleShot(20, qApp, [next, looks] { (*next)(looks - 1); });
  };
  // Armed before the click, because a button that runs its menu in a nested loop does not return
  // from the click until the menu closes. 250 looks 20 ms apart take about 5 s, within the 6 s
  // waited below.
  QTimer::singleShot(0, qApp, [look] { (*look)(250); });
  if (auto clicked = clickAt(button); !clicked) return clicked;
  if (!pumpUntil([&] { return chosen->has_value(); }, 6s)) {
    closeMenus();
    return ::testing::AssertionFailure() << "the click on " << describe(button) << " opened no menu";
  }
  return **chosen;
}

void answerNextFilePanel(std::function<void(QFileDialog*)> answer, bool* answered, std::chrono::milliseconds limit) {
  if (answered) *answered = false;
  // The limit runs from this call, not from the click that opens the panel. The flag behind the
  // pointer must stay alive until the panel is answered or the limit has passed, since a timer
  // writes to it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto look = std::make_shared<std::function<void()>>();
  *look = [answer = std::move(answer), answered, deadline, self = std::weak_ptr(look)] {
    auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (panel && panel->isVisible() && panel->windowHandle()) {
      // Set before the answer runs, so it tells that a panel was found, not that the answer
      // succeeded.
      if (answered) *answered = true;
      answer(panel);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    if (auto next = self.lock()) QTimer::singleShot(50, qApp, [next] { (*next)(); });
  };
  QTimer::singleShot(50, qApp, [look] { (*look)(); });
}

::testing::AssertionResult typeIntoPanel(QFileDialog* panel, const QString& typed) {
  // This is the object name inside Qt's own file dialog; a native panel of the system has no such
  // child, and the step fails.
  auto* field = panel ? panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
  if (!field) return ::testing::AssertionFailure() << "the panel has no file-name field";
  if (auto clicked = clickAt(field); !clicked) return clicked;
  pump();
  // Without the focus in the field, the select-all and the typed text would go to some other
  // widget of the panel.
  if (QApplication::focusWidget() != field) {
    return ::testing::AssertionFailure() << "a click in the file-name field left the keyboard with "
                                         << describe(QApplication::focusWidget());
  }
  // Selecting everything makes the first typed character replace the old text.
  if (auto pressed = pressKey(Qt::Key_A, Qt::ControlModifier); !pressed) return pressed;
  if (auto typedIn = typeText(typed); !typedIn) return typedIn;
  pump();
  if (field->text() != typed) {
    return ::testing::AssertionFailure() << "the field reads \"" << field->text().toStdString() << "\" after typing";
  }
  // The field's completion list, when it opened, closes first.
  if (QApplication::activePopupWidget()) {
    if (auto pressed = pressKey(Qt::Key_Escape); !pressed) return pressed;
    pump();
  }
  return pressKey(Qt::Key_Return);
}

void answerNextFilePanelAsItShows(std::function<void(QFileDialog*)> answer, bool* answered) {
  if (answered) *answered = false;
  // Watches every widget's showing until a file panel shows, then lets go.
  class AtShow : public QObject {
   public:
    // The application owns the watcher, so one that sees no panel lives until the application
    // ends. As an application-wide filter it sees the events of every widget.
    AtShow(std::function<void(QFileDialog*)> answer, bool* answered)
        : QObject(qApp), answer_(std::move(answer)), answered_(answered) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* panel = event->type() == QEvent::Show ? qobject_cast<QFileDialog*>(watched) : nullptr;
      if (!panel || !answer_) return false;
      if (answered_) *answered_ = true;
      // The filter runs before the panel itself has received its show event, so the answer waits
      // for the next turn of the loop. With the panel as the timer's context, the answer is
      // dropped if the panel is destroyed first.
      QTimer::singleShot(0, panel, [panel, answer = std::move(answer_)] { answer(panel); });
      // A moved-from function has no certain state, so it is emptied to make later calls return at
      // once.
      answer_ = nullptr;
      qApp->removeEventFilter(this);
      // Deletion is put off because this object's own method is still running. Returning false
      // lets the panel handle the event as usual.
      deleteLater();
      return false;
    }

   private:
    std::function<void(QFileDialog*)> answer_;
    bool* answered_;
  };
  qApp->installEventFilter(new AtShow(std::move(answer), answered));
}

::testing::AssertionResult typeIntoPanelWindow(QFileDialog* panel, const QString& typed) {
  if (!panel || !panel->windowHandle()) return ::testing::AssertionFailure() << "the panel has no window";
  for (const QChar character : typed) {
    if (character.unicode() >= 128) {
      return ::testing::AssertionFailure()
             << "only plain ASCII is typed key by key, not \"" << typed.toStdString() << "\"";
    }
    // Keys go straight to the panel's window and not through keyboardWindow(), so the step does
    // not depend on which window counts as active yet.
    QTest::keyClick(panel->windowHandle(), static_cast<char>(character.toLatin1()));
  }
  auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  // Focus is not checked beforehand, so the field's text is the proof that the keys arrived.
  if (!field || field->text() != typed) {
    return ::testing::AssertionFailure() << "the panel's name field reads \""
                                         << (field ? field->text().toStdString() : std::string("(no field)"))
                                         << "\" after typing";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult acceptPanel(QFileDialog* panel, bool byItsButton) {
  if (!pumpUntil([&] { return panel->isActiveWindow(); }, 10s)) {
    return ::testing::AssertionFailure() << "the panel never became the active window";
  }
  // The field's completion list, when it opened, closes first.
  if (QApplication::activePopupWidget()) {
    if (auto pressed = pressKey(Qt::Key_Escape); !pressed) return pressed;
    pump();
  }
  if (!byItsButton) return pressKey(Qt::Key_Return);
  auto* buttons = panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QPushButton* accept = nullptr;
  // The box holds an Open or a Save button depending on the panel's mode; button() gives null for
  // the one it lacks, and the first one found is kept.
  for (auto role : {QDialogButtonBox::Open, QDialogButtonBox::Save}) {
    if (!accept && buttons) accept = buttons->button(role);
  }
  if (!accept) return ::testing::AssertionFailure() << "the panel shows no accept button";
  return clickAt(accept);
}

::testing::AssertionResult dropFiles(const QString& name, QWidget* root,
                                     const std::vector<std::filesystem::path>& files,
                                     const std::function<void()>& whileHovering) {
  QWidget* target = waitForShown(name, root);
  if (!target) return ::testing::AssertionFailure() << name.toStdString() << " is not shown";
  // Only the check for cover matters here; the drag events go to the widget itself in its own
  // coordinates.
  QPoint unused;
  if (auto reached = reachable(target, target->rect().center(), &unused); !reached) return reached;
  // The data lives on this stack frame for all three events, so a handler must copy what it wants
  // to keep.
  QMimeData data;
  QList<QUrl> urls;
  for (const auto& file : files) urls.append(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  data.setUrls(urls);
  const QPoint centre = target->rect().center();
  // The enter event has to come first, since Qt expects a widget to accept it before moves and a
  // drop follow.
  QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDragMoveEvent move(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  if (whileHovering) whileHovering();
  QDropEvent dropped(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &dropped);
  // The verdict rests on the drop event alone; whether the enter and the move were accepted is not
  // looked at.
  if (!dropped.isAccepted()) return ::testing::AssertionFailure() << describe(target) << " refused the drop";
  return ::testing::AssertionSuccess();
}

QPoint windowPoint(const QWidget* widget, std::optional<QPointF> at) {
  // Mapping is done in fractions and rounded once at the end. A widget 25 wide and 10 high at
  // (100, 40) has its centre at (12.5, 5), which becomes (112.5, 45) and then (113, 45).
  return widget->mapTo(widget->window(), pointIn(widget, at)).toPoint();
}

QWidget* widgetUnder(const QWidget* widget, std::optional<QPointF> at) {
  QWidget* top = widget->window();
  QWidget* under = top->childAt(windowPoint(widget, at));
  return under ? under : top;
}

void pressOn(QWidget* widget, std::optional<QPointF> at) {
  // The press lands on whatever lies at that point, even a widget covering this one; widgetUnder()
  // tells which. Each press needs a matching releaseOn(), or the button stays down for the steps
  // that follow.
  if (QWindow* window = windowOf(widget)) QTest::mousePress(window, Qt::LeftButton, {}, windowPoint(widget, at));
}

void releaseOn(QWidget* widget, std::optional<QPointF> at) {
  if (QWindow* window = windowOf(widget)) QTest::mouseRelease(window, Qt::LeftButton, {}, windowPoint(widget, at));
}

void wheelOn(QWidget* widget, int notches, std::optional<QPointF> at) {
  QWindow* window = windowOf(widget);
  if (!window) return;
  const QPointF local = windowPoint(widget, at);
  const QPointF global = window->mapToGlobal(local.toPoint());
  // The pointer is brought to the spot first, so hovering matches the place where the wheel turns.
  QTest::mouseMove(window, local.toPoint());
  // The sign gives the direction and the size gives the number of events: 3 sends three events of
  // -120, -2 sends two of 120, and 0 only moves the pointer.
  for (int notch = 0; notch < std::abs(notches); ++notch) {
    // One notch of a mouse wheel is 120 eighths of a degree; turning it
    // towards the person scrolls down.
    QWindowSystemInterface::handleWheelEvent(window, local, global, QPoint(), QPoint(0, notches > 0 ? -120 : 120));
    // Unlike the other input steps, this one serves the event loop itself, so each notch is taken
    // in before the next is sent.
    QCoreApplication::processEvents();
  }
}

}  // namespace dedava::dezuza::testing
