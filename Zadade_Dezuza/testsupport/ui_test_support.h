// Helpers for the user interface's widget tests (target dezuza_ui_test_support;
// link it with your folder's qt library). One header for all of them:
//
//   #include "testsupport/ui_test_support.h"
//
//   namespace dedava::dezuza {
//   using namespace testing;
//
//   TEST(DropZone, ShowsItsFooter) {
//     offscreenApplication();                      // once per process, first
//     DezuzaTheme::apply(Appearance::light);
//     MyScreen screen;  screen.resize(900, 600);  screen.show();
//     pump();                                      // Qt's events (+ a ManualMainExecutor's jobs)
//     auto* zone = findByName<QWidget>("dezuza.dropZone", &screen);
//     ASSERT_NE(zone, nullptr);
//     expectShown(&screen);                        // keeps screenshots/DropZone.ShowsItsFooter.png
//   }
//
//   }  // namespace dedava::dezuza
//
// - offscreenApplication(): the process's QApplication on Qt's offscreen
//   platform, Fusion style, fontconfig offering only DejaVu (fonts-dejavu-core),
//   so pictures are the same on every machine; it starts in the theme's light
//   appearance. bothAppearances() and appearanceParameterName draw a TEST_P
//   suite in light and in dark.
// - screenApplication(): instead, a QApplication (xcb) on a private X server
//   (Xvfb, 1600 × 1000 × 24, own display and cookie, stopped at exit and never
//   left running); grabScreen() takes the whole screen, expectPainted() checks
//   a widget's rectangle on it. One kind of application per test program.
// - findByName("dezuza.…", root): by objectName, else accessible name.
// - expectShown(widget[, name]): visible, non-zero, its grab has more than one
//   colour; the grab is kept as screenshots/<name>.png beside the test program.
// - pump([executor]) drains Qt's events and a ManualMainExecutor's jobs;
//   pumpUntil(condition) waits (in real time, bounded) for work of other
//   threads and processes: file watches, D-Bus, the X server.
// - clickOn(widget), pressOn, releaseOn, wheelOn(widget, notches): input sent
//   to the top-level window at the point where the widget shows, as a person
//   gives it; widgetUnder(widget) is what the window gives that point to.
// - PrivateSessionBus: a D-Bus session bus of the test's own (dbus-run-session).
// - LineReadingChild: a helper program whose output lines a test waits for.
#pragma once

#include "testsupport/line_reading_child.h"
#include "testsupport/private_session_bus.h"
#include "testsupport/private_x_server.h"
#include "testsupport/ui_application.h"
#include "testsupport/widget_checks.h"
#include "testsupport/person.h"
