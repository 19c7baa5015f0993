// The speech-LM engine's serving loop, token intake and cancellation, on the
// tiny steered language models the build generates and an encoder that
// hears speech in every frame: delivery and numbering, the KV-cell pool, how
// requests end, the fallback pass, UTF-8 streaming, sequence compaction, and
// cancellations found wherever the request waits.

#include "salm_test_support.h"

#include "speechlm/policy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using murmo_speech::speechlm::SalmEngine;
using murmo_speech::speechlm::SalmRequest;
using murmo_speech::speechlm::SalmResult;
using murmo_speech::speechlm::SalmStats;
namespace policy = murmo_speech::speechlm::policy;

// Half a second of seeded noise at 16 kHz.
const std::vector<float>& noise() {
  // Made once and kept for the whole run, because requests hold a bare pointer into these samples.
  // The fixed seed gives each test the same audio.
  static const std::vector<float> samples = [] {
    std::vector<float> made(8000);
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> value(-0.3f, 0.3f);
    for (float& v : made) v = value(generator);
    return made;
  }();
  return samples;
}

// A request over the shared noise. It points to the samples without owning them. A max_tokens of 0
// leaves the limit to the engine's automatic budget.
SalmRequest spoken(std::int32_t max_tokens = 0) {
  SalmRequest request;
  request.samples = noise().data();
  request.n_samples = noise().size();
  request.max_tokens = max_tokens;
  return request;
}

// Hands the requests over as asked and closes intake with the last one.
struct Feeder {
  // Feeder stands in for the caller's request source. The position in given runs on between calls,
  // so a loop that asks for few requests at a time receives the rest later, in order.
  std::vector<SalmRequest> requests;
  std::size_t given = 0;
  std::vector<std::size_t> asked;  // max_count of each call

  bool operator()(std::vector<SalmRequest>& out, std::size_t max_count, bool) {
    asked.push_back(max_count);
    while (out.size() < max_count && given < requests.size()) out.push_back(requests[given++]);
    // False tells the engine that no more will come. It is returned by the same call that hands
    // over the last request, so no extra empty call is needed to close intake.
    return given < requests.size();
  }
};

struct Served {
  std::vector<std::size_t> order;
  std::map<std::size_t, SalmResult> results;
  SalmStats stats;
};

// Runs one complete serving call and collects what it delivers. The feeder is passed by reference
// so that its position is kept in one object, and on_delivery runs inside the sink, where a test
// can look at the engine in the middle of the call.
Served serve(SalmEngine::Impl& engine, std::vector<SalmRequest> requests,
             const std::function<void(std::size_t)>& on_delivery = {}) {
  Feeder feeder;
  feeder.requests = std::move(requests);
  Served served;
  engine.serve(std::ref(feeder), [&](std::size_t number, SalmResult&& result) {
    served.order.push_back(number);
    // emplace leaves an existing entry alone and reports false, so a second delivery under the
    // same number fails the test instead of overwriting the first result.
    EXPECT_TRUE(served.results.emplace(number, std::move(result)).second) << "request " << number << " delivered twice";
    if (on_delivery) on_delivery(number);
  }, &served.stats);
  return served;
}

std::string joined_script() { return "Hello world again"; }

// Ten times as many requests as sequences, so sequences and their cells must be released and
// reused.
TEST(SalmServe, FortyRequestsThroughFourSequencesAreEachDeliveredOnce) {
  SalmEngine::Impl& engine = salm_test::speaking_engine(salm_test::models().scripted);
  // The second call on the same engine shows that numbering starts again at 0 and that the first
  // call left nothing reserved.
  for (int call = 0; call < 2; ++call) {
    std::uint64_t most_reserved = 0;
    const Served served = serve(engine, std::vector<SalmRequest>(40, spoken()), [&](std::size_t) {
      // Samples the reservation at each delivery, while other requests are still running; after
      // the call it is back at 0 and would show nothing.
      most_reserved = std::max(most_reserved, engine.reserved_cells);
    });
    ASSERT_EQ(served.results.size(), 40u) << "call " << call;
    EXPECT_EQ(served.results.begin()->first, 0u);
    EXPECT_EQ(served.results.rbegin()->first, 39u);
    for (const auto& [number, result] : served.results) {
      EXPECT_TRUE(result.error.empty()) << number << ": " << result.error;
      EXPECT_EQ(result.text, joined_script()) << number;
      EXPECT_TRUE(result.stopped);
      EXPECT_EQ(result.completion_tokens, 3u);
      // 8000 samples at 16000 Hz, a value that is exact in binary and can be compared for
      // equality.
      EXPECT_EQ(result.audio_seconds, 0.5);
      EXPECT_GT(result.audio_tokens, 0);
    }
    EXPECT_LE(most_reserved, engine.pool);
    EXPECT_EQ(engine.pool, static_cast<std::uint64_t>(4 * 1024));
    // At most four requests can start together, so 40 of them need at least 40 / 4 = 10 prefill
    // batches.
    EXPECT_GE(served.stats.prefill_batches, 10u);
    EXPECT_EQ(served.stats.peak_active, 4);
    EXPECT_EQ(engine.reserved_cells, 0u);
  }
}

