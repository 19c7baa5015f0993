// The reasoning journal's files: names and stage folders, writing without
// ever losing a record to a clash, reading back in time order, the spend, and
// the remote client's attempts recorded against the scripted HTTPS service.
#include "remotellm/llm_reasoning_journal.h"

#include "testsupport/captured_log.h"
#include "foundation/durable_file.h"
#include "remotellm/openrouter_client.h"
#include "remotellm/tests/openrouter_test_support.h"
#include "remotellm/tests/scripted_openrouter_service.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Record = LLMReasoningJournal::Record;
using Service = testing::ScriptedOpenRouterService;
using testing::kHash;
using testing::kKey;

// The parse result is dereferenced unchecked, so iso must be a valid ISO 8601 text. Milliseconds
// are added separately because the texts passed in hold whole seconds.
TimePoint at(const char* iso, int milliseconds = 0) {
  return *parseIso8601(iso) + std::chrono::milliseconds(milliseconds);
}

// Two calls with equal arguments give the same stamp, generation, attempt and hash, and so the
// same file name; the clash test relies on that. Fields not set here keep their defaults, and a
// nullopt index stands for an attempt without a number.
Record record(std::optional<std::int64_t> index, std::string hash = kHash, int milliseconds = 45) {
  Record made;
  made.recordedAt = at("2026-12-14T10:20:30Z", milliseconds);
  made.stage = "clipping";
  made.transportOutcome = "http-response";
  made.drawGeneration = 2;
  made.wireAttemptIndex = index;
  made.requestBodySHA256 = std::move(hash);
  made.wireMaxTokens = 512;
  return made;
}

// The names are sorted because directory_iterator promises no order. Subfolders are listed like
// files but not entered, and a missing folder makes the iterator throw.
std::vector<std::string> fileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReasoningJournal, StageFoldersAndFileNames) {
  EXPECT_EQ(LLMReasoningJournal::pathSafe("clipping"), "clipping");
  EXPECT_EQ(LLMReasoningJournal::pathSafe("clip-ordering"), "clip-ordering");
  // Characters that are not path safe turn into one dash apiece: the space and the slash here, the
  // dot, the space and the emoji below. Letters such as ü and the underscore stay, and the emoji
  // counts as one character although it takes four bytes in UTF-8.
  EXPECT_EQ(LLMReasoningJournal::pathSafe("a b/c"), "a-b-c");
  EXPECT_EQ(LLMReasoningJournal::pathSafe("v1.2_Bühne 😀"), "v1-2_Bühne--");
  // The name joins the stamp with its milliseconds, the generation (g2), the attempt (a1) and the
  // first eight digits of the body hash. Without an attempt number nothing follows the a, which
  // leaves the double dash in the next case.
  EXPECT_EQ(LLMReasoningJournal::fileName(record(1)), "20261214T102030.045Z-g2-a1-01234567.json");
  EXPECT_EQ(LLMReasoningJournal::fileName(record(std::nullopt)), "20261214T102030.045Z-g2-a--01234567.json");
}

TEST(ReasoningJournal, ARecordReadsBackAsWrittenWithoutFalseOrAbsentKeys) {
  testing::ScratchFolder package("journal");
  Record full = record(0);
  // The default of 45 milliseconds would be lost in the file's recordedAt text, and the loaded
  // record would then differ from the one written.
  full.recordedAt = at("2026-12-14T10:20:30Z");  // the file keeps whole seconds
  full.label = "pass 1 read 1";
  full.httpStatus = 200;
  full.reasoningWrapUp = ReasoningWrapUpObservation{512, "Time to answer.", true};
  full.timings = Record::Timings{100, 12.5, 20, 400};
  full.reasoning = "Because.";
  full.answer = "{}";
  full.costUSD = 0.25;
  // Nothing has made the stage folder before this call, so write has to create it. It returns the
  // path of the file it made, which the text checks below read directly.
  const fs::path file = LLMReasoningJournal::write(full, LLMReasoningJournal::directory(package.path()) / "clipping");
  const std::string text = DurableFile::read(file, dedava::testing::anyTestFile());
  // mayBeBilled is false here, so its key must be left out altogether. Searching the whole text
  // for null works because no value set above contains that word.
  EXPECT_EQ(text.find("mayBeBilled"), std::string::npos);
  EXPECT_EQ(text.find("null"), std::string::npos);
  EXPECT_NE(text.find("\"recordedAt\": \"2026-12-14T10:20:30Z\""), std::string::npos);
  const auto loaded = LLMReasoningJournal::load(package.path());
  EXPECT_EQ(loaded.records, std::vector<Record>{full});
  EXPECT_TRUE(loaded.unreadable.empty());
  // The rate is predicted tokens over predicted time: 20 tokens in 400 ms is 20 / 0.4 = 50 per
  // second. A time of zero gives no rate instead of a division by zero.
  EXPECT_EQ(full.timings->decodeTokensPerSecond(), 50.0);
  EXPECT_EQ((Record::Timings{1, 1, 1, 0}).decodeTokensPerSecond(), std::nullopt);
}

