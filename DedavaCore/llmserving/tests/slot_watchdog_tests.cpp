#include "foundation/json_codec.h"
#include "llmserving/tests/fake_llama_server.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using testing::FakeLlamaServer;
using testing::makeClient;
using Slot = LlamaSlotProgress::Slot;

// Returns the refusal's message, or "(parsed)" when the body was accepted, so an unexpected
// success shows up as a text mismatch. Any other exception type passes through and fails the test.
std::string unobservableText(std::string_view body) {
  try {
    LlamaSlotProgress::fromSlotsJSON(body);
  } catch (const LlamaServerClientError& e) {
    EXPECT_EQ(e.kind(), LlamaServerClientError::Kind::progressUnobservable);
    return e.text();
  }
  return "(parsed)";
}

// The cache key is left out entirely when cached is nullopt, and the decoded count sits inside the
// first next_token element, where the parser looks for it.
Json slotJson(bool processing, std::int64_t task, std::int64_t processed, std::optional<std::int64_t> cached,
              std::int64_t decoded) {
  Json slot{{"id", 0}, {"is_processing", processing}, {"id_task", task}, {"n_prompt_tokens_processed", processed},
            {"next_token", Json::array({Json{{"n_decoded", decoded}}})}};
  if (cached) slot["n_prompt_tokens_cache"] = *cached;
  return slot;
}

// An idle entry with neither task nor counters is skipped, which may leave the list empty. An
// entry that has some of those keys but not all is refused, and so is an array with no entries.
TEST(SlotTable, Parsing) {
  EXPECT_TRUE(LlamaSlotProgress::fromSlotsJSON(R"([{"id":0,"is_processing":false}])").listed.empty());
  EXPECT_EQ(unobservableText(R"([{"id":0,"is_processing":false,"id_task":3}])"),
            "a /slots entry lacks id / is_processing / id_task / n_prompt_tokens_processed / next_token[0].n_decoded "
            "(keys: id,id_task,is_processing)");
  // With next_token empty there is no element 0 to hold n_decoded. Just the first 16 characters
  // are compared, enough to tell which message it is.
  EXPECT_EQ(unobservableText(R"([{"id":0,"is_processing":true,"id_task":3,"n_prompt_tokens_processed":1,"next_token":[]}])")
                .substr(0, 16),
            "a /slots entry l");
  const auto parsed = LlamaSlotProgress::fromSlotsJSON(
      R"([{"id":1,"is_processing":true,"id_task":3,"n_prompt_tokens_processed":7,"n_prompt_tokens_cache":null,)"
      R"("next_token":[{"n_decoded":0}],"extra":1}])");
  ASSERT_EQ(parsed.listed.size(), 1u);
  // In Slot the cached count comes before the processed count, the reverse of slotJson's
  // parameters. A null cache count reads as unknown, not as 0, and the extra key is ignored.
  EXPECT_EQ(parsed.listed[0], (Slot{1, true, 3, std::nullopt, 7, 0}));
  EXPECT_EQ(unobservableText("[]"), "GET /slots listed no slots");
  // The last body shows that one non-object element refuses the whole table, even beside a usable
  // entry.
  for (auto body : {"{}", "[1]", "nonsense", "[{\"id\":0,\"is_processing\":false}, 3]"}) {
    EXPECT_EQ(unobservableText(body), "GET /slots did not return a JSON array of slots") << body;
  }
  EXPECT_EQ(LlamaSlotProgress::describe({}), "no slot is serving this request");
  EXPECT_EQ(LlamaSlotProgress::describe({Slot{0, true, 4, 9, 10, 2}, Slot{1, false, 5, std::nullopt, 0, 0}}),
            "slot 0 processing, task 4, prompt tokens processed 10, decoded 2; slot 1 idle, task 5, prompt tokens "
            "processed 0, decoded 0");
}