// Covers the ways a request can end. In these cases stopped is true just when the model produced
// its end token; the token limit and the loop guard both leave it false. The end token is not
// counted, which is why the model that ends at once reports 0 tokens.
TEST(SalmServe, EachRequestEndsTheWayItsOutputSays) {
  const auto& m = salm_test::models();
  struct Case {
    std::filesystem::path llm;
    std::int32_t max_tokens;
    bool check_text;
    std::string text;
    bool stopped;
    // Bounds instead of one number, because where the loop guard steps in is left open: at least
    // 80 tokens, four rounds of the 20-token cycle, and at most 200, far below the limit of 600.
    std::uint32_t min_tokens, max_tokens_seen;
  };
  const std::vector<Case> cases = {
      {m.scripted, 2, true, "Hello world", false, 2, 2},   // the limit ends it
      {m.random, 5, false, "", false, 5, 5},                // five tokens, no end token
      {m.ends_at_once, 0, true, "", true, 0, 0},            // the end token first
      {m.cycle, 600, false, "", false, 80, 200},            // the loop guard ends a 20-token cycle
  };
  for (const Case& c : cases) {
    SalmEngine::Impl& engine = salm_test::speaking_engine(c.llm);
    const Served served = serve(engine, {spoken(c.max_tokens)});
    ASSERT_EQ(served.results.size(), 1u) << c.llm;
    const SalmResult& result = served.results.at(0);
    EXPECT_TRUE(result.error.empty()) << c.llm << ": " << result.error;
    if (c.check_text) {
      EXPECT_EQ(result.text, c.text) << c.llm;
    }
    EXPECT_EQ(result.stopped, c.stopped) << c.llm;
    EXPECT_GE(result.completion_tokens, c.min_tokens) << c.llm;
    EXPECT_LE(result.completion_tokens, c.max_tokens_seen) << c.llm;
  }
}

// A first pass that yields nothing but whitespace counts as empty and is repeated with the
// fallback prompt. The blank model says " " again, and that second answer is delivered as it is,
// without a third pass.
TEST(SalmServe, AWhitespaceOnlyFirstPassRunsTheFallbackOnce) {
  SalmRequest request = spoken();
  request.fallback_prompt = "Transcribe the following: <|audio|>";
  {
    SalmEngine::Impl& engine = salm_test::speaking_engine(salm_test::models().blank);
    const Served served = serve(engine, {request});
    const SalmResult& result = served.results.at(0);
    EXPECT_TRUE(result.error.empty()) << result.error;
    ASSERT_TRUE(result.first_pass.has_value);
    EXPECT_EQ(result.first_pass.completion_tokens, 1u);
    EXPECT_TRUE(result.first_pass.stopped);
    // Both passes cover the same audio, so the audio token count must agree; the prompts differ.
    EXPECT_EQ(result.first_pass.audio_tokens, result.audio_tokens);
    EXPECT_EQ(result.text, " ");
    EXPECT_EQ(served.stats.prefill_batches, 2u);  // the first pass and the fallback pass
    // The fallback prompt is a different prompt from the default one.
    EXPECT_NE(result.prompt_tokens, result.first_pass.prompt_tokens);
  }
  {
    // The same request on a model that does speak: the fallback prompt stays unused, no first pass
    // is recorded, and one prefill batch is enough.
    SalmEngine::Impl& engine = salm_test::speaking_engine(salm_test::models().scripted);
    const Served served = serve(engine, {request});
    const SalmResult& result = served.results.at(0);
    EXPECT_FALSE(result.first_pass.has_value);
    EXPECT_EQ(result.text, joined_script());
    EXPECT_EQ(served.stats.prefill_batches, 1u);
  }
}

