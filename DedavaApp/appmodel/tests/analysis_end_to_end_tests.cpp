// A session from import to delivered words: the real pipeline in mock mode
// (its transcriber gives every file words of its own, so only the sound can
// pair a camera with a recorder) over a generated session of a camera
// carrying a recorder's sound 2.5 s late, that recorder and an unrelated one.
#include "app_model_test_support.h"
#include "appmodel/analysis_run.h"
#include "async/loop_executors.h"
#include "foundation/file_url.h"
#include "project/project_package.h"
#include "testsupport/audio_sync_media.h"
#include "testsupport/scratch_folder.h"
#include "transcription/media_transcribing.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Phase = SourceProcessingPhase;

// A word a second, each named by the file's stem and its second: "rec-12".
class PerFileTranscriber final : public MediaTranscribing {
 public:
  PerFileTranscriber() : MediaTranscribing("DedavaAppTests.PerFileTranscriber") {}

  using MediaTranscribing::transcribe;
  // The words come from the file's name and length alone; the sound is not looked at. Each segment
  // holds up to four words, so a file of 10.7 s gives segments starting at 0, 4 and 8, the last
  // with only the words of seconds 8 and 9.
  Transcript transcribe(const MediaFile& file, const LifecycleCallback&, const ProgressCallback& progress,
                        const TaskContext&) override {
    // The stem becomes the words' prefix, so the names given to the copied files decide what the
    // assertions look for: rec.wav speaks "rec-0" and rec2.wav "rec2-0".
    const std::string stem = file.url.stem().string();
    std::vector<TranscriptSegment> segments;
    // Cutting off the fraction keeps every word inside the file, as the last one ends 0.6 s into
    // the last whole second.
    const int seconds = static_cast<int>(file.duration);
    // The condition leaves room for at least one word in every segment, which the front() and
    // back() calls below need. A file shorter than a second gets no segments.
    for (int start = 0; start + 1 <= seconds; start += 4) {
      std::vector<TranscriptWord> words;
      std::string text;
      for (int second = start; second < std::min(start + 4, seconds); ++second) {
        const std::string word = stem + "-" + std::to_string(second);
        words.push_back({second + 0.1, second + 0.6, word, 0.9});
        text += (text.empty() ? "" : " ") + word;
      }
      // The size is read before the new segment is added, so segments are numbered 0, 1, 2 in
      // order.
      segments.push_back(TranscriptSegment{static_cast<int>(segments.size()), words.front().start, words.back().end,
                                           text, std::nullopt, std::nullopt, words});
    }
    if (progress) progress(1.0);
    // Must come before the return, which moves the segments out.
    auto coverage = TranscriptCoverage::make(file.duration, segments, {});
    return Transcript(std::move(segments), "en", "per-file-words", std::nullopt, coverage);
  }
  void releaseResources() override {}
};

// Prepares everything a session needs before the first import: three media files in a drop folder,
// an empty package folder, and a model in mock mode with one open project tied to that package.
// The test then drives the model's tasks through finish and looks recordings up again with named
// after each step.
struct EndToEnd {
  EndToEnd() {
    const fs::path media = ZAREVE_TEST_MEDIA_DIR;
    // The two recorders have the same length and differ in their seed; the camera is made from the
    // first one, so only that one can match it.
    const fs::path recorder = testing::audioSyncRecorder(media, "choice-recorder-90s-seed1.wav", 90, 1);
    const fs::path unrelated = testing::audioSyncRecorder(media, "choice-recorder-90s-seed2.wav", 90, 2);
    const fs::path camera = testing::audioSyncCamera(media, "choice-camera-60s.mp4", recorder, 60, 2.5, 0);
    fs::create_directories(drop());
    // The copies' short names serve twice: as the display names that named looks up and as the
    // stems in the transcribed words.
    fs::copy_file(camera, drop() / "cam.mp4");
    fs::copy_file(recorder, drop() / "rec.wav");
    fs::copy_file(unrelated, drop() / "rec2.wav");
    fs::create_directories(package());

    AppLaunchConfig config;
    config.useMocks = true;
    model = AppModel::make(main, pool, config);
    // Set before the first analysis, so that the run transcribes with the per-file words.
    model->pipeline.set(std::make_shared<DedavaMiningPipeline>(std::make_shared<PerFileTranscriber>(), nullptr,
                                                               nullptr, std::vector<DedavaMiningPipeline::ReferenceLine>{},
                                                               std::nullopt, folder.path()));
    project = model->makeMultiSourceProject("Walk and talk");
    model->projects.set({project});
    // Ties the project to its package folder. The transcript sidecars are read from there, and a
    // project without a package has none.
    model->documentFileURLs.modify([&](auto& urls) { urls[project.id] = package(); });
  }
  fs::path drop() const { return folder.path() / "drop"; }
  fs::path package() const { return folder.path() / "walk.dedavaproj"; }

  // Runs the main loop until the task is done, with a limit of 300 real seconds. The refusal check
  // below counts on an exception of the task coming out of this call.
  template <typename T>
  T finish(Task<T> task) {
    auto job = spawn(main, std::move(task));
    EXPECT_TRUE(main.pumpUntil([&] { return job.isDone(); }, 300s));
    return job.result();
  }
  // Looks only in the first project, the one the fixture opens, and throws for an unknown name.
  // The reference points into the model's project list, so copy the recording before running
  // anything that changes the list, as the test does with cam.
  const SourceAsset& named(const std::string& name) const {
    for (const auto& asset : model->projects.get().at(0).sourceAssets) {
      if (asset.displayName == name) return asset;
    }
    throw std::runtime_error("no recording named " + name);
  }