// A slot is the request's own when it is processing, has decoded at least one token, and its
// cached and processed counts add up to the prompt size: 800 + 200 = 1000. An unknown cache count
// never matches here, even when the processed count alone is 1000.
TEST(SlotTable, OwnSlotArithmetic) {
  EXPECT_TRUE(LlamaSlotProgress::isOwnSlot(Slot{0, true, 1, 800, 200, 5}, 1000));
  EXPECT_FALSE(LlamaSlotProgress::isOwnSlot(Slot{0, true, 1, 800, 200, 0}, 1000));
  EXPECT_FALSE(LlamaSlotProgress::isOwnSlot(Slot{0, false, 1, 800, 200, 5}, 1000));
  EXPECT_FALSE(LlamaSlotProgress::isOwnSlot(Slot{0, true, 1, std::nullopt, 1000, 5}, 1000));
  // The largest int64 plus 2 does not fit, and signed overflow is undefined behaviour. Such counts
  // must come out as no match.
  const auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(LlamaSlotProgress::isOwnSlot(Slot{0, true, 1, max, 2, 5}, max));
}

LlamaSlotProgress table(std::vector<Slot> slots) { return {std::move(slots)}; }

// The idle time runs from the poll that first showed this table, at 1 s, not from the watch's
// start at 0. At 8.9 s that is 7.9 s, still tolerated; at 9 s it is exactly 8 s, and the limit
// itself counts as a stall.
TEST(SlotStallWatch, UnchangedTableStallsAfterTheTolerance) {
  LlamaSlotStallWatch watch("http://127.0.0.1:9", 8, 1000, 0);
  const auto same = table({Slot{0, true, 1, 0, 5, 0}});
  EXPECT_FALSE(watch.onTable(1, same));
  EXPECT_FALSE(watch.onTable(2, same));
  EXPECT_FALSE(watch.onTable(8.9, same));
  const auto stall = watch.onTable(9, same);
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->kind(), LlamaServerClientError::Kind::stalled);
  EXPECT_EQ(stall->idleSeconds(), 8);
  EXPECT_EQ(stall->text(), "slot 0 processing, task 1, prompt tokens processed 5, decoded 0");
  EXPECT_EQ(std::string(stall->what()),
            "llama-server at http://127.0.0.1:9 made no progress for 8 s (slot 0 processing, task 1, prompt tokens "
            "processed 5, decoded 0); the request was cancelled. A live server keeps advancing its /slots counters "
            "however slowly — check the server log.");
}

// The polls span almost 300 s, far beyond the tolerance of 8 s, but the processed count rises each
// time and so restarts the idle time.
TEST(SlotStallWatch, ChangingTableNeverStalls) {
  LlamaSlotStallWatch watch("e", 8, 1000, 0);
  for (int i = 1; i < 100; ++i) EXPECT_FALSE(watch.onTable(i * 3, table({Slot{0, true, 1, 0, i, 0}})));
}

TEST(SlotStallWatch, OwnSlotIsWatchedOnceSeen) {
  LlamaSlotStallWatch watch("e", 8, 1000, 0);
  // 800 + 200 matches the prompt of 1000 and one token is decoded, so from here on this slot alone
  // is watched.
  EXPECT_FALSE(watch.onTable(1, table({Slot{0, true, 1, 800, 200, 1}})));
  // Another slot keeps moving, but ours stands still.
  for (int i = 2; i < 9; ++i) EXPECT_FALSE(watch.onTable(i, table({Slot{0, true, 1, 800, 200, 1}, Slot{1, true, 2, 0, i, 0}})));
  const auto stall = watch.onTable(9, table({Slot{0, true, 1, 800, 200, 1}, Slot{1, true, 2, 0, 9, 0}}));
  ASSERT_TRUE(stall);
  EXPECT_TRUE(stall->text().starts_with("this request's own slot stood still (slot 0 processing")) << stall->text();

  // When the own slot vanishes, the watch does not go back to judging the whole table: slot 1
  // moves from 3 to 4, yet the stall is still reported.
  LlamaSlotStallWatch gone("e", 8, 1000, 0);
  EXPECT_FALSE(gone.onTable(1, table({Slot{0, true, 1, 800, 200, 1}})));
  EXPECT_FALSE(gone.onTable(2, table({Slot{1, true, 2, 0, 3, 0}})));
  const auto lost = gone.onTable(10, table({Slot{1, true, 2, 0, 4, 0}}));
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->text(),
            "this request's own slot stood still (no slot is serving this request); server: slot 1 processing, task "
            "2, prompt tokens processed 4, decoded 0");
}

