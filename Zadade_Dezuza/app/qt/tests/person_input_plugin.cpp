// A person at the window of the shipped program, as a Qt input plugin: a
// screen test starts the built program with QT_PLUGIN_PATH on this plugin's
// folder and QT_QPA_GENERIC_PLUGINS=zareve-person, and names in
// ZAREVE_PERSON_ACTS what the person does (ZAREVE_PERSON_CLIPS: how many
// clips the list shows once the session is ready). On the program's loop the
// person clicks and types through the widgets' own events, as the window
// shows them, and tells the test outside what it sees on standard output,
// one line each. The program itself (its main, its thread limits and exit
// census, its quit path) is untouched: this is only another input device.
// What the person says runs is seen running: the program's own progress in
// its window, a connection it opened, a file it wrote; never the click alone.
//
// Built against Qt alone: the program's own classes are found by their
// object names and Qt's classes, never by their C++ types.
#include <QAbstractItemModel>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include "person_session_walk.h"
#include "person_support.h"

#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using person::act;
using person::actionTitled;
using person::announce;
using person::environmentValue;
using person::listShowsClips;
using person::mainWindow;
using person::shownByName;

// The shown tool button with this text in any of the program's windows.
QToolButton* shownToolButton(const QString& text) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (auto* button : top->findChildren<QToolButton*>()) {
      if (button->text() == text && button->isVisible()) return button;
    }
  }
  return nullptr;
}

void clickCentre(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

std::string sizeText(QSize size) { return std::to_string(size.width()) + "x" + std::to_string(size.height()); }

// What of the widget the person sees: its rectangle in its window, cut by
// each widget it lies in (a scroll area's viewport among them), by the
// window and by the screen the window shows on.
QRect seenPart(QWidget* widget) {
  QWidget* window = widget->window();
  QRect seen(widget->mapTo(window, QPoint(0, 0)), widget->size());
  for (QWidget* holder = widget->parentWidget(); holder && holder != window; holder = holder->parentWidget()) {
    seen &= QRect(holder->mapTo(window, QPoint(0, 0)), holder->size());
  }
  seen &= window->rect();
  if (window->screen()) seen &= window->screen()->geometry().translated(-window->geometry().topLeft());
  return seen;
}

// "<name> shows whole in a window of <width>x<height>", or what of it shows.
std::string sighting(QWidget* widget, const std::string& name) {
  const QRect seen = seenPart(widget);
  const std::string window = " in a window of " + sizeText(widget->window()->size());
  if (seen.size() == widget->size()) return name + " shows whole" + window;
  return name + " shows " + sizeText(seen.isEmpty() ? QSize(0, 0) : seen.size()) + " of its " +
         sizeText(widget->size()) + window;
}

// A click at the centre of the widget as the window system gives it: to its
// window at that point, which hands it to whatever lies there.
void clickThroughTheWindow(QWidget* widget) {
  const QPoint inWindow = widget->mapTo(widget->window(), widget->rect().center());
  QTest::mouseMove(widget->window()->windowHandle(), inWindow);
  QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {}, inWindow);
}

// A click on the radio button's text: its row is wider than what takes the click.
void clickRadio(QRadioButton* radio) {
  QStyleOptionButton option;
  option.initFrom(radio);
  option.text = radio->text();
  const QRect hit = radio->style()->subElementRect(QStyle::SE_RadioButtonClickRect, &option, radio);
  QTest::mouseClick(radio, Qt::LeftButton, {}, hit.center());
}

// Whether this process holds a TCP connection to the port on this computer
// (its socket among the process's open files, established in the kernel's table).
bool connectedToPort(int port) {
  std::set<std::string> open;
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(it->path(), unreadable);
    if (!unreadable) open.insert(target.string());
  }
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
        continue;
      }
      const auto colon = remote.rfind(':');
      if (colon == std::string::npos || state != "01") continue;  // 01: established
      if (std::strtol(remote.c_str() + colon + 1, nullptr, 16) != port) continue;
      if (open.count("socket:[" + inode + "]")) return true;
    }
  }
  return false;
}

// Opens the menu of this title in the main window's menu bar; false while
// the window or the menu is not there yet.
bool openMenu(const QString& title) {
  QMainWindow* window = mainWindow();
  if (!window || !window->menuBar()) return false;
  QMenuBar* bar = window->menuBar();
  QAction* menu = actionTitled(bar->actions(), title);
  if (!menu) return false;
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu).center());
  return true;
}

