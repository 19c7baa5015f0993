// Strongest-first ordering of a session's clips over a real package, draw
// ledger and journal, with the ordering tests' scripted client (the judge
// ranks excerpts by the number in their titles) or the canned mock double.
#include "clipfinding/clip_finder.h"

#include "clipfinding/tests/finding_test_support.h"

#include "llmserving/mock_llama_client.h"
#include "ordering/clip_ordering_digests.h"
#include "ordering/clip_ordering_prompts.h"
#include "ordering/tests/scripted_llama_client.h"
#include "project/project_package.h"
#include "remotellm/llm_draw_ledger.h"
#include "testsupport/sample_serving_identity.h"

#include <gtest/gtest.h>

namespace dedava::dezuza::testing {

namespace {

// Resolves the mock services first and then swaps in the given client, so a null client leaves the
// mock double from the resolved set in place.
AppServices servicesWith(std::shared_ptr<LlamaCompleting> client) {
  AppLaunchConfig config;
  config.useMocks = true;
  AppServices services = AppServices::resolve(config);
  if (client) services.client = std::move(client);
  return services;
}

AppLaunchConfig mockConfig() {
  AppLaunchConfig config;
  config.useMocks = true;
  return config;
}

// One recording with model clips titled "clip <strength>", each saying one word.
struct OrderingFixture {
  // Strengths {1, 3, 2} give clips at 0-5 s, 10-15 s and 20-25 s titled "clip 1", "clip 3" and
  // "clip 2". ids[i] is the clip made from strengths[i], so the tests state an expected order by
  // index. With scripted false the scripted client is still built but not attached, and the
  // session uses the mock double.
  explicit OrderingFixture(std::vector<int> strengths, bool scripted = true)
      : client(
            std::make_shared<dedava::testing_support::ScriptedLlamaClient>(dedava::testing::sampleServingIdentity())),
        s(mockConfig(), servicesWith(scripted ? client : nullptr)),
        flow(s.attachSession()),
        finder(s.model) {
    SourceAsset recording = talk();
    std::vector<TranscriptSegment> lines;
    for (std::size_t i = 0; i < strengths.size(); ++i) {
      const double start = 10.0 * static_cast<double>(i);
      lines.push_back(segment(static_cast<std::int64_t>(i), start, start + 5, "word" + std::to_string(i)));
      const Uuid id = Uuid::random();
      recording.clips.push_back(ClipCandidate::llm(id, start, start + 5, std::nullopt, "reason", "quote",
                                                   "clip " + std::to_string(strengths[i])));
      ids.push_back(id);
    }
    const Transcript transcript(lines, "en", "model", "generation-1");
    recording.transcript = transcript;
    // The same transcript object goes into the recording and into the resident cache, under the
    // recording's identifier, before the session is given the recording.
    s.appModel->cacheResidentTranscript(transcript, recording.id);
    asset = recording;
    s.setRecordings({recording});
    flow->setPhase(DezuzaFlow::Phase::complete);
  }

  // Runs the ordering to its end, so a test can look at the record, the flow and the client's
  // requests directly afterwards.
  void order() { s.run(finder.orderMoments(flow)); }
  // Reads the project in memory, while saved() reads the package on disk. Comparing the two shows
  // that a record was also written out.
  std::optional<ClipOrdering::Record> stored() const { return s.model->currentProject()->clipOrdering; }
  std::optional<ClipOrdering::Record> saved() const { return DedavaProjectPackage::read(s.package).clipOrdering; }
  // Is empty when the ledger has no generation for the ordering stage; callers take that as 0.
  std::optional<std::int64_t> generation() const {
    return LLMDrawLedgerStore::generation(std::string(ClipOrdering::stage), s.package);
  }
  // Changes the clip in the session's project only. The copy in `asset` keeps the title it was
  // built with.
  void retitle(std::size_t index, std::string title) {
    s.appModel->mutateProject(s.project.id, [&](Project& project) {
      project.sourceAssets.front().clips[index].title = std::move(title);
      return true;
    });
  }
  // Erases the clip from the project and from ids, so that the same index still means the same
  // clip in both afterwards.
  void removeClip(std::size_t index) {
    s.appModel->mutateProject(s.project.id, [&](Project& project) {
      auto& clips = project.sourceAssets.front().clips;
      clips.erase(clips.begin() + static_cast<std::ptrdiff_t>(index));
      return true;
    });
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(index));
  }
  // The clips in the order the flow presents them, as opposed to the order held in the record.
  std::vector<Uuid> listed() const {
    std::vector<Uuid> shown;
    for (const auto& moment : flow->moments.get()) shown.push_back(moment.id());
    return shown;
  }

