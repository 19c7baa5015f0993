// Play All in the clip view over the real player (silent output) and editor:
// the chain through three clips of a generated recording, a key cancelling a
// pending hand-over, and the plays that never hand over.
#include "clipdetail/dezuza_moment_detail_view.h"

#include "clipdetail/tests/detail_rig.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using namespace testing;

// Three clips of one recording, listed as a (1–2 s), b (3–4 s) and c (5–6 s). The gaps and the
// different end times let a test tell from the stop boundary alone which clip is playing.
struct PlayAllRig : DetailRig {
  DezuzaMoment c;

  PlayAllRig() {
    a = clip(video, 1, 2);
    b = clip(video, 3, 4);
    c = clip(video, 5, 6);
    // The list order is the order of the chain: a hands over to b, b to c, and c has no successor.
    flow->moments.set({a, b, c});
    // The window shows the selected clip in the same view (one recording).
    onSelect = [this](const Uuid& id) {
      // The same view object is given the next clip, so its transport and Play All setting carry
      // over from clip to clip. An id that is not listed shows nothing.
      for (const DezuzaMoment& listed : flow->moments.get()) {
        if (listed.id() == id) view->show(listed);
      }
    };
  }

  // Returns only once the player holds the recording and is paused. A test that then waits for
  // playback can't be misled by a state left from opening.
  void openCued(const DezuzaMoment& moment) {
    view = open(moment);
    loaded(view);
    settle([&] { return preview->currentURL.get() == video.url && !preview->isPlaying.get(); }, "the player was cued");
  }
  // Runs the virtual clock in small steps until `done` (at most a minute of it).
  void runClock(const std::function<bool()>& done, const char* what) {
    // 1200 steps of 50 ms make the 60 s limit. Each step also pumps the main queue, because the
    // real player reports its progress there and not through the virtual clock.
    for (int step = 0; step < 1200 && !done(); ++step) {
      main.advance(std::chrono::milliseconds(50));
      main.pumpUntil(done, std::chrono::milliseconds(20));
    }
    // A fatal assertion leaves only this helper: the drain below is skipped and the calling test
    // goes on.
    ASSERT_TRUE(done()) << "never: " << what;
    main.runUntilIdle();
  }
  // The stop boundary tells a clip's play from one that runs on in the recording: 2 for the first
  // clip, 10 for the recording's end.
  bool playsUntil(double end) const {
    return preview->isPlaying.get() && preview->stopBoundary() && preview->stopBoundary()->seconds == end;
  }
};

TEST(MomentDetailViewPlayAll, TheChainPlaysEachClipToItsEndAndStopsAfterTheLast) {
  PlayAllRig rig;
  rig.openCued(rig.a);
  rig.view->transport().setPlayAll(true);
  EXPECT_EQ(rig.settings.boolean(std::string(View::playAllKey)), true);
  rig.view->toggleClipPlayback();
  // Both conditions are needed, since the next clip is selected before it has loaded and started.
  rig.runClock([&] { return rig.selected.size() == 1 && rig.playsUntil(4); }, "the second clip plays");
  EXPECT_EQ(rig.selected, std::vector<Uuid>{rig.b.id()});
  EXPECT_EQ(rig.view->moment().id(), rig.b.id());
  EXPECT_EQ(rig.model->playAllNextMomentID.get(), std::nullopt) << "the request was taken";
  // The clip is already playing when its position is read, hence the wide tolerance around its
  // start at 3 s.
  EXPECT_NEAR(rig.preview->position.get(), 3, 0.2);

  rig.runClock([&] { return rig.selected.size() == 2 && rig.playsUntil(6); }, "the last clip plays");
  EXPECT_EQ(rig.selected.back(), rig.c.id());
  rig.runClock([&] { return !rig.preview->isPlaying.get(); }, "the last clip ends");
  EXPECT_NEAR(rig.preview->position.get(), 6, 0.05);
  // Two more seconds on the clock give an unwanted hand-over time to show itself before the
  // selection is counted again.
  rig.main.advance(std::chrono::seconds(2));
  rig.main.runUntilIdle();
  EXPECT_EQ(rig.selected.size(), 2u) << "nothing follows the last clip";
  EXPECT_FALSE(rig.preview->isPlaying.get());
  EXPECT_EQ(rig.model->playAllNextMomentID.get(), std::nullopt);
  EXPECT_TRUE(rig.view->transport().playAll()) << "the checkbox stays on";
}