// "Settings…" clicked in the menu that shows; false while it is not there yet.
bool chooseSettingsInOpenMenu() {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  QAction* settings = menu ? actionTitled(menu->actions(), QStringLiteral("Settings\u2026")) : nullptr;
  if (!settings) return false;
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(settings).center());
  return true;
}

// The item of this title clicked in the menu that shows (opening its
// submenu when it has one); false while it is not there yet.
bool chooseInOpenMenu(const QString& title) {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  QAction* item = menu ? actionTitled(menu->actions(), title) : nullptr;
  if (!item || !item->isEnabled()) return false;
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
  return true;
}

// One item more of a menu path chosen, from the menu bar down: `step - first`
// items of it are chosen, and `step` goes on by one for each item chosen now.
void chooseOnMenuPath(const QStringList& path, int& step, int first) {
  const int at = step - first;
  if (at == 0 ? openMenu(path.front()) : chooseInOpenMenu(path[at])) ++step;
}

// Whether the test outside has said to go on past the `count`th pause: it
// makes the file named ZAREVE_PERSON_GO with ".<count>" after it.
bool toldToGoOn(int count) {
  std::error_code error;
  return fs::exists(environmentValue("ZAREVE_PERSON_GO") + "." + std::to_string(count), error);
}

// The texts of the shown labels under the widget, in order, "\n" inside
// one of them told as " / ", joined by " | ".
std::string labelTexts(QWidget* under) {
  std::string joined;
  for (auto* label : under->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    if (!joined.empty()) joined += " | ";
    joined += label->text().replace(QLatin1Char('\n'), QStringLiteral(" / ")).toStdString();
  }
  return joined;
}

// The session's problems unfolded by a click on their title; false while
// the title does not show.
bool unfoldTheProblems() {
  auto* problems = shownByName<QToolButton>(QStringLiteral("dezuza.flowProblems"));
  if (!problems) return false;
  clickCentre(problems);
  return true;
}

// The unfolded problems' lines as labelTexts tells them; none while none shows.
std::optional<std::string> shownProblemNotes() {
  auto* lines = shownByName<QWidget>(QStringLiteral("dezuza.flowProblems.lines"));
  if (!lines || labelTexts(lines).empty()) return std::nullopt;
  return labelTexts(lines);
}

// The segment of a segmented control that is not the chosen one, clicked;
// false while the control does not show.
bool clickTheOtherSegment(const QString& control) {
  auto* segments = shownByName<QWidget>(control);
  if (!segments) return false;
  for (auto* segment : segments->findChildren<QAbstractButton*>()) {
    if (segment->isVisible() && !segment->isChecked()) {
      clickCentre(segment);
      return true;
    }
  }
  return false;
}

// Tells the line the first time a widget of this name shows, however short
// a time it stays: seen as the window shows it, not by looking now and then.
class ShownWatch : public QObject {
 public:
  ShownWatch(QString name, std::string line)
      : QObject(QCoreApplication::instance()), name_(std::move(name)), line_(std::move(line)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!told_ && event->type() == QEvent::Show && watched->objectName() == name_) {
      told_ = true;
      announce(line_);
      QCoreApplication::instance()->removeEventFilter(this);
      deleteLater();
    }
    return false;
  }

 private:
  QString name_;
  std::string line_;
  bool told_ = false;
};

// Once every clip is listed, Export All Clips… and the sheet's Export:
// "clips listed" told on the way, and "export started" once the sheet shows
// the stage the export's work reports it is in.
void exportAll(int clipCount) {
  act(100, [clipCount](int& step) {
    if (step == 0) {
      QToolButton* exportAll = shownToolButton(QStringLiteral("Export All Clips\u2026"));
      if (!exportAll || !exportAll->isEnabled() || !listShowsClips(clipCount)) return false;
      announce("clips listed");
      clickCentre(exportAll);
      step = 1;
      return false;
    }
    if (step == 1) {
      auto* start = shownByName<QPushButton>(QStringLiteral("dezuza.exportAll.start"));
      if (!start || !start->isEnabled()) return false;
      clickCentre(start);
      step = 2;
      return false;
    }
    auto* stage = shownByName<QLabel>(QStringLiteral("dezuza.exportAll.stage"));
    if (!stage || stage->text().isEmpty()) return false;
    announce("export started");
    return true;
  });
}

