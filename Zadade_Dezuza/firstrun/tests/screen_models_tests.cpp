// The first-run screen's content per state of the gate, the mode chooser's
// binding to the stored choice, the Settings form's sections and the speech
// language, and the reopen controls: all without a display, over the gate on
// a fake machine and settings in a scratch folder.
#include "firstrun/dezuza_ai_mode_chooser_model.h"
#include "firstrun/dezuza_first_run_screen_model.h"
#include "firstrun/dezuza_mode_switch.h"
#include "firstrun/dezuza_settings_model.h"

#include "appmodel/app_launch_config.h"
#include "firstrun/tests/fake_machine.h"
#include "runtime/settings_store.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

using State = DezuzaFirstRunModel::State;
using Screen = DezuzaFirstRunScreen;
using Style = DezuzaAIModeChooserModel::Style;
using testing::GateRig;

// Sizes shown to the user count in decimal units, so 1'070'000'000 bytes must read as "1.07 GB"
// and not as a figure based on 1024. The rows below rely on this value for both button titles and
// the progress text.
constexpr std::int64_t someBytes = 1'070'000'000;  // "1.07 GB"

// The message is the same for both kinds of advice, and the content has to pass it through
// unchanged. Only the flag differs, and it alone picks the title and whether the OpenRouter button
// is offered.
DezuzaSystemRequirements::MemoryAdvice advice(bool openRouterLiftsIt) {
  return {"This computer has 24 GB of memory.", openRouterLiftsIt};
}

