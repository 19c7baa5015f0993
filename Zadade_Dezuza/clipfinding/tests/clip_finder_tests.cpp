#include "clipfinding/clip_finder.h"

#include "project/project_package.h"
#include "session/tests/model_test_support.h"
#include "testsupport/sample_serving_identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace dedava::testing {
namespace {

using State = SourceAsset::AnalysisState;

SourceAsset talk(State state = State::transcribed) {
  SourceAsset asset;
  asset.id = Uuid::random();
  asset.url = "/recordings/Talk.mov";
  asset.displayName = "Talk.mov";
  asset.contentHash = std::string(64, 'c');
  asset.duration = 600;
  asset.analysisState = state;
  return asset;
}

TranscriptSegment segment(std::int64_t id, double start, double end, const std::string& text, bool timed = true) {
  TranscriptSegment spoken;
  spoken.id = id;
  spoken.start = start;
  spoken.end = end;
  spoken.text = text;
  spoken.speakerId = "S0";
  if (timed) spoken.words = std::vector<TranscriptWord>{{start, end, text, 0.9}};
  return spoken;
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct FinderFixture {
  FinderFixture() : flow(s.attachSession()), finder(s.model) {}

  // The recording in the project, its transcript resident.
  void open(SourceAsset recording, std::optional<Transcript> transcript) {
    if (transcript) {
      recording.transcript = transcript;
      s.appModel->cacheResidentTranscript(*transcript, recording.id);
    }
    asset = recording;
    s.setRecordings({recording});
  }
  const std::vector<ClipCandidate>& storedClips() { return s.appModel->projects.get().front().sourceAssets.front().clips; }

  // The error readerInput throws, as its kind and text.
  std::string refusal(const Uuid& sourceID, const Uuid& projectID) {
    try {
      finder.readerInput(sourceID, projectID);
    } catch (const ClippingError& error) {
      return std::to_string(static_cast<int>(error.kind())) + ": " + error.description();
    }
    return "accepted";
  }

  SessionFixture s;
  std::shared_ptr<DezuzaFlow> flow;
  DezuzaClipFinder finder;
  SourceAsset asset;
};

std::string kindText(const ClippingError& error) {
  return std::to_string(static_cast<int>(error.kind())) + ": " + error.description();
}

TEST(ClipFinderTest, ReaderInputRefusesWhatCannotBeRead) {
  const Transcript spoken({segment(0, 1, 2, "hello"), segment(1, 3, 4, "there")}, "en", "model", "generation-1");
  const Transcript untimed({segment(0, 1, 2, "hello", false)}, "en", "model", "generation-1");
  const Transcript empty({}, "en", "model", "generation-1");
  const struct {
    std::string label;
    State state;
    std::optional<Transcript> transcript;
    bool otherProject;
    std::string expected;
  } cases[] = {
      {"another project", State::transcribed, spoken, true, kindText(ClippingError::projectUnavailable())},
      {"not transcribed", State::inspected, spoken, false, kindText(ClippingError::sourceUnavailable())},
      {"no transcript", State::transcribed, std::nullopt, false,
       kindText(ClippingError::transcriptUnavailable("Talk.mov"))},
      {"rows without word timings", State::transcribed, untimed, false,
       kindText(ClippingError::wordTimingsUnavailable("Talk.mov"))},
      {"an empty transcript", State::transcribed, empty, false, "accepted"},
      {"timed words", State::transcribed, spoken, false, "accepted"},
  };
  for (const auto& c : cases) {
    FinderFixture f;
    f.open(talk(c.state), c.transcript);
    EXPECT_EQ(f.refusal(f.asset.id, c.otherProject ? Uuid::random() : f.s.project.id), c.expected) << c.label;
  }
  FinderFixture f;
  f.open(talk(), spoken);
  EXPECT_EQ(f.refusal(Uuid::random(), f.s.project.id), kindText(ClippingError::sourceUnavailable()));
}

TEST(ClipFinderTest, InputsDescribeTheSameMaterialExactlyWhenTheDigestsAgree) {
  FinderFixture f;
  const Transcript spoken({segment(0, 1, 2, "hello"), segment(1, 3, 4, "there")}, "en", "model", "generation-1");
  f.open(talk(), spoken);
  const auto first = f.finder.readerInput(f.asset.id, f.s.project.id);
  EXPECT_EQ(first.asset.id, f.asset.id);
  EXPECT_EQ(first.source.words.size(), 2u);
  EXPECT_EQ(first.inputDigest.size(), 64u);
  EXPECT_EQ(f.finder.readerInput(f.asset.id, f.s.project.id).inputDigest, first.inputDigest);

  const Transcript changed({segment(0, 1, 2, "hello"), segment(1, 3, 4, "again")}, "en", "model", "generation-2");
  f.s.appModel->cacheResidentTranscript(changed, f.asset.id);
  f.s.appModel->mutateProject(f.s.project.id, [&](Project& project) {
    project.sourceAssets.front().transcript = changed;
    return true;
  });
  EXPECT_NE(f.finder.readerInput(f.asset.id, f.s.project.id).inputDigest, first.inputDigest);

  // Once the session model has gone nothing is open.
  f.s.model.reset();
  EXPECT_EQ(f.refusal(f.asset.id, f.s.project.id), kindText(ClippingError::projectUnavailable()));
}

TEST(ClipFinderTest, AFailedCheckpointBecomesAClippingError) {
  FinderFixture f;
  // The current run without a project: the save fails the run, whose message the error carries.
  f.flow->projectID.set(std::nullopt);
  try {
    f.s.run(f.finder.saveCheckpoint(f.flow));
    ADD_FAILURE() << "the checkpoint passed";
  } catch (const ClippingError& error) {
    EXPECT_EQ(error, ClippingError::manifestCheckpointFailed(std::string(DezuzaModel::projectDisappearedText)));
  }
  // A run that is not current is not failed: the error says the project could not be saved.
  const auto other = f.s.model->makeFlow({});
  try {
    f.s.run(f.finder.saveCheckpoint(other));
    ADD_FAILURE() << "the checkpoint passed";
  } catch (const ClippingError& error) {
    EXPECT_FALSE(other->failure.get());
    EXPECT_EQ(error.description(), "The project checkpoint failed: the project could not be saved");
  }
}

// A reading record of the recording whose accepted clips are `candidates`
// is not easy to build by hand; the second half of applying takes the
// candidates and owned identifiers directly.
TEST(ClipFinderTest, AppliedClipsReachTheProjectTheClipListAndThePackageOnlyWhenTheyChange) {
  FinderFixture f;
  SourceAsset recording = talk();
  const ClipCandidate mine = ClipCandidate::manual(Uuid::random(), 1, 5, std::nullopt, "", "", "mine");
  const ClipCandidate edited = ClipCandidate::llm(Uuid::random(), 10, 20, std::nullopt, "", "", "edited");
  const ClipCandidate older = ClipCandidate::llm(Uuid::random(), 30, 40, std::nullopt, "", "", "older");
  const ClipCandidate foreign = ClipCandidate::llm(Uuid::random(), 50, 60, std::nullopt, "", "", "foreign");
  recording.clips = {mine, edited, older, foreign};
  f.open(recording, std::nullopt);
  f.flow->presentationEdits.set({{edited.id, DezuzaMomentEdit{}}});
  const auto projectFile = f.s.package / "project.json";
  ASSERT_TRUE(f.s.run(f.s.model->persistManifestCheckpoint(f.flow)));
  const std::string saved = fileText(projectFile);

  // The same clips again: nothing changes, nothing is written.
  std::filesystem::remove(projectFile);
  EXPECT_FALSE(f.s.run(f.finder.applyClips({}, {}, f.asset.id, f.flow, f.s.project.id)));
  EXPECT_FALSE(std::filesystem::exists(projectFile));
  DedavaProjectPackage::write(f.s.appModel->projects.get().front(), f.s.package, false, false);

  // An empty reading retiring an older reading's clips keeps the user's,
  // the edited and the unowned ones.
  const DezuzaClipFinder::IDs retiring{mine.id, edited.id, older.id};
  EXPECT_TRUE(f.s.run(f.finder.applyClips({}, retiring, f.asset.id, f.flow, f.s.project.id)));
  EXPECT_EQ(f.storedClips(), (std::vector<ClipCandidate>{mine, edited, foreign}));
  EXPECT_EQ(f.flow->moments.get().size(), 3u);
  const Project stored = DedavaProjectPackage::read(f.s.package);
  EXPECT_EQ(stored.sourceAssets.front().clips, f.storedClips());

  // A recording or project that is not open changes nothing.
  EXPECT_FALSE(f.s.run(f.finder.applyClips({older}, {}, Uuid::random(), f.flow, f.s.project.id)));
  EXPECT_FALSE(f.s.run(f.finder.applyClips({older}, {}, f.asset.id, f.flow, Uuid::random())));
  EXPECT_EQ(f.storedClips().size(), 3u);
}

TEST(ClipFinderTest, EnrichmentChangesStartFromATranscribedEntry) {
  DezuzaFlow flow({}, std::nullopt, std::nullopt);
  const Uuid id = Uuid::random();
  DezuzaClipFinder::updateEnrichment(flow, id, [](DezuzaSourceEnrichment& e) { e.repeatDetails = {"line"}; });
  ASSERT_EQ(flow.enrichment.get().size(), 1u);
  EXPECT_EQ(flow.enrichment.get().at(id).state, DezuzaEnrichmentState::transcribed());
  EXPECT_EQ(flow.enrichment.get().at(id).repeatDetails, std::vector<std::string>{"line"});
}

}  // namespace
}  // namespace dedava::testing