// Token boundaries need not fall on character boundaries. Bytes of an unfinished character are
// held back until the rest arrives, and are dropped if the output ends first. Here four tokens
// yield two pieces: the two-byte character C3 A9 and a space.
TEST(SalmServe, StreamingNeverSplitsAUtf8Character) {
  SalmEngine::Impl& engine = salm_test::speaking_engine(salm_test::models().utf8);
  std::vector<std::string> pieces;
  SalmRequest request = spoken();
  // Copies the piece into a string, as a string_view owns no characters and may not outlast the
  // callback.
  request.on_text = [&](std::string_view piece) { pieces.emplace_back(piece); };
  const Served served = serve(engine, {request});
  const SalmResult& result = served.results.at(0);
  EXPECT_EQ(result.text, "\xC3\xA9 ");  // the cut-off last character is dropped
  EXPECT_EQ(result.completion_tokens, 4u);
  std::string streamed;
  for (const std::string& piece : pieces) {
    // utf8_finish cuts an incomplete character off the end, so a piece it returns unchanged has
    // none.
    EXPECT_EQ(policy::utf8_finish(piece), piece) << "a piece with a broken character";
    streamed += piece;
  }
  EXPECT_EQ(streamed, result.text);
  EXPECT_EQ(pieces, (std::vector<std::string>{"\xC3\xA9", " "}));
}

// A bad request does not throw out of the loop: it is delivered under its own number with
// invalid_argument set and an exact message, and the others go on. NaN needs its own case because
// each ordered comparison with it is false, so a test for "less than zero" alone would let it
// through.
TEST(SalmServe, BadTemperaturesAndDurationsAreRefusedAtIntake) {
  SalmEngine::Impl& engine = salm_test::speaking_engine(salm_test::models().scripted);
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<SalmRequest> requests(6, spoken());
  requests[0].temperature = -0.5f;
  requests[1].temperature = std::nanf("");
  requests[2].temperature = inf;
  requests[3].duration = std::numeric_limits<double>::infinity();
  requests[4].duration = std::numeric_limits<double>::quiet_NaN();
  requests[5].prompt = "no locator here";
  const Served served = serve(engine, requests);
  ASSERT_EQ(served.results.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const SalmResult& result = served.results.at(i);
    EXPECT_TRUE(result.invalid_argument) << i;
    EXPECT_EQ(result.completion_tokens, 0u) << i;
    const std::string expected = i < 3   ? "temperature must be a finite number >= 0"
                                 : i < 5 ? "duration must be a finite number of seconds (or 0 to take it from the samples)"
                                         : "prompt must contain exactly one <|audio|>";
    EXPECT_EQ(result.error, expected) << i;
  }
  // Nothing was prefilled, so the refusals came before any decoding work.
  EXPECT_EQ(served.stats.prefill_batches, 0u);
}

// Calls the intake and the budget directly, without the serving loop. Three seconds give 62
// tokens, about 20 a second. At that rate 4.0e8 seconds would need some 8e9 tokens, beyond a
// 32-bit integer, and converting such a double is undefined, so the value has to be capped at 1024
// first.
TEST(SalmServe, TheAutomaticBudgetOfAHugeDurationStaysInRange) {
  SalmEngine::Impl& engine = salm_test::speaking_engine(salm_test::models().scripted);
  engine.begin_call(nullptr, nullptr);
  for (double seconds : {3.0, 1e300, 4.0e8}) {
    SalmRequest request = spoken();
    request.duration = seconds;
    engine.take_request(std::move(request));
    const std::uint64_t slot = engine.encode_queue.back();
    const std::int32_t expected = seconds == 3.0 ? 62 : 1024;
    EXPECT_EQ(engine.max_new_tokens(slot, 5000), expected) << seconds;
    // The second argument is an upper bound on the result: a budget of 62 or 1024 is cut to 40,
    // while 5000 above leaves both alone.
    EXPECT_EQ(engine.max_new_tokens(slot, 40), 40) << seconds;
  }
  // The requests queued here were not served. Starting another call clears them from the shared
  // engine before the next test uses it.
  engine.begin_call(nullptr, nullptr);
}