TEST(ReasoningJournal, TimingsComeOnlyFromAWellFormedServerReply) {
  // Timings are taken whole or not at all. A count sent as the string "10" or a missing
  // predicted_ms drops the three good numbers as well, and a body that is not JSON gives nullopt
  // without throwing.
  const std::vector<std::pair<std::string, std::optional<Record::Timings>>> cases{
      {R"({"timings":{"prompt_n":10,"prompt_ms":5.5,"predicted_n":4,"predicted_ms":80}})",
       Record::Timings{10, 5.5, 4, 80}},
      {R"({"choices":[]})", std::nullopt},
      {R"({"timings":{"prompt_n":"10","prompt_ms":5.5,"predicted_n":4,"predicted_ms":80}})", std::nullopt},
      {R"({"timings":{"prompt_n":10,"prompt_ms":5.5,"predicted_n":4}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Record::Timings::fromRawResponseBody(body), expected);
  }
}

TEST(ReasoningJournal, ClashingRecordsBothStayAndLoadInAttemptThenHashOrder) {
  testing::ScratchFolder package("journal");
  const fs::path folder = LLMReasoningJournal::directory(package.path()) / "clipping";
  // The two records differ in their answer alone, which is no part of the file name, so both ask
  // for the same name. The later one must get the suffix -2 instead of replacing the first.
  Record first = record(1);
  first.answer = "first";
  Record second = record(1);
  second.answer = "second";
  LLMReasoningJournal::write(first, folder);
  LLMReasoningJournal::write(second, folder);
  // Replacing the first two digits keeps the hash at its full length while changing both the file
  // name and the sort position. The records are written in a different order from the one expected
  // on loading, so the order of writing cannot make the test pass.
  LLMReasoningJournal::write(record(std::nullopt, "ff" + kHash.substr(2)), folder);
  LLMReasoningJournal::write(record(0, "ee" + kHash.substr(2)), folder);
  LLMReasoningJournal::write(record(0, "dd" + kHash.substr(2)), folder);
  LLMReasoningJournal::write(record(0, kHash, 44), folder);  // a millisecond earlier
  const std::vector<std::string> names = fileNames(folder);
  EXPECT_EQ(names.size(), 6u);
  EXPECT_NE(std::find(names.begin(), names.end(), "20261214T102030.045Z-g2-a1-01234567-2.json"), names.end());

  const auto loaded = LLMReasoningJournal::load(package.path());
  std::vector<std::string> order;
  for (const Record& each : loaded.records) {
    // A record is reduced to attempt, first two hash digits and answer, for example "1 01 first",
    // or "- ff" when it has neither an attempt number nor an answer.
    order.push_back((each.wireAttemptIndex ? std::to_string(*each.wireAttemptIndex) : std::string("-")) + " " +
                    each.requestBodySHA256.substr(0, 2) + (each.answer ? " " + *each.answer : std::string()));
  }
  // Equal stamps sort by attempt (absent first), then hash; the two clashing records both load.
  ASSERT_EQ(order.size(), 6u);
  // Attempt and hash do not separate the two clashing records, so their relative order is left
  // open and settled here. The first four stay as loaded: the record stamped 44 ms leads, although
  // by attempt alone it would follow the absent one.
  std::sort(order.begin() + 4, order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"0 01", "- ff", "0 dd", "0 ee", "1 01 first", "1 01 second"}));
}

