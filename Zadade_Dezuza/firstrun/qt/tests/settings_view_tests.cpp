// The Settings form offscreen, over the gate on a fake machine: its sections
// and their order, the reopen controls and the relaunch they lead to, the
// spoken language, and pictures of the form (light and dark).
#include "firstrun/qt/tests/screen_rig.h"

#include "firstrun/qt/dezuza_settings_view.h"

#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_theme.h"

#include <QComboBox>
#include <QRadioButton>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::expectShown;
using testing::findByName;
using State = DezuzaFirstRunModel::State;
using testing::showsText;

// Runs its tests once per appearance, with the theme applied before a window exists. A test first
// prepares two separate sources, the stored mode in `rig.settings`, which the form reads, and the
// fake machine in `rig.gate.machine`, which the gate reads. It then calls `show()`, clicks,
// settles the rig and looks at the widgets by object name. A relaunch is only counted in
// `relaunches`, so the test process carries on after Reopen.
class SettingsView : public ::testing::TestWithParam<Appearance> {
 protected:
  void SetUp() override { DezuzaTheme::apply(GetParam()); }

  // Call it once the settings and the machine are prepared: settling here lets the check that
  // showing starts run to its end. `running` is the mode the application already runs in, or
  // nullopt when it runs in none.
  void show(std::optional<LLMBackend> running) {
    window = std::make_unique<DezuzaSettingsWindow>(running, rig.gate.gate, rig.settings, rig.keyFactory(),
                                                    [this] { ++relaunches; });
    window->show();
    rig.settle();
  }
  QWidget* named(const char* name) { return findByName(QString::fromUtf8(name), window.get()); }
  bool shown(const char* name) { return testing::shownUnder(window.get(), name); }
  void keepPicture(const char* state) {
    rig.pump();
    EXPECT_EQ(window->width(), DezuzaSettingsView::formWidth);
    expectShown(window.get(), testing::currentTestName() + "_" + state);
    testing::expectNoLabelClipped(window.get(), state);
  }

  // Declared before the window so that it is destroyed after it, as the window is built from this
  // rig's gate and settings.
  testing::ScreenRig rig;
  std::unique_ptr<DezuzaSettingsWindow> window;
  int relaunches = 0;
};

TEST_P(SettingsView, WithoutARunningModeThereIsNoReopenSection) {
  rig.settings.setString("Dedava.llmBackend", "openrouter");
  rig.gate.machine.chosen = LLMBackend::openRouter;
  show(std::nullopt);
  EXPECT_EQ(window->windowTitle(), "Settings");
  EXPECT_FALSE(window->isModal());
  EXPECT_EQ(rig.gate.machine.memoryReads, 1);  // shown: one check
  EXPECT_TRUE(shown("dezuza.aiMode.picker"));
  EXPECT_TRUE(findByName<QRadioButton>(QStringLiteral("dezuza.aiMode.openrouter"), window.get())->isChecked());
  EXPECT_TRUE(shown("dezuza.aiMode.disclosure"));
  EXPECT_TRUE(shown("dezuza.openRouterKey.field"));
  // OpenRouter is stored, but with no running mode there is nothing for it to differ from.
  EXPECT_FALSE(shown("dezuza.settings.reopen"));
  EXPECT_FALSE(shown("dezuza.settings.overrideMemory"));
  keepPicture("openRouterChosen");
}

// Open as the application starts to run in another mode than the stored
// one: from then on the window offers to reopen in the stored one.
TEST_P(SettingsView, AWindowOpenAsTheApplicationStartsRunningOffersToReopen) {
  rig.settings.setString("Dedava.llmBackend", "openrouter");
  rig.gate.machine.chosen = LLMBackend::openRouter;
  show(std::nullopt);
  EXPECT_FALSE(shown("dezuza.settings.reopen"));
  window->setRunningBackend(LLMBackend::local);
  rig.settle();
  // The machine has no key, so the gate is not ready; a difference between the running and stored
  // modes is enough to show the section.
  EXPECT_TRUE(shown("dezuza.settings.reopen"));
  EXPECT_EQ(window->view()->model().runningBackend(), LLMBackend::local);
}

TEST_P(SettingsView, AStrangerStoredModeCountsAsLocalAndChecksNoRadio) {
  rig.settings.setString("Dedava.llmBackend", "cloud");
  show(LLMBackend::local);
  // Local is running and "cloud" counts as local, so the modes agree. Had it counted as
  // OpenRouter, the section would show.
  EXPECT_FALSE(shown("dezuza.settings.reopen"));
  EXPECT_FALSE(findByName<QRadioButton>(QStringLiteral("dezuza.aiMode.local"), window.get())->isChecked());
  EXPECT_FALSE(findByName<QRadioButton>(QStringLiteral("dezuza.aiMode.openrouter"), window.get())->isChecked());
  EXPECT_FALSE(shown("dezuza.aiMode.disclosure"));
  keepPicture("strangerValue");
}

