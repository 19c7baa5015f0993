/*
 * Runs the appearance service against real settings files and private session buses, and checks
 * the outcome in the pixels of open windows. The desktop's side is played by a child process that
 * is steered through its input and answers in lines. Changes reach the service through the event
 * loop, so the tests pump events until the expected appearance arrives before they look at a
 * window. The theme is shared by the whole process, so the fixture returns it to light around each
 * test.
 */
#include "look/qt/dezuza_appearance_service.h"
#include "look/qt/dezuza_theme.h"
#include "runtime/settings_store.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>

namespace dedava::dezuza::testing {
namespace {

// The stand-in portal (dezuza-portal-standin) on a private bus.
class StandinPortal {
 public:
  // Returns once the child has said "ready", so a service started afterwards finds the portal
  // answering.
  StandinPortal(const PrivateSessionBus& bus, const std::string& scheme) : portal_(spec(bus, scheme)) {
    waitFor("ready");
  }
  ~StandinPortal() {
    portal_.process().closeInput();
    // The end of its input is the child's cue to leave; one still running after five seconds is
    // terminated.
    if (!portal_.process().waitFor(std::chrono::seconds(5))) portal_.process().terminate();
  }

  // Changes the desktop's scheme; returns once the signal is sent.
  void say(const std::string& scheme) {
    portal_.process().writeInput(scheme + "\n");
    // The child confirms with a number: 1 for dark, 2 for light, 0 for anything else, such as
    // "none". The signal has then been sent, but the service may not have received it yet.
    waitFor("sent " + std::to_string(scheme == "dark" ? 1 : scheme == "light" ? 2 : 0));
  }

 private:
  static ProcessSpec spec(const PrivateSessionBus& bus, const std::string& scheme) {
    const char* program = std::getenv("DEZUZA_PORTAL_STANDIN");
    // Throwing from the member initialiser fails the test with a plain reason instead of starting
    // an empty command.
    if (!program) throw std::runtime_error("DEZUZA_PORTAL_STANDIN must name the stand-in portal program");
    ProcessSpec spec;
    spec.executable = program;
    spec.arguments = {scheme};
    // Points the child at the private bus, so the desktop's real portal and settings stay out of
    // the test.
    spec.environment = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    spec.interactiveInput = true;
    return spec;
  }
  void waitFor(const std::string& expected) {
    // The whole line must match. After thirty seconds without it the exception carries the tail of
    // the child's error output.
    const auto said =
        portal_.waitForLine([&](const std::string& line) { return line == expected; }, std::chrono::seconds(30));
    if (!said) {
      throw std::runtime_error("the stand-in portal did not say \"" + expected +
                               "\": " + portal_.process().standardErrorTail());
    }
  }

  LineReadingChild portal_;
};

// A small window on the theme's canvas.
class Window : public QWidget {
 public:
  explicit Window(const QString& text) {
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(text));
    resize(240, 80);
    show();
  }
  // Renders the widget anew and samples close to the corner, away from the label's text.
  QColor canvas() { return grab().toImage().pixelColor(2, 2); }
};

// The expected pixels are written out, not read from the theme, so a wrong theme colour fails as
// well.
const QColor lightCanvas(0xF4, 0xF4, 0xF6);
const QColor darkCanvas(0x13, 0x13, 0x15);

class AppearanceService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application must exist before a palette can be applied or a widget made.
    offscreenApplication();
    DezuzaTheme::apply(Appearance::light);
  }
  void TearDown() override { DezuzaTheme::apply(Appearance::light); }

  // Declared before the settings, which take their path from it, and so destroyed after them.
  dedava::testing::ScratchFolder folder_;
  SettingsStore settings_{folder_.path() / "config" / "settings.json"};
};