TEST(ReasoningJournal, SpendAndLoadingOverAPreparedFolder) {
  testing::ScratchFolder package("journal");
  const fs::path folder = LLMReasoningJournal::directory(package.path()) / "clipping";
  // The folder nested inside the stage folder receives a file too, which shows that loading
  // descends below the first level.
  fs::create_directories(folder / "clip-ordering");
  Record billed = record(0);
  billed.costUSD = 0.25;
  billed.serverProvider = "Parasail";
  Record alsoBilled = record(1);
  alsoBilled.costUSD = 0.5;
  Record unreportedAnswer = record(2);
  unreportedAnswer.serverProvider = "Parasail";
  Record started = record(3);
  started.mayBeBilled = true;
  started.transportOutcome = "answer-started";
  // The first four count as answers, by a cost, a provider or the mayBeBilled mark. The last
  // record has none of these and must leave the spend untouched, although it loads like the
  // others.
  for (const Record& each : {billed, alsoBilled, unreportedAnswer, started, record(4)}) {
    LLMReasoningJournal::write(each, folder);
  }
  package.write("llm-reasoning/clipping/clip-ordering/empty.json", "{}");
  package.write("llm-reasoning/clipping/array.json", "[]");
  package.write("llm-reasoning/clipping/broken.json", "{");
  package.write("llm-reasoning/clipping/.hidden.json", "[]");
  package.write("llm-reasoning/clipping/notes.txt", "[]");

  // The sum is 0.25 + 0.5 = 0.75 over four answers. The file holding {} adds nothing to the
  // unreported count, since it is an object without any sign of an answer, yet load below lists it
  // as unreadable. The hidden file and the text file are passed over by both.
  EXPECT_EQ(LLMReasoningJournal::recordedSpend(package.path()),
            (LLMReasoningJournal::RecordedSpend{0.75, 4, 4}));  // 2 answers unreported, [] and the broken file
  const auto loaded = LLMReasoningJournal::load(package.path());
  EXPECT_EQ(loaded.records.size(), 5u);
  // Entries read as file name, colon, reason. They are sorted so that the test does not depend on
  // the order in which folders are walked, and the size is asserted before indexing.
  std::vector<std::string> unreadable = loaded.unreadable;
  std::sort(unreadable.begin(), unreadable.end());
  ASSERT_EQ(unreadable.size(), 3u);
  EXPECT_TRUE(unreadable[0].starts_with("array.json: ")) << unreadable[0];
  EXPECT_TRUE(unreadable[1].starts_with("broken.json: ")) << unreadable[1];
  EXPECT_TRUE(unreadable[2].starts_with("empty.json: ")) << unreadable[2];

  // A package without a journal folder is an ordinary state: the spend is all defaults and loading
  // yields no records, without an error.
  testing::ScratchFolder nothing("journal");
  EXPECT_EQ(LLMReasoningJournal::recordedSpend(nothing.path()), (LLMReasoningJournal::RecordedSpend{}));
  EXPECT_TRUE(LLMReasoningJournal::load(nothing.path()).records.empty());
}

// The remote client inside `recording`, against the scripted service.
class RemoteJournal : public ::testing::Test {
 protected:
  // The route check is fixed to true so that the result does not depend on the machine's network,
  // and the balance refresh is off so that it sends no request to the scripted service. With no
  // resends, one completion makes one attempt, which the record counts below depend on.
  OpenRouterClient client() {
    OpenRouterClient::Session session;
    session.caFile = service_.caFile();
    session.refreshBalance = false;
    session.hasNetworkRoute = [] { return true; };
    return OpenRouterClient(OpenRouterClient::Config(service_.model(), std::nullopt, OpenRouterKeySource::fixed(kKey),
                                                     std::nullopt, 2.0, ResendPolicy::none()),
                            std::make_unique<UnavailableReaderTokenCounter>("unused"), session);
  }
  // Completes under a fitted preflight of a fixed count (the counter is not the subject here).
  std::string complete(const TaskContext& task) {
    auto remote = client();
    const LlamaCompletionRequest request{{{"user", "Find the clip."}}, 256, std::nullopt, true};
    const OpenRouterEncoder encoder =
        OpenRouterEncoder::make(service_.model(), {request.messages, request.maxTokens, std::nullopt, true}, std::nullopt, 0);
    // The count must carry the hash of the very body the client will send and the identity of the
    // client's own counter, because a preflight that differs in either is refused before sending.
    const LlamaExactInputCount count{40, 256, service_.model().budgetedContextTokens, encoder.encoded(0).sha256,
                                     "unavailable"};
    const LlamaExactPreflight preflight(count, 512, std::nullopt, std::string("clipping"));
    // Both wrappers hand a derived context inwards and pass the callback's result back out. The
    // client has to be given the innermost one; with journaled instead, the records would lack
    // their label.
    return LLMReasoningJournal::recording(task, package_.path(), "clipping", {}, [&](const TaskContext& journaled) {
      return LLMReasoningJournal::withLabel(journaled, "pass 1 read 1", [&](const TaskContext& labelled) {
        // A failed completion becomes text inside the recording, so a test can check the failure
        // and then read the journal. Other exception types still escape.
        try {
          return remote.completePreflighted(labelled, preflight, request).content;
        } catch (const OpenRouterError& error) {
          return std::string("failed: ") + error.what();
        }
      });
    });
  }