TEST(MomentDetailViewPlayAll, AKeyDuringTheHandOverCancelsItAndTheNextClipStaysPaused) {
  PlayAllRig rig;
  std::vector<Uuid> pending;
  // Replaces the rig's handler with one that only notes the id. The view stays on the first clip,
  // which holds the hand-over open between the request and the loading of the next clip.
  rig.onSelect = [&](const Uuid& id) { pending.push_back(id); };
  rig.openCued(rig.a);
  rig.view->transport().setPlayAll(true);
  rig.view->toggleClipPlayback();
  rig.runClock([&] { return !pending.empty(); }, "the hand-over asked for the next clip");
  EXPECT_EQ(rig.model->playAllNextMomentID.get(), rig.b.id());

  rig.view->handleEditorKeyAction(DezuzaEditorKeyAction::pause());
  EXPECT_EQ(rig.model->playAllNextMomentID.get(), std::nullopt);
  // Does by hand what the window would have done. With the request cancelled, the clip is only
  // cued at its start, 3 s, and must not play.
  rig.view->show(rig.b);
  rig.loaded(rig.view);
  rig.settle([&] { return std::abs(rig.preview->position.get() - 3) < 0.04; }, "the next clip is cued");
  rig.main.advance(std::chrono::seconds(1));
  rig.main.runUntilIdle();
  EXPECT_FALSE(rig.preview->isPlaying.get());
}

TEST(MomentDetailViewPlayAll, NoHandOverInTheRecordingScopeWithUnsavedEditsWithExportAllOrWhenOff) {
  // The arrangement runs after Play All was switched on and before playback starts; end is the
  // stop boundary the play must then have.
  struct Case {
    const char* name;
    std::function<void(PlayAllRig&)> arrange;
    double end;
  };
  const std::vector<Case> cases = {
      {"Play All off", [](PlayAllRig& rig) { rig.view->transport().setPlayAll(false); }, 2},
      {"playing on in the recording from outside the clip",
       [](PlayAllRig& rig) {
         // 8.5 s lies outside the 1–2 s clip, so the transport changes to the source scope and
         // playback runs to 10 s instead of 2 s.
         auto seeking = spawn(rig.main, rig.view->seekPreview(8.5));
         rig.settle([&] { return seeking.isDone(); }, "the seek ended");
         ASSERT_EQ(rig.view->transport().scope(), DezuzaPlaybackScope::source);
       },
       10},
      {"the latest save failed",
       [](PlayAllRig& rig) {
         // The folder goes first, so the save made by the caption change fails and leaves the edit
         // unsaved.
         fs::remove_all(rig.container);
         rig.view->editor()->setCaptionBurnEnabled(false);
         ASSERT_TRUE(rig.model->hasUnsavedEdits());
       },
       2},
      {"Export All is open", [](PlayAllRig& rig) { rig.model->exportAllShown.set(true); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps a removed folder or an open Export All from reaching the next
    // one.
    PlayAllRig rig;
    rig.openCued(rig.a);
    rig.view->transport().setPlayAll(true);
    c.arrange(rig);
    rig.view->toggleClipPlayback();
    // The start must be seen first: the cued player is already paused, so waiting only for the end
    // would succeed before anything had played.
    rig.runClock([&] { return rig.playsUntil(c.end); }, "the play started");
    rig.runClock([&] { return !rig.preview->isPlaying.get(); }, "the play ended");
    rig.main.advance(std::chrono::seconds(1));
    rig.main.runUntilIdle();
    EXPECT_TRUE(rig.selected.empty());
    EXPECT_EQ(rig.model->playAllNextMomentID.get(), std::nullopt);
    EXPECT_EQ(rig.view->moment().id(), rig.a.id());
  }
}

TEST(MomentDetailViewPlayAll, AnotherClipStartingToLoadDropsAStaleRequestAndAKeptOneStartsOnceReady) {
  PlayAllRig rig;
  // Set before the view opens on the first clip, so the request names a clip other than the one
  // being loaded.
  rig.model->playAllNextMomentID.set(rig.c.id());
  rig.openCued(rig.a);
  EXPECT_EQ(rig.model->playAllNextMomentID.get(), std::nullopt) << "a request for another clip is dropped";
  EXPECT_FALSE(rig.preview->isPlaying.get());

  // A request for this clip waits while it can't start, and is taken once it can.
  rig.view->transport().setPlayAll(true);
  rig.model->playAllNextMomentID.set(rig.a.id());
  rig.preview->lastError.set("The recording could not be read.");
  // While the player reports an error the call gives no URL and leaves the request in place.
  EXPECT_EQ(rig.view->playAllStartURL(), std::nullopt);
  EXPECT_EQ(rig.model->playAllNextMomentID.get(), rig.a.id()) << "kept for a later ask";
  rig.preview->lastError.set(std::nullopt);
  // Asking is not a plain query: the call that returns the URL also clears the request, so a
  // second ask could not start the clip again.
  EXPECT_EQ(rig.view->playAllStartURL(), rig.view->sourcePlaybackURL());
  EXPECT_EQ(rig.model->playAllNextMomentID.get(), std::nullopt);
}

}  // namespace
}  // namespace dedava::dezuza
