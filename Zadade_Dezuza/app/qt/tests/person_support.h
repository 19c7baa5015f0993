// What every act of the person at the built program's window uses
// (person_input_plugin.cpp): telling the test outside what the person sees,
// finding what the program shows by its object names and Qt's classes, and
// acting again and again on the program's loop until an act is done. Built
// against Qt alone, as the plugin is.
#pragma once

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace dedava::dezuza::person {

// Told to the test outside on standard output, one line each.
inline void announce(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

inline std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The shown widget of this name in any of the program's windows, a window
// itself (a popup, a sheet) among them.
template <typename T>
T* shownByName(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (auto* itself = qobject_cast<T*>(top); itself && top->objectName() == name) return itself;
    for (auto* found : top->findChildren<T*>(name)) {
      if (found->isVisible()) return found;
    }
  }
  return nullptr;
}

// The shown clip list's view; null while none shows.
inline QListView* shownClipList() {
  auto* moments = shownByName<QWidget>(QStringLiteral("dezuza.momentList"));
  if (!moments) return nullptr;
  for (auto* list : moments->findChildren<QListView*>()) {
    if (list->isVisible() && list->model()) return list;
  }
  return nullptr;
}

// The shown clip list holds a row for each of the clips.
inline bool listShowsClips(int clipCount) {
  const QListView* list = shownClipList();
  return list && list->model()->rowCount() >= clipCount;
}

inline QAction* actionTitled(const QList<QAction*>& actions, const QString& title) {
  for (QAction* action : actions) {
    if (action->text().remove(QLatin1Char('&')) == title) return action;
  }
  return nullptr;
}

inline QMainWindow* mainWindow() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* main = qobject_cast<QMainWindow*>(top); main && main->isVisible()) return main;
  }
  return nullptr;
}

// One act: a step function called every `period` on the program's loop
// until it says it is done. The timer is the application's, as the
// program's own are, so it goes with the application.
inline void act(int period, std::function<bool(int&)> step) {
  auto* timer = new QTimer(QCoreApplication::instance());
  auto at = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, at, step = std::move(step)] {
    if (step(*at)) timer->stop();
  });
  timer->start(period);
}

}  // namespace dedava::dezuza::person
