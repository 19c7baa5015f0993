// Reading one section end to end against a backend that answers by request
// content: discovery, a correction, an opening check that moves a clip and an
// ending check, with every commit; resuming after a cancellation at any
// commit; the budget limits of corrections and discovery; loudness coverage.

#include "clipreading/reading_loop.h"

#include "clipreader/reader_prompts.h"
#include "clipreader/reader_sections.h"
#include "clipreader/tests/reader_fixtures.h"
#include "llmserving/mock_llama_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {
namespace {

using Kind = RequestRecord::Kind;
using Outcome = RequestRecord::Outcome;

// The first clip binds and is accepted at once. The quote "zzz" does not occur in U4, so the
// second becomes the unresolved proposal P2 and forces a correction request.
const std::string discoveryAnswer =
    R"({"clips":[{"focus":"U6","opening":{"unit":"U6","quote":null},"ending":{"unit":"U6","quote":null},"title":"Alpha"},)"
    R"({"focus":"U4","opening":{"unit":"U4","quote":"zzz"},"ending":{"unit":"U4","quote":null},"title":"Need"}]})";
// Answers P2 alone, with its focus and its bound ending unchanged, since a correction that moved
// either would be refused.
const std::string correctionAnswer =
    R"({"resolutions":[{"id":"P2","clip":{"focus":"U4","opening":{"unit":"U4","quote":"we need"},)"
    R"("ending":{"unit":"U4","quote":null},"title":"Need"},"decline":null}]})";

// Answers each kind of request from its content and counts every request the
// same small number of tokens per message byte.
class ContentBackend : public LlamaCompleting {
 public:
  // Large enough that no budget limit is met unless a test lowers it.
  std::int64_t servedContext = 100000;
  // Runs after the request is noted and before its answer is returned. Throwing from it stands for
  // an interruption while the answer is awaited.
  std::function<void(Kind)> beforeAnswer;
  std::vector<std::pair<Kind, std::int64_t>> sent;  // kind and draw generation
  std::vector<std::string> labels;

  // The check prompts must be compared first, because discovery is recognised merely by having two
  // messages. Longer conversations are corrections or format retries, and the schema tells these
  // two apart.
  static Kind kindOf(const LlamaCompletionRequest& request) {
    const std::string& system = request.messages.at(0).content;
    if (system == openingCheckSystemPrompt) return Kind::openingCheck;
    if (system == endingCheckSystemPrompt) return Kind::endingCheck;
    if (request.messages.size() == 2) return Kind::discovery;
    return request.jsonSchema == correctionSchema() ? Kind::correction : Kind::formatRetry;
  }

  bool health(const TaskContext&) override { return true; }
  // This and the unpreflighted call below throw, so a reader that used either would fail the test
  // instead of passing unnoticed.
  LLMServingIdentity servingIdentity(const TaskContext&) override { throw std::logic_error("not served"); }
  LlamaCompletionResult complete(const TaskContext&, const LlamaCompletionRequest&) override {
    throw std::logic_error("the reader sends preflighted requests only");
  }
  // A quarter of the message bytes, rounded down; schema and roles are not counted. The count
  // depends on content alone, so the budget tests can work out limits to the exact token.
  LlamaExactInputCount exactInputTokens(const TaskContext&, const LlamaCompletionRequest& request) override {
    std::int64_t bytes = 0;
    for (const auto& message : request.messages) bytes += static_cast<std::int64_t>(message.content.size());
    return LlamaExactInputCount{bytes / 4, request.maxTokens, servedContext, "body", "content"};
  }
  LlamaCompletionResult completePreflighted(const TaskContext& task, const LlamaExactPreflight& preflight,
                                            const LlamaCompletionRequest& request) override {
    const Kind kind = kindOf(request);
    // Noted before the hook runs, so a request that is interrupted still counts as sent.
    sent.emplace_back(kind, task.drawGeneration);
    labels.push_back(task.journalLabel);
    if (beforeAnswer) beforeAnswer(kind);
    return LlamaCompletionResult{answer(kind), std::nullopt, preflight.count().inputTokens, 5, "stop"};
  }

