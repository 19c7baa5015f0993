// The clip screen in the program's own window on a private X server, driven
// as a person drives it (testsupport/person.h): the clip chosen with a click
// on its row, mouse input sent to the window at the point of the shown
// widget (a step fails when something else lies on top there), the Layout
// menu opened and its item chosen, words typed as keys.
#include "clipdetail/dezuza_framing_strip.h"
#include "clipdetail/dezuza_live_framing_plan.h"
#include "clipdetail/qt/tests/detail_window_rig.h"

#include "clipdetail/qt/dezuza_moment_detail_screen.h"
#include "clipdetail/qt/dezuza_player_box.h"
#include "framing/qt/dezuza_caption_word_editor.h"
#include "framing/qt/dezuza_framed_player.h"
#include "mainwindow/qt/dezuza_moment_list_view.h"
#include "testsupport/captured_log.h"
#include "testsupport/person.h"
#include "testsupport/test_time.h"
#include "testsupport/ui_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <sstream>

namespace dedava::dezuza {

namespace {

using namespace testing;
using namespace testing;

// A click through the window at the widget's point (its centre by default).
void click(QWidget* widget, std::optional<QPointF> at = std::nullopt) {
  ASSERT_TRUE(clickAt(widget, at ? std::optional<QPoint>(at->toPoint()) : std::nullopt));
}

// Press, six moves, release, through the window; `whileHeld` runs before the release.
void drag(QWidget* widget, QPointF from, QPointF to, const std::function<void()>& whileHeld = {}) {
  ASSERT_TRUE(dragAcross(widget, from.toPoint(), to.toPoint(), 6, whileHeld));
}

// The sidebar's clip list, as the program's window has it.
QWidget* sidebarClipList(QWidget* parent, DezuzaRootViewModel& root) {
  return new DezuzaMomentListView(root, {}, parent);
}

QPointF centre(const FrameRect& rect) { return {rect.midX(), rect.midY()}; }

// A 40-word transcript in two segments, a word every 0.2 s from 1 s.
Transcript fortyWords() {
  std::vector<std::string> spoken;
  std::istringstream sentence(
      "My grandfather used to say that a man who plants trees he will never sit under has understood something "
      "about time and about the people who come after him long before anyone thanked him for the shade he gave "
      "them");
  for (std::string word; sentence >> word;) spoken.push_back(word);
  std::vector<TranscriptSegment> segments;
  for (std::size_t half = 0; half < 2; ++half) {
    std::vector<TranscriptWord> words;
    std::string text;
    for (std::size_t i = half * 20; i < half * 20 + 20; ++i) {
      const double start = 1 + 0.2 * static_cast<double>(i);
      words.push_back({start, start + 0.18, spoken[i], {}});
      text += (text.empty() ? "" : " ") + spoken[i];
    }
    const double start = words.front().start;
    const double end = words.back().end;
    segments.push_back(
        TranscriptSegment{static_cast<std::int64_t>(half + 1), start, end, text, std::nullopt, std::nullopt, words});
  }
  return Transcript(std::move(segments), "en", "m");
}

// The program's window at its default size over the rig, the clip screens
// framing with the rig's stand-in analysis (two shots, one face each).
struct ClipWindow {
  DetailRig rig;
  std::unique_ptr<DetailWindowParts> wired;
  std::unique_ptr<DezuzaMainWindow> window;
  DezuzaMomentDetailScreen* screen = nullptr;
  // Where the clip screens keep their settings; none: the rig's.
  SettingsStore* settings = nullptr;

  // The stand-in's analysis is of a 1920 × 1080 picture.
  ClipWindow() {
    rig.video.videoProperties = MediaFile::VideoProperties::make(1920, 1080, 30);
    rig.setRecordings({rig.video});
  }

  void useTranscript(const Transcript& transcript) {
    rig.video.transcript = transcript;
    rig.video.analysisState = SourceAsset::AnalysisState::transcribed;
    rig.setRecordings({rig.video});
    rig.appModel->cacheResidentTranscript(transcript, rig.video.id);
  }

