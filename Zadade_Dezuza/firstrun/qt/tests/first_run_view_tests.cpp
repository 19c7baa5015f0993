// The first-run screen offscreen, over the gate on a fake machine: one picture
// per state (light and dark), what each shows and hides, and the presses that
// move the gate on. Choosing OpenRouter or saving a key checks the gate once.
#include "firstrun/qt/tests/screen_rig.h"

#include "firstrun/qt/dezuza_first_run_view.h"
#include "firstrun/qt/dezuza_open_router_key_form.h"

#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_spinner.h"
#include "look/qt/dezuza_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::expectShown;
using testing::findByName;
using State = DezuzaFirstRunModel::State;
using testing::showsText;

// Counted in decimal units on the screen, so this value reads "1.07 GB" in the button and in the
// progress text.
constexpr std::int64_t someBytes = 1'070'000'000;

// A test first sets up the fake machine, then calls show(), because showing the view starts the
// gate's check. From there rig.pump() handles events but leaves background jobs held, while
// rig.settle() also runs those jobs until none is left.
class FirstRunView : public ::testing::TestWithParam<Appearance> {
 protected:
  // Runs after the fixture's members are built, so the rig has already made the application when
  // the theme is applied.
  void SetUp() override { DezuzaTheme::apply(GetParam()); }

  // Pumps without settling, so the check's background work is still held on return. A test that
  // wants the outcome of the check calls rig.settle() next.
  void show() {
    view = std::make_unique<DezuzaFirstRunView>(rig.gate.gate, rig.settings, rig.keyFactory());
    view->resize(DezuzaFirstRunView::minimumWidth, DezuzaFirstRunView::minimumHeight);
    view->show();
    rig.pump();
  }
  QWidget* named(const char* name) { return findByName(QString::fromUtf8(name), view.get()); }
  bool shown(const char* name) { return testing::shownUnder(view.get(), name); }
  // The same button reads "Continue" when there is nothing to download and "Download" with a size
  // otherwise. It is looked up on each call, so no pointer is held across a change of state.
  DezuzaButton* startButton() {
    return findByName<DezuzaButton>(QStringLiteral("dezuza.firstRun.download"), view.get());
  }
  // Visibility is judged relative to the view, so a spinner inside a hidden part of the screen is
  // left out.
  std::vector<DezuzaSpinner*> visibleSpinners() {
    std::vector<DezuzaSpinner*> found;
    for (auto* spinner : view->findChildren<DezuzaSpinner*>()) {
      if (spinner->isVisibleTo(view.get())) found.push_back(spinner);
    }
    return found;
  }
  // Kept as a picture; in the smallest window no text is cut.
  void keepPicture(const char* state) {
    // Brings the view up to date without running held background jobs, so the state being pictured
    // does not move on.
    rig.pump();
    expectShown(view.get(), testing::currentTestName() + "_" + state);
    testing::expectNoLabelClipped(view.get(), state);
  }

  // Declared before the view so that it is destroyed after it: the view is built on the rig's gate
  // and settings.
  testing::ScreenRig rig;
  std::unique_ptr<DezuzaFirstRunView> view;
};

TEST_P(FirstRunView, CheckingShowsOnlyTheSmallSpinner) {
  show();  // the local check waits for its server probe
  EXPECT_EQ(rig.gate.state(), State::checking());
  // The tests use the number of memory reads as the number of checks. It is already 1 here,
  // although the check has not ended.
  EXPECT_EQ(rig.gate.machine.memoryReads, 1);
  EXPECT_EQ(view->chooser(), nullptr);
  EXPECT_FALSE(shown("dezuza.firstRun.hairline"));
  const auto spinners = visibleSpinners();
  ASSERT_EQ(spinners.size(), 1u);
  EXPECT_EQ(spinners[0]->size(), DezuzaSpinner::Size::small);
  EXPECT_FALSE(shown("dezuza.firstRun.download"));
  EXPECT_TRUE(showsText(view.get(), "Welcome to Zareve Veduri"));
  EXPECT_TRUE(showsText(view.get(), "Local AI. No uploads. All yours."));
  keepPicture("checking");
  rig.settle();
  EXPECT_EQ(rig.gate.machine.memoryReads, 1);  // one check when shown
}

