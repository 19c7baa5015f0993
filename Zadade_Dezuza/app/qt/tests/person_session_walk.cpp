#include "person_session_walk.h"

#include "person_support.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QEvent>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dedava::dezuza::person {

namespace {

namespace fs = std::filesystem;

std::string plain(const QString& text) { return text.toStdString(); }

// The title as a menu shows it, without its mnemonic.
QString menuTitle(const QAction* action) { return action->text().remove(QLatin1Char('&')); }

// The pointer moved onto the widget's point, then a press and, a moment
// later, a release there, given to its window as the window system gives
// them: a popup that shows takes the press first, and a menu highlights the
// item under the pointer before it is clicked. Given from a loop turn of its
// own, so that a menu or an alert that runs a loop of its own does not hold
// up the walk.
void clickThroughWindow(QWidget* widget, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  if (!widget || !widget->window()->windowHandle()) return;
  QPointer<QWindow> window = widget->window()->windowHandle();
  const QPoint point = window->mapFromGlobal(widget->mapToGlobal(at));
  QTimer::singleShot(0, qApp, [window, point, button] {
    if (!window) return;
    QTest::mouseMove(window, point);
    QTimer::singleShot(40, qApp, [window, point, button] {
      if (!window) return;
      QTest::mousePress(window, button, {}, point);
      QTimer::singleShot(60, qApp, [window, point, button] {
        if (window) QTest::mouseRelease(window, button, {}, point);
      });
    });
  });
}

void clickCentre(QWidget* widget) {
  if (widget) clickThroughWindow(widget, widget->rect().center());
}

// A key given to the program's window as the keyboard gives it: an open
// popup or menu takes it first.
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMainWindow* main = mainWindow();
  if (!main || !main->windowHandle()) return;
  QPointer<QWindow> window = main->windowHandle();
  QTimer::singleShot(0, qApp, [window, key, modifiers] {
    if (window) QTest::keyClick(window, key, modifiers);
  });
}

bool detailsOpen() { return shownByName<QWidget>(QStringLiteral("dezuza.sessionDetailsPopover")) != nullptr; }

std::string openOrClosed() { return detailsOpen() ? "open" : "closed"; }

// The texts the shown widget's labels read, in order, joined by " | ".
std::string labelsOf(QWidget* widget) {
  if (!widget) return "(not shown)";
  std::string joined;
  for (auto* label : widget->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    joined += (joined.empty() ? "" : " | ") + plain(label->text());
  }
  return joined;
}

// "Clip 1, Opening | Clip 2, Closing; selected Clip 2, Closing"; the
// empty list's texts instead while it shows no clip.
std::string listState() {
  QListView* list = shownClipList();
  if (!list) return "no clips; " + labelsOf(shownByName<QWidget>(QStringLiteral("dezuza.momentList.empty")));
  std::string rows;
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    rows += (rows.empty() ? "" : " | ") + plain(list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString());
  }
  const auto selected = list->selectionModel()->selectedIndexes();
  return rows + "; selected " +
         (selected.isEmpty() ? std::string("none") : plain(selected.front().data(Qt::AccessibleTextRole).toString()));
}

// The shown menu (the innermost popup), or null.
QMenu* shownMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// "Undo Remove “Closing”, Redo (off), Remove Clip": the items a menu shows.
std::string itemsOf(const QMenu* menu) {
  std::string items;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator() || !action->isVisible() || menuTitle(action).isEmpty()) continue;
    items += (items.empty() ? "" : ", ") + plain(menuTitle(action)) + (action->isEnabled() ? "" : " (off)");
  }
  return items;
}

// The walk: steps taken one after another on the program's loop, each
// tried every tick until it is done; one that is not done in its time is
// told ("gave up: <step>") and the walk goes on.
class Walk {
 public:
  using Step = std::function<bool()>;

