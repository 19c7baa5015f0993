// What the screen tests of the program's window check on a popover or a
// sheet as it shows: it lies whole on its screen, each shown text and
// button is drawn inside its window at least as high as it asks to be at
// its width, and no two of the widgets a layout places overlap. Each
// picture is kept with the screen's size in its name.
#pragma once

#include "app/qt/tests/program_window.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {

inline std::string shown(const QRect& rectangle) {
  std::ostringstream text;
  text << rectangle.width() << "x" << rectangle.height() << " at (" << rectangle.x() << ", " << rectangle.y() << ")";
  return text.str();
}

// The widget's object name, else its accessible name, with a label's text.
inline std::string describedWidget(const QWidget* widget) {
  std::string name = (widget->objectName().isEmpty() ? widget->accessibleName() : widget->objectName()).toStdString();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) name += " \"" + label->text().toStdString() + "\"";
  if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
    name += " [" + button->text().toStdString() + "]";
  return name;
}

// The window (a popover, a sheet) lies whole on the screen it shows on.
inline ::testing::AssertionResult wholeOnTheScreen(const QWidget* window) {
  const QRect screen = window->screen()->geometry();
  const QRect frame = window->frameGeometry();
  if (screen.contains(frame)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << window->objectName().toStdString() << " lies " << shown(frame)
                                       << ", past the screen of " << shown(screen);
}

// The widget is drawn inside its window, at least as high as it asks to be
// at its width: a label that wraps as high as its lines, any other as its
// size hint.
inline ::testing::AssertionResult asHighAsItAsks(const QWidget* widget) {
  const auto* label = qobject_cast<const QLabel*>(widget);
  const int asked = label && label->wordWrap() ? label->heightForWidth(label->width()) : widget->sizeHint().height();
  const QRect inWindow(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
  const std::string name = describedWidget(widget);
  if (!widget->window()->rect().contains(inWindow)) {
    return ::testing::AssertionFailure() << name << " lies " << shown(inWindow) << ", past its window "
                                         << shown(widget->window()->rect());
  }
  if (widget->height() < asked) {
    return ::testing::AssertionFailure() << name << " is " << widget->height() << " high of the " << asked
                                         << " it asks for at its width of " << widget->width();
  }
  return ::testing::AssertionSuccess();
}

// Every shown label and text field of the window, as asHighAsItAsks says.
inline void expectTextsWhole(QWidget* window) {
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible() || !(qobject_cast<QLabel*>(widget) || qobject_cast<QLineEdit*>(widget))) continue;
    EXPECT_TRUE(asHighAsItAsks(widget));
  }
}

// The shown widgets a layout places, through the layouts inside it.
inline void placedWidgets(QLayout* layout, std::vector<QWidget*>& into) {
  for (int index = 0; index < layout->count(); ++index) {
    QLayoutItem* item = layout->itemAt(index);
    if (QWidget* widget = item->widget(); widget && widget->isVisible()) into.push_back(widget);
    if (QLayout* inner = item->layout()) placedWidgets(inner, into);
  }
}

// No two shown widgets that one layout of the window places overlap.
inline void expectNothingOverlaps(QWidget* window) {
  std::vector<QWidget*> holders{window};
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (widget->isVisible() && widget->layout()) holders.push_back(widget);
  }
  for (QWidget* holder : holders) {
    if (!holder->layout()) continue;
    std::vector<QWidget*> placed;
    placedWidgets(holder->layout(), placed);
    for (std::size_t first = 0; first < placed.size(); ++first) {
      for (std::size_t second = first + 1; second < placed.size(); ++second) {
        const QRect overlap = placed[first]->geometry().intersected(placed[second]->geometry());
        EXPECT_TRUE(overlap.isEmpty()) << describedWidget(placed[first]) << " " << shown(placed[first]->geometry())
                                       << " overlaps " << describedWidget(placed[second]) << " "
                                       << shown(placed[second]->geometry()) << " in " << describedWidget(holder);
      }
    }
  }
}

// The sheet or popover whole: on the screen, each shown text and button as
// high as it asks, nothing placed over anything else.
inline void expectShownWhole(QWidget* window) {
  EXPECT_TRUE(wholeOnTheScreen(window));
  expectTextsWhole(window);
  for (auto* button : window->findChildren<QAbstractButton*>()) {
    if (button->isVisible()) {
      EXPECT_TRUE(asHighAsItAsks(button));
    }
  }
  expectNothingOverlaps(window);
}

// The screen as it shows now, kept as "<name>.<width>x<height>.png".
inline QImage keptScreen(const QString& name, QSize size) {
  const QImage screen = grabbedScreen();
  keepScreenshot(screen, QStringLiteral("%1.%2x%3").arg(name).arg(size.width()).arg(size.height()));
  return screen;
}

// The button of the sheet named so while it shows enabled, else null.
inline QAbstractButton* shownEnabled(QWidget* sheet, const QString& identifier) {
  auto* found = findByName<QAbstractButton>(identifier, sheet);
  return found && found->isVisible() && found->isEnabled() ? found : nullptr;
}

// The same once it shows enabled; null when it never does.
inline QAbstractButton* enabledButton(QWidget* sheet, const QString& identifier, std::chrono::milliseconds limit) {
  pumpUntil([&] { return shownEnabled(sheet, identifier) != nullptr; }, limit);
  return shownEnabled(sheet, identifier);
}

// The exported clips (their media files) in the folder.
inline int exportedClips(const std::filesystem::path& folder) {
  int count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".mp4") ++count;
  }
  return count;
}

// Export All's run is over with nothing left to retry, and the sheet shows
// Done enabled.
inline bool exportAllEndedWithNothingToRetry(ProgramWindow& w, QWidget* sheet) {
  const auto& record = w.model().batchExport.get();
  return record && !record->isRunning.get() && record->retryCount() == 0 &&
         shownEnabled(sheet, QStringLiteral("dezuza.exportAll.done"));
}

}  // namespace dedava::dezuza::testing