// The window's subtitle is the release stage, at the top's leading edge.
TEST_P(FirstRunView, TheWindowsSubtitleIsTheReleaseStage) {
  show();
  auto* subtitle = findByName<QLabel>(QStringLiteral("dezuza.windowSubtitle"), view.get());
  ASSERT_NE(subtitle, nullptr);
  EXPECT_TRUE(subtitle->isVisibleTo(view.get()));
  EXPECT_EQ(subtitle->text(), QStringLiteral("Beta"));
  const QPoint at = subtitle->mapTo(view.get(), QPoint(0, 0));
  EXPECT_LT(at.x(), 16);
  EXPECT_LT(at.y(), 16);
  EXPECT_EQ(subtitle->palette().color(QPalette::WindowText), DezuzaTheme::color(ThemeColor::secondaryLabel));
  keepPicture("subtitle");
  rig.settle();  // the check the showing started ends before the rig goes
}

TEST_P(FirstRunView, NothingToDownloadOnThisComputerOffersContinue) {
  show();
  rig.settle();
  // Zero bytes still stops at the confirmation: the person has to press Continue before the gate
  // becomes ready.
  ASSERT_EQ(rig.gate.state(), State::confirmingDownload(0));
  ASSERT_NE(view->chooser(), nullptr);
  EXPECT_TRUE(shown("dezuza.firstRun.hairline"));
  EXPECT_TRUE(shown("dezuza.aiMode.local"));
  EXPECT_TRUE(view->chooser()->model().isSelected(LLMBackend::local));
  EXPECT_FALSE(shown("dezuza.aiMode.disclosure"));
  EXPECT_TRUE(showsText(view.get(), "Zareve Veduri runs entirely on this computer."));
  // Given just a pointer, fromUtf8 reads up to the terminating null, so these text constants have
  // to be null-terminated.
  EXPECT_FALSE(showsText(view.get(), QString::fromUtf8(DezuzaFirstRunScreen::resumeNote.data())));
  EXPECT_FALSE(showsText(view.get(), QString::fromUtf8(DezuzaFirstRunScreen::keyNote.data())));
  EXPECT_EQ(startButton()->text(), "Continue");
  EXPECT_TRUE(startButton()->isEnabled());
  keepPicture("confirmingNothing");
  // An ASSERT that fails inside rig.click leaves that helper but not the test, so the state
  // checked after settling also shows whether the press landed.
  rig.click(startButton());
  rig.settle();
  EXPECT_EQ(rig.gate.state(), State::ready());
  const auto spinners = visibleSpinners();
  ASSERT_EQ(spinners.size(), 1u);
  // Checking and ready both show a single spinner. The size tells them apart: small while
  // checking, regular here.
  EXPECT_EQ(spinners[0]->size(), DezuzaSpinner::Size::regular);
}

TEST_P(FirstRunView, OpenRouterWithoutAKeyWaitsForTheKeyAndSavingItChecksOnce) {
  // The choice is set in two places, the settings given to the view and the fake machine behind
  // the gate, and both before show() starts the check.
  rig.settings.setString("Dedava.llmBackend", "openrouter");
  rig.gate.machine.chosen = LLMBackend::openRouter;
  rig.gate.machine.speechBytes = someBytes;
  show();
  rig.settle();
  ASSERT_EQ(rig.gate.state(), State::confirmingDownload(someBytes));
  EXPECT_TRUE(shown("dezuza.aiMode.disclosure"));
  EXPECT_TRUE(shown("dezuza.openRouterKey.field"));
  EXPECT_TRUE(showsText(view.get(), QString::fromUtf8(DezuzaFirstRunScreen::resumeNote.data())));
  EXPECT_TRUE(showsText(view.get(), QString::fromUtf8(DezuzaFirstRunScreen::keyNote.data())));
  EXPECT_EQ(startButton()->text(), "Download (about 1.07 GB)");
  EXPECT_FALSE(startButton()->isEnabled());
  EXPECT_TRUE(showsText(view.get(), "Audio and video stay on this computer. Transcript text goes to OpenRouter."));
  keepPicture("openRouterWithoutKey");

  // Taken after settling, so the difference below counts just the checks that saving the key
  // causes.
  const int checksBefore = rig.gate.machine.memoryReads;
  findByName<QLineEdit>(QStringLiteral("dezuza.openRouterKey.field"), view.get())->setText("sk-or-v1-test");
  rig.pump();
  rig.click(named("dezuza.openRouterKey.save"));
  // One call covers the whole chain, since settle() repeats while new work is held: the key is
  // checked and stored, then the gate checks again.
  rig.settle();
  EXPECT_TRUE(rig.gate.machine.key);
  EXPECT_EQ(rig.gate.machine.memoryReads, checksBefore + 1);
  EXPECT_TRUE(startButton()->isEnabled());
  EXPECT_FALSE(showsText(view.get(), QString::fromUtf8(DezuzaFirstRunScreen::keyNote.data())));
}