// Sequence 2 finishes first; the request on sequence 3 moves to 2 with its
// cells and its sampler, and says what it would have said on 3.
TEST(SalmServe, CompactionLeavesOutputsAsAnUncompactedRunHasThem) {
  SalmEngine::Impl& engine = salm_test::speaking_engine(salm_test::models().random);
  std::vector<SalmRequest> requests(4, spoken(12));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Random sampling on purpose: the output then depends on the sampler's state as well as on the
    // cells, so a move that left the sampler behind would change the text. Each request has its
    // own seed, from 100 to 103.
    requests[i].temperature = 1.0f;
    requests[i].seed = 100 + i;
    requests[i].has_seed = true;
  }
  // Ends after 3 tokens while the others run to 12, which frees sequence 2 with sequence 3 still
  // decoding.
  requests[2].max_tokens = 3;
  std::map<bool, Served> runs;
  std::map<bool, std::set<llama_seq_id>> last_step;
  for (bool compacting : {true, false}) {
    engine.compact_sequences = compacting;
    engine.on_decode = [&](const llama_batch& batch) {
      // Keeps single decoding steps only. Audio is fed as embeddings and a prompt has more than
      // four tokens, whereas a step holds at most one token for each of the four sequences.
      if (batch.embd != nullptr || batch.n_tokens > 4) return;
      auto& seqs = last_step[compacting];
      // Cleared at each step, so what remains after the run is the set of sequences in the last
      // one.
      seqs.clear();
      for (int i = 0; i < batch.n_tokens; ++i) seqs.insert(batch.seq_id[i][0]);
    };
    runs[compacting] = serve(engine, requests);
    // The hook refers to locals of this test and the engine outlives them, so it is removed before
    // they go out of scope.
    engine.on_decode = nullptr;
  }
  // The engine is shared, so compaction is switched back on for the tests that follow.
  engine.compact_sequences = true;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(runs[true].results.at(i).text, runs[false].results.at(i).text) << i;
    EXPECT_EQ(runs[true].results.at(i).completion_tokens, runs[false].results.at(i).completion_tokens) << i;
  }
  EXPECT_EQ(runs[true].results.at(2).completion_tokens, 3u);
  // With compaction the survivors sit on 0, 1 and 2; without it sequence 3 stays where it was.
  // This proves that a move took place and that the equal texts above mean something.
  EXPECT_EQ(last_step[true], (std::set<llama_seq_id>{0, 1, 2}));
  EXPECT_EQ(last_step[false], (std::set<llama_seq_id>{0, 1, 3}));
}

// Greedy decoding does not depend on the company a request keeps: four
// different requests stepped together through four sequences say what each
// says alone on an engine with one sequence.
TEST(SalmServe, GreedyTokensOfABatchAreThoseOfEachRequestAlone) {
  // Sized before the loop, so that the sample pointers stored in the requests stay valid.
  std::vector<std::vector<float>> audio(4);
  std::vector<SalmRequest> requests(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) {
    // Lengths of 8000, 9600, 11200 and 12800 samples, so that the batch mixes requests of
    // different size.
    audio[i].resize(8000 + 1600 * i);
    std::mt19937 generator(static_cast<std::uint32_t>(20 + i));
    std::uniform_real_distribution<float> value(-0.3f, 0.3f);
    for (float& v : audio[i]) v = value(generator);
    requests[i].samples = audio[i].data();
    requests[i].n_samples = audio[i].size();
    requests[i].max_tokens = 24;
  }
  SalmEngine::Impl& together = salm_test::speaking_engine(salm_test::models().random);
  const Served batched = serve(together, requests);
  EXPECT_EQ(batched.stats.peak_active, 4);
  EXPECT_GE(batched.stats.decode_steps, 1u);

  auto config = salm_test::cpu_config(salm_test::models().random);
  // Replaces the default encoder with the one that hears speech, as the comparison needs both
  // engines to encode the audio alike.
  config.encoder_path = salm_test::models().encoder_speech.string();
  config.max_sequences = 1;
  SalmEngine::Impl alone(config);
  std::set<std::string> texts;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Served single = serve(alone, {requests[i]});
    ASSERT_EQ(single.results.size(), 1u);
    const SalmResult& expected = single.results.at(0);
    const SalmResult& got = batched.results.at(i);
    EXPECT_TRUE(got.error.empty()) << got.error;
    EXPECT_EQ(got.text, expected.text) << i;
    EXPECT_EQ(got.completion_tokens, expected.completion_tokens) << i;
    texts.insert(got.text);
  }
  // Equal results would prove little if the model gave one text for any audio, so at least two of
  // the four must differ.
  EXPECT_GT(texts.size(), 1u) << "the requests should not all say the same";
}

// ---- Cancellation -------------------------------------------------------

enum class Place { encode_queue, ready_queue, decoding };

