// The clip view's model over the real session model (in mock mode, with a
// real session folder and package), a recording made by ffmpeg, the real
// preview controller on a silent output and the real preview-copy store.
#pragma once

#include "clipdetail/dezuza_moment_detail_view.h"
#include "clipdetail/tests/analyzer_stand_in.h"
#include "preview/audio_output.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/dezuza_preview_media_store.h"
#include "preview/libav_preview_engine.h"
#include "session/tests/model_test_support.h"
#include "shell/dezuza_undo_manager.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dedava::dezuza::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using View = DezuzaMomentDetailView;

inline fs::path cameraVideo() {
  return dedava::testing::testMedia(
      "detail-camera.mp4", {"-f", "lavfi", "-i", "testsrc=s=160x90:r=30:d=10", "-f", "lavfi", "-i", "sine=f=440:d=10",
                            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

inline fs::path recorderSound() {
  return dedava::testing::testMedia("detail-recorder.wav", {"-f", "lavfi", "-i", "sine=f=220:d=12", "-ac", "1"});
}

inline DezuzaMoment clip(const SourceAsset& recording, double start, double end) {
  ClipCandidate candidate;
  candidate.id = Uuid::random();
  candidate.start = start;
  candidate.end = end;
  return DezuzaMoment(recording.id, recording.displayName, recording.duration, candidate);
}

struct DetailRig : SessionFixture {
  std::shared_ptr<preview::SilentAudioOutput> sound = std::make_shared<preview::SilentAudioOutput>();
  std::shared_ptr<preview::LibavPreviewEngine> engine;
  std::unique_ptr<DezuzaPreviewController> preview;
  std::unique_ptr<DezuzaPreviewMediaStore> store;
  std::shared_ptr<DezuzaUndoManager> undo = std::make_shared<DezuzaUndoManager>();
  std::shared_ptr<DezuzaFlow> flow;
  SourceAsset video;
  DezuzaMoment a, b;
  std::vector<Uuid> selected;
  // What the window does with a selection; none: it is only recorded.
  std::function<void(const Uuid&)> onSelect;
  std::shared_ptr<View> view;
  DezuzaEditorCommandBus commands;
  // The session's picture analyses, made by a stand-in the test controls.
  std::shared_ptr<AnalyzerStandIn> analyzer = std::make_shared<AnalyzerStandIn>();
  std::shared_ptr<DezuzaReframeAnalysisCache> analyses = analyzer->cache(main, pool);

  DetailRig() {
    preview::LibavPreviewEngineOptions options;
    options.waitsForDecoding = true;
    engine = std::make_shared<preview::LibavPreviewEngine>(main, sound, options);
    preview = std::make_unique<DezuzaPreviewController>(engine, DezuzaPreviewControllerOptions{true});
    store = std::make_unique<DezuzaPreviewMediaStore>(main, pool, MediaCache::fixed(folder.path() / "cache"));
    flow = attachSession();
    video.id = Uuid::random();
    video.url = folder.path() / "Talk.mp4";
    fs::copy_file(cameraVideo(), video.url);
    video.kind = MediaFile::Kind::video;
    video.displayName = "Talk";
    video.duration = 10;
    setRecordings({video});
    a = clip(video, 1, 4);
    b = clip(video, 5, 8);
    flow->moments.set({a, b});
  }
  // The player outlives every view and the work a view left running (a cue
  // or seek holds its view until the engine answers), as in the program: the
  // rig serves the executor until each view it opened has gone.
  ~DetailRig() {
    analyzer->release();
    view.reset();
    store->cancelAll();
    EXPECT_TRUE(main.pumpUntil(
        [&] { return std::all_of(opened.begin(), opened.end(), [](const auto& shown) { return shown.expired(); }); },
        60s))
        << "a view's work still waits on the player";
    main.runUntilIdle();
  }

  std::shared_ptr<View> open(const DezuzaMoment& moment) {
    View::Inputs inputs{model,
                        flow,
                        moment,
                        preview.get(),
                        store.get(),
                        [this](const Uuid& id) {
                          selected.push_back(id);
                          if (onSelect) onSelect(id);
                        },
                        undo,
                        &settings,
                        &commands,
                        analyses};
    auto shown = View::make(std::move(inputs));
    opened.push_back(shown);
    return shown;
  }
  std::vector<std::weak_ptr<View>> opened;
  // Gives the recording the speakers "<recording>/S0", "/S1", … named so;
  // returns their identifiers.
  std::vector<std::string> addSpeakers(const std::vector<std::string>& names) {
    std::vector<std::string> ids;
    appModel->mutateProject(project.id, [&](Project& changed) {
      changed.speakers.clear();
      for (std::size_t i = 0; i < names.size(); ++i) {
        Speaker speaker;
        speaker.id = video.id.text() + "/S" + std::to_string(i);
        speaker.displayName = names[i];
        speaker.sourceAssetID = video.id;
        changed.speakers.push_back(speaker);
        ids.push_back(speaker.id);
      }
      return true;
    });
    return ids;
  }
  // Until every save started has ended: its last steps run on the pool and then here.
  void drain() {
    do {
      waitForThePoolsWork();
    } while (main.runUntilIdle() > 0);
  }
  // A session model whose preview-copy neighbours reach the rig's store,
  // as in the program (the rig's own model only logs them), still attached
  // to the rig's session. Call before opening a view.
  void wirePreviewCopies() {
    const auto lock = model->writeLock;
    const auto document = model->document;
    remakeModel([this](DezuzaConfiguration&, DezuzaModel::Neighbours& neighbours) {
      neighbours.preparePreview = [this](const SourceAsset& recording) { store->prepareRecording(recording); };
      neighbours.markPreviewUnavailable = [this](const SourceAsset& recording,
                                                 const DezuzaRecordingAvailability& availability) {
        store->markUnavailable(recording, availability);
      };
      neighbours.retryPreview = [this](const SourceAsset& recording) {
        store->record(recording.url, recording.displayName, recording.contentHash, recording.referenceBookmark);
        store->retry(recording.url, recording.contentHash);
      };
    });
    model->writeLock = lock;
    model->document = document;
    model->flow.set(flow);
  }
  void settle(const std::function<bool()>& done, const char* what) {
    ASSERT_TRUE(main.pumpUntil(done, 60s)) << "never: " << what;
    main.runUntilIdle();
  }
  void loaded(const std::shared_ptr<View>& shown) {
    settle([&] { return shown->loadTask()->isDone(); }, "the load task ended");
  }
  void changeRecording(const std::function<void(SourceAsset&)>& change) {
    appModel->mutateProject(project.id, [&](Project& changed) {
      for (SourceAsset& recording : changed.sourceAssets) {
        if (recording.id == video.id) change(recording);
      }
      return true;
    });
  }
};

}  // namespace dedava::dezuza::testing