  void add(std::string name, Step step, int ticks = 50) { steps_.push_back({std::move(name), std::move(step), ticks}); }
  // Once: the action.
  void act(std::string name, std::function<void()> action) {
    add(std::move(name), [action = std::move(action)] {
      action();
      return true;
    });
  }
  void waitFor(std::string name, std::function<bool()> condition, int ticks = 50) {
    add(std::move(name), std::move(condition), ticks);
  }
  // "<what>: <seen>" once.
  void tell(std::string what, std::function<std::string()> seen) {
    act(what, [what, seen = std::move(seen)] { announce(what + ": " + seen()); });
  }
  // A few ticks for what was given to settle.
  void settle(int ticks = 4) {
    auto left = std::make_shared<int>(ticks);
    add("settle", [left] { return --*left <= 0; });
  }
  // "pause <name>", then until the test has written the name on a line of
  // ZAREVE_PERSON_GO.
  void pause(const std::string& name) {
    const fs::path go = environmentValue("ZAREVE_PERSON_GO");
    auto told = std::make_shared<bool>(false);
    add(
        "pause " + name,
        [name, go, told] {
          if (!*told) {
            *told = true;
            announce("pause " + name);
          }
          std::ifstream lines(go);
          for (std::string line; std::getline(lines, line);) {
            if (line == name) return true;
          }
          return false;
        },
        6000);
  }

  // The menu bar's menu clicked open; its items told as "<title> menu"; the
  // item that starts with `item` chosen, or the menu closed again when
  // `item` is empty or no such item is on.
  void fromMenuBar(const QString& title, const QString& item) {
    act("open " + plain(title), [title] {
      QMainWindow* main = mainWindow();
      QMenuBar* bar = main ? main->menuBar() : nullptr;
      QAction* menu = bar ? actionTitled(bar->actions(), title) : nullptr;
      if (menu) clickThroughWindow(bar, bar->actionGeometry(menu).center());
    });
    inShownMenu(plain(title) + " menu", item);
  }
  void inShownMenu(const std::string& what, const QString& item) {
    // As a person does, only once the menu is on the screen and has held
    // still for a tick: a menu that the window system has not shown yet, or
    // that is still filling in, takes a click elsewhere than on its item.
    auto seen = std::make_shared<std::optional<std::pair<QMenu*, QRect>>>();
    add("choose " + plain(item) + " in " + what, [what, item, seen] {
      QMenu* menu = shownMenu();
      if (!menu || !menu->windowHandle() || !menu->windowHandle()->isExposed()) return false;
      QAction* chosen = nullptr;
      for (QAction* action : menu->actions()) {
        if (!item.isEmpty() && action->isVisible() && menuTitle(action).startsWith(item)) chosen = action;
      }
      const std::pair<QMenu*, QRect> now{menu, chosen ? menu->actionGeometry(chosen) : menu->geometry()};
      if (*seen != now) {
        *seen = now;
        return false;
      }
      announce(what + ": " + itemsOf(menu));
      if (chosen && chosen->isEnabled()) {
        clickThroughWindow(menu, menu->actionGeometry(chosen).center());
      } else {
        pressKey(Qt::Key_Escape);
      }
      return true;
    });
    waitFor("the menu closed", [] { return shownMenu() == nullptr; });
  }

  void start() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer] {
      if (at_ >= steps_.size()) {
        timer->stop();
        return;
      }
      Entry& step = steps_[at_];
      const bool done = step.step();
      if (!done && --step.ticks > 0) return;
      if (!done) announce("gave up: " + step.name);
      ++at_;
    });
    // The walk goes with its timer, when the application ends.
    QObject::connect(timer, &QObject::destroyed, [this] { delete this; });
    timer->start(100);
  }

 private:
  struct Entry {
    std::string name;
    Step step;
    int ticks;
  };
  std::vector<Entry> steps_;
  std::size_t at_ = 0;
};

QWidget* row(int number) {
  QListView* list = shownClipList();
  if (!list || number > list->model()->rowCount()) return nullptr;
  return list->viewport();
}

