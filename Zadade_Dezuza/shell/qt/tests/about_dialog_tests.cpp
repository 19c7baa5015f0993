/*
 * Drives the about dialog offscreen with hand-made build identities and a notices file in a
 * scratch folder. The tests cover the version line, the credits and their link, the alert after a
 * refused opening, and the reuse of a panel that is already open. The fixture creates the
 * application and sets the light theme before a dialog is built.
 */
#include "shell/qt/dezuza_about_dialog.h"

#include "look/qt/dezuza_theme.h"
#include "runtime/build_identity.h"
#include "shell/dezuza_about_panel.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/stand_in_desktop_program.h"
#include "testsupport/ui_test_support.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::expectShown;
using testing::findByName;
using testing::offscreenApplication;
using testing::pump;

BuildIdentity stampedBuild() {
  BuildIdentity build;
  build.executableName = "zareve-veduri";
  build.marketingVersion = "1.0";
  build.buildNumber = "123";
  // Longer than what is shown: of these 22 characters the version line keeps the first 12,
  // "abcdef012345".
  build.gitCommit = "abcdef0123456789abcdef";
  return build;
}

class AboutDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because widgets can't be made without an application object.
    offscreenApplication();
    DezuzaTheme::apply(Appearance::light);
  }
};

TEST_F(AboutDialog, ShowsTheVersionDetailAndCreditsLinkingTheNotices) {
  dedava::testing::ScratchFolder folder("about-dialog");
  const auto notice = folder.write("NOTICE.txt", "notices");
  DezuzaAboutDialog dialog(stampedBuild(), notice);
  dialog.show();
  pump();
  auto* version = findByName<QLabel>(QStringLiteral("dezuza.about.version"), &dialog);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->text(), QStringLiteral("Version 1.0 (Beta · 123 · abcdef012345)"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About Zareve Veduri"));
  auto* credits = findByName<QLabel>(QStringLiteral("dezuza.about.credits"), &dialog);
  ASSERT_NE(credits, nullptr);
  // Only the start and the end of the text are compared, since the scratch folder's path stands
  // between them.
  EXPECT_TRUE(credits->text().startsWith(
      QStringLiteral("Built on open-source software and openly licensed AI models.<br><a href=\"file://")));
  EXPECT_TRUE(credits->text().endsWith(QStringLiteral("NOTICE.txt\">Acknowledgments</a>")));
  expectShown(&dialog);
}

// The credits' link clicked when no application opens the notices: an
// alert says so, and where the file is.
TEST_F(AboutDialog, NoticesNoApplicationOpensAreSaidInAnAlert) {
  dedava::testing::ScratchFolder folder("about-refused");
  const auto notice = folder.write("NOTICE.txt", "notices");
  // Put in place before the click, so that the link runs this program and not the computer's own.
  testing::StandInDesktopProgram opener(folder.path(), "xdg-open", 3);
  DezuzaAboutDialog dialog(stampedBuild(), notice);
  dialog.show();
  pump();
  auto* credits = findByName<QLabel>(QStringLiteral("dezuza.about.credits"), &dialog);
  ASSERT_NE(credits, nullptr);
  // Armed before the click, so that the alert the click leads to is already expected when it
  // appears.
  auto alert = testing::dismissNextAlert(60000);
  // The link is the credits' second line.
  ASSERT_TRUE(testing::clickAt(credits, QPoint(credits->width() / 2, credits->height() * 3 / 4)));
  ASSERT_TRUE(testing::pumpUntil([&] { return alert->shown; }, std::chrono::seconds(60))) << "no alert";
  EXPECT_EQ(alert->text.toStdString(), DezuzaAboutPanel::noticesRefusedTitle);
  EXPECT_EQ(alert->informativeText.toStdString(),
            "No application opened NOTICE.txt. Open it yourself; it is in " + folder.path().string() + ".");
  EXPECT_EQ(opener.arguments().size(), 1u);
}

TEST_F(AboutDialog, WithoutNoticesThereAreNoCredits) {
  // With no version, number or commit, the line falls back to "unstamped build" after "Beta".
  BuildIdentity unstamped;
  unstamped.executableName = "zareve-veduri";
  EXPECT_EQ(DezuzaAboutDialog::versionLine(unstamped), QStringLiteral("Beta · unstamped build"));
  DezuzaAboutDialog dialog(unstamped, std::nullopt);
  // The label must be missing altogether, not merely empty.
  EXPECT_EQ(findByName(QStringLiteral("dezuza.about.credits"), &dialog), nullptr);

  // This test program has no notices beside it: the panel shows without credits.
  auto* shown = DezuzaAboutDialog::present();
  pump();
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(findByName(QStringLiteral("dezuza.about.credits"), shown), nullptr);
  // The same pointer must come back: a second panel would be a different object.
  EXPECT_EQ(DezuzaAboutDialog::present(), shown) << "a second request brings the open panel forward";
  expectShown(shown);
  // The panel comes from present() and is not a local of this test, so it is closed here to keep
  // it from staying open for later tests.
  shown->close();
  pump();
}

}  // namespace
}  // namespace dedava::dezuza