// Once every clip is listed: Edit > Settings…, the remote AI mode, a key
// typed into the key form and Save Key; "operation running" once the form
// shows its spinner and the program is connected to the key service
// (DEDAVA_OPENROUTER_ENDPOINT).
void checkAKey(int clipCount) {
  const int servicePort = QUrl(QString::fromStdString(environmentValue("DEDAVA_OPENROUTER_ENDPOINT"))).port();
  act(200, [clipCount, servicePort](int& step) {
    if (step == 0) {
      if (listShowsClips(clipCount) && openMenu(QStringLiteral("Edit"))) step = 1;
    } else if (step == 1) {
      if (chooseSettingsInOpenMenu()) step = 2;
    } else if (step == 2) {
      auto* remote = shownByName<QRadioButton>(QStringLiteral("dezuza.aiMode.openrouter"));
      if (!remote) return false;
      if (remote->isChecked()) {
        step = 3;
        return false;
      }
      clickRadio(remote);
    } else if (step == 3) {
      auto* field = shownByName<QLineEdit>(QStringLiteral("dezuza.openRouterKey.field"));
      if (!field) return false;
      clickCentre(field);
      QTest::keyClicks(field, QStringLiteral("sk-or-v1-quit-stress"));
      step = 4;
    } else if (step == 4) {
      auto* save = shownByName<QPushButton>(QStringLiteral("dezuza.openRouterKey.save"));
      if (!save || !save->isEnabled()) return false;
      clickCentre(save);
      step = 5;
    } else {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        for (auto* spinner : top->findChildren<QProgressBar*>()) {
          if (spinner->isVisible() && spinner->accessibleName().startsWith(QStringLiteral("Checking the key")) &&
              connectedToPort(servicePort)) {
            announce("operation running");
            return true;
          }
        }
      }
    }
    return false;
  });
}

// Once every clip is listed, the first recording (ZAREVE_PERSON_MOVES) goes
// into the folder to search (ZAREVE_PERSON_SEARCHES, in "found"); File >
// Locate Missing Recordings… once the program offers it (the menu is opened
// again until then), and the folder typed into the panel; "operation
// running" once the window shows the search going.
void locate(int clipCount) {
  const fs::path moved = environmentValue("ZAREVE_PERSON_MOVES");
  const fs::path searched = environmentValue("ZAREVE_PERSON_SEARCHES");
  act(200, [clipCount, moved, searched](int& step) {
    if (step == 0) {
      if (!listShowsClips(clipCount)) return false;
      fs::create_directories(searched / "found");
      fs::rename(moved, searched / "found" / moved.filename());
      step = 1;
    } else if (step == 1) {
      if (openMenu(QStringLiteral("File"))) step = 2;
    } else if (step == 2) {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return false;
      QAction* locate = actionTitled(menu->actions(), QStringLiteral("Locate Missing Recordings\u2026"));
      if (!locate || !locate->isEnabled()) {
        QTest::keyClick(menu, Qt::Key_Escape);
        step = 1;
        return false;
      }
      // The panel runs its own loop: the click goes from a loop turn of its own.
      const QPoint at = menu->actionGeometry(locate).center();
      QTimer::singleShot(0, menu, [menu, at] { QTest::mouseClick(menu, Qt::LeftButton, {}, at); });
      step = 3;
    } else if (step == 3) {
      auto* panel = shownByName<QFileDialog>(QStringLiteral("dezuza.openPanel"));
      auto* name = panel ? panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
      if (!name || !name->isVisible()) return false;
      new ShownWatch(QStringLiteral("dezuza.locating"), "operation running");
      QTest::keyClicks(name, QString::fromStdString(searched.string()));
      QTest::keyClick(name, Qt::Key_Return);
      return true;
    }
    return false;
  });
}

// Once every clip is listed and the shown clip's framing is worked out (its
// Layout button shows), Back to Library; "operation running" once the
// library has made the session's poster. What the clip screen and the
// library started runs on past them (worker threads, the posters' queue).
void backToTheLibrary(int clipCount) {
  const fs::path library = environmentValue("DEDAVA_LIBRARY_ROOT");
  act(200, [clipCount, library](int& step) {
    if (step == 0) {
      if (!listShowsClips(clipCount) || !shownByName<QPushButton>(QStringLiteral("dezuza.detail.framingLayout"))) {
        return false;
      }
      QToolButton* back = shownToolButton(QStringLiteral("Back to Library"));
      if (!back) return false;
      clickCentre(back);
      step = 1;
      return false;
    }
    std::error_code error;
    for (fs::recursive_directory_iterator it(library, error), end; !error && it != end; it.increment(error)) {
      if (it->path().filename() == "library-thumbnail.jpg") {
        announce("operation running");
        return true;
      }
    }
    return false;
  });
}