QPoint rowPoint(int number) {
  QListView* list = shownClipList();
  return list ? list->visualRect(list->model()->index(number - 1, 0)).topLeft() + QPoint(60, 10) : QPoint();
}

void clickRow(int number, Qt::MouseButton button = Qt::LeftButton) {
  if (QWidget* viewport = row(number)) clickThroughWindow(viewport, rowPoint(number), button);
}

void clickNamed(const QString& name) { clickCentre(shownByName<QWidget>(name)); }

bool namedIsOn(const QString& name) {
  QWidget* widget = shownByName<QWidget>(name);
  return widget && widget->isEnabled();
}

// The toolbar's empty stretch: left of "Open Recording…", which is there
// while a session is open.
void clickEmptyToolbar() {
  QWidget* open = shownByName<QWidget>(QStringLiteral("dezuza.openRecording"));
  if (open) clickThroughWindow(open, QPoint(-40, open->height() / 2));
}

// The alert that shows, told as "<what>: <title> | <informative text>", then
// its button clicked.
void answerAlert(Walk& walk, const std::string& what) {
  walk.waitFor(what, [what] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (!box || !box->isVisible()) continue;
      announce(what + ": " + plain(box->text()) + " | " + plain(box->informativeText()));
      return true;
    }
    return false;
  });
}

// The alerts that show.
std::vector<QMessageBox*> shownAlerts() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(top);
    if (box && box->isVisible()) boxes.push_back(box);
  }
  return boxes;
}

// Every alert that shows a moment after the first, told as "<what>: <title>
// | <informative text>", each after another by " || " in the order of their
// texts.
void tellEveryAlert(Walk& walk, const std::string& what) {
  walk.waitFor(
      what + " shown", [] { return !shownAlerts().empty(); }, 300);
  walk.settle(20);  // time for a second alert, were there one
  walk.tell(what, [] {
    std::vector<std::string> texts;
    for (QMessageBox* box : shownAlerts()) texts.push_back(plain(box->text()) + " | " + plain(box->informativeText()));
    std::sort(texts.begin(), texts.end());
    std::string joined;
    for (const auto& text : texts) joined += (joined.empty() ? "" : " || ") + text;
    return joined;
  });
}

// Each alert answered, the one on top first, until none is left.
void answerEveryAlert(Walk& walk) {
  walk.waitFor(
      "every alert answered",
      [] {
        const auto boxes = shownAlerts();
        if (boxes.empty()) return true;
        QWidget* onTop = QApplication::activeModalWidget();
        for (QMessageBox* box : boxes) {
          if ((box == onTop || boxes.size() == 1) && !box->buttons().isEmpty()) clickCentre(box->buttons().front());
        }
        return false;
      },
      100);
}

void dismissAlert(Walk& walk) {
  walk.act("dismiss the alert", [] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (box && box->isVisible() && !box->buttons().isEmpty()) clickCentre(box->buttons().front());
    }
  });
  walk.waitFor("the alert closed", [] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (qobject_cast<QMessageBox*>(top) && top->isVisible()) return false;
    }
    return true;
  });
}

// Tells "busy: <the text under it>" the first time the empty clip list's
// busy indicator shows, and keeps a picture of the window then.
class BusyWatch : public QObject {
 public:
  BusyWatch() : QObject(QCoreApplication::instance()) { QCoreApplication::instance()->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!told_ && event->type() == QEvent::Show &&
        watched->objectName() == QStringLiteral("dezuza.momentList.emptyProgress")) {
      told_ = true;
      QCoreApplication::instance()->removeEventFilter(this);
      // Once it is drawn.
      QTimer::singleShot(50, this, [this] {
        auto* text = shownByName<QLabel>(QStringLiteral("dezuza.momentList.emptyText"));
        const bool turning = shownByName<QWidget>(QStringLiteral("dezuza.momentList.emptyProgress")) != nullptr;
        if (QMainWindow* main = mainWindow(); main && !environmentValue("ZAREVE_PERSON_PICTURES").empty()) {
          main->grab().save(QString::fromStdString(
              (fs::path(environmentValue("ZAREVE_PERSON_PICTURES")) / "busy-clip-list.png").string()));
        }
        announce("busy: " + std::string(turning ? "" : "(gone at once) ") + (text ? plain(text->text()) : "(no text)"));
        deleteLater();
      });
    }
    return false;
  }

 private:
  bool told_ = false;
};

