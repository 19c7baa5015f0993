// Reading a whole recording against the real llama-server on the tiny random
// model: sections cut by exact counts and read in order, each commit saving
// the whole record through the store; and a server killed mid-reading, then
// restarted, with the reading retried to the end. The random model seldom
// writes usable JSON, so these tests check the bookkeeping, not the clips.

#include "clipreading/reading_loop.h"

#include "clipreader/reader_digests.h"
#include "clipreader/reader_sections.h"
#include "clipreader/tests/reader_fixtures.h"
#include "llmserving/tests/llama_server_fixture.h"
#include "readings/record_store.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>

namespace dedava::TranscriptReader {
namespace {

// About ten minutes: three speakers taking turns, one untimed line and one
// range the decoder refused.
Transcript tenMinutes() {
  // Unit n speaks from 5n to 5n + 2.4 seconds, with about 2.6 seconds of quiet after it. The last
  // one, unit 119, runs from 595.0 to 597.4, inside the 601 seconds the fixture gives as the
  // recording's length.
  std::vector<TranscriptSegment> segments;
  const char* speakers[] = {"host", "guest", "caller"};
  for (int unit = 0; unit < 120; ++unit) {
    if (unit == 40) {
      // This line has text and times of its own but no words. It lies from 198.5 to 199.5, between
      // the end of unit 39 at 197.4 and the start of unit 40 at 200.0, so the segments stay in
      // time order without overlap.
      TranscriptSegment line;
      line.speakerId = "guest";
      line.text = "An aside nobody timed.";
      line.start = 5.0 * unit - 1.5;
      line.end = 5.0 * unit - 0.5;
      segments.push_back(line);
    }
    TranscriptSegment segment;
    segment.speakerId = speakers[unit % 3];
    std::vector<TranscriptWord> words;
    std::vector<std::string> texts;
    for (int i = 0; i < 5; ++i) {
      // The unit and word numbers make each word unique in the transcript, and the full stop on
      // the fifth closes each segment as a sentence.
      std::string text = "word" + std::to_string(unit) + "x" + std::to_string(i) + (i == 4 ? "." : "");
      const double start = 5.0 * unit + 0.5 * i;
      words.push_back(TranscriptWord{start, start + 0.4, text, std::nullopt});
      texts.push_back(std::move(text));
    }
    // The times and the text are taken from the words before the words are moved into the segment
    // below.
    segment.start = words.front().start;
    segment.end = words.back().end;
    segment.text = TranscriptWord::spokenText(texts);
    segment.words = std::move(words);
    segments.push_back(std::move(segment));
  }
  // The refused range falls in the quiet between unit 60, which ends at 302.4, and unit 61, which
  // starts at 305.0, so it covers no spoken word.
  return transcriptOf(std::move(segments), {unread(302.6, 304.4, std::nullopt)});
}

// The limits are small enough that ten minutes of transcript give several sections; the first test
// needs at least three of them.
Parameters smallParameters() {
  Parameters parameters;
  parameters.sectionTargetInputTokens = 3000;
  parameters.maximumOwnedUnits = 40;
  parameters.leadingContextSeconds = 10;
  parameters.trailingContextSeconds = 15;
  parameters.completionAllowanceTokens = 48;
  parameters.enableThinking = false;
  parameters.correctionReserveTokens = 768;
  parameters.checkBaseAllowanceTokens = 32;
  parameters.checkAllowanceTokensPerClip = 16;
  parameters.checkMinimumAllowanceTokens = 48;
  parameters.checkMaximumAllowanceTokens = 256;
  return parameters;
}

// Holds what both tests share: the transcript, the source built on it, and a package folder for
// the stored record. GoogleTest makes a new fixture for each test, so one test does not see
// another's record.
class ReadingAgainstLlamaServer : public testing::LlamaServerTest {
 protected:
  int contextTokens() const override { return 8192; }

  void SetUp() override {
    LlamaServerTest::SetUp();
    package_ = scratch_.path() / "reading.dedava";
    std::filesystem::create_directories(package_);
  }

  // Reads every section in order; each commit saves the whole record.
  void readAll(Record& record, LlamaCompleting& client, const std::function<void(const SectionRecord&)>& onCommit = {}) {
    for (std::size_t i = 0; i < record.sections.size(); ++i) {
      const std::string label = "section " + std::to_string(i + 1) + "/" + std::to_string(record.sections.size());
      // The context is built anew for each section, so record.clips() is evaluated after the
      // earlier sections have been read and put back into the record.
      const ReadingContext context{source_, transcript_, recording_, record.clips(), {}, record.parameters, client,
                                   label,
                                   [](const SecondsRange& range) {
                                     // Silence is the answer for any range asked about, so the
                                     // tests need no audio.
                                     return *LoudnessEnvelope::silence(range.lower, range.upper);
                                   },
                                   task_,
                                   [&, i](const SectionRecord& saved) {
                                     // The section goes into the record before the save, and the
                                     // hook runs after it. When onCommit acts, the state it was
                                     // told about is therefore already in the store, which the
                                     // test that kills the server builds on.
                                     record.sections[i] = saved;
                                     RecordStore::save(record, package_);
                                     if (onCommit) onCommit(saved);
                                   }};
      // Nothing is saved after this assignment. When a test then finds the stored record equal to
      // this one, the last commit must have held all that the read returned.
      record.sections[i] = read(record.sections[i], context);
    }
  }