// Failed polls count as a stall at the third in a row once the tolerance has passed. Here the last
// good poll is at 2 s, so the failures at 11 and 12 s are too few, and the one at 13 s ends it
// after 11 s.
TEST(SlotStallWatch, FailedPollRule) {
  LlamaSlotStallWatch watch("e", 8, 1000, 0);
  EXPECT_FALSE(watch.onTable(2, table({Slot{0, true, 1, 0, 5, 0}})));
  EXPECT_FALSE(watch.onPollFailure(11, "refused"));  // first failure, 9 s after the last good poll
  EXPECT_FALSE(watch.onPollFailure(12, "refused"));  // second, 10 s
  const auto stall = watch.onPollFailure(13, "refused");
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->text(),
            "3 consecutive GET /slots polls failed over 11 s — last: refused; last observed: slot 0 processing, task "
            "1, prompt tokens processed 5, decoded 0");

  // A single failure is enough once 16 s, twice the tolerance, have passed since the last good
  // poll: 17.9 - 2 = 15.9 s is tolerated, 18 - 2 = 16 s is not. Separate watches keep the first
  // failure from counting towards the second check.
  LlamaSlotStallWatch single("e", 8, 1000, 0);
  EXPECT_FALSE(single.onTable(2, table({})));
  EXPECT_FALSE(single.onPollFailure(17.9, "x"));
  LlamaSlotStallWatch single2("e", 8, 1000, 0);
  EXPECT_FALSE(single2.onTable(2, table({})));
  const auto late = single2.onPollFailure(18, "x");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->text(), "1 consecutive GET /slots polls failed over 16 s — last: x; last observed: no slot is serving this request");

  // With no good poll at all, the time runs from the watch's start and the text has no "last
  // observed" part.
  LlamaSlotStallWatch neverRead("e", 8, 1000, 0);
  const auto blind = neverRead.onPollFailure(16.5, "x");
  ASSERT_TRUE(blind);
  EXPECT_EQ(blind->text(), "1 consecutive GET /slots polls failed over 16 s — last: x");
}

// ---- the watched send against a stand-in server -------------------------------

const std::string kWatchedAnswer =
    R"({"choices":[{"message":{"content":"ok"},"finish_reason":"stop"}],"usage":{"prompt_tokens":100,"completion_tokens":2}})";

TEST(WatchedSend, AnswerWinsAndProgressIsReportedThenCleared) {
  FakeLlamaServer server;
  server.http().Get("/slots", [&](const httplib::Request&, httplib::Response& res) {
    // Counting before reading the hits makes the first table report one decoded token. With 60 +
    // 40 = 100 prompt tokens it is then recognised as the request's own slot at once.
    server.count("/slots");
    const int n = server.hits("/slots");
    res.set_content(Json::array({slotJson(true, 1, 60, 40, n)}).dump(), "application/json");
  });
  server.http().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    // The answer takes twice the 0.8 s tolerance, so it arrives only because the rising decoded
    // count keeps the watch from reporting a stall.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    res.set_content(kWatchedAnswer, "application/json");
  });
  server.start();
  auto client = makeClient(server.endpoint(), false, {}, 5, 0.8);
  std::mutex mutex;
  std::vector<std::optional<LLMStreamProgress::Reading>> readings;
  const auto record = [&](const std::optional<LLMStreamProgress::Reading>& r) {
    // The lock keeps the vector whole whichever thread reports a reading.
    std::lock_guard lock(mutex);
    readings.push_back(r);
  };
  const auto raw = LLMStreamProgress::observing(
      {}, record, [&](const TaskContext& task) { return client.sendCompletion(task, "{}", true, 100); });
  EXPECT_EQ(raw.content, "ok");
  EXPECT_EQ(raw.rawResponseBody, kWatchedAnswer);
  std::lock_guard lock(mutex);
  // The last reading must be empty, which is how the end of progress is reported. The size check
  // comes first because front() and back() need elements.
  ASSERT_GE(readings.size(), 2u);
  EXPECT_TRUE(readings.front().has_value());
  EXPECT_FALSE(readings.back().has_value());
}

