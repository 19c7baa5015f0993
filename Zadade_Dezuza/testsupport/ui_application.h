// The one QApplication of a widget test program: offscreen, or on a private X
// server. Made on first call, kept until the program exits.
#pragma once

#include "async/loop_executors.h"
#include "look/theme_colors.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

class QApplication;

namespace dedava::dezuza {}

namespace dedava::dezuza::testing {

class PrivateXServer;

// Qt's offscreen platform; pictures come from QWidget::grab(). Both
// applications start in the light appearance of the theme.
QApplication& offscreenApplication();
// The same with one screen of this size (Qt's offscreen screen is 800 × 600),
// for a test of a window as large as a desktop's (the program's window keeps
// within its screen). The process's first call chooses the size.
QApplication& offscreenApplication(QSize screen);

// A real window system: Xvfb started by this process (see PrivateXServer),
// xcb. Fails the calling test, saying what to install, when Xvfb cannot start.
QApplication& screenApplication();
// The same with a screen of this size. The process's first call chooses the
// size; a test that asks for another size than the server has fails, saying
// so: tests of one size go in suites of their own (ctest runs each suite in a
// process of its own).
QApplication& screenApplication(QSize screen);
// The server behind screenApplication().
PrivateXServer& screenServer();

// Points fontconfig at a configuration that offers only the DejaVu families
// (also as sans-serif, serif and monospace), with its cache beside the test
// program. Called by both applications before they start.
void useOnlyDejaVuFonts();

// Runs Qt's posted events, deferred deletions and timers that are due, and the
// executor's jobs, until a round finds nothing left to do.
void pump(ManualMainExecutor* executor = nullptr);

// Pumps (and sleeps a little between rounds) until the condition holds or the
// real-time limit passes; returns whether it held.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
               ManualMainExecutor* executor = nullptr);

// For suites drawn in both appearances:
//   class MyScreen : public ::testing::TestWithParam<Appearance> { … DezuzaTheme::apply(GetParam()); … };
//   INSTANTIATE_TEST_SUITE_P(Appearances, MyScreen, bothAppearances(), appearanceParameterName);
inline auto bothAppearances() { return ::testing::Values(Appearance::light, Appearance::dark); }
inline std::string appearanceParameterName(const ::testing::TestParamInfo<Appearance>& info) {
  return std::string(appearanceName(info.param));
}

// The folder the screenshots are kept in: "screenshots" beside the test program.
std::filesystem::path screenshotFolder();

}  // namespace dedava::dezuza::testing
