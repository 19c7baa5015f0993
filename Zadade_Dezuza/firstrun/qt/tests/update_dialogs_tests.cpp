// The update notices as dialogs offscreen (pictures in light and dark), what
// their buttons do, and "Check for Updates…" following the updater.
#include "firstrun/qt/dezuza_update_dialogs.h"

#include "appmodel/app_launch_config.h"
#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "look/qt/dezuza_theme.h"
#include "testsupport/loopback_server.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/stand_in_desktop_program.h"
#include "testsupport/ui_test_support.h"

#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::expectShown;
using testing::pump;
using Kind = DezuzaUpdateNotice::Kind;

// Shows update notices through one `DezuzaUpdateDialogs` whose outward effects are replaced by
// recorders: a download request, a revealed file and an opened file each land in a vector instead
// of reaching the network or the desktop. `present()` shows a notice, checks the box against it
// and hands the box back, so a test can press its buttons and then read the vectors. The command's
// test builds its own dialogs over a real updater, and the desktop's test stands outside this
// fixture.
class UpdateDialogs : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override {
    DezuzaTheme::apply(GetParam());
    window.resize(800, 500);
    window.show();
    // Of the two desktop callbacks the first reveals a file and the second opens it. Both answer
    // true, so these tests take the path where the desktop accepted the file.
    dialogs = new DezuzaUpdateDialogs([this](const UpdateRelease& release) { downloads.push_back(release); }, &window,
                                      {[this](const std::filesystem::path& file) {
                                         revealed.push_back(file);
                                         return true;
                                       },
                                       [this](const std::filesystem::path& file) {
                                         opened.push_back(file);
                                         return true;
                                       }});
  }

  // Returns null after a recorded failure when no box is up, so callers assert on the result
  // before using it. Since the box is not modal, showing it returns at once and the test can go on
  // to click.
  QMessageBox* present(const DezuzaUpdateNotice& notice, const char* name) {
    dialogs->show(notice);
    pump();
    QMessageBox* box = dialogs->current();
    EXPECT_NE(box, nullptr);
    if (!box) return nullptr;
    EXPECT_EQ(box->objectName(), DezuzaUpdateDialogs::identifier(notice.kind));
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->text(), QString::fromStdString(notice.title));
    EXPECT_EQ(box->informativeText(), QString::fromStdString(notice.message));
    expectShown(box, testing::currentTestName() + "_" + name);
    return box;
  }

  // Older than `release` in both version and build: 1.0.0 (1) against 2.0.0 (2).
  DezuzaUpdateController::Settings running() const {
    DezuzaUpdateController::Settings settings;
    settings.runningVersion = "1.0.0";
    settings.runningBuild = 1;
    return settings;
  }

  // Members are initialised in declaration order and Qt needs an application before a widget is
  // constructed, so this has to stay above `window`. The comma operator drops the call's result
  // and leaves true as the value.
  bool hasApplication = (testing::offscreenApplication(), true);  // before the first widget
  QWidget window;
  DezuzaUpdateDialogs* dialogs = nullptr;
  std::vector<UpdateRelease> downloads;
  std::vector<std::filesystem::path> revealed;
  std::vector<std::filesystem::path> opened;
  const UpdateRelease release{"2.0.0",
                              2,
                              "Faster clips.\nFewer crashes.",
                              "https://updates.example.org/z.deb",
                              52'000'000,
                              std::string(64, 'a')};
};

TEST_P(UpdateDialogs, EachNoticeShowsAndItsButtonsAct) {
  QMessageBox* upToDate = present(DezuzaUpdateController::upToDateNotice(running()), "upToDate");
  ASSERT_NE(upToDate, nullptr);

  QMessageBox* offer = present(DezuzaUpdateController::availableNotice(running(), release), "available");
  ASSERT_NE(offer, nullptr);
  EXPECT_EQ(offer->detailedText(), "Faster clips.\nFewer crashes.");
  // Buttons are found by object name, so their order and wording in the box can change without
  // touching this test.
  auto* download = offer->findChild<QPushButton*>(QStringLiteral("dezuza.update.download"));
  ASSERT_NE(download, nullptr);
  download->click();
  pump();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0], release);

  // The file need not exist, as the callbacks only record the path.
  const std::filesystem::path file = "/home/someone/.cache/zareve-veduri/updates/z.deb";
  QMessageBox* downloaded = present(DezuzaUpdateController::downloadedNotice(release, file), "downloaded");
  ASSERT_NE(downloaded, nullptr);
  EXPECT_EQ(revealed, std::vector<std::filesystem::path>{file});  // shown at once
  EXPECT_TRUE(opened.empty());                                    // opened only when asked
  downloaded->findChild<QPushButton*>(QStringLiteral("dezuza.update.open"))->click();
  pump();
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{file});

  present(DezuzaUpdateController::failedNotice(true,
                                               "The update's file doesn't match the checksum in the signed "
                                               "release information, so it was deleted. Nothing was opened."),
          "failed");
}