  Service service_;
  testing::ScratchFolder package_{"journal"};
  std::mutex mutex_;
  testing::CapturedLog log_;
};

TEST_F(RemoteJournal, TheAnswerStartedRecordIsReplacedByTheFinalOne) {
  // The reasoning text hm has two characters, which is where the 2ch in the expected outcome comes
  // from.
  service_.script({Service::answer("ok", "stop", "hm")});
  EXPECT_EQ(complete(TaskContext{}), "ok");
  const auto loaded = LLMReasoningJournal::load(package_.path());
  ASSERT_EQ(loaded.records.size(), 1u);
  const Record& final = loaded.records[0];
  EXPECT_EQ(final.transportOutcome, "http-response");
  EXPECT_EQ(final.label, "pass 1 read 1");
  EXPECT_EQ(final.stage, "clipping");
  EXPECT_EQ(final.outcome, "reasoned-as-requested(2ch)");
  EXPECT_EQ(final.costUSD, 0.25);
  // Once the cost is known the doubt is gone: the final record drops the mark that the started
  // record carried, and it takes that record's place instead of lying beside it.
  EXPECT_FALSE(final.mayBeBilled);
  EXPECT_EQ(fileNames(LLMReasoningJournal::directory(package_.path()) / "clipping").size(), 1u);
  EXPECT_EQ(LLMReasoningJournal::recordedSpend(package_.path()), (LLMReasoningJournal::RecordedSpend{0.25, 1, 0}));
}

TEST_F(RemoteJournal, AStreamCutAfterTheAnswerBeganMayBeBilled) {
  const std::string begun =
      R"(data: {"model":"qwen/qwen3.8-27b","provider":"Parasail","choices":[{"delta":{"content":"o"}}]})" "\n\n";
  // The one event starts the answer but reports no cost, and the final true cuts the connection
  // after it. The attempt is therefore counted as one answer whose cost is unreported.
  service_.script({{200, {}, {begun}, std::chrono::milliseconds(0), true}});
  EXPECT_TRUE(complete(TaskContext{}).starts_with("failed: "));
  const auto loaded = LLMReasoningJournal::load(package_.path());
  ASSERT_EQ(loaded.records.size(), 1u);
  EXPECT_EQ(loaded.records[0].transportOutcome, "connection-lost");
  EXPECT_TRUE(loaded.records[0].mayBeBilled);
  EXPECT_EQ(loaded.records[0].costUSD, std::nullopt);
  EXPECT_EQ(LLMReasoningJournal::recordedSpend(package_.path()), (LLMReasoningJournal::RecordedSpend{0, 1, 1}));
}