TEST_P(FirstRunView, ChoosingTheOtherCardStoresItAndChecksOnce) {
  show();
  rig.settle();
  const int checksBefore = rig.gate.machine.memoryReads;
  rig.gate.machine.chosen = LLMBackend::openRouter;  // the launch settings read the stored choice
  rig.click(named("dezuza.aiMode.openrouter"));
  rig.settle();
  EXPECT_EQ(rig.settings.string("Dedava.llmBackend"), "openrouter");
  EXPECT_EQ(rig.gate.machine.memoryReads, checksBefore + 1);
  EXPECT_TRUE(view->chooser()->model().isSelected(LLMBackend::openRouter));
  EXPECT_TRUE(shown("dezuza.openRouterKey.field"));
  rig.click(named("dezuza.aiMode.openrouter"));  // the same card again changes nothing
  rig.settle();
  EXPECT_EQ(rig.gate.machine.memoryReads, checksBefore + 1);
}

TEST_P(FirstRunView, DownloadingShowsASpinnerUntilTheTotalIsKnownThenTheBar) {
  rig.gate.machine.llmBytes = someBytes;
  // The run reports nothing itself and never ends; the test reports for it.
  rig.gate.machine.runBody = [](const auto&) { throw CancelledError(); };
  show();
  rig.settle();
  rig.click(startButton());
  // Pumped and not settled, so the run is still held and the state is the one before any report. A
  // total of 0 stands for a total not yet known.
  rig.pump();
  ASSERT_EQ(rig.gate.state(), State::downloading(0, 0, "Starting download\u2026"));
  EXPECT_EQ(view->chooser(), nullptr);
  EXPECT_FALSE(shown("dezuza.firstRun.hairline"));
  EXPECT_FALSE(shown("dezuza.firstRun.progress"));
  ASSERT_EQ(visibleSpinners().size(), 1u);
  EXPECT_EQ(visibleSpinners()[0]->size(), DezuzaSpinner::Size::regular);
  EXPECT_TRUE(showsText(view.get(), "Starting download\u2026"));
  EXPECT_TRUE(shown("dezuza.firstRun.cancel"));
  keepPicture("downloadingTotalUnknown");

  // Runs the held job, whose CancelledError leaves the gate downloading. The report sent by hand
  // below is therefore still taken as progress of this run.
  rig.settle();
  rig.gate.machine.lastReport(220'000'000, someBytes, "Downloading AI model\u2026");
  rig.pump();
  ASSERT_EQ(rig.gate.state(), State::downloading(220'000'000, someBytes, "Downloading AI model\u2026"));
  EXPECT_TRUE(shown("dezuza.firstRun.progress"));
  // The share in thousandths, cut off and not rounded: 220,000,000 / 1,070,000,000 is 0.2056,
  // which gives 205.
  EXPECT_EQ(findByName<QProgressBar>(QStringLiteral("dezuza.firstRun.progress"), view.get())->value(), 205);
  EXPECT_TRUE(showsText(view.get(), "220 MB of 1.07 GB"));
  EXPECT_TRUE(visibleSpinners().empty());
  keepPicture("downloading");

  rig.click(named("dezuza.firstRun.cancel"));
  rig.settle();
  // Cancelling returns to the confirmation with the full size, because the fake machine still says
  // that all of someBytes is needed.
  EXPECT_EQ(rig.gate.state(), State::confirmingDownload(someBytes));
}