  // A finished reading leaves no episode running and no request merely reserved. A request that
  // was not answered must say why, and each proposal must have at least one event. What the model
  // answered is not judged.
  void expectSettled(const Record& record) {
    for (const auto& section : record.sections) {
      for (const auto& episode : section.episodes) {
        EXPECT_NE(episode.state, Episode::State::running);
        for (const auto& request : episode.requests) {
          EXPECT_NE(request.outcome, RequestRecord::Outcome::reserved);
          if (request.outcome != RequestRecord::Outcome::answered) EXPECT_TRUE(request.detail.has_value());
        }
      }
      for (const auto& proposal : section.proposals) EXPECT_FALSE(proposal.events.empty());
    }
  }

  Transcript transcript_ = tenMinutes();
  SpeakerNames names_{{"host", "Host"}, {"guest", "Guest"}, {"caller", "Caller"}};
  Parameters parameters_ = smallParameters();
  // Built from the transcript, names and parameters, so it must stay declared after them: members
  // are initialised in the order of declaration.
  Source source_{transcript_, names_, 601.0, parameters_};
  Uuid recording_ = Uuid::random();
  TaskContext task_;
  testing::ScratchFolder scratch_;
  std::filesystem::path package_;
};

TEST_F(ReadingAgainstLlamaServer, ReadsAWholeRecordingToTheEnd) {
  ASSERT_TRUE(server_);
  auto client = tinyModelClient("tiny-reading");
  const auto cut = sections(source_, parameters_, client, {}, task_);
  ASSERT_GE(cut.size(), 3u);
  Record record(recording_, std::string(64, 'e'), client.servingIdentity(task_), parameters_, cut, source_);
  readAll(record, client);
  expectSettled(record);
  std::int64_t requests = 0;
  // The at(0) throws, and so fails the test, when a section was passed over without any episode.
  for (const auto& section : record.sections) requests += static_cast<std::int64_t>(section.episodes.at(0).requests.size());
  EXPECT_GT(requests, 0);
  const auto loaded = RecordStore::load(package_, recording_);
  ASSERT_NE(loaded.currentRecord(), nullptr);
  EXPECT_EQ(*loaded.currentRecord(), record);
}

TEST_F(ReadingAgainstLlamaServer, ServerKilledMidReadingThenRetried) {
  ASSERT_TRUE(server_);
  // Kept outside the block because the first client and its record end there, while the comparison
  // comes after the retry.
  std::optional<Record> beforeRetry;
  {
    auto client = tinyModelClient("tiny-reading");
    const auto cut = sections(source_, parameters_, client, {}, task_);
    Record record(recording_, std::string(64, 'e'), client.servingIdentity(task_), parameters_, cut, source_);
    bool killed = false;
    readAll(record, client, [&](const SectionRecord& saved) {
      // The kill happens once, at the first commit whose newest request is still reserved: the
      // request is on record, its answer is not.
      if (killed || saved.episodes.empty() || saved.episodes.back().requests.empty()) return;
      if (saved.episodes.back().requests.back().outcome != RequestRecord::Outcome::reserved) return;
      killed = true;
      ::kill(server_->pid(), SIGKILL);
    });
    ASSERT_TRUE(killed);
    const auto& first = record.sections.at(0);
    ASSERT_FALSE(first.episodes.empty());
    // The first reserved request is the one hit, so it must have ended as failed with a reason
    // instead of staying reserved.
    EXPECT_EQ(first.episodes[0].requests.at(0).outcome, RequestRecord::Outcome::failed);
    EXPECT_TRUE(first.episodes[0].requests[0].detail.has_value());
    const auto loaded = RecordStore::load(package_, recording_);
    ASSERT_NE(loaded.currentRecord(), nullptr);
    EXPECT_EQ(*loaded.currentRecord(), record);
    beforeRetry = record;
  }
  server_->waitFor(std::chrono::milliseconds(5000));
  server_.reset();
  key_ = testing::llama_server_fixture::randomHexKey();
  std::string problem;
  ASSERT_EQ(startServer(7, problem), Start::ready) << problem;

  auto client = tinyModelClient("tiny-reading");
  auto loaded = RecordStore::load(package_, recording_);
  ASSERT_NE(loaded.currentRecord(), nullptr);
  // The retry starts from the stored record, not from the one in memory, as a program started
  // again would have to.
  Record record = *loaded.currentRecord();
  record.prepareRetry();
  readAll(record, client);
  expectSettled(record);
  for (std::size_t i = 0; i < record.sections.size(); ++i) {
    const auto& before = beforeRetry->sections[i];
    const auto& after = record.sections[i];
    ASSERT_GE(after.episodes.size(), before.episodes.size());
    // A retry may add episodes but must leave the requests of earlier ones as they were. The size
    // check above keeps the index within range.
    for (std::size_t e = 0; e < before.episodes.size(); ++e) EXPECT_EQ(after.episodes[e].requests, before.episodes[e].requests);
    ASSERT_GE(after.proposals.size(), before.proposals.size());
    for (std::size_t p = 0; p < before.proposals.size(); ++p) {
      EXPECT_EQ(after.proposals[p].id, before.proposals[p].id);
      EXPECT_EQ(after.proposals[p].entry, before.proposals[p].entry);
      ASSERT_GE(after.proposals[p].events.size(), before.proposals[p].events.size());
      // The old events must be the beginning of the new ones. Only the old length is compared, and
      // the size check before it ensures that many are there.
      EXPECT_TRUE(std::equal(before.proposals[p].events.begin(), before.proposals[p].events.end(),
                             after.proposals[p].events.begin()));
    }
  }
  EXPECT_NO_THROW(RecordStore::validateStored(record, recording_));
  const auto reloaded = RecordStore::load(package_, recording_);
  ASSERT_NE(reloaded.currentRecord(), nullptr);
}

}  // namespace
}  // namespace dedava::TranscriptReader