void detailsAndTheirClosing(Walk& walk) {
  const auto openDetails = [&walk](const std::string& why) {
    walk.act("open the details " + why, [] { clickNamed(QStringLiteral("dezuza.sessionDetails")); });
    walk.waitFor("the details open " + why, detailsOpen);
  };
  // Once it has closed: a click on a clip row selects it.
  const auto rowTakesAClick = [&walk](const std::string& after, int number) {
    walk.act("click clip " + std::to_string(number) + " " + after, [number] { clickRow(number); });
    walk.settle();
    walk.tell("list " + after, listState);
  };
  openDetails("first");
  walk.tell("details", [] { return labelsOf(shownByName<QWidget>(QStringLiteral("dezuza.sessionDetailsPopover"))); });
  walk.tell("details scroll", [] {
    auto* popover = shownByName<QWidget>(QStringLiteral("dezuza.sessionDetailsPopover"));
    auto* area = popover ? popover->findChild<QAbstractScrollArea*>() : nullptr;
    return area && area->verticalScrollBar()->isVisible() ? std::string("a scroll bar") : std::string("none");
  });
  walk.pause("details open");
  walk.act("escape", [] { pressKey(Qt::Key_Escape); });
  walk.settle();
  walk.tell("details after escape", openOrClosed);
  rowTakesAClick("after escape", 2);

  openDetails("for its button");
  walk.act("its button again", [] { clickNamed(QStringLiteral("dezuza.sessionDetails")); });
  walk.settle(6);
  walk.tell("details after their button", openOrClosed);
  rowTakesAClick("after their button", 1);

  openDetails("for a clip row");
  walk.act("click clip 2 to close them", [] { clickRow(2); });
  walk.settle(6);
  walk.tell("details after a clip row", openOrClosed);
  rowTakesAClick("after a clip row", 2);

  openDetails("for an empty place");
  walk.act("click the empty toolbar", clickEmptyToolbar);
  walk.settle(6);
  walk.tell("details after an empty place", openOrClosed);
  rowTakesAClick("after an empty place", 1);

  openDetails("for alt+f");
  walk.act("alt+f", [] { pressKey(Qt::Key_F, Qt::AltModifier); });
  walk.settle(6);
  walk.tell("details after alt+f", openOrClosed);
  walk.tell("menu after alt+f", [] {
    QMenu* menu = shownMenu();
    return menu ? itemsOf(menu) : std::string("none");
  });
  walk.pause("file menu");
  walk.act("escape the menu", [] {
    if (shownMenu()) pressKey(Qt::Key_Escape);
  });
  walk.waitFor("the menu closed", [] { return shownMenu() == nullptr; });
  rowTakesAClick("after alt+f", 2);
}

// The Edit menu as it reads now, then closed.
void readEditMenu(Walk& walk) { walk.fromMenuBar(QStringLiteral("Edit"), {}); }

void removalUndoAndRedo(Walk& walk) {
  walk.act("select clip 2", [] { clickRow(2); });
  walk.settle();
  // Each chosen in the Edit menu; the list, then the menu, told after each.
  const struct {
    const char* item;
    const char* after;
    const char* pause;
  } steps[] = {{"Remove Clip", "after removal", "removed"},
               {"Undo", "after undo", "undone"},
               {"Redo", "after redo", "redone"},
               {"Undo", "after undo again", "undone again"}};
  for (const auto& step : steps) {
    walk.fromMenuBar(QStringLiteral("Edit"), QString::fromUtf8(step.item));
    walk.settle();
    walk.tell(step.after, listState);
    readEditMenu(walk);
    walk.pause(step.pause);
  }
}

