// The framing strip under the player, offscreen: it follows the live plan
// (hidden without one), shows its chips and the Layout menu's sections, and
// a menu choice reaches the clip's framing.
#include "clipdetail/dezuza_framing_strip.h"
#include "clipdetail/dezuza_live_framing_plan.h"
#include "clipdetail/tests/detail_rig.h"

#include "clipdetail/qt/dezuza_framing_strip_view.h"
#include "clipdetail/qt/dezuza_moment_detail_screen.h"
#include "look/qt/dezuza_chip.h"
#include "testsupport/ui_test_support.h"

#include <QLabel>
#include <QMenu>

namespace dedava::dezuza {

namespace {

using namespace testing;
using namespace testing;

TEST(FramingStripView, TheStripShowsThePlanAndItsLayoutMenuChangesTheFraming) {
  offscreenApplication();
  DetailRig rig;
  rig.view = rig.open(rig.a);
  auto screen = std::make_unique<DezuzaMomentDetailScreen>(rig.view, rig.settings);
  screen->resize(900, 900);
  screen->show();
  rig.loaded(rig.view);
  pump(&rig.main);
  auto* strip = screen->framingStrip();
  EXPECT_FALSE(strip->isVisible()) << "no plan without the recording's picture size";

  rig.changeRecording(
      [](SourceAsset& recording) { recording.videoProperties = MediaFile::VideoProperties::make(1920, 1080, 30); });
  rig.settle([&] { return rig.view->surface().liveFraming().liveAnalysisRequest().has_value(); }, "the request");
  pump(&rig.main);
  ASSERT_TRUE(strip->isVisible());
  auto* state = findByName<DezuzaChip>("dezuza.detail.framingState", strip);
  ASSERT_TRUE(state);
  // The clock has not been advanced past the settle delay yet, so the strip is still waiting for
  // the analysis here.
  EXPECT_EQ(state->text(), "Finding shots…");
  // The note is text a person can select and copy (it carries the analysis's failures).
  auto* note = findByName<QLabel>("dezuza.detail.framingNote", strip);
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  EXPECT_TRUE(note->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));

  rig.main.advance(DezuzaLiveShotAnalysis::settleDelay);
  rig.settle(
      [&] {
        return rig.view->surface().liveFraming().currentShotAnalysis()->kind ==
               DezuzaLiveFraming::ShotAnalysis::Kind::ready;
      },
      "the shots");
  pump(&rig.main);
  auto* preset = findByName<DezuzaChip>("dezuza.detail.framingPreset", strip);
  ASSERT_TRUE(preset);
  EXPECT_TRUE(preset->text().startsWith(QString::fromUtf8("9:16 · ")));
  auto* layout = findByName<QWidget>("dezuza.detail.framingLayout", strip);
  ASSERT_TRUE(layout && layout->isVisible() && layout->isEnabled());
  QMenu* menu = strip->layoutMenu();
  // Emitting the signal by hand runs what is connected to the menu's opening, so its actions can
  // be read without a popup on screen.
  emit menu->aboutToShow();
  QStringList titles;
  QAction* wholeCrop = nullptr;
  bool inWhole = false;
  // The actions are one flat list, and a section's entries follow its title. A Crop found before
  // Whole Clip belongs to an earlier section, so only one after that title is taken.
  for (QAction* action : menu->actions()) {
    titles << action->text();
    if (action->text() == "Whole Clip") inWhole = true;
    if (inWhole && action->text() == "Crop") wholeCrop = action;
  }
  EXPECT_TRUE(titles.contains("This Shot") && titles.contains("Whole Clip") && titles.contains("Cam on Top"))
      << titles.join(", ").toStdString();
  ASSERT_TRUE(wholeCrop);
  wholeCrop->trigger();
  pump(&rig.main);
  // Crop is stored as the fill layout. The empty first field goes with the choice for the whole
  // clip, and the edit holds this single override.
  EXPECT_EQ(rig.view->editor()->edit.get().framing,
            (std::vector<ReframeOverride>{{std::nullopt, ReframeOverride::Layout::fill, {}}}));
  const QImage shot = strip->grab().toImage();
  shot.save("screenshots/FramingStrip.Framed.png");
  EXPECT_GT(shot.width(), 0);
  screen.reset();
  pump(&rig.main);
}

}  // namespace
}  // namespace dedava::dezuza