// Each row starts from a blank Screen and sets only what its state should change. The whole
// structs are then compared, so a field that appears where no row asked for it fails the test just
// as a missing one does.
TEST(FirstRunScreen, ShowsWhatEachStateCallsFor) {
  struct Row {
    const char* name;
    State state;
    LLMBackend backend;
    // Passed to Screen::of as the caller's answer. It shows only in the confirming state: the
    // checking, ready and downloading rows pass true as well, yet expect the content's own
    // canStart to stay at its default.
    bool canStart;
    std::function<void(Screen&)> expect;  // changes to a blank screen of that backend
  };
  const std::vector<Row> rows = {
      {"checking: the small spinner only, the chooser kept out of sight", State::checking(), LLMBackend::local, true,
       [](Screen& s) {
         s.spinnerSize = Screen::SpinnerSize::small;
         s.keepsChooser = true;
       }},
      {"ready: the regular spinner", State::ready(), LLMBackend::local, true,
       [](Screen& s) { s.spinnerSize = Screen::SpinnerSize::regular; }},
      {"nothing to download on this computer", State::confirmingDownload(0), LLMBackend::local, true,
       [](Screen& s) {
         // Zero bytes owed still stops at the confirming step, but the title becomes "Continue"
         // with no size, and there is no note about resuming.
         s.showsChooser = true;
         s.area = Screen::Area::confirmDownload;
         s.intro = "Zareve Veduri runs entirely on this computer.";
         s.startTitle = "Continue";
         s.canStart = true;
       }},
      {"OpenRouter without a key, models owed", State::confirmingDownload(someBytes), LLMBackend::openRouter, false,
       [](Screen& s) {
         s.showsChooser = true;
         s.area = Screen::Area::confirmDownload;
         s.intro =
             "Speech recognition runs on this computer; finding and ordering clips runs on OpenRouter with your API "
             "key. Download the speech models to begin.";
         // The two notes have separate causes: the resume note goes with bytes still owed, the key
         // note with OpenRouter lacking its key. Since the row passes false for canStart, the
         // content's canStart is left untouched here.
         s.showsResumeNote = true;
         s.showsKeyNote = true;
         s.startTitle = "Download (about 1.07 GB)";
       }},
      {"downloading before the total is known", State::downloading(0, 0, "Starting download\u2026"), LLMBackend::local,
       true,
       [](Screen& s) {
         // A total of 0 means the size is not known yet, so neither the bar nor the byte text is
         // expected, only the detail line. This also keeps a fraction from being drawn out of 0 of
         // 0.
         s.area = Screen::Area::downloading;
         s.detail = "Starting download\u2026";
       }},
      {"downloading with a total", State::downloading(220'000'000, someBytes, "Downloading AI model\u2026"),
       LLMBackend::local, true,
       [](Screen& s) {
         s.area = Screen::Area::downloading;
         // Once the total is above zero the raw counts are carried for the bar, along with a text
         // made from them: 220'000'000 of 1'070'000'000 gives "220 MB of 1.07 GB".
         s.showsBar = true;
         s.completedBytes = 220'000'000;
         s.totalBytes = someBytes;
         s.bytesText = "220 MB of 1.07 GB";
         s.detail = "Downloading AI model\u2026";
       }},
      {"below the local floor: OpenRouter lifts it", State::belowMemoryFloor(advice(true)), LLMBackend::local, true,
       [](Screen& s) {
         s.showsChooser = true;
         s.area = Screen::Area::belowMemoryFloor;
         s.title = "OpenRouter is recommended for this computer";
         s.message = "This computer has 24 GB of memory.";
         // The button appears only because the advice says OpenRouter lifts the limit. The next
         // row has the same message with the flag false and must go without it.
         s.showsUseOpenRouter = true;
       }},
      {"below the speech floor", State::belowMemoryFloor(advice(false)), LLMBackend::openRouter, true,
       [](Screen& s) {
         s.showsChooser = true;
         s.area = Screen::Area::belowMemoryFloor;
         s.title = "This computer has less memory than Zareve Veduri is built for";
         s.message = "This computer has 24 GB of memory.";
       }},
      {"refused", State::refused("Free up 12 GB."), LLMBackend::local, true,
       [](Screen& s) {
         s.showsChooser = true;
         // Refused and failed share this area. A refusal has no retry button, while a failed
         // download further down sets showsRetry.
         s.area = Screen::Area::failure;
         s.title = "This computer can't run Zareve Veduri";
         s.message = "Free up 12 GB.";
       }},
      {"files to put in place by hand", State::installByHand("Into /m:\nREADME.md, 5366 bytes"), LLMBackend::local,
       true,
       [](Screen& s) {
         s.showsChooser = true;
         s.area = Screen::Area::handInstall;
         s.title = "Put the model files in place by hand";
         s.message = "Into /m:\nREADME.md, 5366 bytes";
         s.showsCheckAgain = true;
       }},
      {"failed", State::failed("The hub went away."), LLMBackend::local, true,
       [](Screen& s) {
         s.showsChooser = true;
         s.area = Screen::Area::failure;
         s.title = "The download failed";
         s.message = "The hub went away.";
         s.showsRetry = true;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Screen expected;
    // The footer depends on the backend alone, whatever the state, so it is filled in here once
    // and the rows leave it out.
    expected.footer = row.backend == LLMBackend::local
                          ? "Local AI. No uploads. All yours."
                          : "Audio and video stay on this computer. Transcript text goes to OpenRouter.";
    expected.footerSymbol = row.backend == LLMBackend::local ? SymbolName("desktopcomputer") : SymbolName("network");
    row.expect(expected);
    EXPECT_EQ(Screen::of(row.state, row.backend, row.canStart), expected);
  }
  EXPECT_EQ(Screen::welcome(), "Welcome to Zareve Veduri");
}

// The aliases below reuse this fixture so that each group of tests gets its own suite name. The
// scratch folder is declared before the store because the store's path is built from it. The rig's
// fake machine does not read this store: a test that needs the gate to see a new mode must also
// set rig.machine.chosen.
class WithSettings : public ::testing::Test {
 protected:
  dedava::testing::ScratchFolder scratch{"firstrun-screens"};
  SettingsStore settings{scratch.path() / "settings.json"};
  GateRig rig;
};

using AIModeChooser = WithSettings;

// A missing value counts as local, but a stored one has to match exactly. "OpenRouter" with
// capitals and the empty string therefore select neither option, and the OpenRouter details stay
// hidden for them.
TEST_F(AIModeChooser, SelectsOnlyAnExactRawValue) {
  struct Row {
    std::optional<std::string> stored;
    bool local;
    bool openRouter;
  };
  for (const Row& row : std::vector<Row>{{std::nullopt, true, false},
                                         {"local", true, false},
                                         {"openrouter", false, true},
                                         {"OpenRouter", false, false},
                                         {"", false, false}}) {
    SCOPED_TRACE(row.stored.value_or("(nothing stored)"));
    if (row.stored) {
      settings.setString("Dedava.llmBackend", *row.stored);
    } else {
      // The store is shared by all rows, so the row for nothing stored removes the key instead of
      // relying on being first. Storing an empty string would be a different case, as the last row
      // shows.
      settings.remove("Dedava.llmBackend");
    }
    DezuzaAIModeChooserModel chooser(settings, Style::cards, {});
    EXPECT_EQ(chooser.isSelected(LLMBackend::local), row.local);
    EXPECT_EQ(chooser.isSelected(LLMBackend::openRouter), row.openRouter);
    EXPECT_EQ(chooser.showsOpenRouterDetails(), row.openRouter);
  }
  const auto& options = DezuzaAIModeChooserModel::options();
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].label, "This Computer");
  EXPECT_EQ(options[0].identifier, "dezuza.aiMode.local");
  EXPECT_EQ(options[1].summary, "Clips are found on OpenRouter, billed to your key.");
  EXPECT_EQ(options[1].symbol, SymbolName("network"));
}