// At the first-run gate (below the memory floor), Edit › Settings… and its
// "Run on This Computer Anyway", which passes the gate; once the program's
// content has taken the window, "settings shown after the gate" or
// "settings gone after the gate", as the Settings window is or is not shown.
void passTheGateInSettings() {
  act(200, [](int& step) {
    if (step == 0) {
      if (openMenu(QStringLiteral("Edit"))) step = 1;
    } else if (step == 1) {
      if (chooseSettingsInOpenMenu()) step = 2;
    } else if (step == 2) {
      auto* anyway = shownByName<QPushButton>(QStringLiteral("dezuza.settings.overrideMemory"));
      if (!anyway) return false;
      clickCentre(anyway);
      step = 3;
    } else if (step == 3) {
      if (shownByName<QWidget>(QStringLiteral("dezuza.root"))) step = 4;
    } else if (++step > 6) {
      // A few turns of the loop after the content came: what is shown stays.
      bool shown = false;
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->objectName() == QStringLiteral("dezuza.settings")) shown = true;
      }
      announce(shown ? "settings shown after the gate" : "settings gone after the gate");
      return true;
    }
    return false;
  });
}

// At the first-run gate (below the memory floor), the gate's own "Run on
// This Computer Anyway"; then, as the session of the recording the program
// was given runs, "clips listed" once the list shows the clips, or "run
// failed: <title>" when the window shows the run's failure instead. With
// clips listed, the session's problems unfolded when it shows some, and
// "problem notes: <lines>" told (nothing when it shows none).
void runAnywayAtTheGate(int clipCount) {
  act(200, [clipCount](int& step) {
    if (step == 0) {
      auto* anyway = shownByName<QPushButton>(QStringLiteral("dezuza.firstRun.overrideMemory"));
      if (!anyway) return false;
      clickCentre(anyway);
      step = 1;
      return false;
    }
    if (step == 2) {
      if (unfoldTheProblems()) step = 3;
      return false;
    }
    if (step == 3) {
      const auto notes = shownProblemNotes();
      if (notes) announce("problem notes: " + *notes);
      return notes.has_value();
    }
    if (listShowsClips(clipCount)) {
      announce("clips listed");
      step = 2;
      return false;
    }
    if (auto* failure = shownByName<QWidget>(QStringLiteral("dezuza.failureBanner"))) {
      const auto labels = failure->findChildren<QLabel*>();
      announce("run failed: " + (labels.isEmpty() ? std::string("(no title)") : labels.front()->text().toStdString()));
      return true;
    }
    return false;
  });
}

// The spoken language after the one shown, chosen in the shown Settings
// window's list as a person does: the list opened by a click, Down, Return.
// `step` goes on by one for each of the two moves; false until both are made.
bool chooseTheNextLanguage(int& step, int first) {
  if (step == first) {
    auto* language = shownByName<QComboBox>(QStringLiteral("dezuza.settings.sourceLanguage"));
    if (!language) return false;
    clickCentre(language);
    step = first + 1;
    return false;
  }
  auto* list = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
  if (!list) return false;
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  return true;
}

// In the library, with a settings file that refuses every write: View ›
// Appearance › Dark, "library notice: <text>" once the library shows its
// notice; after the first pause View › Appearance › Light, and the notice
// told again. After the second pause (the test mends the file meanwhile),
// Edit › Settings… and the next spoken language: "language chosen".
void refusedSettingsInTheLibrary() {
  act(200, [](int& step) {
    auto* notice = shownByName<QLabel>(QStringLiteral("dezuza.library.problem"));
    const auto toldNotice = [notice] {
      announce("library notice: " + notice->text().replace(QLatin1Char('\n'), QStringLiteral(" / ")).toStdString());
    };
    switch (step) {
      case 0:
        if (shownByName<QWidget>(QStringLiteral("dezuza.root")))
          chooseOnMenuPath({"View", "Appearance", "Dark"}, step, 0);
        return false;
      case 1:
      case 2: chooseOnMenuPath({"View", "Appearance", "Dark"}, step, 0); return false;
      case 3:
        if (!notice || notice->text().isEmpty()) return false;
        toldNotice();
        step = 4;
        return false;
      case 4:
        if (toldToGoOn(1)) chooseOnMenuPath({"View", "Appearance", "Light"}, step, 4);
        return false;
      case 5:
      case 6: chooseOnMenuPath({"View", "Appearance", "Light"}, step, 4); return false;
      case 7:
      case 8:
      case 9:
        ++step;  // a few turns of the loop for the refusal to be told
        return false;
      case 10:
        if (!notice) return false;
        toldNotice();
        step = 11;
        return false;
      case 11:
        if (toldToGoOn(2) && openMenu(QStringLiteral("Edit"))) step = 12;
        return false;
      case 12:
        if (chooseSettingsInOpenMenu()) step = 13;
        return false;
      default:
        if (step < 20) {
          if (chooseTheNextLanguage(step, 13)) step = 20;
          return false;
        }
        if (++step < 24) return false;  // a few turns of the loop for the write
        announce("language chosen");
        return true;
    }
  });
}