TEST_P(UpdateDialogs, TheCommandFollowsWhetherACheckCanStart) {
  // Nothing queued here runs until the test runs it, so the state right after the trigger can be
  // observed.
  ManualMainExecutor main;
  BackgroundPool pool(1);
  dedava::testing::ScratchFolder scratch("update-command");
  DezuzaUpdater::Options options;
  {
    dedava::testing::LoopbackServer closed;  // nothing answers there once it stops
    closed.start();
    // The address is taken while the server runs. Leaving the block destroys the server, so the
    // later connection fails on this machine without needing an outside network.
    options.feedAddress = closed.url("/feed.json");
  }
  options.publicKey = Ed25519PublicKey{};
  options.downloadFolder = scratch.path();
  DezuzaUpdater updater(main, pool, AppLaunchConfig{}, options);
  // Has to exist before the check is triggered, so that it is there to show the outcome.
  DezuzaUpdateDialogs shown(updater, &window, {});
  DezuzaCheckForUpdatesAction command(updater);
  EXPECT_EQ(command.text(), "Check for Updates\u2026");
  EXPECT_TRUE(command.isEnabled());
  command.trigger();
  // Disabled as soon as the trigger returns, before the main executor has run, which keeps a
  // second check from being started meanwhile.
  EXPECT_FALSE(command.isEnabled());
  // The executor is passed along so that the wait runs its queued work too; without it the end of
  // the check would never reach the command.
  ASSERT_TRUE(testing::pumpUntil([&] { return command.isEnabled(); }, std::chrono::seconds(20), &main));
  ASSERT_NE(shown.current(), nullptr);
  EXPECT_EQ(shown.current()->objectName(), "dezuza.update.failed");
  EXPECT_EQ(shown.current()->text(), "Couldn't check for updates");
}

INSTANTIATE_TEST_SUITE_P(Appearances, UpdateDialogs, testing::bothAppearances(), testing::appearanceParameterName);

// A downloaded update that no application opens is said in an alert once
// the desktop's opener has answered.
TEST(UpdateDialogsDesktop, AnUpdateNoApplicationOpensIsSaidInAnAlert) {
  // This test has no fixture to create the application for it.
  testing::offscreenApplication();
  dedava::testing::ScratchFolder scratch("update-refused");
  const auto file = scratch.write("Zareve Veduri 2.0.AppImage", "update");
  // Bears the name `xdg-open` so that opening a file reaches this program, which keeps the
  // arguments it was given.
  testing::StandInDesktopProgram opener(scratch.path(), "xdg-open", 3);
  // Set up before the file is opened, so that the alert cannot appear with nothing there to
  // dismiss it.
  auto alert = testing::dismissNextAlert(60000);
  // True although the opener refuses the file: the refusal comes later, through the alert.
  EXPECT_TRUE(DezuzaUpdateDialogs::Desktop::fileManager().open(file));
  ASSERT_TRUE(testing::pumpUntil([&] { return alert->shown; }, std::chrono::seconds(60))) << "no alert";
  EXPECT_EQ(alert->text.toStdString(), DezuzaUpdater::openRefusedTitle);
  EXPECT_EQ(alert->informativeText.toStdString(),
            "No application opened Zareve Veduri 2.0.AppImage. Open it yourself; "
            "it is in " +
                scratch.path().string() + ".");
  // The opener gets one file URL, not a plain path. Fully encoded, the spaces in the name become
  // %20, as in Zareve%20Veduri%202.0.AppImage.
  const QUrl address = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{address.toString(QUrl::FullyEncoded).toStdString()});
}

}  // namespace
}  // namespace dedava::dezuza