  // The window over a list of the clip and then `below`, the clip chosen.
  void open(const DezuzaMoment& moment, const std::vector<DezuzaMoment>& below = {}) {
    std::vector<DezuzaMoment> moments{moment};
    moments.insert(moments.end(), below.begin(), below.end());
    rig.flow->moments.set(moments);
    rig.flow->setPhase(DezuzaFlow::Phase::complete);
    wired = std::make_unique<DetailWindowParts>(rig, rig.analyses, settings);
    wired->parts.clipList = sidebarClipList;
    window = std::make_unique<DezuzaMainWindow>(wired->root, wired->parts);
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    ASSERT_NO_FATAL_FAILURE(choose(1, moment));
  }

  // The person clicks the clip's row (the first is 1) in the list; its clip
  // screen once its editor has loaded.
  void choose(int row, const DezuzaMoment& moment) {
    auto* list = window->findChild<DezuzaMomentListView*>();
    ASSERT_NE(list, nullptr);
    const QString identifier = QStringLiteral("dezuza.momentRow.%1").arg(row);
    QRect shownRow;
    ASSERT_TRUE(pumpUntil([&] {
      pump(&rig.main);
      shownRow = list->rowRect(identifier);
      return list->isVisible() && !shownRow.isEmpty();
    })) << "the clip list never showed the clip";
    ASSERT_TRUE(clickAt(list->listView()->viewport(), shownRow.center()));
    ASSERT_TRUE(pumpUntil([&] {
      pump(&rig.main);
      screen = nullptr;
      for (auto* shown : window->findChildren<DezuzaMomentDetailScreen*>()) {
        if (shown->isVisible() && shown->view().moment().id() == moment.id()) screen = shown;
      }
      return screen != nullptr;
    })) << "a click on the clip's row opened no clip screen of it";
    ASSERT_TRUE(rig.main.pumpUntil([&] { return view().editorIsReady(); }, withinTestTime(60s)))
        << "the editor never loaded";
    pump(&rig.main);
  }

  DezuzaMomentDetailView& view() const { return screen->view(); }

  // Until the player shows a framed plan whose shot at the playhead is `kind`.
  void framedAs(ReframePlan::Kind kind) {
    ASSERT_TRUE(pumpUntil(
        [&] {
          pump(&rig.main);
          rig.main.advance(100ms);  // the analysis waits for the playhead to settle
          const auto* player = screen->findChild<DezuzaFramedPlayer*>();
          return player && player->isVisible() && player->scene().kind == kind &&
                 findByName<QWidget>("dezuza.detail.framingBoxes", screen)->isVisible();
        },
        withinTestTime(60s)))
        << "the player never showed a framed shot of the expected kind with its boxes; the plan's framing is "
        << (view().surface().liveFraming().liveFramingPlan()
                ? static_cast<int>(view().surface().liveFraming().liveFramingPlan()->framing.kind)
                : -1);
  }

  DezuzaFramedPlayer* player() const { return screen->findChild<DezuzaFramedPlayer*>(); }
  const DezuzaFramedScene& scene() const { return player()->scene(); }
  std::vector<ReframeOverride> overrides() const { return view().editor()->edit.get().framing; }