// With a settings file that refuses every write: Edit › Settings…, the next
// spoken language, and "language red text: <text>" once the window shows it
// under the list; then the remote AI mode, and "AI mode red text: <text>"
// once the window shows it under the modes.
// Once the program's content shows, Edit › Settings… and the next spoken
// language: the first four steps of an act (`step` is 4 once they are made).
void chooseTheNextLanguageInSettings(int& step) {
  switch (step) {
    case 0:
      if (shownByName<QWidget>(QStringLiteral("dezuza.root")) && openMenu(QStringLiteral("Edit"))) step = 1;
      return;
    case 1:
      if (chooseSettingsInOpenMenu()) step = 2;
      return;
    default:
      if (chooseTheNextLanguage(step, 2)) step = 4;
      return;
  }
}

void refusedSettingsInTheSettingsWindow() {
  act(200, [](int& step) {
    if (step < 4) {
      chooseTheNextLanguageInSettings(step);
      return false;
    }
    switch (step) {
      case 4: {
        auto* red = shownByName<QLabel>(QStringLiteral("dezuza.settings.languageError"));
        if (!red || red->text().isEmpty()) return false;
        announce("language red text: " + red->text().toStdString());
        step = 5;
        return false;
      }
      case 5: {
        auto* remote = shownByName<QRadioButton>(QStringLiteral("dezuza.aiMode.openrouter"));
        if (!remote) return false;
        clickRadio(remote);
        step = 6;
        return false;
      }
      default: {
        auto* red = shownByName<QLabel>(QStringLiteral("dezuza.aiMode.saveError"));
        if (!red || red->text().isEmpty()) return false;
        announce("AI mode red text: " + red->text().toStdString());
        return true;
      }
    }
  });
}

// With a settings file that refuses every write: Edit › Settings…, the next
// spoken language, and once the window shows the red text under the list,
// "language red text: <text>" and "language shown: <the list's choice>".
// After the pause (the test mends the file meanwhile), the remote AI mode
// chosen; once it shows chosen and a few turns of the loop have passed,
// "language red text after another choice: <text>" ("none" while none shows).
void holdARefusedLanguage() {
  act(200, [](int& step) {
    if (step < 4) {
      chooseTheNextLanguageInSettings(step);
      return false;
    }
    auto* red = shownByName<QLabel>(QStringLiteral("dezuza.settings.languageError"));
    switch (step) {
      case 4: {
        auto* language = shownByName<QComboBox>(QStringLiteral("dezuza.settings.sourceLanguage"));
        if (!red || red->text().isEmpty() || !language) return false;
        announce("language red text: " + red->text().toStdString());
        announce("language shown: " + language->currentText().toStdString());
        step = 5;
        return false;
      }
      case 5: {
        auto* remote = shownByName<QRadioButton>(QStringLiteral("dezuza.aiMode.openrouter"));
        if (!toldToGoOn(1) || !remote) return false;
        clickRadio(remote);
        step = 6;
        return false;
      }
      default: {
        auto* remote = shownByName<QRadioButton>(QStringLiteral("dezuza.aiMode.openrouter"));
        if (!remote || !remote->isChecked() || ++step < 10) return false;
        announce("language red text after another choice: " +
                 (red && !red->text().isEmpty() ? red->text().toStdString() : std::string("none")));
        return true;
      }
    }
  });
}