// The callback follows actual changes and not clicks. The count goes 1 for the first choice, still
// 1 for the repeated one, 2 for a write from elsewhere, 3 for the key form, and stays 3 for an
// unrelated key.
TEST_F(AIModeChooser, ReportsEveryChangeOfTheStoredChoiceWhoeverMadeIt) {
  int changes = 0;
  DezuzaAIModeChooserModel chooser(settings, Style::radios, [&] { ++changes; });
  EXPECT_EQ(changes, 0);  // not when first shown
  chooser.choose(LLMBackend::openRouter);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(settings.string("Dedava.llmBackend"), "openrouter");
  chooser.choose(LLMBackend::openRouter);  // the same choice again
  EXPECT_EQ(changes, 1);
  // This writes the same key without going through the chooser. The chooser has to notice it
  // through the store, and its selection must follow.
  DezuzaStoredText elsewhere(settings, "Dedava.llmBackend", "local");
  elsewhere.set("local");
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(chooser.isSelected(LLMBackend::local));
  // A change in the key form is reported too, although the stored choice stays the same, because a
  // saved key can alter what the gate answers.
  chooser.keyFormChanged();
  EXPECT_EQ(changes, 3);
  DezuzaStoredText otherKey(settings, "dezuza.sourceLanguage", "");
  otherKey.set("German");
  EXPECT_EQ(changes, 3);
}

TEST_F(AIModeChooser, AChoiceThatCannotBeStoredSaysSoAndChangesNothing) {
  // The parent of the settings path is an ordinary file, so no settings.json can be created
  // beneath it and the write has to fail.
  const auto blocker = scratch.write("not-a-folder", "x");
  SettingsStore unwritable(blocker / "settings.json");
  int changes = 0;
  DezuzaAIModeChooserModel chooser(unwritable, Style::cards, [&] { ++changes; });
  chooser.choose(LLMBackend::openRouter);
  ASSERT_TRUE(chooser.saveError());
  EXPECT_TRUE(chooser.saveError()->starts_with("Your choice couldn't be saved: ")) << *chooser.saveError();
  // A choice that was not saved is not kept in memory either: the selection stays on local and the
  // callback stays silent, so nothing is checked for a mode that was never stored.
  EXPECT_TRUE(chooser.isSelected(LLMBackend::local));
  EXPECT_EQ(changes, 0);
}

using FirstRunScreenModel = WithSettings;