// Drives the loop's stages by hand to stop a request at a chosen place: take_request puts it in
// the encode queue, encode_batch moves it to the ready queue, and admission_cycle gives it a
// sequence and starts decoding. From each place the cancellation must yield one delivered result,
// with empty text and no cells left reserved.
TEST(SalmCancel, ACancelledRequestIsFoundWhereverItWaits) {
  SalmEngine::Impl& engine = salm_test::speaking_engine(salm_test::models().scripted);
  for (Place place : {Place::encode_queue, Place::ready_queue, Place::decoding}) {
    std::map<std::size_t, SalmResult> delivered;
    const SalmEngine::Impl::Sink sink = [&](std::size_t number, SalmResult&& result) {
      delivered.emplace(number, std::move(result));
    };
    const SalmEngine::Impl::Provider closed = [](std::vector<SalmRequest>&, std::size_t, bool) { return false; };
    engine.begin_call(&closed, &sink);
    engine.take_request(spoken(50));
    if (place != Place::encode_queue) engine.encode_batch();
    if (place == Place::decoding) {
      ASSERT_EQ(engine.admission_cycle(), 1u);
    }
    // Read before the sweep, which releases the cells; the log line has to name this number.
    const std::uint64_t reserved = engine.reserved_cells;
    engine.cancel(0);
    engine.cancel(0);  // twice has the effect of once
    // Captures the sweep alone, so that the output can be compared as one whole line.
    testing::internal::CaptureStderr();
    engine.cancellation_sweep();
    const std::string lines = testing::internal::GetCapturedStderr();
    // The sweep finishes the request, but the result reaches the sink through deliver.
    engine.deliver();
    ASSERT_EQ(delivered.size(), 1u);
    const SalmResult& result = delivered.at(0);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.error, "request cancelled");
    EXPECT_TRUE(result.text.empty());
    EXPECT_EQ(engine.reserved_cells, 0u);
    EXPECT_TRUE(engine.active.empty());
    const std::string where =
        place == Place::decoding
            ? "while decoding (slots and " + std::to_string(reserved) + " KV cells released)"
            : "before decoding";
    // The running total belongs to the engine and grows across the three places and earlier tests,
    // so it is read from the engine instead of being written as a number. The 4096 is the pool of
    // 4 x 1024 cells.
    EXPECT_EQ(lines, "[salm] cancelled 1 request(s) " + where + "; active 0/4 slots, KV cells reserved 0/4096; " +
                         std::to_string(engine.cancelled_total) + " cancelled in total\n");
    if (place == Place::decoding) {
      EXPECT_GT(reserved, 0u);
    }
    // The provider and the sink are locals of this round, so the engine must let go of their
    // addresses before the round ends.
    engine.begin_call(nullptr, nullptr);
  }
}

// cancel is called from inside a stream callback, while the loop is running, so it must work
// without waiting for the loop. A repeated cancel and an unknown number must have no further
// effect on the log or on the other requests.
TEST(SalmCancel, CancellingFromAnotherRequestsStreamInTheRunningLoop) {
  SalmEngine::Impl& engine = salm_test::speaking_engine(salm_test::models().cycle);
  std::vector<SalmRequest> requests(3, spoken(400));
  bool asked = false;
  requests[0].on_text = [&](std::string_view) {
    if (asked) return;
    asked = true;
    engine.cancel(1);
    engine.cancel(1);
    engine.cancel(77);  // no such request
  };
  testing::internal::CaptureStderr();
  const Served served = serve(engine, requests);
  const std::string lines = testing::internal::GetCapturedStderr();
  ASSERT_EQ(served.results.size(), 3u);
  EXPECT_TRUE(served.results.at(1).cancelled);
  // Below 80, the least the loop guard test accepts for this model, so it was the cancellation
  // that ended the request and not the guard.
  EXPECT_LT(served.results.at(1).completion_tokens, 80u);
  EXPECT_FALSE(served.results.at(0).cancelled);
  EXPECT_FALSE(served.results.at(2).cancelled);
  // The cancelled request is delivered as soon as it is swept, ahead of the two that go on
  // decoding.
  EXPECT_EQ(served.order.front(), 1u);
  // Matches the start of the line, since the number of released cells that follows is not fixed
  // here.
  EXPECT_NE(lines.find("[salm] cancelled 1 request(s) while decoding (slots and "), std::string::npos) << lines;
}

// Numbers start again at 0 with each call, so a cancel left over from before would hit the new
// call's first request. Starting a call therefore discards it.
TEST(SalmCancel, CancellationsBeforeTheCallHaveNoEffect) {
  SalmEngine::Impl& engine = salm_test::speaking_engine(salm_test::models().scripted);
  engine.cancel(0);
  const Served served = serve(engine, {spoken()});
  EXPECT_FALSE(served.results.at(0).cancelled);
  EXPECT_EQ(served.results.at(0).text, joined_script());
}

}  // namespace
