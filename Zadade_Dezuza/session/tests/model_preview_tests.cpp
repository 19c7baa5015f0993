// The session model's preview members: every recording of the open session
// handed to the preview store in project order, and one report per recording.
#include "session/tests/model_test_support.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using testing::SessionFixture;

// Drives the session model's preview calls with a preview store made of three lambdas, which
// record what was prepared and answer from a map the test fills. The model is first asked with no
// open session and must do nothing. Then a session with three recordings is attached, and the
// prepared files and the reports are compared in project order.
TEST(SessionModelPreviewTest, PreparesAndReportsEveryRecordingOfTheOpenSession) {
  SessionFixture s;
  std::vector<std::filesystem::path> prepared;
  // Captured by reference in the lambdas below, so states added later are seen by the model
  // already made.
  std::map<std::filesystem::path, DezuzaPreviewMediaState> states;
  DezuzaModel::Neighbours neighbours;
  neighbours.preparePreview = [&](const SourceAsset& recording) { prepared.push_back(recording.url); };
  neighbours.previewState = [&](const std::filesystem::path& url) -> std::optional<DezuzaPreviewMediaState> {
    auto found = states.find(url);
    if (found == states.end()) return std::nullopt;
    return found->second;
  };
  neighbours.previewPlaybackFile = [&](const std::filesystem::path& url) -> std::optional<std::filesystem::path> {
    // Only a ready state offers a file to play; one still being built gives none.
    auto state = states.find(url);
    if (state != states.end() && state->second.kind == DezuzaPreviewMediaState::Kind::ready) return state->second.copy;
    return std::nullopt;
  };
  // A second model on the same application model, since the neighbours are passed in when a model
  // is made. It has no open run of its own yet.
  auto model = DezuzaModel::make(s.appModel, s.model->configuration(), neighbours);
  model->prepareSessionPreviews();
  EXPECT_TRUE(prepared.empty()) << "no open session";
  EXPECT_TRUE(model->sessionPreviewReports().empty());

  s.attachSession();
  // Hands the fixture's open run to this model, so both refer to the same session.
  model->flow.set(s.model->flow.get());
  std::vector<SourceAsset> recordings;
  for (const char* name : {"camera.mov", "recorder.wav", "phone.mp4"}) {
    SourceAsset recording;
    recording.id = Uuid::random();
    recording.displayName = name;
    recording.url = std::filesystem::path("/recordings") / name;
    recordings.push_back(recording);
  }
  // The list is edited as a copy and set back whole, so the model finds the recordings through the
  // project and not through the run.
  auto projects = s.appModel->projects.get();
  for (auto& project : projects) {
    if (project.id == s.project.id) project.sourceAssets = recordings;
  }
  s.appModel->projects.set(projects);
  model->prepareSessionPreviews();
  std::vector<std::filesystem::path> inOrder;
  for (const auto& recording : recordings) inOrder.push_back(recording.url);
  EXPECT_EQ(prepared, inOrder);

  // The third recording is left without an entry, to cover a store that knows nothing of it yet.
  states[recordings[0].url] = DezuzaPreviewMediaState::ready("/cache/preview/a.mp4");
  states[recordings[1].url] = DezuzaPreviewMediaState::building(0.5, "Converting this recording for preview");
  auto reports = model->sessionPreviewReports();
  ASSERT_EQ(reports.size(), recordings.size());
  // A ready report carries the playable copy and no text; one being built carries its text and no
  // file.
  EXPECT_EQ(reports[0], (DezuzaPreviewReport{recordings[0].url, "ready", "/cache/preview/a.mp4", std::nullopt}));
  EXPECT_EQ(reports[1], (DezuzaPreviewReport{recordings[1].url, "building", std::nullopt,
                                             "Converting this recording for preview"}));
  EXPECT_EQ(reports[2].state, "checking") << "no state yet reads as checking";
}

}  // namespace
}  // namespace dedava::dezuza
