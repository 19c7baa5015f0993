// Finding widgets by their identifiers and checking that they are shown.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>

namespace dedava::dezuza::testing {

// Every widget under the root (the root included), or under every top-level
// widget when there is none, whose objectName or accessible name is `name`,
// in depth-first order.
QList<QWidget*> findAllByName(const QString& name, QWidget* root = nullptr);

// The first of them, or null.
QWidget* findByName(const QString& name, QWidget* root = nullptr);

template <class Widget>
Widget* findByName(const QString& name, QWidget* root = nullptr) {
  for (QWidget* widget : findAllByName(name, root)) {
    if (auto* typed = qobject_cast<Widget*>(widget)) return typed;
  }
  return nullptr;
}

// How many different colours the picture has.
int distinctColorCount(const QImage& picture, int atLeast = 1 << 30);

// Whether two colours differ by at most `tolerance` in each channel (alpha ignored).
bool colorsClose(const QColor& actual, const QColor& expected, int tolerance = 2);
// "#RRGGBB".
QString colorText(const QColor& color);

// The current test's "Suite.Test" (parameters included), fit for a file name.
QString currentTestName();

// Adds a test failure unless the widget is visible, has a size and its grab
// shows more than one colour; keeps the grab as screenshots/<name>.png (the
// current test's name by default) and returns it.
QImage expectShown(QWidget* widget, const QString& screenshotName = {});

// Keeps the picture as screenshots/<name>.png; returns the file's path.
QString keepScreenshot(const QImage& picture, const QString& name);

// The texts of an application-modal alert (a QMessageBox) that showed.
struct SeenAlert {
  bool shown = false;
  QString title;
  QString text;
  QString informativeText;
};
// Watches for the next alert for `within` milliseconds; once one shows, keeps
// its texts and dismisses it, so that the call that opened it returns. The
// watch ends early once the caller lets go of the result.
std::shared_ptr<SeenAlert> dismissNextAlert(int within = 20000);

}  // namespace dedava::dezuza::testing