void everyClipRemovedAndOneBack(Walk& walk) {
  const auto detailsSay = [&walk](const std::string& what) {
    walk.act("open the details to read " + what, [] { clickNamed(QStringLiteral("dezuza.sessionDetails")); });
    walk.waitFor("the details open to read " + what, detailsOpen);
    walk.tell(what, [] { return labelsOf(shownByName<QWidget>(QStringLiteral("dezuza.sessionDetailsPopover"))); });
  };
  // The first clip through its row's menu, the other through the Edit menu.
  walk.act("the first row's menu", [] { clickRow(1, Qt::RightButton); });
  walk.inShownMenu("row menu", QStringLiteral("Remove Clip"));
  walk.settle();
  walk.act("select the clip left", [] { clickRow(1); });
  walk.settle();
  walk.fromMenuBar(QStringLiteral("Edit"), QStringLiteral("Remove Clip"));
  walk.settle();
  walk.tell("after removing every clip", listState);
  detailsSay("details after removing every clip");
  walk.pause("all removed");
  walk.act("escape the details", [] { pressKey(Qt::Key_Escape); });
  walk.waitFor("the details closed", [] { return !detailsOpen(); });
  walk.fromMenuBar(QStringLiteral("Edit"), QStringLiteral("Undo"));
  walk.settle();
  walk.tell("after one undo", [] {
    auto* header = shownByName<QLabel>(QStringLiteral("dezuza.clipsHeader"));
    return listState() + "; header " + (header ? plain(header->text()) : std::string("(not shown)"));
  });
  detailsSay("details after one undo");
  walk.pause("one back");
  walk.act("escape the details again", [] { pressKey(Qt::Key_Escape); });
  walk.waitFor("the details closed again", [] { return !detailsOpen(); });
  walk.fromMenuBar(QStringLiteral("Edit"), QStringLiteral("Undo"));
  walk.settle();
}

// Until the sheet's button `go` is on. When the sheet offers no folder (its
// `choose` button reads "Choose…": none is remembered, or the settings that
// remember it cannot be read), the person clicks it and types the folder
// into the folder panel: ZAREVE_PERSON_EXPORT_FOLDER, else the folder the
// panel opens in.
void untilOn(Walk& walk, const std::string& what, const QString& go, const QString& choose, bool chooseWhenNone) {
  if (!chooseWhenNone) {
    walk.waitFor(
        what, [go] { return namedIsOn(go); }, 300);
    return;
  }
  // Where the person is: 0 not asked, 1 Choose… clicked, 2 the folder being
  // typed, 3 typed, 4 Return pressed (once the completion list is closed).
  struct Asking {
    int stage = 0;
    QString folder;
  };
  auto asking = std::make_shared<Asking>();
  walk.waitFor(
      what,
      [go, choose, asking] {
        if (namedIsOn(go)) return true;
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* field = panel ? panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (asking->stage == 0) {
          auto* button = shownByName<QAbstractButton>(choose);
          if (button && button->isEnabled() && button->text() == QStringLiteral("Choose\u2026")) {
            asking->stage = 1;
            clickCentre(button);
          }
        } else if (!field || !field->isVisible()) {
          return false;
        } else if (asking->stage == 1) {
          const fs::path shown = panel->directory().absolutePath().toStdString();
          const std::string given = environmentValue("ZAREVE_PERSON_EXPORT_FOLDER");
          const fs::path folder = given.empty() ? shown : fs::path(given);
          announce("no folder offered; chose " + folder.string());
          // A folder in the one the panel shows by its name, as a person
          // types it; another by its whole path.
          asking->folder =
              QString::fromStdString(folder.parent_path() == shown ? folder.filename().string() : folder.string());
          clickCentre(field);
          QTimer::singleShot(200, field, [field, typed = asking->folder] {
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(field, typed);
          });
          asking->stage = 2;
        } else if (asking->stage == 2 && field->text() == asking->folder) {
          asking->stage = 3;
        } else if (asking->stage == 3) {
          // The field's completion list, when it opened, closes first.
          if (QWidget* completion = QApplication::activePopupWidget()) {
            QTest::keyClick(completion, Qt::Key_Escape);
          } else {
            QTest::keyClick(field, Qt::Key_Return);
            asking->stage = 4;
          }
        }
        return false;
      },
      300);
}