 private:
  static std::string answer(Kind kind) {
    switch (kind) {
      case Kind::discovery:
      case Kind::formatRetry: return discoveryAnswer;
      case Kind::correction: return correctionAnswer;
      // The first clip of the batch (Alpha, U6) opens one unit earlier.
      case Kind::openingCheck:
        // Batch position 0 is the U4 clip, whose opening stays, and position 1 is the U6 clip,
        // which moves to U5. The batch follows start order although discovery named U6 first.
        return R"({"clips":[{"clip":0,"opening":{"unit":"U4","quote":"we need"}},{"clip":1,"opening":{"unit":"U5","quote":null}}]})";
      case Kind::endingCheck:
        // Both endings repeat the present ones, so the ending check moves nothing.
        return R"({"clips":[{"clip":0,"ending":{"unit":"U4","quote":null}},{"clip":1,"ending":{"unit":"U6","quote":null}}]})";
    }
    return {};
  }
};

// Shared by each Reader, because clips read by different Readers are compared for equality and the
// recording goes into reading them.
const Uuid theRecording = Uuid::random();

struct Reader {
  Source source = validationSource();
  Transcript transcript = validationTranscript();
  Uuid recording = theRecording;
  Parameters parameters;
  ContentBackend client;
  TaskContext task;
  // Takes the place of the storage: a resumed Reader starts from the last record in this list.
  std::vector<SectionRecord> commits;
  std::function<void(const SectionRecord&)> afterCommit;
  SectionRecord stored;

