// The program played by a copy of a test program: runApplication (the real
// window and session) on the private X server, a driver on its loop that
// clicks what a person clicks, and what it sees told to the test outside on
// standard output, one line each. At its end the census of its threads as
// the program's main takes it.
#pragma once

// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "app/qt/dezuza_application.h"
#include "async/thread_census.h"

#include "testsupport/stack_watch.h"
#include "mainwindow/qt/dezuza_moment_list_view.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dezuza::testing {

// Told to the test outside on standard output, one line each.
inline void announce(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The shown tool button with this text in any of the program's windows.
inline QToolButton* shownToolButton(const QString& text) {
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

// The clip list shows a row for each of the clips.
inline bool listShowsClips(int clipCount) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (auto* list : top->findChildren<dezuza::DezuzaMomentListView*>()) {
      if (list->isVisible() && !list->rowRect(QStringLiteral("dezuza.momentRow.%1").arg(clipCount)).isEmpty()) {
        return true;
      }
    }
  }
  return false;
}

inline void clickCentre(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

// Inside the program, on its loop: once every clip is listed, Export All
// Clips… and the sheet's Export, as a person clicks them; "clips listed" and
// "export started" told on the way, and `started` called after the click.
inline void driveExportAll(int clipCount, std::function<void()> started = {}) {
  auto* timer = new QTimer(qApp);
  auto step = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step, clipCount, started] {
    if (*step == 0) {
      QToolButton* exportAll = shownToolButton(QStringLiteral("Export All Clips\u2026"));
      if (!exportAll || !exportAll->isEnabled() || !listShowsClips(clipCount)) return;
      announce("clips listed");
      clickCentre(exportAll);
      *step = 1;
    } else if (*step == 1) {
      auto* start = shownByName<QPushButton>(QStringLiteral("dezuza.exportAll.start"));
      if (!start || !start->isEnabled()) return;
      clickCentre(start);
      announce("export started");
      timer->stop();
      if (started) started();
    }
  });
  timer->start(100);
}

// The program, as this process, with the recordings on its command line:
// `drive` goes onto its loop once it runs; its window until it quits, then
// "threads left: …" (with every thread's stack on standard error) for each
// thread of its own still running 2 s later, and "ended with <status>".
inline int playTheProgram(const std::vector<std::string>& recordings, std::function<void()> drive) {
  using namespace std::chrono_literals;
  const auto started = dedava::ThreadCensus::take();
  // Ours carry this thread's name (a thread takes its starter's); the threads
  // a library names itself (Qt's event and bus threads) live as long as it wants.
  char ours[16] = {};
  ::pthread_getname_np(::pthread_self(), ours, sizeof ours);
  std::thread poster([drive = std::move(drive)] {
    while (!QCoreApplication::instance()) std::this_thread::sleep_for(10ms);
    QMetaObject::invokeMethod(QCoreApplication::instance(), drive, Qt::QueuedConnection);
  });
  std::vector<std::string> arguments{"zareve-veduri"};
  arguments.insert(arguments.end(), recordings.begin(), recordings.end());
  std::vector<std::filesystem::path> opened(recordings.begin(), recordings.end());
  int argc = 1;
  char name[] = "zareve-veduri";
  char* argv[] = {name, nullptr};
  const int status = dezuza::runApplication(argc, argv, arguments, opened);
  poster.join();
  const auto left = dedava::ThreadCensus::stillRunningSince(
      started, 2s, [&](const dedava::ThreadCensus::Thread& thread) { return thread.name == ours; });
  if (!left.empty()) {
    announce("threads left: " + dedava::ThreadCensus::describe(left));
    std::fputs(threadStacks(static_cast<int>(::getpid())).c_str(), stderr);
  }
  announce("ended with " + std::to_string(status));
  return status;
}

}  // namespace dezuza::testing