TEST_P(FirstRunView, BelowTheFloorOffersOpenRouterOnlyWhenItLiftsTheFloor) {
  // 24 GiB, or 25,769,803,776 bytes. The value is made 64 bits wide before the shift, as the
  // result does not fit in 32 bits.
  rig.gate.machine.memory = std::uint64_t{24} << 30;  // the local floor only
  show();
  rig.settle();
  ASSERT_EQ(rig.gate.state().kind, State::Kind::belowMemoryFloor);
  EXPECT_TRUE(showsText(view.get(), "OpenRouter is recommended for this computer"));
  // The expected text is taken from the gate's own state, so this checks that the view passes the
  // advice on and not how it is worded.
  EXPECT_TRUE(showsText(view.get(), QString::fromStdString(rig.gate.state().advice->message)));
  EXPECT_TRUE(shown("dezuza.firstRun.overrideMemory"));
  EXPECT_TRUE(shown("dezuza.firstRun.useOpenRouter"));
  EXPECT_NE(view->chooser(), nullptr);
  keepPicture("belowFloorOpenRouterLiftsIt");

  const int checksBefore = rig.gate.machine.memoryReads;
  // Set before the press, because the check that the press starts has to find OpenRouter chosen.
  // With that choice 24 GiB is enough and the gate goes on to the confirmation.
  rig.gate.machine.chosen = LLMBackend::openRouter;
  rig.click(named("dezuza.firstRun.useOpenRouter"));
  rig.settle();
  EXPECT_EQ(rig.settings.string("Dedava.llmBackend"), "openrouter");
  EXPECT_EQ(rig.gate.machine.memoryReads, checksBefore + 1);
  EXPECT_EQ(rig.gate.state(), State::confirmingDownload(0));
}

TEST_P(FirstRunView, BelowTheSpeechFloorOffersOnlyToRunAnyway) {
  // 16 GiB is too little with OpenRouter as well, so switching to it would not help and its button
  // stays hidden.
  rig.gate.machine.memory = std::uint64_t{16} << 30;
  rig.gate.machine.resolves = true;
  show();
  rig.settle();
  ASSERT_EQ(rig.gate.state().kind, State::Kind::belowMemoryFloor);
  EXPECT_TRUE(showsText(view.get(), "This computer has less memory than Zareve Veduri is built for"));
  EXPECT_TRUE(shown("dezuza.firstRun.overrideMemory"));
  EXPECT_FALSE(shown("dezuza.firstRun.useOpenRouter"));
  keepPicture("belowSpeechFloor");
  rig.click(named("dezuza.firstRun.overrideMemory"));
  rig.settle();
  EXPECT_TRUE(rig.gate.machine.overridden);
  // Reached straight from the override, with no press on the start button in between.
  EXPECT_EQ(rig.gate.state(), State::ready());
}

TEST_P(FirstRunView, RefusedAndFailedShowTheirRedTitleAndSelectableMessage) {
  rig.gate.machine.llmBytes = 1000;
  // No free space against 1000 bytes to download makes the gate refuse.
  rig.gate.machine.freeDisk = 0;
  show();
  rig.settle();
  ASSERT_EQ(rig.gate.state().kind, State::Kind::refused);
  EXPECT_TRUE(showsText(view.get(), "This computer can't run Zareve Veduri"));
  EXPECT_NE(view->chooser(), nullptr);
  EXPECT_FALSE(shown("dezuza.firstRun.retry"));
  EXPECT_FALSE(shown("dezuza.firstRun.download"));
  keepPicture("refused");

  rig.gate.machine.freeDisk.reset();
  rig.gate.machine.runBody = [](const auto&) {
    throw std::runtime_error("Couldn't start the download from huggingface.co: the host could not be resolved.");
  };
  // The refused screen has neither a retry nor a download button, so the test starts the new check
  // itself once the disk no longer stands in the way.
  rig.gate.run(rig.gate.gate->check());
  rig.pump();
  rig.click(startButton());
  rig.settle();
  ASSERT_EQ(rig.gate.state().kind, State::Kind::failed);
  EXPECT_TRUE(showsText(view.get(), "The download failed"));
  auto* message = findByName<QLabel>(QStringLiteral("dezuza.firstRun.message"), view.get());
  ASSERT_NE(message, nullptr);
  // The exception's text reaches the label word for word.
  EXPECT_EQ(message->text(), "Couldn't start the download from huggingface.co: the host could not be resolved.");
  EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
  // With plain text, characters such as < or & in an error message are shown as they are and not
  // read as markup.
  EXPECT_EQ(message->textFormat(), Qt::PlainText);
  keepPicture("failed");

  // A run that returns without throwing counts as a finished download, so the retry ends in ready.
  rig.gate.machine.runBody = [](const auto&) {};
  rig.click(named("dezuza.firstRun.retry"));
  rig.settle();
  EXPECT_EQ(rig.gate.state(), State::ready());
}

// Parameterized tests run through an instantiation like this one, once for each appearance, and
// the last argument forms the ending of each test's name.
INSTANTIATE_TEST_SUITE_P(Appearances, FirstRunView, testing::bothAppearances(), testing::appearanceParameterName);

}  // namespace
}  // namespace dedava::dezuza