  // The two token numbers enter the limit arithmetic of the reserve test. The digest has to match
  // the section as rendered from this source, or the read is refused.
  Reader() {
    parameters.completionAllowanceTokens = 2000;
    parameters.correctionReserveTokens = 1000;
    stored.section = Section{0, {1, 9}, {0, 11}, 0};
    stored.renderDigest = renderDigest(stored.section, source);
  }
  SectionRecord read(const std::vector<ClipCandidate>& preserved = {}) {
    const ReadingContext context{source, transcript, recording, {}, preserved, parameters, client, "section 1/3",
                                 [](const SecondsRange& range) {
                                   // The envelope covers exactly the range asked for, so loudness
                                   // never stops a read made through this method.
                                   return *LoudnessEnvelope::silence(range.lower, range.upper);
                                 },
                                 task,
                                 [this](const SectionRecord& saved) {
                                   // Saved before the hook runs: a hook that throws stands for a
                                   // cancellation just after the record reached storage.
                                   commits.push_back(saved);
                                   if (afterCommit) afterCommit(saved);
                                 }};
    // The namespace must be named, because inside this struct plain "read" would find the member
    // itself.
    return TranscriptReader::read(stored, context);
  }
};

std::vector<Outcome> outcomes(const Episode& episode) {
  std::vector<Outcome> list;
  for (const auto& request : episode.requests) list.push_back(request.outcome);
  return list;
}

TEST(TranscriptReaderReading, OneSectionEndToEnd) {
  Reader reader;
  const SectionRecord result = reader.read();
  ASSERT_EQ(result.episodes.size(), 1u);
  const Episode& episode = result.episodes[0];
  EXPECT_EQ(episode.state, Episode::State::complete);
  // The draw generation rises by one with each request of the episode, whatever its kind.
  EXPECT_EQ(reader.client.sent, (std::vector<std::pair<Kind, std::int64_t>>{
                                    {Kind::discovery, 0}, {Kind::correction, 1}, {Kind::openingCheck, 2},
                                    {Kind::endingCheck, 3}}));
  // The label counts episodes and requests from one, so the request at index 2 is number 3.
  EXPECT_EQ(reader.client.labels.at(2), "section 1/3 episode 1 openingCheck 3");
  EXPECT_EQ(outcomes(episode), (std::vector<Outcome>(4, Outcome::answered)));
  EXPECT_EQ(result.discovery, Discovery::proposals(2));
  ASSERT_EQ(result.proposals.size(), 2u);
  EXPECT_TRUE(result.proposals[0].disposition().acceptedCase());
  EXPECT_TRUE(result.proposals[1].disposition().acceptedCase());
  ASSERT_EQ(result.openingChecks.size(), 2u);
  // Checks stand in start order, so index 1 is the clip that began at U6 and now opens on W13, the
  // first word of U5.
  EXPECT_TRUE(std::holds_alternative<BoundaryCheckOutcome::Moved>(result.openingChecks[1].outcome.value()));
  ASSERT_EQ(result.clips.size(), 2u);
  EXPECT_EQ(result.clips[1].opening, "W13_the");
  EXPECT_TRUE(result.isComplete());
  // turn, episode, then reserved and answered for each of four requests, then the settlement
  ASSERT_EQ(reader.commits.size(), 11u);
  EXPECT_TRUE(reader.commits[0].originalUserTurn.has_value());
  EXPECT_TRUE(reader.commits[0].episodes.empty());
  EXPECT_EQ(reader.commits[1].episodes.size(), 1u);
  // Request r is saved as reserved at commit 2 + 2r and as answered at 3 + 2r; the last pair is 8
  // and 9, which leaves 10 for the settlement. Saving before sending lets a resumed read see a
  // request that was under way.
  for (std::size_t request = 0; request < 4; ++request) {
    EXPECT_EQ(reader.commits[2 + 2 * request].episodes[0].requests.back().outcome, Outcome::reserved);
    EXPECT_EQ(reader.commits[3 + 2 * request].episodes[0].requests.back().outcome, Outcome::answered);
  }
  EXPECT_EQ(reader.commits.back(), result);

  // A finished record is returned as it is, with no new episode and nothing saved.
  Reader again;
  again.stored = result;
  EXPECT_EQ(again.read(), result);
  EXPECT_TRUE(again.commits.empty());
}

// Cancels once after each of the eleven saves, then resumes with a new Reader that knows nothing
// but the last saved record.
TEST(TranscriptReaderReading, ResumesAfterACancelledCommitAtEveryPoint) {
  Reader uninterrupted;
  const SectionRecord expected = uninterrupted.read();
  for (std::size_t failAt = 1; failAt <= uninterrupted.commits.size(); ++failAt) {
    SCOPED_TRACE("cancelled after save " + std::to_string(failAt));
    Reader reader;
    std::size_t saves = 0;
    reader.afterCommit = [&](const SectionRecord&) {
      // The counter equals failAt just once, so a save made while the cancellation is handled
      // still goes through.
      if (++saves == failAt) throw CancelledError();
    };
    SectionRecord last = reader.stored;
    try {
      reader.read();
    } catch (const CancelledError&) {
    }
    if (!reader.commits.empty()) last = reader.commits.back();
    Reader resumed;
    resumed.stored = last;
    const SectionRecord finished = resumed.read();
    // Whole clips are compared, so the moved opening and the corrected clip must come out the same
    // wherever the read broke off.
    EXPECT_EQ(finished.clips, expected.clips);
    EXPECT_EQ(finished.openingChecks.size(), expected.openingChecks.size());
    EXPECT_EQ(finished.endingChecks.size(), expected.endingChecks.size());
    EXPECT_TRUE(finished.isComplete());
    // A request left as reserved would look as if it were still under way, so resuming has to
    // settle it.
    for (const auto& request : finished.episodes.back().requests) EXPECT_NE(request.outcome, Outcome::reserved);
    // A reserved request found on resuming is cancelled and sent again at the same draw generation.
    const auto& requests = finished.episodes.back().requests;
    // Written as i + 1 < size because size − 1 would wrap round for an empty list.
    for (std::size_t i = 0; i + 1 < requests.size(); ++i) {
      if (requests[i].outcome == Outcome::cancelled) EXPECT_EQ(requests[i + 1].drawGeneration, requests[i].drawGeneration);
    }
  }
}

TEST(TranscriptReaderReading, CancellationWhileTheAnswerIsAwaited) {
  Reader reader;
  std::stop_source stop;
  reader.task.stopToken = stop.get_token();
  // The stop is requested before the throw, so the reader meets an interrupted call and a stopped
  // task together.
  reader.client.beforeAnswer = [&](Kind) {
    stop.request_stop();
    throw CancelledError();
  };
  EXPECT_THROW(reader.read(), CancelledError);
  // The reservation was saved before sending. The cancellation has to reach storage too, so the
  // last commit shows it settled.
  const auto& request = reader.commits.back().episodes[0].requests.at(0);
  EXPECT_EQ(request.outcome, Outcome::cancelled);
  EXPECT_EQ(request.detail, "request interrupted by task cancellation");
}

TEST(TranscriptReaderReading, RenderChangedAndContextOnly) {
  Reader reader;
  // Any digest other than the one of the present rendering will do.
  reader.stored.renderDigest = std::string(64, '0');
  try {
    reader.read();
    ADD_FAILURE() << "read a section whose rendering changed";
  } catch (const ReaderError& error) {
    EXPECT_EQ(error, ReaderError::renderChanged(0));
  }
  // The check comes before the first save, so the stored record is left as it was.
  EXPECT_TRUE(reader.commits.empty());

  Reader edited;
  // This record is already complete, which shows that completion does not excuse it from the
  // digest check.
  edited.stored = Reader().read();
  auto segments = edited.transcript.segments();
  (*segments[4].words)[0].text = "they";
  // Source is built from the transcript, so both are replaced; with the old source the rendering
  // would not have changed.
  edited.transcript = Transcript(segments, std::string("en"), "test-model", std::nullopt, edited.transcript.coverage());
  edited.source = Source(edited.transcript, hostAndGuest, 40.0, Parameters::production());
  EXPECT_THROW(edited.read(), ReaderError);
  EXPECT_TRUE(edited.commits.empty());

  Reader contextOnly;
  // Both ranges hold U2 alone. The section is marked contextOnly with a single save, and reading
  // the marked record again saves nothing.
  contextOnly.stored.section = Section{1, {2, 2}, {2, 2}, 0};
  contextOnly.stored.renderDigest = renderDigest(contextOnly.stored.section, contextOnly.source);
  const SectionRecord marked = contextOnly.read();
  EXPECT_EQ(marked.discovery, Discovery::contextOnly());
  EXPECT_EQ(contextOnly.commits.size(), 1u);
  contextOnly.stored = marked;
  EXPECT_EQ(contextOnly.read(), marked);
  EXPECT_EQ(contextOnly.commits.size(), 1u);
}

TEST(TranscriptReaderReading, CorrectionAndDiscoveryReserveLimits) {
  {
    SCOPED_TRACE("a discovery one token over the correction reserve fails the episode");
    Reader reader;
    // Builds the discovery request as the reader does, to learn its exact token count.
    const auto base = reader.client.exactInputTokens({}, LlamaCompletionRequest{
        messages(reader.stored.section, reader.source, {}, {}), 2000, answerSchema(), true});
    // allowed = served − wire − 512; the limit is allowed − reserve.
    reader.client.servedContext = base.inputTokens + 1000 + 2000 + 512 - 1;
    const SectionRecord result = reader.read();
    EXPECT_EQ(result.episodes[0].state, Episode::State::failed);
    EXPECT_EQ(result.episodes[0].failure,
              ReaderError::correctionReserveUnavailable(base.inputTokens, base.inputTokens - 1, 1000).errorDescription());
    // The limit is applied before sending, so no request is spent on an episode that could not
    // afford its correction.
    EXPECT_TRUE(reader.client.sent.empty());
    Reader equal;
    // One token more puts the limit at exactly b, and equality is enough.
    equal.client.servedContext = base.inputTokens + 1000 + 2000 + 512;
    EXPECT_EQ(equal.read().episodes[0].state, Episode::State::complete);
  }
  {
    SCOPED_TRACE("a correction overhead equal to the reserve is sent, one more fails");
    Reader probe;
    probe.read();
    const auto& requests = probe.commits.back().episodes[0].requests;
    // A correction's cost is what it adds to the discovery request, so the overhead is the
    // difference of the two input counts.
    const std::int64_t overhead = requests.at(1).inputTokens.value() - requests.at(0).inputTokens.value();
    Reader equal;
    equal.parameters.correctionReserveTokens = overhead;
    const SectionRecord sent = equal.read();
    EXPECT_EQ(sent.episodes[0].requests.at(1).kind, Kind::correction);
    EXPECT_EQ(sent.episodes[0].state, Episode::State::complete);
    Reader over;
    // One token below the overhead turns the same correction away, with both numbers in the
    // message.
    over.parameters.correctionReserveTokens = overhead - 1;
    const SectionRecord failed = over.read();
    EXPECT_EQ(failed.episodes[0].failure, ReaderError::correctionTooLarge(overhead, overhead - 1).errorDescription());
  }
  {
    SCOPED_TRACE("a correction over the reserve fails the episode; accepted clips are still checked");
    Reader reader;
    // Far below any correction this section needs, while discovery itself still fits.
    reader.parameters.correctionReserveTokens = 10;
    const SectionRecord result = reader.read();
    EXPECT_EQ(result.episodes[0].state, Episode::State::failed);
    ASSERT_TRUE(result.episodes[0].failure.has_value());
    // Just the first ten characters are compared, because the real overhead is not known here and
    // the 0 merely fills its place.
    EXPECT_TRUE(result.episodes[0].failure->starts_with(
        ReaderError::correctionTooLarge(0, 10).errorDescription().substr(0, 10)));
    // Discovery and the two boundary checks are sent; the correction is not. The single opening
    // check belongs to the U6 clip, the one accepted without correction.
    EXPECT_EQ(reader.client.sent.size(), 3u);
    EXPECT_EQ(result.openingChecks.size(), 1u);
  }
}

// A clip that the user has preserved must not be moved by the model, so both of its checks are
// settled as UserEdited without a request.
TEST(TranscriptReaderReading, PreservedClipsAreUserEdited) {
  Reader first;
  // Stops at the opening check, after discovery and correction, which gives a record with two
  // accepted clips and no checks yet.
  const SectionRecord discovered = [&] {
    first.client.beforeAnswer = [](Kind kind) {
      if (kind == Kind::openingCheck) throw CancelledError();
    };
    try {
      first.read();
    } catch (const CancelledError&) {
    }
    return first.commits.back();
  }();
  Reader reader;
  reader.stored = discovered;
  std::vector<ClipCandidate> preserved;
  // Both clips are preserved, so no clip is left to send and the resumed episode completes without
  // the model.
  for (const auto& clip : discovered.clips) preserved.push_back(clip.candidate(0));
  const SectionRecord result = reader.read(preserved);
  EXPECT_TRUE(reader.client.sent.empty());
  ASSERT_EQ(result.openingChecks.size(), 2u);
  ASSERT_EQ(result.endingChecks.size(), 2u);
  for (const auto* checks : {&result.openingChecks, &result.endingChecks}) {
    for (const auto& check : *checks) {
      EXPECT_EQ(check.outcome, BoundaryCheckOutcome(BoundaryCheckOutcome::UserEdited{}));
      EXPECT_EQ(check.request, std::nullopt);
    }
  }
  EXPECT_EQ(result.episodes.back().state, Episode::State::complete);
}

TEST(TranscriptReaderReading, DisplayedWordsWithoutLoudness) {
  Reader reader;
  // Built by hand because Reader::read supplies loudness for the full range; this envelope stops
  // at 12.5 s whatever is asked for.
  const ReadingContext context{reader.source, reader.transcript, reader.recording, {}, {}, reader.parameters,
                               reader.client, "section 1/3",
                               [](const SecondsRange&) { return *LoudnessEnvelope::silence(0.0, 12.5); },
                               reader.task, [&](const SectionRecord& saved) { reader.commits.push_back(saved); }};
  const SectionRecord result = read(reader.stored, context);
  EXPECT_EQ(result.episodes[0].state, Episode::State::failed);
  // The message names the uncovered stretch, from the envelope's end to the end of the range that
  // displayed words need.
  EXPECT_EQ(result.episodes[0].failure,
            "Could not measure the source audio to place clip ends: the audio has no loudness at 12.500\u201332.950 s, "
            "where displayed words are timed");
  // Coverage is settled before discovery, since clip ends could not be placed from whatever the
  // model answered.
  EXPECT_TRUE(reader.client.sent.empty());
}

TEST(TranscriptReaderReading, CannedDoubleReadsWithoutAServer) {
  Reader reader;
  // The double gets the two check prompts beside its one discovery answer, so that it can tell the
  // checks from discovery.
  MockLlamaClient canned({std::string(openingCheckSystemPrompt), std::string(endingCheckSystemPrompt)},
                         R"({"clips":[{"focus":"U4","opening":{"unit":"U4","quote":"we need"},"ending":{"unit":"U4",)"
                         R"("quote":null},"title":"Need more"},{"focus":"U6","opening":{"unit":"U6","quote":null},)"
                         R"("ending":{"unit":"U7","quote":"alpha"},"title":"Alpha"}]})");
  const ReadingContext context{reader.source, reader.transcript, reader.recording, {}, {}, reader.parameters, canned,
                               "section 1/1",
                               [](const SecondsRange& range) { return *LoudnessEnvelope::silence(range.lower, range.upper); },
                               reader.task, [&](const SectionRecord& saved) { reader.commits.push_back(saved); }};
  const SectionRecord result = read(reader.stored, context);
  EXPECT_TRUE(result.isComplete());
  EXPECT_EQ(result.episodes.back().state, Episode::State::complete);
  ASSERT_EQ(result.clips.size(), 2u);
  EXPECT_EQ(result.accepted().size(), 2u);
  ASSERT_EQ(result.openingChecks.size(), 2u);
  ASSERT_EQ(result.endingChecks.size(), 2u);
  for (const auto* checks : {&result.openingChecks, &result.endingChecks}) {
    // The double's answers to the checks leave both boundaries of each clip where they were.
    for (const auto& check : *checks) EXPECT_EQ(check.outcome, BoundaryCheckOutcome(BoundaryCheckOutcome::Kept{}));
  }
  // Three requests: discovery, opening check and ending check. Both canned clips bind, so no
  // correction comes between them.
  EXPECT_EQ(canned.observedDrawGenerations(), (std::vector<std::int64_t>{0, 1, 2}));
}

}  // namespace
}  // namespace dedava::TranscriptReader
