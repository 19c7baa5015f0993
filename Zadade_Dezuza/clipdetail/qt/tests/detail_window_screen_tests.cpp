// The real main window on a private X server with the clip view in its
// detail pane: a generated recording's clip selected, the screen shows the
// clip's header, the recording's picture in the player box and the timeline card.
#include "clipdetail/qt/tests/detail_window_rig.h"

#include "testsupport/ui_test_support.h"

#include <QLabel>

#include <algorithm>

namespace dedava::dezuza {

namespace {

using namespace testing;
using namespace testing;

TEST(MomentDetailWindow, TheSelectedClipShowsItsHeaderPictureAndTimeline) {
  screenApplication();
  DetailRig rig;
  rig.video.videoProperties = MediaFile::VideoProperties::make(160, 90, 30);
  rig.setRecordings({rig.video});
  auto titled = rig.a;
  titled.displayTitle = "Why the bridge fell";
  rig.flow->moments.set({titled, rig.b});
  rig.flow->setPhase(DezuzaFlow::Phase::complete);

  DetailWindowParts wired(rig);
  auto& root = wired.root;
  auto& parts = wired.parts;
  {
    DezuzaMainWindow window(root, parts, {});
    window.resize(1400, 1000);  // room for the framing strip under the player
    window.show();
    ASSERT_TRUE(root->setGuardedSelection(titled.id()));
    pump(&rig.main);
    ASSERT_TRUE(rig.main.pumpUntil(
        [&] { return rig.preview->currentURL.get() == rig.video.url && rig.engine->currentFrame() != nullptr; }, 60s))
        << "the clip was never cued";
    ASSERT_TRUE(pumpUntil([&] {
      pump(&rig.main);
      return findByName<QWidget>("dezuza.detail.player", &window) != nullptr;
    }));
    auto* header = findByName<QLabel>("dezuza.detail.header", &window);
    auto* player = findByName<QWidget>("dezuza.detail.player", &window);
    auto* timeline = findByName<QWidget>("dezuza.detail.timelineCard", &window);
    ASSERT_TRUE(header && player && timeline);
    EXPECT_EQ(header->text(), "Why the bridge fell");
    pump(&rig.main);
    const QImage screen = grabScreen();
    screen.save("screenshots/MomentDetailWindow.png");
    expectPainted(screen, header);
    expectPainted(screen, timeline);
    const QImage picture = expectPainted(screen, player);
    // The 16:9 picture is centred in the box, between dark bars.
    const int pictureWidth = std::min(picture.width(), picture.height() * 16 / 9);
    const int left = (picture.width() - pictureWidth) / 2;
    int lit = 0, sampled = 0;
    for (int x = left; x < left + pictureWidth; x += 4, ++sampled) {
      if (qGray(picture.pixel(x, picture.height() / 4)) > 40) ++lit;
    }
    EXPECT_GT(lit, sampled / 2) << "the recording's picture shows in the player box";
  }
  pump(&rig.main);
}

}  // namespace
}  // namespace dedava::dezuza
