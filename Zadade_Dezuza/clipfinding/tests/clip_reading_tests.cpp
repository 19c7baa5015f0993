// Reading one recording with the reader over a scripted client: what is on
// disk when, the quit flag, a change of the input between requests, and
// stored readings of another setup or reader version.
#include "clipfinding/clip_finder.h"

#include "clipfinding/tests/finding_test_support.h"

#include "clipreader/reader_prompts.h"
#include "llmserving/mock_llama_client.h"
#include "project/processing_timeline.h"
#include "readings/record_store.h"
#include "testsupport/sample_serving_identity.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace dedava::dezuza::testing {

namespace {

// Answers every discovery with no clips; runs `beforeAnswer` in each request.
class ScriptedClient : public MockLlamaClient {
 public:
  // The mock is given the opening and ending check prompts and an empty clip list as its canned
  // answer. With no clips there is nothing to check, so a section is finished after one request.
  ScriptedClient()
      : MockLlamaClient(CheckPrompts{std::string(TranscriptReader::openingCheckSystemPrompt),
                                     std::string(TranscriptReader::endingCheckSystemPrompt)},
                        R"({"clips":[]})") {}
  // The hook runs while the request is out: the reader has sent it but has no answer yet. What the
  // hook changes is therefore in place before the reader goes on.
  LlamaCompletionResult complete(const TaskContext& task, const LlamaCompletionRequest& request) override {
    if (beforeAnswer) beforeAnswer();
    return MockLlamaClient::complete(task, request);
  }
  std::function<void()> beforeAnswer;
};

// Gives -1 when there is no current record, which keeps that case apart from a record with 0
// requests.
std::int64_t storedRequests(const std::filesystem::path& package, const Uuid& id) {
  const auto loaded = TranscriptReader::RecordStore::load(package, id);
  return loaded.currentRecord() ? loaded.currentRecord()->summary().requests : -1;
}

struct ReadingFixture {
  // The finder gets its own reading step, which ignores the client it is handed and passes the
  // fixture's scripted one to the real readRecording. The function captures `this` and uses
  // `finder` and `client`, so it may run only once the fixture is fully built, and the fixture
  // must stay where it is.
  ReadingFixture()
      : flow(s.attachSession()),
        finder(s.model, [this](DezuzaClipFinder::ReaderInput input, std::optional<TranscriptReader::Record> stored,
                               bool retry, std::shared_ptr<LlamaCompleting>, std::shared_ptr<DezuzaFlow> runFlow,
                               Uuid projectID, std::filesystem::path packageURL) {
          return finder.readRecording(std::move(input), std::move(stored), retry, client, std::move(runFlow), projectID,
                                      std::move(packageURL));
        }) {
    recording = talk();
    // Eight seconds of tone, so the reader can measure where speech ends.
    recording.url = dedava::testing::testMedia(
        "clipfinding-tone-8.wav", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=8"});
    recording.duration = 8;
    setTranscript({segment(0, 1, 2, "hello"), segment(1, 3, 4, "there")});
    // Only values present after a change are collected. The reader clears its activity at the end,
    // so without this list the steps in between would be lost.
    tokens.push_back(flow->readerActivity.observe([this](ObservedChange change) {
      const auto& activity = flow->readerActivity.get();
      if (change == ObservedChange::didChange && activity) activities.push_back(*activity);
    }));
  }
  void setTranscript(std::vector<TranscriptSegment> lines) {
    // Each call numbers a new generation, the constructor's being "generation-1". A later call
    // thus changes the transcript's identity as well as its lines.
    const Transcript transcript(std::move(lines), "en", "model", "generation-" + std::to_string(++generation));
    recording.transcript = transcript;
    // The cache and the project are updated together, so both hold the same transcript when the
    // reader compares its input.
    s.appModel->cacheResidentTranscript(transcript, recording.id);
    s.setRecordings({recording});
  }
  // Runs a change on the main thread from the client's thread and waits for it.
  void onMain(std::function<void()> change) { s.main.runOnMainThread(std::move(change), true); }
  // The reading's outcome: "read" or the error's text.
  std::string read() {
    // Only clipping errors and cancellations become texts. Any other exception passes through and
    // fails the test.
    try {
      s.run(finder.readSource(recording.id, flow));
    } catch (const ClippingError& error) {
      return error.description();
    } catch (const CancelledError&) {
      return "cancelled";
    }
    return "read";
  }

  SessionFixture s;
  std::shared_ptr<DezuzaFlow> flow;
  // Declared before the finder, whose reading step uses it; the tests set its hook before they
  // start a reading.
  std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
  DezuzaClipFinder finder;
  SourceAsset recording;
  int generation = 0;
  std::vector<DezuzaReaderActivity> activities;
  // Declared last, so the tokens are released before the activities and the flow that their
  // observer uses.
  std::vector<ObservationToken> tokens;
};

TEST(ClipReadingTest, AFreshRecordIsOnDiskBeforeTheFirstRequestAndEachRequestIsCommitted) {
  ReadingFixture f;
  std::vector<std::int64_t> seen;
  // Looks at the disk from inside the request, which shows what would be left if the program
  // stopped at that moment.
  f.client->beforeAnswer = [&] { seen.push_back(storedRequests(f.s.package, f.recording.id)); };
  EXPECT_EQ(f.read(), "read");
  // The request is committed (reserved) before it is sent.
  EXPECT_EQ(seen, std::vector<std::int64_t>{1});
  EXPECT_EQ(storedRequests(f.s.package, f.recording.id), 1);
  const auto stored = TranscriptReader::RecordStore::load(f.s.package, f.recording.id);
  ASSERT_TRUE(stored.currentRecord());
  EXPECT_TRUE(stored.currentRecord()->isComplete());
  EXPECT_EQ(f.flow->statusDetail.get(), "Preparing the transcript of Talk.mov\u2026");
  // The activity is empty again once the reading has ended, so the steps are checked from the
  // collected list.
  EXPECT_EQ(f.flow->readerActivity.get(), std::nullopt);
  ASSERT_FALSE(f.activities.empty());
  EXPECT_EQ(f.activities.front().sourceName, std::nullopt);  // one recording
  EXPECT_EQ(f.activities.front().section, 1);
  EXPECT_EQ(f.activities.front().sourceID, f.recording.id);
  EXPECT_EQ(f.activities.back().step, DezuzaReaderActivity::Step::discovery());
  EXPECT_EQ(f.activities.back().requests, 1);

  // The stored reading is complete: read again, the model is not asked.
  seen.clear();
  // The stored record alone satisfies this second reading, so the hook does not run and `seen`
  // stays empty.
  EXPECT_EQ(f.read(), "read");
  EXPECT_TRUE(seen.empty());
}

TEST(ClipReadingTest, WithTwoRecordingsTheActivityNamesTheOneBeingRead) {
  ReadingFixture f;
  // The second recording is only imported and is not read here, yet its presence is enough for the
  // activity to carry a name. With a single recording the name is left out.
  f.s.setRecordings({f.recording, talk(SourceAsset::AnalysisState::imported)});
  f.s.model->refreshSourceReports(*f.flow);
  ASSERT_EQ(f.flow->sourceReports.get().size(), 2u);
  EXPECT_EQ(f.read(), "read");
  ASSERT_FALSE(f.activities.empty());
  EXPECT_EQ(f.activities.front().sourceName, "Talk.mov");
}

TEST(ClipReadingTest, AChangeOfTheInputBetweenRequestsDiscardsTheReadingAndKeepsWhatWasCommitted) {
  ReadingFixture f;
  // The transcript is replaced while the request is out, and onMain waits for it. The answer then
  // arrives for an input that no longer exists.
  f.client->beforeAnswer = [&] { f.onMain([&] { f.setTranscript({segment(0, 1, 2, "changed")}); }); };
  EXPECT_EQ(f.read(), ClippingError::sourceChanged("Talk.mov").description());
  // The request was counted on disk before it was sent, and discarding the reading does not take
  // that back.
  EXPECT_EQ(storedRequests(f.s.package, f.recording.id), 1);
  EXPECT_EQ(f.flow->readerActivity.get(), std::nullopt);
}

TEST(ClipReadingTest, QuittingCancelsAtTheNextCommitAndWritesNothingMore) {
  ReadingFixture f;
  // The flag is raised during the first request. The answer still arrives, but the commit that
  // would store it is cancelled.
  f.client->beforeAnswer = [&] { f.s.model->markProgramEnding(); };
  EXPECT_EQ(f.read(), "cancelled");
  const auto stored = TranscriptReader::RecordStore::load(f.s.package, f.recording.id);
  ASSERT_TRUE(stored.currentRecord());
  // The one request is the reservation made before sending. The section stays unfinished because
  // its answer was not written.
  EXPECT_EQ(stored.currentRecord()->summary().requests, 1);
  EXPECT_FALSE(stored.currentRecord()->isComplete());
}

// The program's main loop ends while a request is out: the commit after it
// is cancelled instead of waiting for ever for a main thread that has gone.
TEST(ClipReadingTest, AfterTheMainLoopHasEndedTheNextCommitIsCancelledInsteadOfWaiting) {
  ReadingFixture f;
  // From here on no work can be handed to the main thread, and the next commit needs it.
  f.client->beforeAnswer = [&] { f.s.main.closeHandOffs(); };
  EXPECT_EQ(f.read(), "cancelled");
  const auto stored = TranscriptReader::RecordStore::load(f.s.package, f.recording.id);
  ASSERT_TRUE(stored.currentRecord());
  EXPECT_FALSE(stored.currentRecord()->isComplete());
}

TEST(ClipReadingTest, AFailedSectionIsLoggedAndTheNextOneRead) {
  ReadingFixture f;
  f.setTranscript({segment(0, 1, 2, "hello", true, "S0"), segment(1, 3, 4, "there", true, "S1")});
  // A stored reading of two sections under the client's identity, continued as it stands.
  const auto input = f.finder.readerInput(f.recording.id, f.s.project.id);
  const std::vector<TranscriptReader::Section> sections = {{0, {0, 0}, {0, 0}, 1000}, {1, {1, 1}, {1, 1}, 1000}};
  // The digest, the identity and the parameters are those the reader will find itself, so the
  // stored record is continued instead of refused or replaced.
  const TranscriptReader::Record stored(f.recording.id, input.inputDigest, f.client->servingIdentity(TaskContext{}),
                                        TranscriptReader::Parameters::production(), sections, input.source);
  TranscriptReader::RecordStore::save(stored, f.s.package);
  // The first section's answers are never the requested object.
  int answers = 0;
  // The hook sets the answer just before the mock gives it. Answers 1 and 2 are an error object,
  // which uses up the first section's two tries; answer 3 is a valid empty list for the second
  // section.
  f.client->beforeAnswer = [&] {
    f.client->setCannedResponse(++answers <= 2 ? R"({"mockError":"no"})" : R"({"clips":[]})");
  };
  ::testing::internal::CaptureStderr();
  // A failed section does not fail the reading as a whole.
  EXPECT_EQ(f.read(), "read");
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The log counts sections from 1, so the record's section 0 appears as 1/2.
  EXPECT_NE(log.find("Dezuza: Talk.mov section 1/2 did not complete \u2014 no decodable answer"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("section 2/2 did not complete"), std::string::npos) << log;
  const auto loaded = TranscriptReader::RecordStore::load(f.s.package, f.recording.id);
  ASSERT_TRUE(loaded.currentRecord());
  const auto& record = *loaded.currentRecord();
  EXPECT_EQ(record.sections[0].state(), TranscriptReader::SectionRecord::State::failed);
  EXPECT_EQ(record.sections[1].state(), TranscriptReader::SectionRecord::State::complete);
  // Two tries for the first section and one for the second.
  EXPECT_EQ(answers, 3);
}

TEST(ClipReadingTest, AReadingOfAnotherSetupOrReaderIsRefusedWithoutRetry) {
  const std::string closing(ClippingError::rereadSentence);
  const struct {
    const char* label;
    std::string promptRevision;
    std::string expected;
  } cases[] = {
      {"another serving identity", std::string(TranscriptReader::promptRevision),
       "Talk.mov was being read with a different AI model setup." + closing},
      {"another reader version", "an older prompt",
       "Talk.mov was read by an earlier version of Zareve Veduri." + closing},
  };
  // Both rows store a record of another serving identity, and the second also has an older prompt
  // revision. Its expected text shows that the reader version is reported ahead of the identity
  // when both differ.
  for (const auto& c : cases) {
    ReadingFixture f;
    TranscriptReader::Record record(f.recording.id, dedava::testing::sampleServingIdentity("another-model"));
    // The input digest is the current one, so the refusal cannot come from a changed transcript.
    record.inputDigest = f.finder.readerInput(f.recording.id, f.s.project.id).inputDigest;
    record.generationDigest = std::string(64, 'e');
    record.promptRevision = c.promptRevision;
    // The record holds a section that has not been read, so it cannot be accepted as a finished
    // reading.
    record.sections = {unreadSection(2)};
    TranscriptReader::RecordStore::save(record, f.s.package);
    int requests = 0;
    f.client->beforeAnswer = [&] { ++requests; };
    EXPECT_EQ(f.read(), c.expected) << c.label;
    // The refusal comes before any request, so a reading is not quietly done over with another
    // setup.
    EXPECT_EQ(requests, 0) << c.label;
    // With Retry the reading starts over.
    f.flow->retryRequestedSources.set({f.recording.id});
    EXPECT_EQ(f.read(), "read") << c.label;
    // The count was still 0, so this one request belongs to the reading that Retry started from
    // the beginning.
    EXPECT_EQ(requests, 1) << c.label;
  }
}

}  // namespace
}  // namespace dedava::dezuza::testing