  ~ClipWindow() {
    window.reset();
    pump(&rig.main);
  }
};

TEST(ClipScreenInput, ADragOfTheCropBoxMovesItsShotsFramingAndTheExportPreviewUsesIt) {
  screenApplication();
  ClipWindow shown;
  ASSERT_NO_FATAL_FAILURE(shown.open(shown.rig.a));
  ASSERT_NO_FATAL_FAILURE(shown.framedAs(ReframePlan::Kind::fill));
  QWidget* player = shown.player();
  const FrameRect picture = shown.scene().picture;
  const FrameRect before = shown.scene().regions.at(0);
  const FrameRect crop = shown.scene().crops.at(0);
  ASSERT_GT(picture.width(), 100);
  ASSERT_TRUE(shown.overrides().empty());

  // The 9:16 box, 60 points to the right.
  drag(player, centre(crop), centre(crop) + QPointF(60, 0));
  pump(&shown.rig.main);
  const auto overrides = shown.overrides();
  ASSERT_EQ(overrides.size(), 1u) << "the drag framed the shot it started in";
  ASSERT_TRUE(overrides[0].time);
  EXPECT_GE(*overrides[0].time, shown.rig.a.candidate.start);
  EXPECT_LT(*overrides[0].time, shown.rig.a.candidate.start + 1.5) << "the first shot's span";
  EXPECT_EQ(overrides[0].layout, ReframeOverride::Layout::fill);
  ASSERT_EQ(overrides[0].regions.size(), 1u);
  EXPECT_NEAR(overrides[0].regions[0].minX(), before.minX() + 60 / picture.width(), 0.01);
  EXPECT_NEAR(overrides[0].regions[0].width(), before.width(), 1e-9);
  EXPECT_FALSE(shown.view().preview().isPlaying.get()) << "a drag is not a click";

  // The plan follows: the shot is the user's, and the export preview renders it.
  ASSERT_TRUE(pumpUntil([&] {
    pump(&shown.rig.main);
    const auto& plan = shown.view().surface().liveFraming().liveFramingPlan();
    const ReframePlan* reframe = plan ? DezuzaFramingStrip::reframePlan(*plan) : nullptr;
    return reframe && !reframe->shots.empty() && reframe->shot(0.5)->manual;
  })) << "the live plan never took the dragged framing";
  click(findByName<QWidget>("dezuza.detail.previewExport", shown.window.get()));
  pump(&shown.rig.main);
  ASSERT_TRUE(shown.view().exports().preview());
  EXPECT_EQ(shown.view().exports().preview()->snapshot.edit.framing, overrides);
  // Escape closes the preview.
  ASSERT_TRUE(pumpUntil([] { return QApplication::activeModalWidget() || QApplication::activeWindow(); }));
  EXPECT_TRUE(pressKey(Qt::Key_Escape));
  EXPECT_TRUE(pumpUntil([&] {
    pump(&shown.rig.main);
    return !shown.view().exports().preview();
  })) << "Escape left the export preview open";
}

// A key that hides the boxes while a box is dragged (O, the end set at the
// playhead, leaves a clip too short to frame) ends the drag there: its
// framing becomes an undo step at once, not at a release the boxes never get.
TEST(ClipScreenInput, ADragWhoseBoxesAreHiddenMidwayEndsThere) {
  screenApplication();
  ClipWindow shown;
  ASSERT_NO_FATAL_FAILURE(shown.open(shown.rig.a));
  ASSERT_NO_FATAL_FAILURE(shown.framedAs(ReframePlan::Kind::fill));
  shown.window->activateWindow();
  ASSERT_TRUE(pumpUntil([&] { return shown.window->isActiveWindow(); })) << "the window never became active";
  ASSERT_FALSE(shown.rig.undo->canUndo.get());
  const FrameRect crop = shown.scene().crops.at(0);
  QWidget* boxes = findByName<QWidget>("dezuza.detail.framingBoxes", shown.screen);

  drag(shown.player(), centre(crop), centre(crop) + QPointF(60, 0), [&] {
    ASSERT_EQ(shown.overrides().size(), 1u) << "the drag frames its shot as it goes";
    ASSERT_TRUE(pressKey(Qt::Key_O));
    pump(&shown.rig.main);
    EXPECT_LT(shown.view().editor()->edit.get().trimEnd, shown.rig.a.candidate.start + 1);
    EXPECT_FALSE(boxes->isVisible()) << "a clip this short has no framing to drag";
  });
  pump(&shown.rig.main);
  // Under the new end, the drag's own step.
  EXPECT_EQ(shown.rig.undo->undoActionName(), "Set End");
  shown.rig.undo->undo();
  pump(&shown.rig.main);
  EXPECT_TRUE(shown.rig.undo->canUndo.get()) << "the hidden boxes' drag was never ended";
  EXPECT_EQ(shown.rig.undo->undoActionName(), "Change Framing");
}

TEST(ClipScreenInput, OnAWholeFrameShotACornerDragNarrowsTheBoxAndABoxDragMovesIt) {
  screenApplication();
  ClipWindow shown;
  ASSERT_NO_FATAL_FAILURE(shown.open(shown.rig.a));
  ASSERT_NO_FATAL_FAILURE(shown.framedAs(ReframePlan::Kind::fill));
  // Layout › Whole Clip › Whole Frame.
  ASSERT_TRUE(chooseFromButtonMenu(findByName<QWidget>("dezuza.detail.framingLayout", shown.window.get()),
                                   QStringLiteral("Whole Frame"), QStringLiteral("Whole Clip")));
  pump(&shown.rig.main);
  ASSERT_NO_FATAL_FAILURE(shown.framedAs(ReframePlan::Kind::fit));
  QWidget* player = shown.player();
  const FrameRect picture = shown.scene().picture;
  const FrameRect whole = shown.scene().crops.at(0);

  // A fit region resizes freely: its top-left corner, a quarter of the picture in.
  drag(player, {whole.minX() + 1, whole.minY() + 1}, {whole.minX() + 1 + picture.width() / 4, whole.minY() + 1});
  ASSERT_TRUE(pumpUntil([&] {
    pump(&shown.rig.main);
    return shown.scene().kind == ReframePlan::Kind::fit && shown.scene().regions.at(0).width() < 0.8;
  })) << "the corner drag never narrowed the whole-frame box";
  const FrameRect narrowed = shown.scene().regions.at(0);
  const FrameRect box = shown.scene().crops.at(0);

  // The narrowed box, dragged 50 points to the left.
  drag(player, centre(box), centre(box) - QPointF(50, 0));
  pump(&shown.rig.main);
  const auto overrides = shown.overrides();
  ASSERT_EQ(overrides.size(), 2u) << "the whole clip's layout and the shot's own";
  EXPECT_FALSE(overrides[0].time);
  EXPECT_EQ(overrides[1].layout, ReframeOverride::Layout::fit);
  ASSERT_EQ(overrides[1].regions.size(), 1u);
  EXPECT_NEAR(overrides[1].regions[0].minX(), narrowed.minX() - 50 / picture.width(), 0.01);
  EXPECT_NEAR(overrides[1].regions[0].width(), narrowed.width(), 0.01);
}

TEST(ClipScreenInput, AClickOnThePictureOffTheBoxesOrOnABoxWithoutMovingPlaysAndPauses) {
  screenApplication();
  ClipWindow shown;
  ASSERT_NO_FATAL_FAILURE(shown.open(shown.rig.a));
  ASSERT_NO_FATAL_FAILURE(shown.framedAs(ReframePlan::Kind::fill));
  shown.rig.settle([&] { return shown.view().canPlay(); }, "the clip can play");
  QWidget* player = shown.player();
  const FrameRect picture = shown.scene().picture;
  const FrameRect crop = shown.scene().crops.at(0);
  // Off the box: the picture's right part (the first shot's crop lies left).
  const QPointF offTheBox(picture.maxX() - 12, picture.midY());
  ASSERT_GT(offTheBox.x(), crop.maxX() + 12);
  struct Case {
    QPointF at;
    bool playsAfter;
  };
  for (const Case& c :
       {Case{offTheBox, true}, Case{offTheBox, false}, Case{centre(crop), true}, Case{centre(crop), false}}) {
    click(player, c.at);
    ASSERT_TRUE(pumpUntil([&] {
      pump(&shown.rig.main);
      return shown.view().preview().isPlaying.get() == c.playsAfter;
    })) << "a click at "
        << c.at.x() << ", " << c.at.y() << " did not " << (c.playsAfter ? "play" : "pause");
  }
  EXPECT_TRUE(shown.overrides().empty()) << "clicks frame nothing";
}

// The desktop's slight hinting (fractional advances) for the fonts made
// while it lives.
struct SlightHinting {
  QFont before = QApplication::font();
  SlightHinting() {
    QFont face = before;
    face.setHintingPreference(QFont::PreferVerticalHinting);
    QApplication::setFont(face);
  }
  ~SlightHinting() { QApplication::setFont(before); }
};

TEST(ClipScreenInput, EveryWordChipOfAFortyWordClipReadsWholeWhileItPlaysWithTheCropGuide) {
  screenApplication();
  SlightHinting hinting;
  ClipWindow shown;
  shown.useTranscript(fortyWords());
  const DezuzaMoment moment = clip(shown.rig.video, 0.5, 9.5);
  ASSERT_NO_FATAL_FAILURE(shown.open(moment));
  ASSERT_NO_FATAL_FAILURE(shown.framedAs(ReframePlan::Kind::fill));
  QList<DezuzaCaptionWordChip*> chips;
  ASSERT_TRUE(pumpUntil([&] {
    pump(&shown.rig.main);
    chips = shown.window->findChildren<DezuzaCaptionWordChip*>();
    return chips.size() == 40 && chips.front()->isVisible();
  })) << "the word editor never showed the clip's 40 words ("
      << chips.size() << ")";

  click(findByName<QWidget>("dezuza.detail.playClip", shown.window.get()));
  ASSERT_TRUE(pumpUntil([&] {
    pump(&shown.rig.main);
    return shown.view().preview().isPlaying.get();
  })) << "Play did not play";
  auto* guide = findByName<QWidget>("dezuza.detail.framingOverlay", shown.window.get());
  ASSERT_TRUE(guide && guide->isVisible()) << "the crop guide shows over the whole picture";
  const QImage screen = grabScreen();
  keepScreenshot(screen, "ClipScreenInput.PlayingWithWordChips");
  expectPainted(screen, guide);
  expectPainted(screen, chips.front());
  chips = shown.window->findChildren<DezuzaCaptionWordChip*>();
  for (DezuzaCaptionWordChip* chip : chips) {
    EXPECT_EQ(chip->shownText().toStdString(), chip->chip().text) << "a chip " << chip->width() << " wide is shortened";
  }
}

TEST(ClipScreenInput, TheWordEditorsHelpAndRefusalFollowTheBurnedCaptionsSwitch) {
  screenApplication();
  ClipWindow shown;
  shown.useTranscript(fortyWords());
  ASSERT_NO_FATAL_FAILURE(shown.open(clip(shown.rig.video, 0.5, 9.5)));
  const auto help = [&] {
    auto* label = findByName<QLabel>("dezuza.captionEditor.help", shown.window.get());
    return label ? label->text().toStdString() : std::string("(no help)");
  };
  const auto refusalOfPunctuation = [&]() -> std::string {
    auto* chip = shown.window->findChild<DezuzaCaptionWordChip*>();
    if (!chip) return "(no chip)";
    click(chip);
    pump(&shown.rig.main);
    auto* editor = shown.window->findChild<DezuzaCaptionWordEditor*>();
    DezuzaCaptionWordPopover* popover = editor ? editor->popover() : nullptr;
    if (!popover) return "(no popover)";
    if (!pumpUntil([&] { return popover->field()->isVisible() && popover->field()->hasFocus(); })) {
      return "(the popover's field has no keyboard)";
    }
    EXPECT_TRUE(pressKey(Qt::Key_A, Qt::ControlModifier));
    EXPECT_TRUE(typeText(QStringLiteral("?!")));
    pump(&shown.rig.main);
    const std::string refusal = popover->refusal()->isVisible()
                                    ? popover->refusal()->text().toStdString()
                                    : "(none for \"" + popover->field()->text().toStdString() + "\")";
    EXPECT_TRUE(pressKey(Qt::Key_Escape));
    pump(&shown.rig.main);
    return refusal;
  };
  ASSERT_TRUE(pumpUntil([&] {
    pump(&shown.rig.main);
    return shown.window->findChild<DezuzaCaptionWordChip*>() != nullptr;
  })) << "no word editor";
  auto* burns = findByName<QCheckBox>("Captions on the exported video", shown.window.get());
  ASSERT_TRUE(burns && burns->isVisible());
  ASSERT_TRUE(burns->isChecked()) << "the default edit burns its captions";

  struct Case {
    bool burnsAfterClick;
    std::string help;
    std::string refusal;
  };
  const Case cases[] = {
      {false, "Click a word to correct or drop it. Spoken timing is unchanged; the .srt uses these edits.",
       "A correction can't be punctuation alone: if captions are burned in later, the video would leave it out "
       "while the .srt kept it. Type a word or symbol, or drop the word."},
      {true,
       "Click a word to correct or drop it. Spoken timing is unchanged; both the captions on the video and the .srt "
       "use these edits.",
       "Burned captions leave out punctuation on its own. Type a word or symbol, or drop the word."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.burnsAfterClick ? "switched on" : "switched off");
    click(burns);
    pump(&shown.rig.main);
    ASSERT_EQ(burns->isChecked(), c.burnsAfterClick);
    EXPECT_EQ(help(), c.help);
    EXPECT_EQ(refusalOfPunctuation(), c.refusal);
  }
}

TEST(ClipScreenInput, TheFramingStripSitsFourPointsUnderThePlayerAndAnAudioClipKeepsNoGap) {
  screenApplication();
  const auto top = [](QWidget* widget) { return widget->mapTo(widget->window(), QPoint(0, 0)).y(); };
  const auto bottom = [&](QWidget* widget) { return top(widget) + widget->height(); };
  {
    ClipWindow shown;
    ASSERT_NO_FATAL_FAILURE(shown.open(shown.rig.a));
    ASSERT_NO_FATAL_FAILURE(shown.framedAs(ReframePlan::Kind::fill));
    auto* strip = findByName<QWidget>("dezuza.detail.framingStrip", shown.window.get());
    ASSERT_TRUE(strip && strip->isVisible());
    EXPECT_EQ(top(strip) - bottom(shown.screen->playerBox()), DezuzaMomentDetailScreen::playerStripSpacing);
    keepScreenshot(grabScreen(), "ClipScreenInput.StripUnderThePlayer");
  }
  ClipWindow audio;
  audio.rig.video.kind = MediaFile::Kind::audio;
  fs::remove(audio.rig.video.url);
  audio.rig.video.url = audio.rig.folder.path() / "Talk.wav";
  fs::copy_file(recorderSound(), audio.rig.video.url);
  audio.rig.setRecordings({audio.rig.video});
  ASSERT_NO_FATAL_FAILURE(audio.open(audio.rig.a));
  audio.rig.settle([&] { return audio.view().canPlay(); }, "the recording plays");
  pump(&audio.rig.main);
  auto* strip = findByName<QWidget>("dezuza.detail.framingStrip", audio.window.get());
  ASSERT_TRUE(strip);
  EXPECT_FALSE(strip->isVisible()) << "no framing for a recording without a picture";
  auto* card = findByName<QWidget>("dezuza.detail.timelineCard", audio.window.get());
  ASSERT_TRUE(card);
  EXPECT_EQ(top(card) - bottom(audio.screen->playerBox()), DezuzaPlayerHeight::columnSpacing)
      << "the hidden strip leaves no gap of its own";
  keepScreenshot(grabScreen(), "ClipScreenInput.AudioNoStrip");
}

// The framing view button and Play All clicked while the settings file
// refuses every write, first as a path that cannot be written (its folder
// is a file), then as a file that holds no valid settings: the program goes
// on, each control takes the click for this run, the file is left as it is,
// and each refusal is logged once.
TEST(ClipScreenInput, TheFramingViewAndPlayAllHoldForTheRunWhenTheSettingsFileRefusesThem) {
  screenApplication();
  dedava::testing::CapturedLog log;
  ClipWindow shown;
  const fs::path holder = shown.rig.folder.path() / "settings-folder";
  const fs::path file = holder / "settings.json";
  SettingsStore refusing(file);
  shown.settings = &refusing;
  ASSERT_NO_FATAL_FAILURE(shown.open(shown.rig.a));
  ASSERT_NO_FATAL_FAILURE(shown.framedAs(ReframePlan::Kind::fill));
  auto* framingView = findByName<QAbstractButton>("dezuza.detail.framingView", shown.window.get());
  auto* playAll = findByName<QAbstractButton>("dezuza.detail.playAll", shown.window.get());
  ASSERT_TRUE(framingView && framingView->isVisible());
  ASSERT_TRUE(playAll && playAll->isVisible());

  struct Refusal {
    const char* name;
    std::function<void()> make;
    std::function<bool()> untouched;
  };
  const Refusal refusals[] = {
      {"a path that cannot be written", [&] { shown.rig.folder.write("settings-folder", "a file, not a folder"); },
       [&] { return fs::is_regular_file(holder) && dedava::testing::fileContents(holder) == "a file, not a folder"; }},
      {"a file that holds no valid settings",
       [&] {
         fs::remove(holder);
         fs::create_directories(holder);
         shown.rig.folder.write("settings-folder/settings.json", "{");
       },
       [&] { return dedava::testing::fileContents(file) == "{"; }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    refusal.make();
    const DezuzaFramingView viewBefore = shown.view().surface().framingControls().framingView();
    const QString labelBefore = framingView->text();
    click(framingView);
    pump(&shown.rig.main);
    EXPECT_NE(shown.view().surface().framingControls().framingView(), viewBefore);
    EXPECT_NE(framingView->text(), labelBefore) << "the button does not show the other view";
    const bool playingAllBefore = shown.view().transport().playAll();
    click(playAll);
    pump(&shown.rig.main);
    EXPECT_NE(shown.view().transport().playAll(), playingAllBefore);
    EXPECT_EQ(playAll->isChecked(), !playingAllBefore);
    EXPECT_TRUE(refusal.untouched()) << "the settings file was changed";
  }
  const auto told = [&](std::string_view key) {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(std::string(key)) != std::string::npos && line.find("could not be saved") != std::string::npos;
    });
  };
  EXPECT_EQ(told(DezuzaMomentDetailView::framingViewKey), 1);
  EXPECT_EQ(told(DezuzaMomentDetailView::playAllKey), 1);
}

// The clip window over two recordings, Camera and Panel, with a clip each,
// whose clip screens keep their settings in a file that holds no valid
// settings: the Camera clip shown and framed, its framing view button and
// Play All clicked to the exported frame and on.
struct ChoicesRefusedOnOneRecording {
  ChoicesRefusedOnOneRecording() {
    panel = shown.rig.video;
    panel.id = Uuid::random();
    panel.url = shown.rig.folder.path() / "Panel.mp4";
    fs::copy_file(cameraVideo(), panel.url);
    panel.displayName = "Panel";
    shown.rig.setRecordings({shown.rig.video, panel});
    onPanel = clip(panel, 1, 4);
    fs::create_directories(shown.rig.folder.path() / "broken");
    file = shown.rig.folder.write("broken/settings.json", "{");
    broken = std::make_unique<SettingsStore>(file);
    shown.settings = broken.get();
  }

