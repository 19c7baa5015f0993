// The preview controller over a scripted engine: one table over the edge
// cases of loading, cueing, seeking, range playback, stop boundaries, the
// counters, the shuttle, play speeds and frame steps.
#include "async/job.h"
#include "async/loop_executors.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/tests/scripted_preview_engine.h"
#include "preview/video_sample_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dedava::dezuza {

namespace {

using namespace std::chrono_literals;
using preview::MediaTime;
using preview::testing::ScriptedEngine;
using Controller = DezuzaPreviewController;
using Step = Controller::FrameStepResult::Kind;

// One controller on its own engine and hand-driven loop. The controller is declared after the
// engine and the loop, so it is built from a ready engine and destroyed before both.
struct Rig {
  ManualMainExecutor main;
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  Controller controller{engine};
  // The scenarios also use this path as the key to the script's loads and video tracks.
  const std::filesystem::path clip = "/recordings/clip.mov";

  // Runs the loop until nothing is queued, so the job returned is either finished or suspended on
  // an answer that the test still has to give with finishSeek.
  template <typename T>
  Job<T> start(Task<T> task) {
    auto job = spawn(main, std::move(task));
    main.runUntilIdle();
    return job;
  }
  // For operations expected to finish without further help. While answersAtOnce is off, an
  // operation that seeks stays suspended and fails the check here; such scenarios use start
  // instead.
  template <typename T>
  T run(Task<T> task) {
    auto job = start(std::move(task));
    EXPECT_TRUE(job.isDone()) << "the operation waits for something the script never gave";
    if constexpr (!std::is_void_v<T>) return job.result();
  }
  void cue(double at, std::optional<ProductionAudioSource> audio = std::nullopt) {
    run(controller.cue(clip, at, audio));
  }
  // Playing forward in the clip 2–8 at the controller's speed.
  Controller::RangePlaybackResult playRange(double start = 2, double end = 8) {
    return run(controller.playRange(clip, start, end, std::nullopt));
  }
  // `from` comes first here so that the trim can default to 2–8, whereas the controller takes the
  // trim before it.
  Controller::ShuttleResult pressL(double from, double trimStart = 2, double trimEnd = 8) {
    return run(controller.shuttleForward(clip, trimStart, trimEnd, from, std::nullopt));
  }
  Controller::ShuttleResult pressJ(double from, double trimStart = 2, double trimEnd = 8) {
    return run(controller.shuttleReverse(clip, trimStart, trimEnd, from, std::nullopt));
  }
  Controller::FrameStepResult step(MediaTime from, std::int64_t count) {
    return run(controller.stepFrame(from, count));
  }
  // With no seek made yet this is the invalid time, which differs from zero and so can't pass for
  // a seek to the start.
  MediaTime lastSeek() const { return engine->seekCalls.empty() ? MediaTime::invalid() : engine->seekCalls.back(); }
};

// The conversion is dereferenced unchecked, so it takes seconds that fit the ticks. The scenario
// with 1e300 hands its numbers to the controller directly.
MediaTime at(double seconds) { return *MediaTime::fromSeconds(seconds); }
// The offset is the one part that varies: recorder(2) equals another recorder(2) and differs from
// recorder(3).
ProductionAudioSource recorder(double offset) {
  return ProductionAudioSource(std::nullopt, "/recordings/rec.wav", offset, 0);
}

// A row of the table: the name goes into the failure trace, and the body gets a rig that no other
// row has touched.
struct Scenario {
  const char* name;
  std::function<void(Rig&)> body;
};

const Scenario scenarios[] = {
    {"a cue of the loaded file with equal production audio and no error keeps the item and only seeks",
     [](Rig& rig) {
       rig.cue(1, recorder(2));
       // The item is kept to compare identity afterwards: the same item and a single load show
       // that the second cue went straight to its seek.
       auto item = rig.engine->currentItem();
       rig.cue(3, recorder(2));
       EXPECT_EQ(rig.engine->loadCalls.size(), 1u);
       EXPECT_EQ(rig.engine->currentItem(), item);
       EXPECT_EQ(rig.lastSeek(), at(3));
       EXPECT_EQ(rig.controller.position.get(), 3);
     }},
    {"other production audio, or none instead of some, reloads",
     [](Rig& rig) {
       // The place stays at 1 s in all three cues, so the changing audio alone accounts for the
       // three loads and three items.
       rig.cue(1, recorder(2));
       rig.cue(1, recorder(3));
       rig.cue(1);
       EXPECT_EQ(rig.engine->loadCalls.size(), 3u);
       EXPECT_EQ(rig.engine->madeItems.size(), 3u);
     }},
    {"a file that failed to load is loaded again",
     [](Rig& rig) {
       rig.engine->loads[rig.clip].isPlayable = false;
       rig.cue(1);
       EXPECT_EQ(rig.controller.lastError.get(), Controller::cannotPlayMessage);
       // Emptying the script brings back its default answer, a file that plays. The second cue
       // names the same file and audio, so it is the remaining error that forces the reload.
       rig.engine->loads.clear();
       rig.cue(1);
       EXPECT_EQ(rig.engine->loadCalls.size(), 2u);
       EXPECT_FALSE(rig.controller.lastError.get());
     }},
    {"startingAt 0, negative or not a number issues no seek and publishes 0",
     [](Rig& rig) {
       for (double start : {0.0, -3.0, std::nan("")}) {
         rig.controller.unload();
         // Position starts at 7 in each round, so a load that published nothing would be told
         // apart from one that published 0. The unload before it makes each round a first load.
         rig.controller.position.set(7);
         EXPECT_TRUE(rig.run(rig.controller.load(rig.clip, std::nullopt, start)));
         EXPECT_TRUE(rig.engine->seekCalls.empty());
         EXPECT_EQ(rig.controller.position.get(), 0);
       }
     }},
    {"of two quick cues only the second sets the position, and livePosition reports the newest target",
     [](Rig& rig) {
       // The file is loaded while answers still come at once, so the two cues that follow have
       // just their seeks left to wait for.
       rig.cue(0);
       rig.engine->answersAtOnce = false;
       std::vector<double> positions;
       auto token = rig.controller.position.observe([&](ObservedChange change) {
         if (change == ObservedChange::didChange) positions.push_back(rig.controller.position.get());
       });
       auto first = rig.start(rig.controller.cue(rig.clip, 1, std::nullopt));
       auto second = rig.start(rig.controller.cue(rig.clip, 2, std::nullopt));
       EXPECT_EQ(rig.controller.livePosition(), 2) << "the newest target while it is in flight";
       // Answers the older cue. Its job ends, but a newer target is in flight, so it leaves the
       // position alone; the second answer publishes 2, the one change recorded.
       rig.engine->finishSeek();
       rig.main.runUntilIdle();
       EXPECT_TRUE(first.isDone());
       EXPECT_EQ(rig.controller.livePosition(), 2);
       rig.engine->finishSeek();
       rig.main.runUntilIdle();
       EXPECT_TRUE(second.isDone());
       EXPECT_EQ(positions, std::vector<double>{2});
       EXPECT_EQ(rig.controller.livePosition(), 2);
     }},
    {"a forward boundary past the duration is shortened to it",
     [](Rig& rig) {
       EXPECT_EQ(rig.playRange(2, 50), Controller::RangePlaybackResult::started());
       ASSERT_TRUE(rig.controller.stopBoundary());
       // The scripted clip lasts 10 s, so a range of 2–50 gets its boundary at 10, both in the
       // controller and on the engine's item.
       EXPECT_EQ(rig.controller.stopBoundary()->seconds, 10);
       EXPECT_EQ(rig.engine->item()->forwardEnd, at(10));
     }},
    {"reaching a forward boundary stops there exactly and counts one forward stop; a late notification is ignored",
     [](Rig& rig) {
       std::int64_t told = 0;
       auto token = rig.controller.forwardStops.observe([&](ObservedChange change) {
         if (change == ObservedChange::didChange) ++told;
       });
       rig.playRange(2, 8);
       // The engine's clock is left 0.02 s short of the boundary. The published position is still
       // 8, so it comes from the boundary and not from the clock.
       rig.engine->time = at(7.98);
       rig.engine->item()->reachEnd();
       EXPECT_EQ(rig.controller.position.get(), 8);
       EXPECT_EQ(rig.controller.forwardStops.get(), 1);
       EXPECT_FALSE(rig.controller.isPlaying.get());
       rig.playRange(2, 8);
       // The raised intent makes the running range outdated, so the end reported next belongs to
       // an operation that no longer counts: the stop count stays at 1.
       rig.controller.raiseIntent();  // the user moved on before the notification came
       rig.engine->item()->reachEnd();
       EXPECT_EQ(rig.controller.forwardStops.get(), 1);
       EXPECT_EQ(told, 1);
     }},
    {"playRange at 1× reads no capability; at 0.5× without slow forward it stops with the slow message",
     [](Rig& rig) {
       rig.playRange();
       EXPECT_EQ(rig.engine->item()->capabilityReads, 0);
       EXPECT_EQ(rig.controller.setPlaybackRate(0.5), std::nullopt);
       // The capabilities are replaced after the speed was accepted, so the refusal comes from
       // playRange itself. The first flag is slow forward; the second, switched off in a later
       // scenario, is fast forward.
       rig.controller.rateCapabilities = [](const preview::PreviewItem&) {
         return preview::RateCapabilities{false, true, true, false, false};
       };
       EXPECT_EQ(rig.playRange(), Controller::RangePlaybackResult::rateUnavailable(
                                      "Slow playback is unavailable for this item in the system player."));
       EXPECT_FALSE(rig.controller.isPlaying.get());
       EXPECT_EQ(rig.engine->playRate, 0);
     }},
    {"clearItem keeps intent; unload raises it",
     [](Rig& rig) {
       rig.cue(1);
       // Intent is the counter by which overtaken work is recognised. Clearing the item leaves it
       // as it was, while unloading counts as a new wish and adds one.
       auto before = rig.controller.intent();
       rig.controller.clearItem();
       EXPECT_EQ(rig.controller.intent(), before);
       EXPECT_FALSE(rig.controller.currentURL.get());
       rig.controller.unload();
       EXPECT_EQ(rig.controller.intent(), before + 1);
     }},
    {"a production audio that can't be resolved clears the item and shows why",
     [](Rig& rig) {
       rig.cue(1);
       auto before = rig.controller.intent();
       // The audio is passed as a function that the cue calls. What it throws ends up as the shown
       // error, and the item of the earlier cue is taken out rather than left playing without its
       // sound.
       rig.run(rig.controller.cue(rig.clip, 1, []() -> std::optional<ProductionAudioSource> {
         throw std::runtime_error("The recorder file is missing.");
       }));
       EXPECT_EQ(rig.controller.intent(), before + 1);
       EXPECT_FALSE(rig.engine->currentItem());
       EXPECT_EQ(rig.controller.lastError.get(), "The recorder file is missing.");
     }},
    {"L from pause plays 1×, 2×, 4×, then 1× without a seek inside the clip",
     [](Rig& rig) {
       rig.cue(3);
       for (double speed : {1.0, 2.0, 4.0}) {
         EXPECT_EQ(rig.pressL(rig.controller.livePosition()), Controller::ShuttleResult::started());
         EXPECT_EQ(rig.controller.shuttleRate.get(), speed);
         EXPECT_EQ(rig.engine->playRate, speed);
       }
       // Seeks are counted after the first three presses, so the comparison covers the fourth
       // alone. That press wraps from 4× to 1×, and as 5 s lies inside 2–8 it plays on from there.
       auto seeks = rig.engine->seekCalls.size();
       rig.engine->time = at(5);
       EXPECT_EQ(rig.pressL(5), Controller::ShuttleResult::started());
       EXPECT_EQ(rig.controller.shownRate(), 1);
       EXPECT_EQ(rig.engine->seekCalls.size(), seeks);
       EXPECT_EQ(rig.controller.stopBoundary(),
                 (Controller::StopBoundary{Controller::StopBoundary::Direction::forward, 8}));
     }},
    {"L when 2× is refused leaves playback as it was",
     [](Rig& rig) {
       rig.cue(3);
       rig.pressL(3);
       // Fast forward is withdrawn after the first press, so 1× is already running when the second
       // asks for 2×. The refusal has to come before the intent is raised or the engine touched.
       rig.controller.rateCapabilities = [](const preview::PreviewItem&) {
         return preview::RateCapabilities{true, false, true, false, false};
       };
       auto intent = rig.controller.intent();
       EXPECT_EQ(rig.pressL(3), Controller::ShuttleResult::rateUnavailable(
                                    "Fast playback is unavailable for this item in the system player."));
       EXPECT_EQ(rig.controller.intent(), intent);
       EXPECT_TRUE(rig.controller.isPlaying.get());
       EXPECT_EQ(rig.engine->playRate, 1);
     }},
    {"L at or after the clip's end restarts from its start; J at or before the start plays from the end",
     [](Rig& rig) {
       // 9 s lies past the trim's end at 8, so L seeks to 2 before it plays. J from 2 stands on
       // the trim's start and seeks to 8 in the same way.
       rig.cue(9);
       rig.pressL(9);
       EXPECT_EQ(rig.lastSeek(), at(2));
       rig.controller.pause();
       EXPECT_EQ(rig.pressJ(2), Controller::ShuttleResult::started());
       EXPECT_EQ(rig.lastSeek(), at(8));
       EXPECT_EQ(rig.engine->playRate, -1);
       EXPECT_EQ(rig.controller.playbackDirection.get(), -1);
       EXPECT_EQ(rig.controller.stopBoundary(),
                 (Controller::StopBoundary{Controller::StopBoundary::Direction::reverse, 2}));
       // The same end notification serves both directions. Here it stops at the reverse boundary,
       // 2.
       rig.engine->item()->reachEnd();
       EXPECT_EQ(rig.controller.position.get(), 2);
       EXPECT_EQ(rig.controller.forwardStops.get(), 0) << "a reverse stop is no forward stop";
     }},
    {"play speeds are clamped, free without an item, and refused in a reverse shuttle that can't go fast",
     [](Rig& rig) {
       // Speeds are held to 0.5–4, so 10 becomes 4 and 0.1 becomes 0.5. An empty result means
       // accepted; otherwise it carries the message to show.
       EXPECT_EQ(rig.controller.setPlaybackRate(10), std::nullopt);
       EXPECT_EQ(rig.controller.playbackRate.get(), 4);
       EXPECT_EQ(rig.controller.setPlaybackRate(0.1), std::nullopt);
       EXPECT_EQ(rig.controller.playbackRate.get(), 0.5);
       // Back to 1× before the reverse shuttle, so the refused change to 2 can be seen to leave
       // the chosen speed at 1.
       EXPECT_EQ(rig.controller.setPlaybackRate(1), std::nullopt);
       rig.cue(5);
       rig.pressJ(5);
       EXPECT_EQ(rig.controller.setPlaybackRate(2),
                 "Fast reverse playback is unavailable for this item in the system player.");
       EXPECT_EQ(rig.engine->playRate, -1) << "the reverse shuttle runs on";
       EXPECT_EQ(rig.controller.playbackRate.get(), 1);
     }},
    {"frame steps: by 0, back from the first frame, without cursors, after a newer cue, and without pictures",
     [](Rig& rig) {
       std::vector<MediaTime> frames;
       // The frames stand at ticks 10, 30, 50 and so on, so time zero lies before the first. A
       // step of 1 from zero therefore lands on frame 0 and a step of 2 on frame 1, while frame 3
       // plus 1 is frame 4 at 90/600 = 0.15 s.
       for (int i = 0; i < 30; ++i) frames.push_back({20 * i + 10, 600});
       rig.engine->videoTracks[rig.clip] = {std::nullopt, std::make_shared<preview::VideoSampleIndex>(frames)};
       rig.cue(1);
       EXPECT_EQ(rig.step(frames[3], 0).kind, Step::notStepped);
       EXPECT_EQ(rig.step(frames[3], 1), (Controller::FrameStepResult{Step::stepped, frames[4].seconds()}));
       EXPECT_EQ(rig.step(MediaTime::zero(), 1).seconds, frames[0].seconds())
           << "the cursor already stands on the next frame";
       EXPECT_EQ(rig.step(MediaTime::zero(), 2).seconds, frames[1].seconds());
       EXPECT_EQ(rig.step(frames[0], -1).kind, Step::noFrame);
       EXPECT_EQ(rig.engine->videoTrackLoads, 1) << "the track is looked up once per file";

       rig.engine->videoTracks[rig.clip] = {std::nullopt,
                                            std::make_shared<preview::VideoSampleIndex>(std::vector<MediaTime>{})};
       // The track is remembered per file, so the changed script is not looked at until the file
       // has been unloaded and cued again.
       rig.controller.unload();
       rig.cue(1);
       EXPECT_EQ(rig.step(at(1), 1).kind, Step::unavailable);
       rig.engine->answersAtOnce = false;
       rig.engine->videoTracks[rig.clip] = {"The track could not be read.", nullptr};
       rig.controller.unload();
       rig.engine->answersAtOnce = true;
       rig.cue(1);
       // With answers held back, a step that issued a seek would stay suspended. Being done at
       // once shows that the unreadable track ended it earlier.
       rig.engine->answersAtOnce = false;
       auto stepping = rig.start(rig.controller.stepFrame(at(1), 1));
       EXPECT_TRUE(stepping.isDone());
       EXPECT_EQ(stepping.result().kind, Step::unavailable);

       rig.engine->answersAtOnce = true;
       // Neither a message nor an index: steps fall back to a fixed 1/30 s. Three from 1 s give
       // 1.1, five back from 0.01 s are held at 0, and five on from 9.99 s would be 10.157 and are
       // held at the duration of 10.
       rig.engine->videoTracks[rig.clip] = {};
       rig.controller.unload();
       rig.cue(1);
       EXPECT_NEAR(rig.step(at(1), 3).seconds, 1.1, 1e-9) << "1/30 s a frame";
       EXPECT_EQ(rig.step(at(0.01), -5).seconds, 0);
       EXPECT_EQ(rig.step(at(9.99), 5).seconds, 10) << "never past the duration";
     }},
    {"a frame step that a newer cue overtakes is not stepped",
     [](Rig& rig) {
       std::vector<MediaTime> frames = {{0, 600}, {20, 600}, {40, 600}};
       rig.engine->videoTracks[rig.clip] = {std::nullopt, std::make_shared<preview::VideoSampleIndex>(frames)};
       rig.cue(0);
       rig.engine->answersAtOnce = false;
       auto stepping = rig.start(rig.controller.stepFrame(frames[0], 1));
       auto cueing = rig.start(rig.controller.cue(rig.clip, 0.5, std::nullopt));
       // The first answer belongs to the step's seek. By then the cue is the newer operation, so
       // the step reports nothing stepped, and the second answer lets the cue publish 0.5.
       rig.engine->finishSeek();
       rig.main.runUntilIdle();
       ASSERT_TRUE(stepping.isDone());
       EXPECT_EQ(stepping.result().kind, Step::notStepped);
       rig.engine->finishSeek();
       rig.main.runUntilIdle();
       EXPECT_EQ(rig.controller.position.get(), 0.5);
     }},
    {"huge finite times are held inside the range of ticks, never wrapped",
     [](Rig& rig) {
       // Writing to the entry creates one that has no duration, unlike the script's default, so
       // there is no end to shorten these times to.
       rig.engine->loads[rig.clip].isPlayable = true;
       rig.engine->loads[rig.clip].audioTrackIDs = {2};
       rig.cue(1);
       rig.run(rig.controller.seek(1e300));
       EXPECT_GT(rig.lastSeek().value, 0);
       rig.run(rig.controller.playRange(rig.clip, 2, 1e300, std::nullopt));
       EXPECT_GT(rig.engine->item()->forwardEnd.value, 0);
       // The two boundaries differ here: the item gets a time clamped to the ticks, while the
       // controller keeps the seconds it was asked for.
       EXPECT_EQ(rig.controller.stopBoundary()->seconds, 1e300) << "no duration known: the boundary stays";
       // The largest count at 1/30 s a frame is about 3e17 s, beyond the last tick at roughly
       // 1.5e16 s. A clamped result still exceeds 1e15; a wrapped one could be negative.
       EXPECT_GT(rig.step(at(1), std::numeric_limits<std::int64_t>::max()).seconds, 1e15);
     }},
    {"a cancelled cue that nothing newer took over stops playback",
     [](Rig& rig) {
       rig.cue(1);
       rig.engine->answersAtOnce = false;
       auto cueing = rig.start(rig.controller.cue(rig.clip, 4, std::nullopt));
       // Read once the cue is under way, so the one step up checked below is due to the
       // cancellation and not to the start of the cue.
       auto intent = rig.controller.intent();
       cueing.cancel();
       rig.engine->finishSeek();
       rig.main.runUntilIdle();
       EXPECT_TRUE(cueing.isDone());
       EXPECT_EQ(rig.controller.intent(), intent + 1);
       EXPECT_NE(rig.controller.position.get(), 4);
     }},
};

TEST(PreviewControllerScript, EdgeCasesOfTheController) {
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    Rig rig;
    // A failed ASSERT inside a body returns from that body alone, so the remaining scenarios still
    // run.
    scenario.body(rig);
  }
}

