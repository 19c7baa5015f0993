/*
 * Takes the clip finder from checking a recording's input, through choosing between a stored
 * reading and a new one, to publishing the clips and marking readings outdated. FinderFixture puts
 * a noting step where the model would read, so a test can tell whether a reading was asked for and
 * with what. The other fixtures build on it with stored clips, a named speaker or two overlapping
 * clips. A recording must be opened before its input is taken or a record is stored, because the
 * record's digest is computed from the opened material. Failed saves are provoked by putting a
 * folder where project.json belongs.
 */
#include "clipfinding/clip_finder.h"

#include "clipfinding/tests/finding_test_support.h"

#include "project/processing_timeline.h"
#include "project/project_package.h"
#include "readings/record_store.h"
#include "testsupport/sample_serving_identity.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace dedava::dezuza::testing {

namespace {

using State = SourceAsset::AnalysisState;

// A file that is missing or cannot be opened reads as an empty string; no error is raised.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The finder's reading step captures this fixture's address, so a fixture has to stay where it was
// built and must not be copied or moved. The finder is made from s.model and therefore has to be
// declared after s.
struct FinderFixture {
  FinderFixture() : flow(s.attachSession()), finder(s.model, readingStep()) {}

  // A reading step that notes each call ("read fresh", "read stored",
  // with " retry") and returns the stored record or a new one.
  DezuzaClipFinder::ReadingStep readingStep() {
    // This lambda is a coroutine that reaches the call list through its capture, so both the
    // lambda object and the fixture must live until the task ends.
    return [this](DezuzaClipFinder::ReaderInput input, std::optional<TranscriptReader::Record> stored, bool retry,
                  std::shared_ptr<LlamaCompleting> client, std::shared_ptr<DezuzaFlow>, Uuid,
                  std::filesystem::path) -> Task<TranscriptReader::Record> {
      EXPECT_TRUE(client);
      // The note joins two facts: whether a stored record was handed over and whether this is a
      // retry. A stored record read again on request gives "read stored retry".
      calls.push_back(std::string(stored ? "read stored" : "read fresh") + (retry ? " retry" : ""));
      if (stored) co_return *stored;
      co_return TranscriptReader::Record(input.asset.id, dedava::testing::sampleServingIdentity());
    };
  }
  std::vector<std::string> calls;

  // The recording in the project, its transcript resident.
  void open(SourceAsset recording, std::optional<Transcript> transcript) {
    // The transcript goes both into the recording and into the app model's resident cache under
    // the same id, so the two agree.
    if (transcript) {
      recording.transcript = transcript;
      s.appModel->cacheResidentTranscript(*transcript, recording.id);
    }
    // This is a copy of the recording as opened. Later changes to the project do not reach it, so
    // tests use it mainly for its id and look up clips through storedClips.
    asset = recording;
    s.setRecordings({recording});
  }
  const std::vector<ClipCandidate>& storedClips() {
    return s.appModel->projects.get().front().sourceAssets.front().clips;
  }

