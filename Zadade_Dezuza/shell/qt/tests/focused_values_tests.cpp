/*
 * Checks that all widgets of one window share a single DezuzaFocusedValues, and that the set read
 * through forActiveWindow() changes with window activation.
 */
#include "shell/qt/dezuza_focused_values.h"

#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

using testing::offscreenApplication;

TEST(DezuzaFocusedValues, OneSetPerWindowReadFromTheActiveWindow) {
  offscreenApplication();
  QWidget main;
  auto* child = new QWidget(&main);
  QWidget settings;
  main.show();
  settings.show();

  auto* values = DezuzaFocusedValues::of(child);
  EXPECT_EQ(DezuzaFocusedValues::of(&main), values);
  QSignalSpy changes(values, &DezuzaFocusedValues::changed);
  values->setEditorAvailable(true);
  values->setEditorAvailable(true);
  int removed = 0;
  values->setRemoveClip([&removed] { ++removed; });
  // Three calls make two signals: setting the availability to true a second time changes nothing
  // and stays silent.
  EXPECT_EQ(changes.count(), 2);

  main.activateWindow();
  // Activation is asynchronous, so the test waits for it before asking for the active window's
  // values.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  ASSERT_EQ(DezuzaFocusedValues::forActiveWindow(), values);
  EXPECT_EQ(DezuzaFocusedValues::forActiveWindow()->editorAvailable(), true);
  DezuzaFocusedValues::forActiveWindow()->removeClip()();
  EXPECT_EQ(removed, 1);

  settings.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
  EXPECT_EQ(DezuzaFocusedValues::forActiveWindow(), nullptr) << "the settings window publishes nothing";
}

}  // namespace
}  // namespace dedava::dezuza