  void chooseOnCamera() {
    ASSERT_NO_FATAL_FAILURE(shown.open(shown.rig.a, {onPanel}));
    ASSERT_NO_FATAL_FAILURE(shown.framedAs(ReframePlan::Kind::fill));
    ASSERT_TRUE(showsControls()) << "the clip screen shows no framing view button or Play All";
    ASSERT_EQ(framingView->text(), QStringLiteral("Exported Frame Only"));
    ASSERT_FALSE(playAll->isChecked());
    click(framingView);
    click(playAll);
    pump(&shown.rig.main);
    ASSERT_EQ(framingView->text(), QStringLiteral("Full Frame")) << "the click showed no exported frame";
    ASSERT_TRUE(playAll->isChecked());
  }

  // Until the shown clip screen shows its framing view button and Play All:
  // the strip waits for the framing of the clip's recording. The rig's clock
  // moves on as it waits, as the clip's own analysis waits for the playhead
  // to settle when the analysis of the clips below has not come in yet.
  bool showsControls() {
    return pumpUntil(
        [&] {
          pump(&shown.rig.main);
          shown.rig.main.advance(100ms);
          framingView = findByName<QAbstractButton>("dezuza.detail.framingView", shown.screen);
          playAll = findByName<QAbstractButton>("dezuza.detail.playAll", shown.screen);
          return framingView && framingView->isVisible() && playAll && playAll->isVisible();
        },
        withinTestTime(60s));
  }

