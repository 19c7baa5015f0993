// A finished session over the session model in mock mode, holding a video,
// an audio recording and two recorders, for the audio choice row's tests;
// the matcher is scripted (a delay on the virtual clock, or a refusal).
#pragma once

#include "appmodel/tests/app_model_test_support.h"
#include "session/tests/model_test_support.h"
#include "session/tests/scripted_matcher.h"

#include <chrono>

namespace dedava::dezuza::testing {

struct AudioChoiceSession {
  AudioChoiceSession() {
    flow = s.attachSession();
    camera.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::skipped;
    camera.defaultAudioSourceReason = "its speech never lined up.";
    s.setRecordings({camera, takeTen, takeTwo});
    flow->setPhase(DezuzaFlow::Phase::complete);
    s.appModel->audioRematchAnalysisRequest = [this](Uuid, Uuid) -> Task<void> {
      ++rematches;
      co_return;
    };
  }

  // The matcher answers after `delay`: the recorder it was given, or no
  // choice with a reason when `refuse`.
  void scriptMatcher(std::chrono::milliseconds delay, bool refuse = false) {
    s.appModel->audioSourceSelectionOverride = scriptedMatcher(matches, delay, refuse);
  }

  // Serves the main executor, moving the virtual clock, until `done`.
  void drive(const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 300 && !done(); ++i) {
      s.main.pumpUntil(done, 10ms);
      if (!done()) s.main.advance(100ms);
    }
    ASSERT_TRUE(done());
  }

  SessionFixture s;
  SourceAsset camera = dedava::testing::recording("cam.mov", MediaFile::Kind::video, 60);
  SourceAsset takeTen = dedava::testing::recording("take 10.wav", MediaFile::Kind::audio, 90);
  SourceAsset takeTwo = dedava::testing::recording("take 2.wav", MediaFile::Kind::audio, 90);
  std::shared_ptr<DezuzaFlow> flow;
  int matches = 0;
  int rematches = 0;
};

}  // namespace dedava::dezuza::testing