  // Members are destroyed in reverse order: the fixture lets go of the model before the pool and
  // executor it was made with, and the scratch folder goes last.
  testing::ScratchFolder folder{"analysis-end-to-end"};
  RunLoopMainExecutor main;
  BackgroundPool pool{2};
  std::shared_ptr<AppModel> model;
  Project project;
};

// Joins the words of all segments in order; a segment without word timings adds nothing.
std::vector<std::string> words(const Transcript& transcript) {
  std::vector<std::string> result;
  for (const auto& segment : transcript.segments()) {
    if (!segment.words) continue;
    for (const auto& word : *segment.words) result.push_back(word.text);
  }
  return result;
}

TEST(AnalysisEndToEnd, ACameraIsHeardThroughTheRecorderThatCarriesItsSound) {
  EndToEnd e;
  ASSERT_TRUE(e.finish(e.model->addSources(e.project.id, {e.drop() / "cam.mp4", e.drop() / "rec.wav",
                                                          e.drop() / "rec2.wav"})));
  ASSERT_EQ(e.model->projects.get().at(0).sourceAssets.size(), 3u);
  e.finish(e.model->analyzeSources(e.project.id, false, SourceProcessingRunScope::automatic(), false));
  EXPECT_TRUE(e.model->problems.get().empty()) << e.model->problems.get().at(0).message;

  // Every recording's words are in its sidecar, none in the record.
  for (const std::string name : {"cam.mp4", "rec.wav", "rec2.wav"}) {
    SCOPED_TRACE(name);
    const SourceAsset& recording = e.named(name);
    EXPECT_EQ(recording.analysisState, SourceAsset::AnalysisState::transcribed);
    EXPECT_EQ(recording.transcript, std::nullopt);
    const auto sidecar = DedavaProjectPackage::loadTranscript(e.package(), recording.id);
    ASSERT_TRUE(sidecar);
    // The first word carries the file's own stem, which shows that no recording was given another
    // one's transcript.
    EXPECT_EQ(words(*sidecar).front(), fs::path(name).stem().string() + "-0");
  }

  const SourceAsset cam = e.named("cam.mp4");
  EXPECT_EQ(cam.automaticAudioSelectionState, SourceAsset::AutomaticAudioSelectionState::selected);
  EXPECT_EQ(cam.defaultAudioSourceAssetID, e.named("rec.wav").id);
  ASSERT_TRUE(cam.defaultAudioSourceOffset);
  // The recorder is 2.5 s ahead: recorder time less the offset gives video time. The match must be
  // within 5 ms.
  EXPECT_NEAR(*cam.defaultAudioSourceOffset, 2.5, 0.005);
  EXPECT_EQ(cam.automaticResumePhase, std::nullopt);

  // Over the recorder's stretch (all of the camera's 60 s) the camera is
  // heard saying the recorder's words, in video time.
  const auto delivered = e.finish(e.model->cachedDeliveredTranscript(cam));
  ASSERT_TRUE(delivered);
  const auto heard = words(*delivered);
  ASSERT_FALSE(heard.empty());
  // The hyphen matters: it turns down the words of rec2.wav as well as those of the camera itself.
  for (const auto& word : heard) EXPECT_EQ(word.rfind("rec-", 0), 0u) << word;
  // The word rec-2 runs from 2.1 to 2.6 s, which is -0.4 to 0.1 s in video time, so it begins
  // before the video and is not delivered. The next one starts at 3.1 - 2.5 = 0.6 s.
  EXPECT_EQ(heard.front(), "rec-3");  // recorder second 3 is camera second 0.6

  // The unrelated recorder is refused and nothing changes.
  const Project before = e.model->projects.get().at(0);
  std::optional<std::string> refusal;
  try {
    e.finish(e.model->useRecorder(e.named("rec2.wav").id, cam.id, e.project.id));
  } catch (const std::exception& error) {
    refusal = error.what();
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->rfind("rec2.wav can't be used for cam.mp4: ", 0), 0u) << *refusal;
  EXPECT_TRUE(refusal->ends_with(" Its clips keep the audio they had.")) << *refusal;
  EXPECT_EQ(e.model->projects.get().at(0), before);

  // Asking for the match again runs a forced selection of that video alone.
  std::vector<std::pair<Uuid, Uuid>> rematches;
  // Copied before the member is replaced: the wrapper below calls this copy, and calling the
  // member instead would make it call itself without end.
  auto request = e.model->audioRematchAnalysisRequest;
  ASSERT_TRUE(request);
  e.model->audioRematchAnalysisRequest = [&](Uuid projectID, Uuid recordingID) {
    rematches.emplace_back(projectID, recordingID);
    return request(projectID, recordingID);
  };
  e.finish(e.model->rematchAudio(cam.id, e.project.id));
  EXPECT_EQ(rematches, (std::vector<std::pair<Uuid, Uuid>>{{e.project.id, cam.id}}));
  EXPECT_EQ(e.named("cam.mp4").defaultAudioSourceAssetID, e.named("rec.wav").id);
  EXPECT_EQ(e.named("cam.mp4").automaticAudioSelectionState, SourceAsset::AutomaticAudioSelectionState::selected);
}

}  // namespace
}  // namespace dedava