  ClipWindow shown;
  SourceAsset panel;
  DezuzaMoment onPanel;
  fs::path file;
  std::unique_ptr<SettingsStore> broken;
  QAbstractButton* framingView = nullptr;
  QAbstractButton* playAll = nullptr;
};

// Play All and the exported frame chosen on a clip of one recording while
// the settings file holds no valid settings, then a click on a clip of the
// other recording, whose clip screen is made anew and reads the settings
// afresh: both choices still show there, and the file is left as it was.
TEST(ClipScreenInput, PlayAllAndTheFramingViewThatTheSettingsFileRefusedHoldOnAClipOfAnotherRecording) {
  screenApplication();
  ChoicesRefusedOnOneRecording choices;
  ClipWindow& shown = choices.shown;
  ASSERT_NO_FATAL_FAILURE(choices.chooseOnCamera());

  ASSERT_NO_FATAL_FAILURE(shown.choose(2, choices.onPanel));
  ASSERT_TRUE(choices.showsControls()) << "the other recording's clip screen shows no framing strip";
  EXPECT_TRUE(choices.playAll->isChecked()) << "Play All is off again on the other recording's clip";
  EXPECT_TRUE(shown.view().transport().playAll());
  EXPECT_EQ(choices.framingView->text().toStdString(), "Full Frame")
      << "the other recording's clip is back to the whole frame";
  EXPECT_EQ(shown.view().surface().framingControls().framingView(), DezuzaFramingView::exportedOnly);
  EXPECT_EQ(dedava::testing::fileContents(choices.file), "{") << "the settings file was changed";
  keepScreenshot(grabScreen(), "ClipScreenInput.RefusedSettingsOnAnotherRecording");
}

// The same choices refused, and then the settings file mended by hand to
// turn Play All off, naming no framing view: the clip screen of the other
// recording, made anew, follows the file's Play All and still shows the
// exported frame that nothing has changed since.
TEST(ClipScreenInput, AHandEditOfTheSettingsFileAfterARefusedPlayAllIsWhatTheNextClipScreenShows) {
  screenApplication();
  ChoicesRefusedOnOneRecording choices;
  ClipWindow& shown = choices.shown;
  ASSERT_NO_FATAL_FAILURE(choices.chooseOnCamera());
  shown.rig.folder.write("broken/settings.json",
                         "{\"" + std::string(DezuzaMomentDetailView::playAllKey) + "\": false}");

  ASSERT_NO_FATAL_FAILURE(shown.choose(2, choices.onPanel));
  ASSERT_TRUE(choices.showsControls()) << "the other recording's clip screen shows no framing strip";
  EXPECT_FALSE(choices.playAll->isChecked()) << "the held Play All won over the file's edit";
  EXPECT_FALSE(shown.view().transport().playAll());
  EXPECT_EQ(choices.framingView->text().toStdString(), "Full Frame")
      << "the held framing view gave way though the file names none";
  keepScreenshot(grabScreen(), "ClipScreenInput.SettingsEditedByHand");
}

}  // namespace
}  // namespace dedava::dezuza