// memoryReads serves as the count of checks, since each check in this test adds one read: 1 for
// appearing, 2 after choosing OpenRouter, 3 after the key form changes.
TEST_F(FirstRunScreenModel, ChoosingOpenRouterOrSavingAKeyChecksOnce) {
  DezuzaFirstRunScreenModel screen(rig.gate, settings);
  rig.machine.chosen = LLMBackend::openRouter;  // what the launch settings read from the store
  screen.appear();
  // Appearing twice before the first check has run must not start a second one; the read count of
  // 1 below proves it.
  screen.appear();
  rig.settle();
  EXPECT_EQ(rig.machine.memoryReads, 1);
  // Nothing is owed, yet the gate does not go to ready, because OpenRouter is chosen and no key is
  // stored. With the key present, the last check of this test ends in ready.
  EXPECT_EQ(rig.state(), State::confirmingDownload(0));

  // The chooser's callback is what links it to the screen. The screen then asks the gate to check
  // again.
  DezuzaAIModeChooserModel chooser(settings, Style::cards, [&] { screen.chooserChanged(); });
  chooser.choose(LLMBackend::openRouter);
  rig.settle();
  EXPECT_EQ(rig.machine.memoryReads, 2);
  rig.machine.key = true;
  chooser.keyFormChanged();
  rig.settle();
  EXPECT_EQ(rig.machine.memoryReads, 3);
  EXPECT_EQ(rig.state(), State::ready());
}

TEST_F(FirstRunScreenModel, UseOpenRouterStoresTheChoiceAndTheChooserChecksOnce) {
  // The shift gives 24 times 2^30 bytes. That is too little for the local mode but enough for
  // speech recognition alone, which is why switching to OpenRouter gets past the floor.
  rig.machine.memory = std::uint64_t{24} << 30;  // below the local floor only
  DezuzaFirstRunScreenModel screen(rig.gate, settings);
  DezuzaAIModeChooserModel chooser(settings, Style::cards, [&] { screen.chooserChanged(); });
  screen.appear();
  rig.settle();
  ASSERT_TRUE(screen.content().showsUseOpenRouter);
  // Set before the button is used, because the check it leads to reads the mode from the fake
  // machine. Left at local, that check would find the computer below the floor again.
  rig.machine.chosen = LLMBackend::openRouter;
  screen.useOpenRouter();
  rig.settle();
  EXPECT_EQ(settings.string("Dedava.llmBackend"), "openrouter");
  // One read comes from appearing and one from the chooser reacting to the stored value. A check
  // started by useOpenRouter itself on top of that would make it 3.
  EXPECT_EQ(rig.machine.memoryReads, 2);
  EXPECT_EQ(rig.gate->backend(), LLMBackend::openRouter);
  // The memory floor is passed, but no key has been set, so the screen stops at confirming and
  // does not reach ready.
  EXPECT_EQ(screen.content().area, Screen::Area::confirmDownload);
}

TEST_F(FirstRunScreenModel, ButtonsMoveTheGateOn) {
  rig.machine.llmBytes = 500;
  DezuzaFirstRunScreenModel screen(rig.gate, settings);
  int redraws = 0;
  auto token = screen.observe([&] { ++redraws; });
  screen.appear();
  rig.settle();
  EXPECT_EQ(screen.content().startTitle, "Download (about 500 bytes)");
  EXPECT_GT(redraws, 0);
  screen.startDownload();
  // Only the main queue is run here, so that the downloading state can be seen before the rig is
  // settled.
  rig.main.runUntilIdle();
  EXPECT_EQ(screen.content().area, Screen::Area::downloading);
  screen.cancelDownload();
  rig.settle();
  // Cancelling returns to the confirming step with the full 500 bytes still owed, so the user can
  // start again.
  EXPECT_EQ(rig.state(), State::confirmingDownload(500));
  // One byte of memory is below any floor, and the check goes straight through the gate. The
  // screen's content must follow even though the screen did not ask for the check.
  rig.machine.memory = 1;
  rig.run(rig.gate->check());
  ASSERT_EQ(screen.content().area, Screen::Area::belowMemoryFloor);
  screen.overrideMemoryFloor();
  rig.settle();
  EXPECT_TRUE(rig.machine.overridden);
  // Memory is still 1 byte at this point. The gate gets past the floor only because the override
  // was recorded, and it then returns to the download that was still owed.
  EXPECT_EQ(rig.state(), State::confirmingDownload(500));
}