TEST(WatchedSend, StandingTableFailsTheRequestAndCancelsTheExchange) {
  FakeLlamaServer server;
  // The table never changes, and 10 + 0 tokens do not match the prompt of 100, so the whole table
  // is watched and the message carries no own-slot prefix.
  server.serveJson("GET", "/slots", 200, Json::array({slotJson(true, 1, 10, 0, 0)}).dump());
  std::atomic<bool> exchangeEnded{false};
  server.http().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    server.holdUntilReleased();
    res.set_content(kWatchedAnswer, "application/json");
    exchangeEnded = true;
  });
  server.start();
  auto client = makeClient(server.endpoint(), false, {}, 5, 0.8);
  const auto started = std::chrono::steady_clock::now();
  try {
    client.sendCompletion({}, "{}", false, 100);
    FAIL() << "a table that never moves must stall";
  } catch (const LlamaServerClientError& e) {
    EXPECT_EQ(e.kind(), LlamaServerClientError::Kind::stalled);
    EXPECT_GE(e.idleSeconds(), 0.8);
    EXPECT_EQ(e.text(), "slot 0 processing, task 1, prompt tokens processed 10, decoded 0");
  }
  // The client gave up on the exchange long before the stand-in would answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  // Still false, because the handler sets it only after its release: the client returned without
  // waiting for the answer.
  EXPECT_FALSE(exchangeEnded);
}

TEST(WatchedSend, SlotsNotExposedFailsAtTheFirstPoll) {
  FakeLlamaServer server;
  server.serveJson("GET", "/slots", 404, R"({"error":"no slots"})");
  server.http().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    server.holdUntilReleased();
    res.set_content(kWatchedAnswer, "application/json");
  });
  server.start();
  auto client = makeClient(server.endpoint(), false, {}, 5, 0.8);
  try {
    client.sendCompletion({}, "{}", false, 100);
    FAIL();
  } catch (const LlamaServerClientError& e) {
    EXPECT_EQ(e.kind(), LlamaServerClientError::Kind::progressUnobservable);
    EXPECT_EQ(e.text(), "GET /slots returned HTTP 404 — the server does not expose its slots (llama-server needs "
                        "--slots, not --no-slots), so no request can be watched");
  }
  // One hit shows that a 404 ends the request at once instead of being counted as a failed poll
  // and tried again.
  EXPECT_EQ(server.hits("/slots"), 1);
}

// The decoded count rises with each poll and the completion is held back, so neither a stall nor
// an answer can end the request before the stop does.
TEST(WatchedSend, CallerCancellationEndsEverything) {
  FakeLlamaServer server;
  server.http().Get("/slots", [&](const httplib::Request&, httplib::Response& res) {
    server.count("/slots");
    res.set_content(Json::array({slotJson(true, 1, 10, 0, server.hits("/slots"))}).dump(), "application/json");
  });
  server.http().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    server.holdUntilReleased();
    res.set_content(kWatchedAnswer, "application/json");
  });
  server.start();
  auto client = makeClient(server.endpoint(), false, {}, 5, 0.8);
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  EXPECT_THROW(client.sendCompletion(TaskContext{stop.get_token()}, "{}", false, 100), CancelledError);
  // EXPECT_THROW also catches exceptions of the wrong type, so the join is reached either way.
  // Destroying a thread that is still joinable would terminate the program.
  canceller.join();
}

}  // namespace
}  // namespace dedava