// In the session of the recording the program was given, once its clips
// are listed ("clips listed"): the first clip clicked, then the inspector's
// other section and the timeline's other scope, which a settings file that
// refuses every write cannot save; the session's problems unfolded, and
// "problems title: <title>" and "problem notes: <lines>" told. After the
// pause (the test mends the file meanwhile), Play All clicked: "another
// choice made".
void refusedSettingsInASession(int clipCount) {
  act(200, [clipCount](int& step) {
    switch (step) {
      case 0:
        if (!listShowsClips(clipCount)) return false;
        announce("clips listed");
        step = 1;
        return false;
      case 1: {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          for (auto* moments : top->findChildren<QWidget*>(QStringLiteral("dezuza.momentList"))) {
            for (auto* list : moments->findChildren<QListView*>()) {
              if (!list->isVisible() || !list->model() || list->model()->rowCount() == 0) continue;
              const QRect row = list->visualRect(list->model()->index(0, 0));
              QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(60, 10));
              step = 2;
              return false;
            }
          }
        }
        return false;
      }
      case 2:
        if (clickTheOtherSegment(QStringLiteral("dezuza.inspector.section"))) step = 3;
        return false;
      case 3:
        if (clickTheOtherSegment(QStringLiteral("dezuza.detail.timelineScope"))) step = 4;
        return false;
      case 4:
        if (unfoldTheProblems()) step = 5;
        return false;
      case 5: {
        auto* title = shownByName<QToolButton>(QStringLiteral("dezuza.flowProblems"));
        const auto notes = shownProblemNotes();
        if (!title || !notes) return false;
        announce("problems title: " + title->text().toStdString());
        announce("problem notes: " + *notes);
        step = 6;
        return false;
      }
      case 6: {
        auto* playAll = shownByName<QAbstractButton>(QStringLiteral("dezuza.detail.playAll"));
        if (!toldToGoOn(1) || !playAll) return false;
        clickCentre(playAll);
        step = 7;
        return false;
      }
      default:
        if (++step < 10) return false;  // a few turns of the loop for the write
        announce("another choice made");
        return true;
    }
  });
}

// Before the gate (the memory floor's advice, or the first run's welcome):
// once the first-run card shows, "launch notices: <cards>" told (each card's
// lines as labelTexts tells them, the cards after each other by " || ";
// "none" without any); then the first card's Dismiss clicked and the cards
// told again as "launch notices after a dismiss: <cards>".
void readTheLaunchNotices() {
  const auto cards = [] {
    auto* banner = shownByName<QWidget>(QStringLiteral("dezuza.appNotices"));
    std::string told;
    if (banner) {
      for (auto* dismiss : banner->findChildren<QPushButton*>(QStringLiteral("dezuza.appNotice.dismiss"))) {
        if (!dismiss->isVisible()) continue;
        told += (told.empty() ? "" : " || ") + labelTexts(dismiss->parentWidget());
      }
    }
    return told.empty() ? std::string("none") : told;
  };
  act(200, [cards](int& step) {
    if (step == 0) {
      if (!shownByName<QWidget>(QStringLiteral("dezuza.firstRun.card"))) return false;
      announce("launch notices: " + cards());
      auto* dismiss = shownByName<QPushButton>(QStringLiteral("dezuza.appNotice.dismiss"));
      if (!dismiss) {
        announce("launch notices after a dismiss: none");
        return true;
      }
      clickCentre(dismiss);
      step = 1;
      return false;
    }
    if (++step < 4) return false;  // a few turns of the loop for the banner to follow
    announce("launch notices after a dismiss: " + cards());
    return true;
  });
}