using SettingsForm = WithSettings;

// The section needs a known running mode that differs from the stored one. Here any value other
// than the exact "openrouter" is read as local, so "cloud" asks for a reopen when running on
// OpenRouter but not when running locally.
TEST_F(SettingsForm, ShowsTheReopenSectionOnlyForAKnownRunningModeThatDiffers) {
  struct Row {
    const char* name;
    std::optional<LLMBackend> running;
    std::optional<std::string> stored;
    bool reopen;
  };
  const std::vector<Row> rows = {
      {"no session model yet", std::nullopt, "openrouter", false},
      {"running locally, nothing stored", LLMBackend::local, std::nullopt, false},
      {"running locally, a stranger value counts as local", LLMBackend::local, "cloud", false},
      {"running locally, OpenRouter chosen", LLMBackend::local, "openrouter", true},
      {"on OpenRouter, a stranger value counts as local", LLMBackend::openRouter, "cloud", true},
      {"on OpenRouter, OpenRouter chosen", LLMBackend::openRouter, "openrouter", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.stored) {
      settings.setString("Dedava.llmBackend", *row.stored);
    } else {
      // Clears what an earlier row stored; otherwise the row for nothing stored would be tested
      // with a leftover value.
      settings.remove("Dedava.llmBackend");
    }
    DezuzaSettingsModel form(row.running, rig.gate, settings);
    EXPECT_EQ(form.showsReopen(), row.reopen);
  }
}

TEST_F(SettingsForm, ChecksWhenShownAndAfterAChangeAndOverridesTheFloor) {
  rig.machine.memory = std::uint64_t{24} << 30;
  DezuzaSettingsModel form(LLMBackend::local, rig.gate, settings);
  int redraws = 0;
  auto token = form.observe([&] { ++redraws; });
  // Building the form does not check anything, so there is no advice to show until it appears,
  // even though the memory is already below the floor.
  EXPECT_FALSE(form.showsMemoryOverride());
  form.appear();
  rig.settle();
  EXPECT_EQ(rig.machine.memoryReads, 1);
  ASSERT_TRUE(form.showsMemoryOverride());
  EXPECT_EQ(form.memoryAdvice(), rig.state().advice->message);
  form.aiModeChanged();
  rig.settle();
  EXPECT_EQ(rig.machine.memoryReads, 2);
  form.overrideMemoryFloor();
  rig.settle();
  EXPECT_TRUE(rig.machine.overridden);
  EXPECT_FALSE(form.showsMemoryOverride());
  // The count is taken here because the checks above have already caused redraws. From this point
  // a single store write must cause exactly one more.
  const int before = redraws;
  // The write goes past the form, straight to the store. The form was built as running locally, so
  // the stored OpenRouter now differs and the reopen section has to appear.
  DezuzaStoredText(settings, "Dedava.llmBackend", "local").set("openrouter");
  EXPECT_EQ(redraws, before + 1);
  EXPECT_TRUE(form.showsReopen());
}

using SpeechSection = WithSettings;

