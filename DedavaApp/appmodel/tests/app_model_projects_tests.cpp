// Project mutation and the removal of recordings.
#include "app_model_test_support.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using testing::ModelFixture;
using testing::projectOf;
using testing::recording;

// Exercises changes to a model's projects through mutateProject, mutateSourceAsset and
// removeSources, checking both the result and whether observers heard of it. A test builds a
// project, puts it in model.projects and then, where notifications matter, creates this counter,
// so that the initial set is not counted. Refused calls come first and must leave the counter at
// zero; an accepted one follows. The observer holds a pointer to the counter, so the counter has
// to stay where it was made while the token lives.
struct Counted {
  explicit Counted(AppModel& model)
      : token(model.projects.observe([this](ObservedChange change) {
          // Other phases of a change are ignored, so one accepted mutation adds exactly 1.
          if (change == ObservedChange::didChange) ++changes;
        })) {}
  // Declared before the token, so it is initialised before the observer can run and outlives the
  // token on destruction.
  int changes = 0;
  ObservationToken token;
};

TEST(ProjectMutation, AcceptedChangesReachTheListAndTheDocumentDeclinedOnesNothing) {
  ModelFixture fixture;
  auto& model = *fixture.model;
  Project project = projectOf({recording("a.wav")});
  model.projects.set({project});
  auto document = std::make_shared<DedavaDocument>(project);
  // This entry under the project's id is how the model finds the open document that a mutation has
  // to reach as well.
  model.documentsByProjectID.set({{project.id, document}});
  Counted counted(model);

  EXPECT_FALSE(model.mutateProject(Uuid::random(), [](Project&) { return true; }));
  // The callback edits the project before it declines. The list must still say "Talk" afterwards,
  // so an edit counts only when the callback returns true.
  EXPECT_FALSE(model.mutateProject(project.id, [](Project& p) {
    p.name = "declined";
    return false;
  }));
  EXPECT_EQ(counted.changes, 0);
  EXPECT_EQ(model.projects.get()[0].name, "Talk");

  EXPECT_TRUE(model.mutateProject(project.id, [](Project& p) {
    p.name = "Keynote";
    return true;
  }));
  EXPECT_EQ(counted.changes, 1);
  EXPECT_EQ(model.projects.get()[0].name, "Keynote");
  // The whole project is compared, not just the name, so list and document cannot drift apart in
  // another field.
  EXPECT_EQ(document->project(), model.projects.get()[0]);

  const Uuid assetID = project.sourceAssets[0].id;
  // The project is known but the recording is not: the result is false although the callback would
  // accept.
  EXPECT_FALSE(model.mutateSourceAsset(Uuid::random(), project.id, [](SourceAsset&) { return true; }));
  EXPECT_TRUE(model.mutateSourceAsset(assetID, project.id, [](SourceAsset& a) {
    a.failureMessage = "broken";
    return true;
  }));
  EXPECT_EQ(document->project().sourceAssets[0].failureMessage, "broken");
}

TEST(RemovingSources, EdgeCases) {
  ModelFixture fixture;
  auto& model = *fixture.model;
  auto camera = recording("camera.mp4", MediaFile::Kind::video, 90);
  auto recorder = recording("recorder.wav", MediaFile::Kind::audio, 95);
  Project project = projectOf({camera, recorder});
  Person kept{Uuid::random(), "Ada"};
  Person dropped{Uuid::random(), "Bob"};
  // Bob is reached only through the camera's speaker and Ada only through the recorder's, while
  // the third speaker has neither recording nor person. Removing the camera should therefore take
  // one speaker and Bob.
  Speaker onCamera;
  onCamera.id = "c/S0";
  onCamera.sourceAssetID = camera.id;
  onCamera.personID = dropped.id;
  Speaker onRecorder;
  onRecorder.id = "r/S0";
  onRecorder.sourceAssetID = recorder.id;
  onRecorder.personID = kept.id;
  Speaker unattached;
  unattached.id = "x";
  project.speakers = {onCamera, onRecorder, unattached};
  project.people = {kept, dropped};
  project.refreshSourceSummary();
  model.projects.set({project});
  Counted counted(model);

  EXPECT_FALSE(model.removeSources(project.id, {}));
  EXPECT_FALSE(model.removeSources(Uuid::random(), {camera.id}));
  EXPECT_FALSE(model.removeSources(project.id, {Uuid::random()}));
  EXPECT_EQ(counted.changes, 0) << "no match notifies nobody";
  EXPECT_TRUE(model.problems.get().empty());

  // Naming every recording is refused as a whole rather than in part. The single problem checked
  // next also shows that the three calls above reported none.
  EXPECT_FALSE(model.removeSources(project.id, {camera.id, recorder.id}));
  ASSERT_EQ(model.problems.get().size(), 1u);
  EXPECT_EQ(model.problems.get()[0].category, ProjectProblem::Category::dataLoss);
  EXPECT_EQ(model.problems.get()[0].projectID, project.id);
  EXPECT_EQ(model.problems.get()[0].message,
            "Can't remove the last source from \u201cTalk\u201d \u2014 a project needs at least one source to keep its "
            "identity. Import the replacement first, or delete the project.");
  EXPECT_EQ(model.projects.get()[0], project);

  EXPECT_TRUE(model.removeSources(project.id, {camera.id}));
  const Project& after = model.projects.get()[0];
  ASSERT_EQ(after.sourceAssets.size(), 1u);
  EXPECT_EQ(after.sourceAssets[0].id, recorder.id);
  ASSERT_EQ(after.speakers.size(), 2u);
  EXPECT_EQ(after.speakers[0].id, "r/S0");
  EXPECT_EQ(after.speakers[1].id, "x") << "speakers without a recording stay";
  ASSERT_EQ(after.people.size(), 1u);
  EXPECT_EQ(after.people[0].id, kept.id);
  // The summary fields must follow the remaining recording: the 95 seconds are the recorder's,
  // where the camera had 90.
  EXPECT_EQ(after.sourceURL, recorder.url);
  EXPECT_EQ(after.kind, MediaFile::Kind::audio);
  EXPECT_EQ(after.duration, 95);
}

// With no project name, the message falls back to the recording. recording() puts the same text in
// displayName and at the end of the url, so this does not tell which of them is used.
TEST(RemovingSources, TheLastSourceOfAnUnnamedProjectIsNamedByItsFile) {
  ModelFixture fixture;
  auto only = recording("Keynote 2026.wav");
  Project project = projectOf({only}, std::nullopt);
  fixture.model->projects.set({project});
  EXPECT_FALSE(fixture.model->removeSources(project.id, {only.id}));
  EXPECT_NE(fixture.model->problems.get().at(0).message.find("\u201cKeynote 2026.wav\u201d"), std::string::npos);
}

}  // namespace
}  // namespace dedava