// The first run's card as the person reads it once the first check is done:
// "first run: <its labels> || buttons: <the shown buttons' titles>". Told to
// go on, how much of Check Again the window shows (as sighting tells it) and
// a click at its centre through the window when it shows, and the card told
// again once what it names changed (or after ten seconds).
void readTheFirstRun() {
  const auto card = [] { return shownByName<QWidget>(QStringLiteral("dezuza.firstRun.card")); };
  const auto handText = [] {
    auto* hand = shownByName<QLabel>(QStringLiteral("dezuza.firstRun.handInstall"));
    return hand ? hand->text() : QString();
  };
  const auto tell = [card] {
    std::string buttons;
    for (auto* button : card()->findChildren<QPushButton*>()) {
      if (!button->isVisible() || button->text().isEmpty()) continue;
      buttons += (buttons.empty() ? "" : ", ") + button->text().toStdString();
    }
    announce("first run: " + labelTexts(card()) + " || buttons: " + buttons);
  };
  auto before = std::make_shared<QString>();
  act(200, [card, handText, tell, before](int& step) {
    if (step == 0) {
      // Past the check: something for the person to do shows.
      if (!card()) return false;
      bool acts = false;
      for (const char* name : {"dezuza.firstRun.download", "dezuza.firstRun.checkAgain", "dezuza.firstRun.retry"}) {
        acts = acts || shownByName<QPushButton>(QString::fromUtf8(name));
      }
      if (!acts) return false;
      tell();
      *before = handText();
      step = 1;
      return false;
    }
    if (step == 1) {
      if (!toldToGoOn(1)) return false;
      auto* again = shownByName<QPushButton>(QStringLiteral("dezuza.firstRun.checkAgain"));
      if (!again) {
        announce("first run again: no Check Again");
        return true;
      }
      announce(sighting(again, "check again"));
      clickThroughTheWindow(again);
      step = 2;
      return false;
    }
    // Until the check it started came back with other files named.
    if ((handText().isEmpty() || handText() == *before) && ++step < 52) return false;
    tell();
    return true;
  });
}

// A process started from inside the program and never ended: in a session
// of its own, with no environment and nothing open of the program's, so only
// its parentage ties it to the program. "process left <pid>" told.
void leaveAProcess() {
  act(100, [](int&) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int descriptor : {0, 1, 2}) {
      posix_spawn_file_actions_addopen(&files, descriptor, "/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char program[] = "/bin/sleep";
    char duration[] = "600";
    char* arguments[] = {program, duration, nullptr};
    char* environment[] = {nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program, &files, &attributes, arguments, environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    announce(failed ? std::string("no process could be started: ") + std::strerror(failed)
                    : "process left " + std::to_string(pid));
    return true;
  });
}

// "quit cancelled: <text>" told once a shown label of the window says the
// quit was cancelled; false while none does.
bool toldTheCancelledQuit() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (auto* label : top->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text().contains(QStringLiteral("Quit was cancelled"))) {
        announce("quit cancelled: " + label->text().replace(QLatin1Char('\n'), QStringLiteral(" / ")).toStdString());
        return true;
      }
    }
  }
  return false;
}

// The first steps of an act that waits for the session: "clips listed" once
// every clip is listed (step 0), then the test's word to go on (step 1);
// true from step 2, each step on a turn of its own.
bool listedAndToldToGoOn(int& step, int clipCount) {
  if (step >= 2) return true;
  if (step == 0) {
    if (!listShowsClips(clipCount)) return false;
    announce("clips listed");
    step = 1;
  } else if (toldToGoOn(1)) {
    step = 2;
  }
  return false;
}

// Once every clip is listed ("clips listed") and the test has said to go on
// (it has changed the session meanwhile): File > Quit from the menu bar, the
// session's problems unfolded when it shows some, then "quit cancelled:
// <text>" once a shown label of the window says so.
void quitRefused(int clipCount) {
  act(100, [clipCount](int& step) {
    if (!listedAndToldToGoOn(step, clipCount)) return false;
    if (step < 4) {
      chooseOnMenuPath({"File", "Quit"}, step, 2);
    } else {
      if (toldTheCancelledQuit()) return true;
      if (step == 4 && unfoldTheProblems()) step = 5;
    }
    return false;
  });
}

// Once the program's content shows, "window shown"; then each time the
// window refuses what it was asked to open, "open refused: <its text>", and
// its OK clicked.
void tellTheOpenRefusals() {
  auto told = std::make_shared<QPointer<QMessageBox>>();
  act(100, [told](int& step) {
    if (step == 0) {
      if (!shownByName<QWidget>(QStringLiteral("dezuza.root"))) return false;
      announce("window shown");
      step = 1;
      return false;
    }
    auto* refusal = shownByName<QMessageBox>(QStringLiteral("dezuza.openRefusal"));
    if (!refusal || refusal == *told || refusal->buttons().isEmpty()) return false;
    *told = refusal;
    announce("open refused: " + refusal->informativeText().toStdString());
    clickCentre(refusal->buttons().front());
    return false;
  });
}