TEST_F(AppearanceService, DarkInTheSettingsTurnsEveryOpenWindowDarkAtOnce) {
  PrivateSessionBus bus;  // no portal on it
  DezuzaAppearanceService service(settings_, bus.connect(QStringLiteral("appearance")));
  service.start();
  Window first(QStringLiteral("First window"));
  Window second(QStringLiteral("Second window"));
  pump();
  EXPECT_EQ(service.appearance(), Appearance::light);
  EXPECT_EQ(first.canvas(), lightCanvas);

  // Saved by another program: the folder and the file appear only now.
  SettingsStore elsewhere(settings_.file());
  // Written through a second store on the same file: the service has to notice the change on disk,
  // as nothing tells its own store directly.
  elsewhere.setString("dezuza.appearance", "dark");
  ASSERT_TRUE(pumpUntil([&] { return service.appearance() == Appearance::dark; }));
  pump();
  EXPECT_EQ(first.canvas(), darkCanvas);
  EXPECT_EQ(second.canvas(), darkCanvas);
  expectShown(&first, QStringLiteral("AppearanceService.DarkWindow"));

  // "Dark" is no choice: it follows the system, which says nothing here.
  elsewhere.setString("dezuza.appearance", "Dark");
  ASSERT_TRUE(pumpUntil([&] { return service.appearance() == Appearance::light; }));
  EXPECT_EQ(service.choice(), AppearanceChoice::system);
  pump();
  EXPECT_EQ(first.canvas(), lightCanvas);
  EXPECT_EQ(second.canvas(), lightCanvas);
}

TEST_F(AppearanceService, ChoosingStoresAndApplies) {
  // A connection name that was never opened, which gives a disconnected bus.
  DezuzaAppearanceService service(settings_, QDBusConnection(QStringLiteral("no-bus")));
  service.start();
  Window window(QStringLiteral("Window"));
  service.choose(AppearanceChoice::dark);
  // The choice is stored by the time choose() returns; no events are pumped before this check.
  EXPECT_EQ(settings_.string("dezuza.appearance"), "dark");
  pump();
  EXPECT_EQ(window.canvas(), darkCanvas);
  service.choose(AppearanceChoice::system);
  EXPECT_EQ(service.appearance(), Appearance::light) << "no session bus: the system is light";
}

TEST_F(AppearanceService, FollowsThePortalBothWays) {
  PrivateSessionBus bus;
  // Declared between the bus and the service, so at the end the service goes first, then the
  // portal, then its bus.
  StandinPortal portal(bus, "dark");
  DezuzaAppearanceService service(settings_, bus.connect(QStringLiteral("appearance")));
  service.start();
  EXPECT_EQ(service.systemColorScheme(), SystemColorScheme::preferDark) << "read at start";
  Window window(QStringLiteral("Window"));
  pump();
  EXPECT_EQ(window.canvas(), darkCanvas);

  portal.say("light");
  // The signal travels over the bus, so its arrival is awaited, not assumed.
  ASSERT_TRUE(pumpUntil([&] { return service.appearance() == Appearance::light; }));
  EXPECT_EQ(window.canvas(), lightCanvas);
  portal.say("dark");
  ASSERT_TRUE(pumpUntil([&] { return service.appearance() == Appearance::dark; }));
  EXPECT_EQ(window.canvas(), darkCanvas);

  // A choice of its own wins over the desktop.
  settings_.setString("dezuza.appearance", "light");
  ASSERT_TRUE(pumpUntil([&] { return service.appearance() == Appearance::light; }));
  // Two real changes, ending in dark: a service that still followed the desktop would now turn
  // dark.
  portal.say("none");
  portal.say("dark");
  pump();
  EXPECT_EQ(service.appearance(), Appearance::light);
}

TEST_F(AppearanceService, WithoutAPortalTheSystemIsLight) {
  PrivateSessionBus bus;
  DezuzaAppearanceService service(settings_, bus.connect(QStringLiteral("appearance")));
  service.start();
  // A missing portal reads as no preference, which resolves to light.
  EXPECT_EQ(service.systemColorScheme(), SystemColorScheme::noPreference);
  EXPECT_EQ(service.appearance(), Appearance::light);
}

}  // namespace
}  // namespace dedava::dezuza::testing