  // Declared before the session because members are initialised in declaration order and the
  // session's services are built from this client.
  std::shared_ptr<dedava::testing_support::ScriptedLlamaClient> client;
  SessionFixture s;
  std::shared_ptr<DezuzaFlow> flow;
  DezuzaClipFinder finder;
  SourceAsset asset;
  std::vector<Uuid> ids;
};

// A failure message is this prefix, the error's own text and the suffix, joined without further
// separators; the spaces needed are part of these strings.
constexpr const char* failurePrefix = "The clips are saved, but putting the strongest clips first failed: ";
constexpr const char* failureSuffix = " Retry compares the saved clips; completed readings are not repeated.";

TEST(ClipOrderingSessionTest, OrderingOwedFollowsTheStoredRecord) {
  // Strength 3 is at index 1, 2 at index 2 and 1 at index 0, so strongest first reads ids[1],
  // ids[2], ids[0].
  OrderingFixture f({1, 3, 2});
  EXPECT_TRUE(f.finder.orderingOwed(f.s.project.id));  // no record
  f.order();
  ASSERT_TRUE(f.stored());
  EXPECT_TRUE(f.stored()->isComplete);
  EXPECT_EQ(f.stored()->orderedIDs, (std::vector<Uuid>{f.ids[1], f.ids[2], f.ids[0]}));
  EXPECT_EQ(f.saved(), f.stored());
  EXPECT_EQ(f.listed(), (std::vector<Uuid>{f.ids[1], f.ids[2], f.ids[0]}));
  EXPECT_EQ(f.stored()->invocations, 1);
  // The start time is set only while a run is going on, so a finished run must have cleared it.
  EXPECT_FALSE(f.flow->orderingStartedAt.get());
  EXPECT_FALSE(f.finder.orderingOwed(f.s.project.id));  // current

  // A changed title: outdated, owes nothing, keeps its order.
  const auto requests = f.client->completions().size();
  // Strength 9 would put this clip first, which makes it visible whether the old order was kept or
  // a new one was made.
  f.retitle(0, "clip 9");
  EXPECT_FALSE(f.finder.orderingOwed(f.s.project.id));
  f.order();
  EXPECT_TRUE(f.flow->orderingIsOutdated.get());
  // An outdated order is only marked as such: without a redo request the model is not asked again.
  EXPECT_EQ(f.client->completions().size(), requests);
  EXPECT_EQ(f.stored()->orderedIDs, (std::vector<Uuid>{f.ids[1], f.ids[2], f.ids[0]}));

  // A redo request runs again from the seeded checkpoint and clears both flags.
  f.flow->reorderRequested.set(true);
  f.order();
  EXPECT_GT(f.client->completions().size(), requests);
  EXPECT_FALSE(f.flow->orderingIsOutdated.get());
  EXPECT_FALSE(f.flow->reorderRequested.get());
  EXPECT_TRUE(f.stored()->isComplete);
  // The strengths are now 9, 3 and 2, so the redo gives the clips in index order.
  EXPECT_EQ(f.stored()->orderedIDs, (std::vector<Uuid>{f.ids[0], f.ids[1], f.ids[2]}));

  // An incomplete record owes a run; a blank title too (its inputs cannot be built).
  f.s.appModel->mutateProject(f.s.project.id, [](Project& project) {
    // Only the flag is changed and the order itself stays in the record, so the debt comes from
    // isComplete and not from a missing order.
    project.clipOrdering->isComplete = false;
    return true;
  });
  EXPECT_TRUE(f.finder.orderingOwed(f.s.project.id));
  f.retitle(1, "  ");
  EXPECT_TRUE(f.finder.orderingOwed(f.s.project.id));

  // Fewer than two clips owe nothing.
  OrderingFixture one({4});
  EXPECT_FALSE(one.finder.orderingOwed(one.s.project.id));
}

TEST(ClipOrderingSessionTest, OneClipWritesNothingAndRemovedClipsKeepTheOrderWithoutTheModel) {
  OrderingFixture one({4});
  // With one clip there is nothing to compare: no record is stored, no request is sent and the
  // status text stays at its starting value.
  one.order();
  EXPECT_FALSE(one.stored());
  EXPECT_EQ(one.flow->statusDetail.get(), std::string(DezuzaFlow::startingText));
  EXPECT_TRUE(one.client->completions().empty());

  // The first order is ids[3], ids[1], ids[2], ids[0], for strengths 5, 3, 2 and 1.
  OrderingFixture f({1, 3, 2, 5});
  f.order();
  const auto first = *f.stored();
  const auto requests = f.client->completions().size();
  // Even a redo request is settled without the model when clips have only been removed, and the
  // flag is cleared all the same.
  f.flow->reorderRequested.set(true);
  // A marker text: if the run announced any status, this value would be gone.
  f.flow->statusDetail.set("before");
  // Collects each change of the start time. Checking only the final value would miss a start that
  // was set and cleared again within the run.
  std::vector<std::optional<DezuzaFlow::TimePoint>> starts;
  auto token =
      f.flow->orderingStartedAt.observe([&](ObservedChange) { starts.push_back(f.flow->orderingStartedAt.get()); });
  // Takes out the strongest clip. The rest of the old order, 3, 2, 1, remains valid because none
  // of those clips changed.
  f.removeClip(3);
  f.order();
  EXPECT_EQ(f.client->completions().size(), requests);
  EXPECT_TRUE(starts.empty());
  EXPECT_EQ(f.flow->statusDetail.get(), "before");
  EXPECT_FALSE(f.flow->reorderRequested.get());
  const auto reused = *f.stored();
  EXPECT_TRUE(reused.isComplete);
  EXPECT_EQ(reused.orderedIDs, (std::vector<Uuid>{f.ids[1], f.ids[2], f.ids[0]}));
  // The reused order keeps the identity of the model that made it, while invocations is 0 because
  // this record needed no run of its own.
  EXPECT_EQ(reused.servingIdentity, first.servingIdentity);
  EXPECT_EQ(reused.invocations, 0);
  // The digests are those of the three remaining clips, so the next check finds the record current
  // instead of seeing a removal again.
  EXPECT_EQ(reused.clipInputDigests, ClipOrdering::clipInputDigests(f.finder.orderingInputs(f.s.project.id)));
}

TEST(ClipOrderingSessionTest, AnInterruptedRunResumesUnderTheNextGeneration) {
  // Three clips need more than one comparison, which leaves a second request to interrupt after
  // the first has been answered.
  OrderingFixture f({1, 3, 2});
  // The second answer never comes: the run stops as if cancelled.
  f.client->scriptedAnswers.push_back([](const dedava::testing_support::ScriptedRequest& r) {
    return dedava::testing_support::ScriptedLlamaClient::judge(r);
  });
  f.client->scriptedAnswers.push_back(
      [](const dedava::testing_support::ScriptedRequest&) -> std::string { throw CancelledError(); });
  f.order();
  // A cancellation is not reported as a failure; the unfinished record alone shows that work is
  // left.
  EXPECT_FALSE(f.flow->failure.get());
  ASSERT_TRUE(f.stored());
  EXPECT_FALSE(f.stored()->isComplete);
  // The interrupted run counts as an invocation, so the resumed one below makes two.
  EXPECT_EQ(f.stored()->invocations, 1);
  ASSERT_TRUE(f.stored()->checkpoint);
  EXPECT_FALSE(f.flow->orderingStartedAt.get());
  EXPECT_TRUE(f.finder.orderingOwed(f.s.project.id));
  // Taken after the interrupted run, so that the checks below measure the step made by the
  // resumption alone.
  const auto before = f.generation().value_or(0);
  // A copy of the requests so far. Its size is also the index of the first request that the
  // resumed run will send.
  const auto firstRun = f.client->completions();

  f.order();
  EXPECT_TRUE(f.stored()->isComplete);
  EXPECT_EQ(f.stored()->invocations, 2);
  EXPECT_EQ(f.generation().value_or(0), before + 1);
  // The resumed run samples under other draws than the first.
  EXPECT_NE(f.client->completions().at(firstRun.size()).drawGeneration, firstRun.front().drawGeneration);

  // A new input set starts again from no invocation and the same generation.
  f.retitle(0, "clip 8");
  // A changed title alone would only mark the order outdated, and a removal alone would reuse it.
  // Both together call for a new run, whose invocations count from 1 again.
  f.removeClip(2);
  f.order();
  EXPECT_TRUE(f.stored()->isComplete);
  EXPECT_EQ(f.stored()->invocations, 1);
  // The generation advances on a resumption, not on a fresh input set, so it stays where the
  // resumed run left it.
  EXPECT_EQ(f.generation().value_or(0), before + 1);
}

// The program's main loop ends during a comparison: the checkpoint after it
// is cancelled instead of waiting for a main thread that has gone.
TEST(ClipOrderingSessionTest, AfterTheMainLoopHasEndedTheNextCheckpointIsCancelled) {
  // The hand-offs are closed inside the first answer, but the answer is still returned. The
  // comparison therefore succeeds and it is the checkpoint following it that gets cancelled.
  OrderingFixture f({1, 3, 2});
  f.client->scriptedAnswers.push_back([&f](const dedava::testing_support::ScriptedRequest& r) {
    f.s.main.closeHandOffs();
    return dedava::testing_support::ScriptedLlamaClient::judge(r);
  });
  f.order();
  EXPECT_FALSE(f.flow->failure.get());
  ASSERT_TRUE(f.stored());
  EXPECT_FALSE(f.stored()->isComplete);
  // No second comparison is sent once a checkpoint could not be made.
  EXPECT_EQ(f.client->completions().size(), 1u);
}

TEST(ClipOrderingSessionTest, AClipEditedMidRunEndsInAFailureRecord) {
  OrderingFixture f({1, 3, 2});
  f.client->scriptedAnswers.push_back([&f](const dedava::testing_support::ScriptedRequest& r) {
    // The client answers away from the main thread, but the project is changed on it. The call
    // waits for the change, so the new title is in place before the answer comes back.
    f.s.main.runOnMainThread([&f] { f.retitle(0, "clip 7"); }, true);
    return dedava::testing_support::ScriptedLlamaClient::judge(r);
  });
  f.order();
  ASSERT_TRUE(f.flow->failure.get());
  EXPECT_EQ(f.flow->failure.get()->stage, DezuzaFailure::Stage::clipping);
  // The expected text is taken from the error type itself, so the test follows whatever wording
  // that type adds around the reason.
  const std::string description =
      ClipOrdering::OrderingError::invalidInput("the clips changed before comparison progress could be saved").what();
  EXPECT_EQ(f.flow->failure.get()->message, failurePrefix + description + failureSuffix);
  ASSERT_TRUE(f.stored());
  EXPECT_EQ(f.stored()->failure, description);
  EXPECT_FALSE(f.stored()->isComplete);
  // Unlike a cancelled run, a failed one stores its reason in the record, and no partial order is
  // offered.
  EXPECT_TRUE(f.stored()->orderedIDs.empty());
  EXPECT_EQ(f.saved(), f.stored());
}

TEST(ClipOrderingSessionTest, ABlankTitleOrAnotherSetupFailsWithoutARecord) {
  OrderingFixture blank({1, 2});
  // A title of spaces only counts as no title.
  blank.retitle(1, "   ");
  blank.order();
  ASSERT_TRUE(blank.flow->failure.get());
  EXPECT_EQ(blank.flow->failure.get()->stage, DezuzaFailure::Stage::clipping);
  EXPECT_EQ(blank.flow->failure.get()->message,
            std::string(failurePrefix) + "The selected speech could not be ordered: a saved clip has no title" +
                failureSuffix);
  // The inputs could not be built, so there is nothing a record could describe.
  EXPECT_FALSE(blank.stored());

  OrderingFixture other({1, 2});
  // Without authorisation the run is refused before any request. The failure carries the library
  // stage instead of the clipping stage.
  other.flow->generatedWorkIsAuthorized = false;
  other.order();
  ASSERT_TRUE(other.flow->failure.get());
  EXPECT_EQ(other.flow->failure.get()->stage, DezuzaFailure::Stage::libraryOpen);
  EXPECT_NE(other.flow->failure.get()->message.find("(strongest-first ordering is unfinished)"), std::string::npos)
      << other.flow->failure.get()->message;
  EXPECT_FALSE(other.stored());
  EXPECT_TRUE(other.client->completions().empty());
}

TEST(ClipOrderingSessionTest, TheCannedDoubleOrdersInTheOrderShown) {
  // False leaves the scripted client unattached, so the answers come from the mock double of the
  // resolved services.
  OrderingFixture f({1, 3, 2, 5}, false);
  f.order();
  // The streamed part is evaluated only if the expectation fails, that is, only when there is a
  // failure to read the message from.
  EXPECT_FALSE(f.flow->failure.get()) << f.flow->failure.get()->message;
  ASSERT_TRUE(f.stored());
  EXPECT_TRUE(f.stored()->isComplete);
  EXPECT_EQ(f.stored()->orderedIDs.size(), 4u);
}

}  // namespace
}  // namespace dedava::dezuza::testing