// The clip screen's trim track dragged by its end handle, `points` to the
// left, as a person drags it: press on the handle, a few moves, release;
// false while the track or its handle does not show.
bool dragTheTrimEnd(int points) {
  auto* track = shownByName<QWidget>(QStringLiteral("dezuza.detail.timelineTrack"));
  if (!track || !track->window()->windowHandle()) return false;
  QWidget* handle = nullptr;
  for (auto* child : track->findChildren<QWidget*>()) {
    if (child->isVisible() && child->accessibleName() == QStringLiteral("Trim End handle")) handle = child;
  }
  if (!handle) return false;
  QWindow* window = track->window()->windowHandle();
  const QPoint from = handle->geometry().center();
  const auto inWindow = [&](QPoint at) { return window->mapFromGlobal(track->mapToGlobal(at)); };
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, inWindow(from));
  for (int step = 1; step <= 4; ++step) QTest::mouseMove(window, inWindow(from - QPoint(points * step / 4, 0)));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, inWindow(from - QPoint(points, 0)));
  return true;
}

// Once every clip is listed ("clips listed") and the test has said to go on
// (it has changed the session meanwhile): the first clip clicked, its trim's
// end dragged 40 points earlier on the clip screen, and after a few turns of
// the loop for its save "trim: <what the clip screen's save status shows>"
// ("no save failure shown" while it shows none); then File > Quit from the
// menu bar, as quitRefused goes on.
void trimThenQuitRefused(int clipCount) {
  act(100, [clipCount](int& step) {
    if (!listedAndToldToGoOn(step, clipCount)) return false;
    if (step == 2) {
      auto* list = person::shownClipList();
      if (!list || list->model()->rowCount() == 0) return false;
      const QRect row = list->visualRect(list->model()->index(0, 0));
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.topLeft() + QPoint(60, 10));
      step = 3;
    } else if (step == 3) {
      if (dragTheTrimEnd(40)) step = 4;
    } else if (step < 24) {
      ++step;  // two seconds for the save
    } else if (step == 24) {
      auto* status = shownByName<QWidget>(QStringLiteral("dezuza.detail.saveStatus"));
      const std::string shown = status ? labelTexts(status) : std::string();
      announce("trim: " + (shown.empty() ? std::string("no save failure shown") : shown));
      step = 25;
    } else if (step < 27) {
      chooseOnMenuPath({"File", "Quit"}, step, 25);
    } else {
      if (toldTheCancelledQuit()) return true;
    }
    return false;
  });
}

class Person : public QObject {
 public:
  Person() {
    const std::string acts = environmentValue("ZAREVE_PERSON_ACTS");
    const int clipCount = std::atoi(environmentValue("ZAREVE_PERSON_CLIPS").c_str());
    if (acts == "export all") {
      exportAll(clipCount);
    } else if (acts == "check a key") {
      checkAKey(clipCount);
    } else if (acts == "locate") {
      locate(clipCount);
    } else if (acts == "back to the library") {
      backToTheLibrary(clipCount);
    } else if (acts == "quit, refused") {
      quitRefused(clipCount);
    } else if (acts == "trim, then quit, refused") {
      trimThenQuitRefused(clipCount);
    } else if (acts == "leave a process") {
      leaveAProcess();
    } else if (acts == "pass the gate in settings") {
      passTheGateInSettings();
    } else if (acts == "run anyway at the gate") {
      runAnywayAtTheGate(clipCount);
    } else if (acts == "refused settings in the library") {
      refusedSettingsInTheLibrary();
    } else if (acts == "refused settings in the settings window") {
      refusedSettingsInTheSettingsWindow();
    } else if (acts == "hold a refused language") {
      holdARefusedLanguage();
    } else if (acts == "refused settings in a session") {
      refusedSettingsInASession(clipCount);
    } else if (acts == "read the launch notices") {
      readTheLaunchNotices();
    } else if (acts == "read the first run") {
      readTheFirstRun();
    } else if (acts == "tell the open refusals") {
      tellTheOpenRefusals();
    } else if (acts == "walk the session") {
      person::walkTheSession(clipCount);
    } else if (acts == "export and quit") {
      person::exportAndQuit(clipCount);
    } else if (acts == "tell when the window shows") {
      new ShownWatch(QStringLiteral("main"), "window shown");
    } else if (!acts.empty()) {
      announce("the person does not know how to " + acts);
    }
  }
};

}  // namespace

class PersonInputPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "person_input_plugin.json")
 public:
  QObject* create(const QString& key, const QString&) override {
    return key.compare(QStringLiteral("zareve-person"), Qt::CaseInsensitive) == 0 ? new Person : nullptr;
  }
};

}  // namespace dedava::dezuza

#include "person_input_plugin.moc"
