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
#include <QApplication>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Told to the test outside on standard output, one line each.
void announce(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The shown tool button with this text in any of the program's windows.
QToolButton* shownToolButton(const QString& text) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (auto* button : top->findChildren<QToolButton*>()) {
      if (button->text() == text && button->isVisible()) return button;
    }
  }
  return nullptr;
}

template <typename T>
T* shownByName(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (auto* found : top->findChildren<T*>(name)) {
      if (found->isVisible()) return found;
    }
  }
  return nullptr;
}

// The shown clip list holds a row for each of the clips.
bool listShowsClips(int clipCount) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (auto* moments : top->findChildren<QWidget*>(QStringLiteral("dezuza.momentList"))) {
      if (!moments->isVisible()) continue;
      for (auto* list : moments->findChildren<QListView*>()) {
        if (list->isVisible() && list->model() && list->model()->rowCount() >= clipCount) return true;
      }
    }
  }
  return false;
}

void clickCentre(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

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

QAction* actionTitled(const QList<QAction*>& actions, const QString& title) {
  for (QAction* action : actions) {
    if (action->text().remove(QLatin1Char('&')) == title) return action;
  }
  return nullptr;
}

QMainWindow* mainWindow() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* main = qobject_cast<QMainWindow*>(top); main && main->isVisible()) return main;
  }
  return nullptr;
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

// One act: a step function called every `period` on the program's loop
// until it says it is done. The timer is the application's, as the
// program's own are, so it goes with the application.
void act(int period, std::function<bool(int&)> step) {
  auto* timer = new QTimer(QCoreApplication::instance());
  auto at = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, at, step = std::move(step)] {
    if (step(*at)) timer->stop();
  });
  timer->start(period);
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
      // On the button's text: the row is wider than what takes the click.
      QStyleOptionButton option;
      option.initFrom(remote);
      option.text = remote->text();
      const QRect hit = remote->style()->subElementRect(QStyle::SE_RadioButtonClickRect, &option, remote);
      QTest::mouseClick(remote, Qt::LeftButton, {}, hit.center());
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
// failed: <title>" when the window shows the run's failure instead.
void runAnywayAtTheGate(int clipCount) {
  act(200, [clipCount](int& step) {
    if (step == 0) {
      auto* anyway = shownByName<QPushButton>(QStringLiteral("dezuza.firstRun.overrideMemory"));
      if (!anyway) return false;
      clickCentre(anyway);
      step = 1;
      return false;
    }
    if (listShowsClips(clipCount)) {
      announce("clips listed");
      return true;
    }
    if (auto* failure = shownByName<QWidget>(QStringLiteral("dezuza.failureBanner"))) {
      const auto labels = failure->findChildren<QLabel*>();
      announce("run failed: " + (labels.isEmpty() ? std::string("(no title)") : labels.front()->text().toStdString()));
      return true;
    }
    return false;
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
    } else if (acts == "leave a process") {
      leaveAProcess();
    } else if (acts == "pass the gate in settings") {
      passTheGateInSettings();
    } else if (acts == "run anyway at the gate") {
      runAnywayAtTheGate(clipCount);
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

#include "person_input_plugin.moc"