TEST(PreviewControllerScript, ReleasingTheControllerEndsItsEngineSubscriptions) {
  auto engine = std::make_shared<ScriptedEngine>();
  ManualMainExecutor main;
  {
    Controller controller(engine, {.isMuted = true});
    EXPECT_TRUE(engine->muted);
    auto job = spawn(main, controller.playRange("/recordings/a.mov", 1, 2, std::nullopt));
    main.runUntilIdle();
    // While the range plays, the controller holds one subscription on the engine's time and one on
    // the item's end. Both must be gone after the block, as the engine outlives the controller.
    EXPECT_EQ(engine->periodicObserverCount(), 1u);
    EXPECT_EQ(engine->item()->endListenerCount(), 1u);
  }
  EXPECT_EQ(engine->periodicObserverCount(), 0u);
  EXPECT_FALSE(engine->currentItem());
  // The engine has let go of its current item by now, but the script's list still holds it, so its
  // listeners can be counted.
  EXPECT_EQ(engine->madeItems.back()->endListenerCount(), 0u);
}

// The engine answers on the loop, maybe after the controller went with its
// session or sheet: the operation waiting for the answer ends and touches
// neither the gone controller nor the engine.
TEST(PreviewControllerScript, AnAnswerAfterTheControllerWentEndsItsOperationUntouched) {
  const std::filesystem::path clip = "/recordings/clip.mov";
  // Wraps tasks with different results into one void job, so that all the operations fit one
  // function type. The task is a by-value parameter and not a capture: parameters live in the
  // coroutine's frame, whereas the lambda object is gone before the coroutine resumes.
  auto voidJob = [](ManualMainExecutor& main, auto task) -> Job<void> {
    return spawn(main, [](auto held) -> Task<void> { co_await std::move(held); }(std::move(task)));
  };
  using Operation = std::function<Job<void>(ManualMainExecutor&, Controller&)>;
  const std::vector<std::pair<std::string, Operation>> operations = {
      {"cue", [&](ManualMainExecutor& main, Controller& c) { return voidJob(main, c.cue(clip, 3, std::nullopt)); }},
      {"play range",
       [&](ManualMainExecutor& main, Controller& c) { return voidJob(main, c.playRange(clip, 2, 8, std::nullopt)); }},
      {"L", [&](ManualMainExecutor& main,
                Controller& c) { return voidJob(main, c.shuttleForward(clip, 2, 8, 3, std::nullopt)); }},
      {"J", [&](ManualMainExecutor& main,
                Controller& c) { return voidJob(main, c.shuttleReverse(clip, 2, 8, 3, std::nullopt)); }},
  };
  for (const auto& [name, operation] : operations) {
    // Each operation is left at both places where it waits for the engine: at its load, and at the
    // seek that follows once the load has been answered.
    for (bool goesWhileSeeking : {false, true}) {
      SCOPED_TRACE(name + (goesWhileSeeking ? ", gone while seeking" : ", gone while loading"));
      ManualMainExecutor main;
      auto engine = std::make_shared<ScriptedEngine>();
      engine->answersAtOnce = false;
      auto controller = std::make_unique<Controller>(engine);
      Job<void> job = operation(main, *controller);
      main.runUntilIdle();
      ASSERT_EQ(engine->pendingLoads.size(), 1u);
      if (goesWhileSeeking) {
        engine->finishLoad();
        main.runUntilIdle();
        ASSERT_EQ(engine->pendingSeeks.size(), 1u);
      }
      // The count is one in the seeking case and zero in the loading case, so it is taken here and
      // compared after the late answer instead of against a fixed number.
      const auto seeks = engine->seekCalls.size();
      // The job is still suspended inside an operation of this controller. The loop and the engine
      // live on, so the answer below resumes it with the controller gone.
      controller.reset();
      ASSERT_FALSE(engine->currentItem());
      if (goesWhileSeeking) {
        engine->finishSeek();
      } else {
        engine->finishLoad();
      }
      main.runUntilIdle();
      EXPECT_TRUE(job.isDone());
      EXPECT_FALSE(engine->currentItem()) << "an item was put in the engine after the controller went";
      EXPECT_EQ(engine->seekCalls.size(), seeks);
      EXPECT_EQ(engine->playRate, 0);
    }
  }
}

}  // namespace
}  // namespace dedava::dezuza