// The clip screen's Export Clip… for the selected clip, its sheet's Export.
void openTheExportSheet(Walk& walk, const std::string& why, bool chooseWhenNone = false) {
  walk.waitFor(
      "the clip screen's export " + why, [] { return namedIsOn(QStringLiteral("dezuza.detail.export")); }, 600);
  walk.act("export clip " + why, [] { clickNamed(QStringLiteral("dezuza.detail.export")); });
  untilOn(walk, "the sheet's export " + why, QStringLiteral("dezuza.exportSheet.export"),
          QStringLiteral("dezuza.exportSheet.chooseDestination"), chooseWhenNone);
}

// The export sheet's summary as it shows: each of its texts, in order, and
// after one that is not whole (drawn less high than its lines ask at its
// width, or past the summary) " (cut: <drawn> of <asked> high)".
std::string summaryAsShown() {
  QWidget* summary = shownByName<QWidget>(QStringLiteral("dezuza.exportSheet.summary"));
  if (!summary) return "(not shown)";
  std::string texts;
  for (auto* label : summary->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const int asked = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    const QRect inSummary(label->mapTo(summary, QPoint(0, 0)), label->size());
    texts += (texts.empty() ? "" : " | ") + plain(label->text());
    if (label->height() < asked || !summary->rect().contains(inSummary)) {
      texts += " (cut: " + std::to_string(label->height()) + " of " + std::to_string(asked) + " high)";
    }
  }
  return texts;
}

void closeTheExportSheet(Walk& walk) {
  walk.act("close the sheet", [] { clickNamed(QStringLiteral("dezuza.exportSheet.cancel")); });
  walk.waitFor("the sheet closed", [] { return !shownByName<QWidget>(QStringLiteral("dezuza.exportSheet")); });
}

// Export All Clips… and the sheet's Export; "export all rows: <rows>" once
// it is done, then the sheet closed. A pause of that name, when one is
// given, once the sheet shows and once it is done.
void exportEveryClip(Walk& walk, const std::string& pauseOpen = "", const std::string& pauseDone = "",
                     bool chooseWhenNone = false) {
  walk.act("export all clips", [] { clickNamed(QStringLiteral("dezuza.exportAll")); });
  untilOn(walk, "export all's start", QStringLiteral("dezuza.exportAll.start"),
          QStringLiteral("dezuza.exportAll.chooseDestination"), chooseWhenNone);
  if (!pauseOpen.empty()) walk.pause(pauseOpen);
  walk.act("start export all", [] { clickNamed(QStringLiteral("dezuza.exportAll.start")); });
  walk.waitFor(
      "export all done", [] { return namedIsOn(QStringLiteral("dezuza.exportAll.done")); }, 1200);
  walk.tell("export all rows", [] {
    std::string rows;
    for (int number = 1;; ++number) {
      auto* shown = shownByName<QWidget>(QStringLiteral("dezuza.exportAll.item.%1").arg(number));
      if (!shown) break;
      rows += (rows.empty() ? "" : " || ") + plain(shown->accessibleName());
    }
    return rows;
  });
  if (!pauseDone.empty()) walk.pause(pauseDone);
  walk.act("close export all", [] { clickNamed(QStringLiteral("dezuza.exportAll.done")); });
  walk.waitFor("export all closed", [] { return !shownByName<QWidget>(QStringLiteral("dezuza.exportAll.sheet")); });
}