  // The error readerInput throws, as its kind and text.
  std::string refusal(const Uuid& sourceID, const Uuid& projectID) {
    // Only a ClippingError becomes text. Any other exception leaves the helper and fails the test.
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

// The format must stay the same as in refusal, since the expected and the actual text are compared
// whole.
std::string kindText(const ClippingError& error) {
  return std::to_string(static_cast<int>(error.kind())) + ": " + error.description();
}

TEST(ClipFinderTest, ReaderInputRefusesWhatCannotBeRead) {
  // The last argument of the untimed segment leaves its word without a timing. That transcript is
  // refused, while the empty one is accepted, because it has no row that lacks timings.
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
  // An id that matches no recording gets the same error as a recording that is not transcribed
  // yet.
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
  // Each segment carries one word, so two segments give two words. Asking again for unchanged
  // material has to give the same 64-character digest, because stored readings are matched by it.
  EXPECT_EQ(first.source.words.size(), 2u);
  EXPECT_EQ(first.inputDigest.size(), 64u);
  EXPECT_EQ(f.finder.readerInput(f.asset.id, f.s.project.id).inputDigest, first.inputDigest);

  // The new transcript is put into the cache and into the project, as open does, so that the
  // finder does not meet the old one in either place.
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
  // Each clip stands for one case: the user's own, a generated one with a presentation edit, a
  // generated one with nothing to protect it, and one that the retiring set will not name.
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

// A reason with this prefix marks a clip as the reader's. The foreign clip in ChoosingFixture has
// a reason without it, and an old-format reading then stops with an error about unknown ownership.
const std::string readerReason = std::string(TranscriptReader::Clip::reasonPrefix) + "1";

// A stored reading of one section: complete, pending or cancelled.
enum class Stored { absent, stale, otherInput, complete, pending, cancelled };

// The recording must be open already, because the matching digest is taken from readerInput.
// Changing the transcript or a speaker's name after this call makes the stored record one for
// other input.
void store(FinderFixture& f, Stored stored) {
  if (stored == Stored::absent) return;
  const auto url = TranscriptReader::RecordStore::url(f.s.package, f.asset.id);
  // The file holds nothing but a version number, and loading it reports a stale version instead of
  // a record.
  if (stored == Stored::stale) {
    std::filesystem::create_directories(url.parent_path());
    DurableFile::write(R"({"schemaVersion": 3})", url);
    return;
  }
  TranscriptReader::Record record(f.asset.id, dedava::testing::sampleServingIdentity());
  // The digest ties a record to its material. The case of other input gets filler of the same
  // length that does not match; the rest get the current digest, so only their state decides what
  // happens.
  record.inputDigest = stored == Stored::otherInput ? std::string(64, 'd')
                                                    : f.finder.readerInput(f.asset.id, f.s.project.id).inputDigest;
  record.generationDigest = std::string(64, 'e');
  record.isCancelled = stored == Stored::cancelled;
  TranscriptReader::SectionRecord section = unreadSection(2);
  // A section that was never decoded leaves the reading unfinished. Marking it decoded with no
  // clips finishes it, which is how a complete reading without any clips is made.
  if (stored == Stored::complete) section.discovery = TranscriptReader::Discovery::decodedEmpty();
  record.sections = {section};
  TranscriptReader::RecordStore::save(record, f.s.package);
}

struct ChoosingFixture : FinderFixture {
  // The base fixture is ready before this body runs, so open can be called here. The list gets one
  // reader's clip and one of the user's, plus on request a clip whose reason names another finder.
  explicit ChoosingFixture(bool foreignClip = false) {
    SourceAsset recording = talk();
    readerClip = ClipCandidate::llm(Uuid::random(), 1, 2, std::nullopt, readerReason, "", "reader's");
    mine = ClipCandidate::manual(Uuid::random(), 3, 4, std::nullopt, "", "", "mine");
    recording.clips = {readerClip, mine};
    if (foreignClip) {
      recording.clips.push_back(ClipCandidate::llm(Uuid::random(), 5, 6, std::nullopt, "an older finder", "", "old"));
    }
    // The label is the recording's id followed by "/S0". Tests that name this speaker have to use
    // the same text as the speaker's id.
    const std::string speaker = recording.id.text() + "/S0";
    open(recording, Transcript({segment(0, 1, 2, "hello", true, speaker), segment(1, 3, 4, "there", true, speaker)},
                               "en", "model", "generation-1"));
  }
  // What reading the recording came to: the step's call, "returned", or the error's text.
  std::string outcome(bool retry) {
    // A retry is requested by putting the recording's id into the flow's set, and readSource is
    // expected to take it out again.
    if (retry) flow->retryRequestedSources.set({asset.id});
    try {
      s.run(finder.readSource(asset.id, flow));
    } catch (const ClippingError& error) {
      return error.description();
    } catch (const CancelledError&) {
      return "cancelled";
    }
    // No noted call means that readSource finished without asking the model, so the stored reading
    // was good enough.
    return calls.empty() ? "returned" : calls.back();
  }
  ClipCandidate readerClip, mine;
};

TEST(ClipFinderTest, ChoosingAsksTheModelOnlyWhenTheStoredReadingCannotStand) {
  // A retry turns the errors for an old format or other input into a reading, and it resumes a
  // cancelled one. It does not get past a clip of unknown ownership, and it does not read a
  // complete recording again.
  const struct {
    const char* label;
    Stored stored;
    bool retry;
    bool foreignClip;
    std::string expected;
  } rows[] = {
      {"no reading", Stored::absent, false, false, "read fresh"},
      {"no reading, retry", Stored::absent, true, false, "read fresh retry"},
      {"old format with another finder's clip", Stored::stale, false, true,
       ClippingError::unknownOlderClipOwnership("Talk.mov").description()},
      {"old format with another finder's clip, retry", Stored::stale, true, true,
       ClippingError::unknownOlderClipOwnership("Talk.mov").description()},
      {"old format", Stored::stale, false, false, ClippingError::staleRecord("Talk.mov").description()},
      {"old format, retry", Stored::stale, true, false, "read fresh retry"},
      {"other input", Stored::otherInput, false, false,
       "Talk.mov's transcript, its speakers or the recorder it plays changed after it was read." +
           std::string(ClippingError::rereadSentence)},
      {"other input, retry", Stored::otherInput, true, false, "read stored retry"},
      {"complete", Stored::complete, false, false, "returned"},
      {"complete, retry", Stored::complete, true, false, "returned"},
      {"unfinished", Stored::pending, false, false, "read stored"},
      {"unfinished, retry", Stored::pending, true, false, "read stored retry"},
      {"cancelled", Stored::cancelled, false, false, "returned"},
      {"cancelled, retry", Stored::cancelled, true, false, "read stored retry"},
  };
  for (const auto& row : rows) {
    ChoosingFixture f(row.foreignClip);
    store(f, row.stored);
    EXPECT_EQ(f.outcome(row.retry), row.expected) << row.label;
    EXPECT_LE(f.calls.size(), 1u) << row.label;
    // The retry request is used up, also when the choice throws.
    EXPECT_FALSE(f.flow->retryRequestedSources.get().contains(f.asset.id)) << row.label;
    // A refused recording is reported to the caller by the exception alone; the session as a whole
    // does not fail.
    EXPECT_FALSE(f.flow->failure.get()) << row.label;
  }
}

TEST(ClipFinderTest, ARetriedOldFormatReadingRetiresTheReadersClipsSavesThenDiscardsTheRecord) {
  ChoosingFixture f;
  store(f, Stored::stale);
  // This clip has the reader's reason, so it would be retired with the reader's other clip. The
  // presentation edit set below is what keeps it.
  const ClipCandidate edited = ClipCandidate::llm(Uuid::random(), 7, 8, std::nullopt, readerReason, "", "edited");
  f.s.appModel->mutateProject(f.s.project.id, [&](Project& project) {
    project.sourceAssets.front().clips.push_back(edited);
    return true;
  });
  f.flow->presentationEdits.set({{edited.id, DezuzaMomentEdit{}}});
  EXPECT_EQ(f.outcome(true), "read fresh retry");
  EXPECT_EQ(f.storedClips(), (std::vector<ClipCandidate>{f.mine, edited}));
  EXPECT_EQ(DedavaProjectPackage::read(f.s.package).sourceAssets.front().clips, f.storedClips());
  // The step in these tests saves no record, so finding none shows that the old one was discarded.
  EXPECT_TRUE(TranscriptReader::RecordStore::load(f.s.package, f.asset.id).isAbsent());

  // A failed checkpoint keeps the old-format record.
  ChoosingFixture failing;
  store(failing, Stored::stale);
  // A folder with something in it stands where project.json goes, so the checkpoint cannot write
  // the file.
  std::filesystem::remove_all(failing.s.package / "project.json");
  std::filesystem::create_directories(failing.s.package / "project.json" / "blocked");
  EXPECT_NE(failing.outcome(true).find("The project checkpoint failed: "), std::string::npos);
  // The failed save stops the work before the model is asked and before the old record is
  // discarded. With the record still there, a later retry meets the same old-format reading and
  // can start over.
  EXPECT_TRUE(failing.calls.empty());
  EXPECT_TRUE(TranscriptReader::RecordStore::load(failing.s.package, failing.asset.id).staleVersion());
}

TEST(ClipFinderTest, AReadingTimesItsRecordingAndAnUnauthorizedPackageReceivesNothing) {
  // The folder's files are joined in whatever order the iterator gives them, so the result is fit
  // only for searching. A missing folder gives an empty text.
  const auto timelineStages = [](const std::filesystem::path& package) {
    std::string stages;
    const auto folder = package / ProcessingTimeline::directoryName;
    if (!std::filesystem::exists(folder)) return stages;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) stages += fileText(entry.path());
    return stages;
  };
  {
    ChoosingFixture f;
    EXPECT_EQ(f.outcome(false), "read fresh");
    EXPECT_NE(timelineStages(f.s.package).find("clipping.source"), std::string::npos);
  }
  {
    ChoosingFixture f;
    // Without authorization the caller sees a cancellation, while the explanation goes into the
    // flow's failure. The checks further down show that neither a timeline entry for the reading
    // nor a record folder was made.
    f.flow->generatedWorkIsAuthorized = false;
    EXPECT_EQ(f.outcome(false), "cancelled");
    EXPECT_TRUE(f.calls.empty());
    ASSERT_TRUE(f.flow->failure.get());
    EXPECT_EQ(f.flow->failure.get()->stage, DezuzaFailure::Stage::libraryOpen);
    EXPECT_EQ(f.flow->failure.get()->message,
              DezuzaModel::mismatchedOpenMessage(f.s.appModel->projects.get().front().packageProvenance,
                                                 f.s.appModel->generatedPackageProvenanceForDisplay(),
                                                 "clip reading is unfinished"));
    EXPECT_EQ(timelineStages(f.s.package).find("clipping.source"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(f.s.package / TranscriptReader::RecordStore::directoryName));
  }
  {
    // An old-format reading is not retired either.
    ChoosingFixture f;
    store(f, Stored::stale);
    f.flow->generatedWorkIsAuthorized = false;
    // With authorization this retry would retire the reader's clip and discard the record. Here
    // both clips and the old-format record have to survive.
    EXPECT_EQ(f.outcome(true), "cancelled");
    EXPECT_EQ(f.storedClips().size(), 2u);
    EXPECT_TRUE(TranscriptReader::RecordStore::load(f.s.package, f.asset.id).staleVersion());
  }
  {
    // Applying a stored reading again needs no model and stays allowed.
    ChoosingFixture f;
    store(f, Stored::complete);
    f.flow->generatedWorkIsAuthorized = false;
    EXPECT_EQ(f.outcome(false), "returned");
    EXPECT_FALSE(f.flow->failure.get());
  }
}

TEST(ClipFinderTest, ASpeakerRenameMarksCompleteReadingsOutdated) {
  ChoosingFixture f;
  const std::string key = f.asset.id.text() + "/S0";
  // The speaker gets the name before the record is stored, so the stored digest already covers
  // "Ana". In the reverse order the reading would be outdated at the first check.
  f.s.appModel->mutateProject(f.s.project.id, [&](Project& project) {
    Speaker speaker;
    speaker.id = key;
    speaker.displayName = "Ana";
    speaker.sourceAssetID = f.asset.id;
    project.speakers = {speaker};
    return true;
  });
  store(f, Stored::complete);
  DezuzaClipFinder::updateEnrichment(*f.flow, f.asset.id,
                                     [](DezuzaSourceEnrichment& e) { e.state = DezuzaEnrichmentState::complete(); });
  // Nothing has changed since the record was stored, so the complete state must stay. This guards
  // against marking every reading outdated.
  f.finder.reportOutdatedReadings(*f.flow);
  EXPECT_EQ(f.flow->enrichment.get().at(f.asset.id).state, DezuzaEnrichmentState::complete());

  // Only the display name changes, while the transcript stays the same. That alone is enough to
  // change the digest and make the reading outdated.
  f.s.appModel->mutateProject(f.s.project.id, [&](Project& project) {
    project.speakers.front().displayName = "Ana Lima";
    return true;
  });
  f.finder.reportOutdatedReadings(*f.flow);
  EXPECT_EQ(f.flow->enrichment.get().at(f.asset.id).state,
            DezuzaEnrichmentState::outdated("Talk.mov's transcript, its speakers or the recorder it plays changed "
                                            "after it was read." +
                                            std::string(ClippingError::rereadSentence)));
}

// A finished session whose recording's speaker "S0" (named Ana) has a complete stored reading.
struct SpeakerFixture : ChoosingFixture {
  // The order counts: name the speaker, store the reading, and only then set the complete phase.
  // The stored digest thus matches the named speaker, and the tests start with a reading that is
  // up to date.
  SpeakerFixture() {
    key = asset.id.text() + "/S0";
    s.appModel->mutateProject(s.project.id, [&](Project& project) {
      Speaker speaker;
      speaker.id = key;
      speaker.displayName = "Ana";
      speaker.sourceAssetID = asset.id;
      project.speakers = {speaker};
      return true;
    });
    store(*this, Stored::complete);
    DezuzaClipFinder::updateEnrichment(*flow, asset.id,
                                       [](DezuzaSourceEnrichment& e) { e.state = DezuzaEnrichmentState::complete(); });
    flow->setPhase(DezuzaFlow::Phase::complete);
  }
  const Project& project() const { return s.appModel->projects.get().front(); }
  std::string key;
};

TEST(ClipFinderTest, SpeakerEditsNeedAFinishedAuthorizedSessionWithAPackage) {
  using Phase = DezuzaFlow::Phase;
  const struct {
    Phase phase;
    bool package, authorized, expected;
  } cases[] = {
      {Phase::starting, true, true, false},  {Phase::analyzing, true, true, false},
      {Phase::clipping, true, true, false},  {Phase::complete, true, true, true},
      {Phase::failed, true, true, true},     {Phase::complete, false, true, false},
      {Phase::complete, true, false, false},
  };
  for (const auto& c : cases) {
    SpeakerFixture f;
    f.flow->setPhase(c.phase);
    if (!c.package) f.flow->packageURL.set(std::nullopt);
    f.flow->generatedWorkIsAuthorized = c.authorized;
    EXPECT_EQ(f.finder.canEditSpeakers(), c.expected) << static_cast<int>(c.phase) << c.package << c.authorized;
    // The rename is tried even where the check says no. An accepted one adds a person to the
    // project, so the number of people shows whether renameSpeaker keeps to the same condition as
    // canEditSpeakers.
    f.s.run(f.finder.renameSpeaker(f.key, "Bea"));
    EXPECT_EQ(f.project().people.size(), c.expected ? 1u : 0u);
  }
  SpeakerFixture f;
  // With no current flow there is no session to edit, whatever state the old flow is in.
  f.s.model->flow.set(nullptr);
  EXPECT_FALSE(f.finder.canEditSpeakers());
}

TEST(ClipFinderTest, ASavedRenameMarksReadingsOutdatedAndAFailedOneIsPutBack) {
  SpeakerFixture f;
  // A blank name changes nothing and saves nothing.
  const auto saved = fileText(f.s.package / "project.json");
  f.s.run(f.finder.renameSpeaker(f.key, "   "));
  EXPECT_EQ(fileText(f.s.package / "project.json"), saved);
  EXPECT_EQ(f.flow->enrichment.get().at(f.asset.id).state, DezuzaEnrichmentState::complete());

  // An accepted rename has three effects: a person in the project, the same person in the saved
  // package, and a reading that no longer matches its speakers.
  f.s.run(f.finder.renameSpeaker(f.key, "Bea"));
  ASSERT_EQ(f.project().people.size(), 1u);
  const auto savedPeople = DedavaProjectPackage::read(f.s.package).people;
  ASSERT_EQ(savedPeople.size(), 1u);
  EXPECT_EQ(savedPeople.front().displayName, "Bea");
  EXPECT_EQ(f.flow->enrichment.get().at(f.asset.id).state.kind, DezuzaEnrichmentState::Kind::outdated);
  EXPECT_TRUE(f.flow->appendedProblemNotes.empty());

  // Every later save fails: the roster is put back exactly, and one note says so.
  const auto speakers = f.project().speakers;
  const auto people = f.project().people;
  std::filesystem::remove_all(f.s.package / "project.json");
  std::filesystem::create_directories(f.s.package / "project.json" / "blocked");
  f.s.run(f.finder.renameSpeaker(f.key, "Cleo"));
  // The second identical failure must not add another note, since the check below expects exactly
  // one.
  f.s.run(f.finder.renameSpeaker(f.key, "Cleo"));
  EXPECT_EQ(f.project().speakers, speakers);
  EXPECT_EQ(f.project().people, people);
  const auto& notes = f.flow->appendedProblemNotes;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes.front().starts_with("The speaker change couldn't be saved, so nothing changed: ")) << notes.front();
}

// Thirty one-word lines, one a second; clip A says all of them, clip B all but the first and last.
struct RepeatFixture : FinderFixture {
  // Line i runs from i to i + 0.9 seconds. Clip A spans 0 to 29.9 and holds all 30 words; clip B
  // spans 1 to 28.9 and holds 28 of them, word1 to word28. B therefore lies wholly inside A and
  // counts as its repeat.
  RepeatFixture() {
    std::vector<TranscriptSegment> lines;
    for (int i = 0; i < 30; ++i) lines.push_back(segment(i, i, i + 0.9, "word" + std::to_string(i)));
    open(talk(), Transcript(lines, "en", "model", "generation-1"));
    input.emplace(finder.readerInput(asset.id, s.project.id));
    record.emplace(asset.id, dedava::testing::sampleServingIdentity());
    record->inputDigest = input->inputDigest;
    TranscriptReader::SectionRecord section = unreadSection(30);
    section.discovery = TranscriptReader::Discovery::decodedEmpty();
    section.clips = {TranscriptReader::Clip{a, "", "", "A", 0, 29.9, "word0"},
                     TranscriptReader::Clip{b, "", "", "B", 1, 28.9, "word1"}};
    record->sections = {section};
  }
  // The letters follow the order of the stored list, and a clip that is neither of the two shows
  // as a question mark.
  std::string shown() {
    std::string names;
    for (const auto& clip : storedClips()) names += clip.id == a ? "A" : clip.id == b ? "B" : "?";
    return names;
  }
  bool apply(bool keepingPublished) {
    return s.run(finder.applyClips(*record, input->source, {}, keepingPublished, flow, s.project.id));
  }
  Uuid a = Uuid::random(), b = Uuid::random();
  // These are optional because they can be filled only after open has run in the constructor's
  // body.
  std::optional<DezuzaClipFinder::ReaderInput> input;
  std::optional<TranscriptReader::Record> record;
};

TEST(ClipFinderTest, ARepeatIsHeldBackAndMappedToTheClipItRepeats) {
  RepeatFixture f;
  f.flow->momentReplacements[f.b] = Uuid::random();  // an earlier repeat's entry is overwritten
  EXPECT_TRUE(f.apply(false));
  EXPECT_EQ(f.shown(), "A");
  EXPECT_EQ(f.flow->momentReplacements.at(f.b), f.a);
  EXPECT_EQ(f.flow->enrichment.get().at(f.asset.id).repeatDetails.size(), 1u);
  EXPECT_EQ(DedavaProjectPackage::read(f.s.package).sourceAssets.front().clips.size(), 1u);
  // The same reading again changes nothing.
  EXPECT_FALSE(f.apply(false));
}

TEST(ClipFinderTest, BoundaryMovesJoinTheReplacementsWithoutOverwritingAndRepeatsOverwrite) {
  RepeatFixture f;
  const Uuid x = Uuid::random(), y = Uuid::random(), earlier = Uuid::random();
  // Builds a boundary check that says one clip was replaced by another, given by their ids.
  const auto check = [](Uuid clip, Uuid to) {
    TranscriptReader::BoundaryCheck moved;
    moved.clip.id = clip;
    moved.outcome = TranscriptReader::BoundaryCheckOutcome::Moved{to};
    return moved;
  };
  auto& section = f.record->sections.front();
  // The first id is moved by both an opening and an ending check, and the opening's target must
  // win. The second already has an entry, which a move may not replace. Clip B also has one, but a
  // repeat does replace it.
  section.openingChecks = {check(x, f.a)};
  section.endingChecks = {check(x, Uuid::random()), check(y, f.a)};
  f.flow->momentReplacements[y] = earlier;
  f.flow->momentReplacements[f.b] = earlier;
  EXPECT_TRUE(f.apply(false));
  EXPECT_EQ(f.flow->momentReplacements.at(x), f.a);      // the opening's move
  EXPECT_EQ(f.flow->momentReplacements.at(y), earlier);  // an entry present stays
  EXPECT_EQ(f.flow->momentReplacements.at(f.b), f.a);    // a repeat points at the clip it repeats
}

TEST(ClipFinderTest, ClipsAVideoPlaysFromThisRecorderAreHeldBackWithADetailLine) {
  RepeatFixture f;
  // The video lasts 60 seconds and takes its sound from this recorder at offset 0. It so plays the
  // recorder's stretch from 0 to 60, which covers A (0 to 29.9) and B (1 to 28.9).
  SourceAsset camera = talk();
  camera.displayName = "A001.mov";
  camera.kind = MediaFile::Kind::video;
  camera.duration = 60;
  camera.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::selected;
  camera.defaultAudioSourceAssetID = f.asset.id;
  camera.defaultAudioSourceOffset = 0;
  SourceAsset recorder = f.asset;
  recorder.kind = MediaFile::Kind::audio;
  // The recorder has to come first, because storedClips reads the first recording of the project.
  f.s.setRecordings({recorder, camera});
  // The result is false because the list was empty before and stays empty. Holding clips back is
  // not a change to the project.
  EXPECT_FALSE(f.apply(false));  // both clips lie inside the stretch the video plays
  EXPECT_TRUE(f.storedClips().empty());
  const auto& details = f.flow->enrichment.get().at(f.asset.id).repeatDetails;
  ASSERT_EQ(details.size(), 2u);
  for (const auto& line : details) EXPECT_NE(line.find("A001.mov"), std::string::npos) << line;
  // A repeat is mapped to the clip that stands for it, but a clip held back for the video gets no
  // such entry.
  EXPECT_FALSE(f.flow->momentReplacements.contains(f.a));

  // The same clips are kept once the video plays its own sound.
  camera.automaticAudioSelectionState = SourceAsset::AutomaticAudioSelectionState::skipped;
  camera.defaultAudioSourceAssetID.reset();
  camera.defaultAudioSourceOffset.reset();
  f.s.setRecordings({recorder, camera});
  // The same record is applied again and now publishes A. B stays out, this time as a repeat of A.
  EXPECT_TRUE(f.apply(false));
  EXPECT_EQ(f.shown(), "A");
}

TEST(ClipFinderTest, ExportedOpenAndShownClipsAreNeverHeldBack) {
  {
    RepeatFixture f;
    DezuzaExportRecord exported;
    // B would be held back as a repeat of A, as the earlier test shows. An export of it is reason
    // enough to keep it on the list.
    exported.momentID = f.b;
    f.flow->exportRecords.set({exported});
    f.apply(false);
    EXPECT_NE(f.shown().find('B'), std::string::npos);
  }
  {
    RepeatFixture f;
    // Here B is kept because an editor has it open; taking it off the list would remove the clip
    // under the user's hands.
    f.s.model->activeMomentEditor.set(std::make_shared<StandInEditor>(f.b, f.s.container, f.s.log));
    f.apply(false);
    EXPECT_NE(f.shown().find('B'), std::string::npos);
  }
  for (const bool keepingPublished : {true, false}) {
    RepeatFixture f;
    // B is already on the recording's list.
    f.s.appModel->mutateProject(f.s.project.id, [&](Project& project) {
      // The candidates follow the order of the section's clips, so index 1 is B.
      project.sourceAssets.front().clips = {f.record->candidates()[1]};
      return true;
    });
    f.apply(keepingPublished);
    // A clip already on the list stays only when the caller asks to keep what is published.
    // Otherwise B is taken off as a repeat, even though it was shown before.
    EXPECT_EQ(f.shown().find('B') != std::string::npos, keepingPublished) << keepingPublished;
  }
}

TEST(ClipFinderTest, EnrichmentChangesStartFromATranscribedEntry) {
  // No session or project is needed, because the update works on the flow alone. The change sets
  // only the detail line, so the transcribed state must come from the entry that is created when
  // the recording has none.
  DezuzaFlow flow({}, std::nullopt, std::nullopt);
  const Uuid id = Uuid::random();
  DezuzaClipFinder::updateEnrichment(flow, id, [](DezuzaSourceEnrichment& e) { e.repeatDetails = {"line"}; });
  ASSERT_EQ(flow.enrichment.get().size(), 1u);
  EXPECT_EQ(flow.enrichment.get().at(id).state, DezuzaEnrichmentState::transcribed());
  EXPECT_EQ(flow.enrichment.get().at(id).repeatDetails, std::vector<std::string>{"line"});
}

}  // namespace
}  // namespace dedava::dezuza::testing