TEST_P(SettingsView, TheOverrideSitsAboveTheReopenControlsUntilTheGatePasses) {
  rig.settings.setString("Dedava.llmBackend", "openrouter");
  rig.gate.machine.chosen = LLMBackend::openRouter;
  // 16 GiB is too little even for OpenRouter, which the gate accepts at 24 GiB.
  rig.gate.machine.memory = std::uint64_t{16} << 30;  // below the speech floor
  // With the key saved and nothing to download, memory is the only obstacle, so overriding it
  // leads straight to ready.
  rig.gate.machine.key = true;
  show(LLMBackend::local);
  // These have to hold before going on: the advice and both controls are dereferenced below.
  ASSERT_EQ(rig.gate.state().kind, State::Kind::belowMemoryFloor);
  ASSERT_TRUE(shown("dezuza.settings.overrideMemory"));
  ASSERT_TRUE(shown("dezuza.settings.reopen"));
  QWidget* override = named("dezuza.settings.overrideMemory");
  auto* reopen = findByName<DezuzaButton>(QStringLiteral("dezuza.settings.reopen"), window.get());
  // Both positions are mapped to the window, because `y()` alone is relative to each widget's own
  // parent.
  EXPECT_LT(override->mapTo(window.get(), QPoint()).y(), reopen->mapTo(window.get(), QPoint()).y());
  EXPECT_TRUE(showsText(window.get(), QString::fromStdString(rig.gate.state().advice->message)));
  EXPECT_EQ(reopen->text(), "Reopen Now");
  EXPECT_FALSE(reopen->isEnabled());
  keepPicture("belowFloor");

  rig.click(override);
  rig.settle();
  EXPECT_TRUE(rig.gate.machine.overridden);
  // Memory is still 16 GiB; the click set the override and led to a new check, which then passed.
  EXPECT_EQ(rig.gate.state(), State::ready());
  EXPECT_FALSE(shown("dezuza.settings.overrideMemory"));
  EXPECT_TRUE(reopen->isEnabled());
  keepPicture("ready");
  rig.click(reopen);
  rig.settle();
  EXPECT_EQ(relaunches, 1);
}

TEST_P(SettingsView, ChoosingAnotherModeChecksAndOffersToDownloadAndReopen) {
  // Shown in decimal megabytes: 41,000,000 bytes become "about 41 MB" on the button.
  rig.gate.machine.tokenizerBytes = 41'000'000;
  show(LLMBackend::local);
  EXPECT_FALSE(shown("dezuza.settings.reopen"));
  const int checksBefore = rig.gate.machine.memoryReads;
  // Set before the click, because the check that the click starts reads it. Storing the mode in
  // the settings does not change the fake machine.
  rig.gate.machine.chosen = LLMBackend::openRouter;
  rig.click(named("dezuza.aiMode.openrouter"));
  rig.settle();
  EXPECT_EQ(rig.settings.string("Dedava.llmBackend"), "openrouter");
  // Showing the window already made a check, so the count is compared with the one before the
  // click: one switch, one check.
  EXPECT_EQ(rig.gate.machine.memoryReads, checksBefore + 1);
  ASSERT_TRUE(shown("dezuza.settings.reopen"));
  auto* reopen = findByName<DezuzaButton>(QStringLiteral("dezuza.settings.reopen"), window.get());
  EXPECT_EQ(reopen->text(), "Download (about 41 MB) and Reopen");
  EXPECT_FALSE(reopen->isEnabled());
  EXPECT_TRUE(showsText(window.get(), "Save your OpenRouter API key above to reopen."));
  keepPicture("openRouterWithoutKey");

  rig.gate.machine.key = true;
  rig.click(named("dezuza.aiMode.local"));  // back: the reopen section goes
  rig.settle();
  // The machine's `chosen` is still OpenRouter here, so the section follows the stored mode, now
  // local like the running one, and not the gate's backend.
  EXPECT_FALSE(shown("dezuza.settings.reopen"));
  EXPECT_EQ(relaunches, 0);
}

TEST_P(SettingsView, TheSpokenLanguageIsStoredAsItsNameAndAutomaticAsEmpty) {
  rig.settings.setString("dezuza.sourceLanguage", "Klingon");
  show(std::nullopt);
  auto* language = findByName<QComboBox>(QStringLiteral("dezuza.settings.sourceLanguage"), window.get());
  ASSERT_NE(language, nullptr);
  // The count includes the Automatic entry at index 0, which is also what an unknown stored name
  // such as "Klingon" falls back to.
  EXPECT_EQ(language->count(), 39);
  EXPECT_EQ(language->currentText(), "Automatic");
  EXPECT_TRUE(showsText(window.get(), QString::fromUtf8(DezuzaSpeechSectionModel::footer.data())));
  language->setCurrentIndex(language->findText("German"));
  // Qt emits `activated` only for a user's choice, not for `setCurrentIndex`, so the test emits it
  // to have the choice stored.
  emit language->activated(language->currentIndex());
  EXPECT_EQ(rig.settings.string("dezuza.sourceLanguage"), "German");
  language->setCurrentIndex(0);
  emit language->activated(0);
  EXPECT_EQ(rig.settings.string("dezuza.sourceLanguage"), std::optional<std::string>(""));
  keepPicture("speech");
}

INSTANTIATE_TEST_SUITE_P(Appearances, SettingsView, testing::bothAppearances(), testing::appearanceParameterName);

}  // namespace
}  // namespace dedava::dezuza