// The first clip selected and exported from its screen's export sheet:
// "exported: <the result>" once it is done.
void exportTheFirstClip(Walk& walk, const std::string& why, bool chooseWhenNone = false) {
  walk.act("select clip 1 to export", [] { clickRow(1); });
  openTheExportSheet(walk, why, chooseWhenNone);
  walk.act("export", [] { clickNamed(QStringLiteral("dezuza.exportSheet.export")); });
  walk.waitFor(
      "the export done", [] { return shownByName<QWidget>(QStringLiteral("dezuza.exportSheet.post")); }, 1200);
  walk.tell("exported", [] { return labelsOf(shownByName<QWidget>(QStringLiteral("dezuza.exportSheet.result"))); });
}

void exportAndPost(Walk& walk) {
  exportTheFirstClip(walk, "to post");
  walk.act("post to", [] { clickNamed(QStringLiteral("dezuza.exportSheet.post")); });
  walk.inShownMenu("post menu", QStringLiteral("YouTube"));
  answerAlert(walk, "post alert");
  walk.pause("posted");
  dismissAlert(walk);
  // Again, on a desktop where neither a browser nor a file manager opens anything.
  walk.act("post to again", [] { clickNamed(QStringLiteral("dezuza.exportSheet.post")); });
  walk.inShownMenu("post menu again", QStringLiteral("TikTok"));
  tellEveryAlert(walk, "post alerts when nothing opens");
  walk.pause("posted where nothing opens");
  answerEveryAlert(walk);
  closeTheExportSheet(walk);
}

void exportsIntoAFile(Walk& walk) {
  openTheExportSheet(walk, "into a file");
  walk.pause("export sheet open");
  walk.act("export into the file", [] { clickNamed(QStringLiteral("dezuza.exportSheet.export")); });
  walk.waitFor(
      "the export failed",
      [] { return shownByName<QWidget>(QStringLiteral("dezuza.exportSheet.errorMessage")) != nullptr; }, 600);
  walk.tell("export failed", [] {
    auto* message = shownByName<QLabel>(QStringLiteral("dezuza.exportSheet.errorMessage"));
    return message ? plain(message->text()) : std::string("(no message)");
  });
  walk.tell("summary after the failure", summaryAsShown);
  walk.pause("export failed");
  closeTheExportSheet(walk);

  exportEveryClip(walk, "export all open", "export all failed");
}

// Listed and one chosen: the session has ordered its clips (rows listed
// before the ordering ends may still move).
void waitForTheClips(Walk& walk, int clipCount) {
  walk.waitFor(
      "the clips",
      [clipCount] {
        QListView* list = shownClipList();
        return listShowsClips(clipCount) && list->selectionModel()->hasSelection();
      },
      6000);
}

}  // namespace

void exportAndQuit(int clipCount) {
  auto* walk = new Walk;  // lives as long as the program, see start()
  waitForTheClips(*walk, clipCount);
  walk->tell("clips listed", listState);
  exportTheFirstClip(*walk, "once", true);
  closeTheExportSheet(*walk);
  exportEveryClip(*walk, "", "", true);
  walk->tell("walk", [] { return std::string("done"); });
  walk->fromMenuBar(QStringLiteral("File"), QStringLiteral("Quit"));
  walk->start();
}

void walkTheSession(int clipCount) {
  new BusyWatch;
  auto* walk = new Walk;  // lives as long as the program, see start()
  waitForTheClips(*walk, clipCount);
  walk->tell("clips listed", listState);
  walk->pause("listed");
  detailsAndTheirClosing(*walk);
  removalUndoAndRedo(*walk);
  everyClipRemovedAndOneBack(*walk);
  exportAndPost(*walk);
  exportsIntoAFile(*walk);
  walk->tell("walk", [] { return std::string("done"); });
  walk->start();
}

}  // namespace dedava::dezuza::person