TEST_F(SpeechSection, OffersAutomaticThenTheLanguagesAndStoresTheChoice) {
  const auto& options = DezuzaSpeechSectionModel::options();
  // That is Automatic plus 38 languages. Positions matter as well as the count, because choose and
  // selectedIndex work with indexes into this list.
  ASSERT_EQ(options.size(), 39u);
  EXPECT_EQ(options.front(), (DezuzaSpeechSectionModel::Option{"Automatic", ""}));
  EXPECT_EQ(options[1], (DezuzaSpeechSectionModel::Option{"English", "English"}));
  EXPECT_EQ(options.back(), (DezuzaSpeechSectionModel::Option{"Maltese", "Maltese"}));

  DezuzaSpeechSectionModel speech(settings);
  int changes = 0;
  auto token = speech.observe([&] { ++changes; });
  EXPECT_EQ(speech.selectedIndex(), 0u);
  speech.choose(4);  // German
  EXPECT_EQ(settings.string("dezuza.sourceLanguage"), "German");
  EXPECT_EQ(speech.selectedIndex(), 4u);
  EXPECT_EQ(changes, 1);
  // A default launch configuration names no language here, so the value returned comes from the
  // settings.
  const AppLaunchConfig launch;
  EXPECT_EQ(SourceLanguageSetting::current(launch, settings), "German");

  // Automatic is stored as an empty string, which readers must turn into no language at all. The
  // key stays in the store, so the two checks below expect different results for the same choice.
  speech.choose(0);
  EXPECT_EQ(settings.string("dezuza.sourceLanguage"), std::optional<std::string>(""));  // stored, not removed
  EXPECT_EQ(SourceLanguageSetting::current(launch, settings), std::nullopt);
  EXPECT_EQ(changes, 2);

  // A language outside the list is shown as Automatic and also read as no language, so the section
  // and the analysis agree on what happens.
  settings.setString("dezuza.sourceLanguage", "Klingon");
  EXPECT_EQ(speech.selectedIndex(), 0u);
  EXPECT_EQ(SourceLanguageSetting::current(launch, settings), std::nullopt);
}

// A language the settings file refuses holds for the run: the section shows
// it, the next analysis reads it, the red text says so; once the file is
// mended, the next saved write of it (another setting's) writes the language
// too, and the red text goes.
TEST_F(SpeechSection, ARefusedLanguageHoldsForTheRunAndIsWrittenWithTheNextSavedWrite) {
  scratch.write("settings.json", "{");
  DezuzaSpeechSectionModel speech(settings);
  int changes = 0;
  auto token = speech.observe([&] { ++changes; });
  speech.choose(4);  // German
  EXPECT_EQ(speech.selectedIndex(), 4u);
  const AppLaunchConfig launch;
  EXPECT_EQ(SourceLanguageSetting::current(launch, settings), "German") << "the next analysis would not use it";
  ASSERT_TRUE(speech.saveError());
  EXPECT_EQ(*speech.saveError(), "The language couldn't be saved: The settings file " + settings.file().string() +
                                     " is not valid JSON: it ends at line 1, column 2 before it is complete. It "
                                     "holds until Zareve Veduri quits. Fix it or remove it to start from defaults. "
                                     "The next choice you make after that saves it too.");
  EXPECT_EQ(changes, 2) << "the language and the red text";
  // The refused write must leave the broken file exactly as it was, so that whoever mends it still
  // has the contents.
  EXPECT_EQ(dedava::testing::fileContents(settings.file()), "{");

  scratch.write("settings.json", "{}");
  // This saves a different setting, and the language held in memory has to go out with it. Nothing
  // is chosen again in the speech section.
  DezuzaStoredText(settings, "Dedava.llmBackend", "local").set("openrouter");
  EXPECT_FALSE(speech.saveError());
  // The third change is the red text going away. The language itself was already reported when it
  // was chosen.
  EXPECT_EQ(changes, 3);
  // A second store opened on the same file shows that the language reached the disk and is not
  // just remembered by the first store.
  EXPECT_EQ(SettingsStore(settings.file()).string("dezuza.sourceLanguage"), "German");
  EXPECT_NE(dedava::testing::fileContents(settings.file()).find("\"dezuza.sourceLanguage\": \"German\""),
            std::string::npos)
      << dedava::testing::fileContents(settings.file());
}

