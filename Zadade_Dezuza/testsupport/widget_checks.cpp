/*
 * Finds widgets by walking Qt's object tree, judges what they paint by counting colours, and
 * answers modal alerts from a timer. expectShown ties the picture helpers together: it grabs the
 * widget, keeps the grab through keepScreenshot and only then counts its colours, so there is a
 * picture to look at when that check fails. The alert watch shares one SeenAlert between the
 * waiting test and the pending timer.
 */
#include "testsupport/widget_checks.h"

#include "testsupport/ui_application.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSet>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace dedava::dezuza::testing {
namespace {

// A parent is added before its descendants, and hidden widgets are found too; children that aren't
// widgets, such as layouts, are passed over.
void collect(QWidget* widget, const QString& name, QList<QWidget*>& found) {
  if (widget->objectName() == name || widget->accessibleName() == name) found.append(widget);
  for (QObject* child : widget->children()) {
    if (auto* childWidget = qobject_cast<QWidget*>(child)) collect(childWidget, name, found);
  }
}

}  // namespace

QList<QWidget*> findAllByName(const QString& name, QWidget* root) {
  QList<QWidget*> found;
  if (root) {
    collect(root, name, found);
  } else {
    for (QWidget* topLevel : QApplication::topLevelWidgets()) collect(topLevel, name, found);
  }
  return found;
}

QWidget* findByName(const QString& name, QWidget* root) {
  const QList<QWidget*> found = findAllByName(name, root);
  return found.isEmpty() ? nullptr : found.first();
}

int distinctColorCount(const QImage& picture, int atLeast) {
  const QImage pixels = picture.convertToFormat(QImage::Format_ARGB32);
  QSet<QRgb> colors;
  for (int y = 0; y < pixels.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    for (int x = 0; x < pixels.width(); ++x) {
      colors.insert(line[x]);
      // With atLeast at 2 the scan ends at the second colour; an empty picture gives 0.
      if (colors.size() >= atLeast) return static_cast<int>(colors.size());
    }
  }
  return static_cast<int>(colors.size());
}

bool colorsClose(const QColor& actual, const QColor& expected, int tolerance) {
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QString colorText(const QColor& color) { return color.name(QColor::HexRgb).toUpper(); }

QString currentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return QStringLiteral("outside-a-test");
  QString name = QString::fromUtf8(info->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(info->name());
  // A parameterized test's name holds slashes, which a path would read as folders:
  // Both/Zone.Shows/0 becomes Both_Zone.Shows_0.
  for (QChar& character : name) {
    if (!character.isLetterOrNumber() && character != QLatin1Char('.') && character != QLatin1Char('-') &&
        character != QLatin1Char('_')) {
      character = QLatin1Char('_');
    }
  }
  return name;
}

QString keepScreenshot(const QImage& picture, const QString& name) {
  const QString folder = QString::fromStdString(screenshotFolder().string());
  QDir().mkpath(folder);
  const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
  if (!picture.save(file)) ADD_FAILURE() << "Could not keep the screenshot " << file.toStdString();
  return file;
}

QImage expectShown(QWidget* widget, const QString& screenshotName) {
  if (!widget) {
    ADD_FAILURE() << "No widget to check.";
    return {};
  }
  const QString label =
      widget->objectName().isEmpty() ? QString::fromUtf8(widget->metaObject()->className()) : widget->objectName();
  // These checks don't end the test, so the picture is still kept when one of them fails.
  EXPECT_TRUE(widget->isVisible()) << label.toStdString() << " is not visible.";
  EXPECT_FALSE(widget->size().isEmpty()) << label.toStdString() << " has no size.";
  const QImage picture = widget->grab().toImage();
  const QString file = keepScreenshot(picture, screenshotName.isEmpty() ? currentTestName() : screenshotName);
  EXPECT_GT(distinctColorCount(picture, 2), 1)
      << label.toStdString() << " shows a single colour; see " << file.toStdString();
  return picture;
}

namespace {

// Each look holds one reference to seen and queues the next look only when it found no alert.
// Timers also fire in the event loop of a modal alert's exec(), which is how the watch reaches an
// alert while the call that opened it is blocked.
void lookForAlert(const std::shared_ptr<SeenAlert>& seen, int looksLeft) {
  QTimer::singleShot(25, [seen, looksLeft] {
    // The test let go of it: nobody waits for an alert any more.
    if (seen.use_count() == 1) return;
    if (auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen->shown = true;
      seen->title = alert->windowTitle();
      seen->text = alert->text();
      seen->informativeText = alert->informativeText();
      alert->done(QMessageBox::Ok);
      return;
    }
    if (looksLeft > 1) lookForAlert(seen, looksLeft - 1);
  });
}

}  // namespace

// Call it before the code that opens the alert. The default of 20000 ms gives 800 looks 25 ms
// apart, and a time below 25 ms still gives one.
std::shared_ptr<SeenAlert> dismissNextAlert(int within) {
  auto seen = std::make_shared<SeenAlert>();
  lookForAlert(seen, std::max(1, within / 25));
  return seen;
}

}  // namespace dedava::dezuza::testing