// A 2xx body that closes cleanly in the middle of an event: the fragment
// fails the attempt like any other failure, with its record in the journal
// (the answer had begun, so it may be billed).
TEST_F(RemoteJournal, ABodyEndingInsideAnEventLeavesAFailureRecordThatMayBeBilled) {
  const std::string begun =
      R"(data: {"model":"qwen/qwen3.8-27b","provider":"Parasail","choices":[{"delta":{"content":"o"}}]})" "\n\n"
      R"(data: {"choices":[{"delta":{"con)";
  service_.script({{200, {}, {begun}, std::chrono::milliseconds(0), false}});
  EXPECT_EQ(complete(TaskContext{}),
            std::string("failed: ") + OpenRouterError::malformedStream("an event was not a JSON object").what());
  const auto loaded = LLMReasoningJournal::load(package_.path());
  ASSERT_EQ(loaded.records.size(), 1u);
  EXPECT_NE(loaded.records[0].transportOutcome, "answer-started") << "the started record was replaced";
  EXPECT_TRUE(loaded.records[0].mayBeBilled);
  EXPECT_EQ(LLMReasoningJournal::recordedSpend(package_.path()), (LLMReasoningJournal::RecordedSpend{0, 1, 1}));
}

TEST_F(RemoteJournal, APackageRemovedMidAnswerIsLoggedAndTheCompletionReturns) {
  service_.script({Service::answer("ok")});
  auto outer = std::make_shared<LlamaCompletionAttemptTrace>();
  std::atomic<int> seen{0};
  // The package vanishes at the moment the answer starts. This enclosing hook runs before the
  // journal stores its started record, so that write fails as well as the final one.
  outer->answerStarted = [&](const LlamaCompletionAttemptObservation&) { fs::remove_all(package_.path()); };
  outer->observer = [&](const LlamaCompletionAttemptObservation&) { ++seen; };
  TaskContext task;
  task.attemptTrace = outer;
  EXPECT_EQ(complete(task), "ok");
  EXPECT_EQ(seen, 1);  // the enclosing hooks still hear of the attempt
  // A failed write must not bring the package back: the journal creates its own folders but not a
  // session folder that has gone.
  EXPECT_FALSE(fs::exists(package_.path()));
  const std::string folder = (package_.path() / "llm-reasoning" / "clipping").string();
  // Both paths are escaped before they go into the pattern, since characters such as dots would
  // otherwise act as wildcards. The replacement puts a backslash before the matched character,
  // turning a.b into a\.b. The eight hex digits are matched by shape, not by value.
  const std::regex line("ERROR: LLMReasoningJournal: could not write the clipping attempt record \\([0-9a-f]{8}\\) under " +
                        std::regex_replace(folder, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                        ": The session folder " +
                        std::regex_replace(package_.path().string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                        " was moved or deleted, so nothing can be saved into it\\. The completion proceeds; this run's "
                        "reasoning audit is incomplete\\.\n");
  std::vector<std::string> journalLines;
  for (const auto& logged : log_.lines()) {
    if (logged.starts_with("ERROR: LLMReasoningJournal")) journalLines.push_back(logged);
  }
  ASSERT_EQ(journalLines.size(), 2u) << ::testing::PrintToString(log_.lines());  // the started record and the final one
  for (const auto& logged : journalLines) EXPECT_TRUE(std::regex_match(logged, line)) << logged;
}

TEST_F(RemoteJournal, NestedRecordingsJournalEachAttemptOncePerEnclosingCall) {
  service_.script({Service::answer("ok")});
  // complete opens its own recording for clipping inside this one, so a single attempt is reported
  // to two journals and leaves two records.
  const std::string answer = LLMReasoningJournal::recording(
      TaskContext{}, package_.path(), "a b/c", {}, [&](const TaskContext& outer) { return complete(outer); });
  EXPECT_EQ(answer, "ok");
  const auto loaded = LLMReasoningJournal::load(package_.path());
  ASSERT_EQ(loaded.records.size(), 2u);
  // Sorting the stages avoids relying on which of the two records loads first.
  std::vector<std::string> stages{loaded.records[0].stage, loaded.records[1].stage};
  std::sort(stages.begin(), stages.end());
  EXPECT_EQ(stages, (std::vector<std::string>{"a b/c", "clipping"}));
  // The folder has the path-safe form of the stage, while the record inside keeps the stage as it
  // was given.
  EXPECT_EQ(fileNames(LLMReasoningJournal::directory(package_.path())), (std::vector<std::string>{"a-b-c", "clipping"}));
  // The label was set inside the inner recording, yet the outer journal's record carries it too.
  EXPECT_EQ(loaded.records[0].label, "pass 1 read 1");
  EXPECT_EQ(loaded.records[1].label, "pass 1 read 1");
}

}  // namespace
}  // namespace dedava