// As with the screen, each row lists only the differences from a blank content and the whole
// structs are compared. A row that leaves out buttonTitle or buttonEnabled therefore tests that
// they keep their defaults.
TEST(ReopenControls, ShowWhatEachStateCallsFor) {
  using Controls = DezuzaReopenControlsContent;
  struct Row {
    const char* name;
    State state;
    bool canStart;
    std::function<void(Controls&)> expect;
  };
  const std::vector<Row> rows = {
      {"checking", State::checking(), true, [](Controls& c) { c.showsSpinner = true; }},
      {"nothing to download, no key", State::confirmingDownload(0), false,
       [](Controls& c) {
         // The button keeps its title but is not enabled, and the note gives the reason: with
         // canStart false, there is a key to save first.
         c.keyNote = "Save your OpenRouter API key above to reopen.";
         c.buttonTitle = "Reopen Now";
       }},
      {"models owed", State::confirmingDownload(someBytes), true,
       [](Controls& c) {
         // Models still owed turn the one button into two steps, download and then reopen, with
         // the size in its title.
         c.buttonTitle = "Download (about 1.07 GB) and Reopen";
         c.buttonEnabled = true;
       }},
      {"downloading, total unknown", State::downloading(0, 0, "Starting download\u2026"), true,
       [](Controls& c) {
         // With the total unknown, a spinner stands in for the bar. The next row has a total of 10
         // and expects the bar with both counts instead.
         c.showsSpinner = true;
         c.statusText = "Starting download\u2026";
       }},
      {"downloading", State::downloading(5, 10, "Downloading speaker models\u2026"), true,
       [](Controls& c) {
         c.showsBar = true;
         c.completedBytes = 5;
         c.totalBytes = 10;
         c.statusText = "Downloading speaker models\u2026";
       }},
      {"refused", State::refused("No room."), true, [](Controls& c) { c.errorText = "No room."; }},
      {"below the floor", State::belowMemoryFloor(advice(true)), true,
       [](Controls& c) { c.buttonTitle = "Reopen Now"; }},
      {"failed", State::failed("Gone."), true,
       [](Controls& c) {
         // A failure keeps its button, now titled "Retry". The refused row above shows an error
         // text as well but expects no button, since trying again is not offered there.
         c.errorText = "Gone.";
         c.buttonTitle = "Retry";
         c.buttonEnabled = true;
       }},
      {"files to put in place by hand", State::installByHand("Into /m:\nREADME.md, 5366 bytes"), false,
       [](Controls& c) {
         // The button is enabled although canStart is false in this row: looking for the files
         // again starts no download, so it does not depend on that answer.
         c.handText = "Into /m:\nREADME.md, 5366 bytes";
         c.buttonTitle = "Check Again and Reopen";
         c.buttonEnabled = true;
       }},
      {"ready", State::ready(), true,
       [](Controls& c) {
         c.buttonTitle = "Reopen Now";
         c.buttonEnabled = true;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Controls expected;
    // The notice is the same in every state, so it is set once here and not in the rows.
    expected.notice =
        "Zareve Veduri switches when it reopens. A session already started continues only in the mode that started "
        "it.";
    row.expect(expected);
    EXPECT_EQ(Controls::of(row.state, row.canStart), expected);
  }
}

// The routine behind the reopen button, with a relaunch counter.
class ModeSwitch : public ::testing::Test {
 protected:
  // Runs the routine to its end on the rig and returns how often it asked for a relaunch. The
  // counter is new for each call, so a result speaks for that call alone, while the gate and the
  // fake machine keep their state between calls.
  int reopen(LLMBackend running) {
    int relaunches = 0;
    rig.run(DezuzaModeSwitch::reopen(rig.gate, running, [&] { ++relaunches; }));
    return relaunches;
  }
  // The gate checked for a choice of OpenRouter with everything in place.
  void readyForOpenRouter() {
    // Both values have to be set before the check: without the key the gate would stop at
    // confirming, and the assertion on ready would fail.
    rig.machine.chosen = LLMBackend::openRouter;
    rig.machine.key = true;
    rig.run(rig.gate->check());
    ASSERT_EQ(rig.state(), State::ready());
  }
  GateRig rig;
};

// Being ready is not enough to relaunch. With OpenRouter chosen, running locally gives 1 and
// running on OpenRouter gives 0, since a reopen would change nothing.
TEST_F(ModeSwitch, ReadyForTheChosenModeRelaunchesOnceWhenItIsNotTheRunningOne) {
  readyForOpenRouter();
  EXPECT_EQ(reopen(LLMBackend::local), 1);
  EXPECT_EQ(reopen(LLMBackend::openRouter), 0);  // the chosen mode is the running one
}

TEST_F(ModeSwitch, ReadinessForAnotherModeThanTheChoiceRelaunchesNothing) {
  readyForOpenRouter();
  // The gate still reports ready, but for OpenRouter. Running locally, the choice equals the
  // running mode; running on OpenRouter, the choice differs but the readiness belongs to the other
  // mode. Both give 0, and neither starts a download.
  rig.machine.chosen = LLMBackend::local;  // changed in Settings, not checked yet
  EXPECT_EQ(reopen(LLMBackend::local), 0);
  EXPECT_EQ(reopen(LLMBackend::openRouter), 0);
  EXPECT_TRUE(rig.machine.provisioned.empty());
}

TEST_F(ModeSwitch, NotReadyDownloadsWaitsAndDecidesAgain) {
  rig.machine.chosen = LLMBackend::openRouter;
  rig.machine.key = true;
  rig.machine.tokenizerBytes = 40;
  rig.run(rig.gate->check());
  ASSERT_EQ(rig.state(), State::confirmingDownload(40));
  // One call does it all: it starts the download of the 40 bytes, waits for it, sees the gate
  // become ready and only then relaunches.
  EXPECT_EQ(reopen(LLMBackend::local), 1);
  // Exactly one entry, for the chosen mode and not the running one.
  EXPECT_EQ(rig.machine.provisioned, std::vector<LLMBackend>{LLMBackend::openRouter});
  EXPECT_EQ(rig.state(), State::ready());
}

TEST_F(ModeSwitch, AFailedDownloadOrOneThatCannotStartRelaunchesNothing) {
  rig.machine.chosen = LLMBackend::openRouter;
  rig.machine.tokenizerBytes = 40;
  rig.run(rig.gate->check());
  EXPECT_EQ(reopen(LLMBackend::local), 0);  // no key: the download cannot start
  EXPECT_TRUE(rig.machine.provisioned.empty());

  // The key is now in place, so the next call gets as far as the download, which this body makes
  // fail. The exception's text becomes the message of the failed state.
  rig.machine.key = true;
  rig.machine.runBody = [](const auto&) { throw std::runtime_error("The hub went away."); };
  EXPECT_EQ(reopen(LLMBackend::local), 0);
  EXPECT_EQ(rig.state(), State::failed("The hub went away."));
  // "Retry" runs the same routine, which downloads again from failed.
  rig.machine.runBody = [](const auto&) {};
  EXPECT_EQ(reopen(LLMBackend::local), 1);
  // The failed attempt is counted too: one entry from the throwing body and one from the retry.
  // The earlier call without a key added none.
  EXPECT_EQ(rig.machine.provisioned.size(), 2u);
}

// Files to put in place by hand: the button looks again, never downloads,
// and relaunches once every file is in place.
TEST_F(ModeSwitch, FilesToPutInPlaceAreLookedForAgainAndNeverDownloaded) {
  // The setup matches the download test above except for byHandRemote. That value alone turns the
  // 40 owed bytes from a download to confirm into files the user has to place.
  rig.machine.chosen = LLMBackend::openRouter;
  rig.machine.key = true;
  rig.machine.tokenizerBytes = 40;
  rig.machine.byHandRemote = "Put tokenizer.json in place.";
  rig.run(rig.gate->check());
  ASSERT_EQ(rig.state(), State::installByHand("Put tokenizer.json in place."));
  EXPECT_EQ(reopen(LLMBackend::local), 0);
  EXPECT_EQ(rig.state(), State::installByHand("Put tokenizer.json in place."));
  // Both values have to change before the next call, so that the fake machine owes nothing and no
  // longer gives instructions. The routine's own check then finds the gate ready and relaunches
  // without a separate check here.
  rig.machine.tokenizerBytes = 0;  // put in place
  rig.machine.byHandRemote.reset();
  EXPECT_EQ(reopen(LLMBackend::local), 1);
  EXPECT_TRUE(rig.machine.provisioned.empty());
}

}  // namespace
}  // namespace dedava::dezuza
