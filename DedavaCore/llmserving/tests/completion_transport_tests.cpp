/*
 * Exercises the client's HTTP layer in two ways: answer bodies are parsed directly, and whole
 * exchanges run against a local server that can stall, fail or answer nonsense. The resulting
 * errors, along with others built by hand, go to the functions that label an attempt, recover its
 * response body, recognise a cancellation and decide on a retry. Errors travel as
 * std::exception_ptr, so one failure can be rethrown to inspect its type and also handed to those
 * functions. Tests register their routes first and then start the server.
 */
#include "foundation/json_codec.h"
#include "llmserving/llm_serving_refusal.h"
#include "llmserving/tests/fake_llama_server.h"

#include <gtest/gtest.h>

#include <system_error>

namespace dedava {
namespace {

using testing::FakeLlamaServer;
using testing::closedEndpoint;
using testing::makeClient;

// The answer's content is itself JSON carried as a string, hence the escaped quotes inside the raw
// literal. The pieces join without a separator.
const std::string kAnswer =
    R"({"model":"tiny.gguf","system_fingerprint":"b1-test","choices":[{"message":{"content":"{\"a\":1}",)"
    R"("reasoning_content":"hm"},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":5}})";

// The digest is a recognisable filler and not the hash of this body. ExactCountSucceeds expects it
// back unchanged, along with the 300.
LlamaEncodedRequest encodedBody() { return {R"({"messages":[]})", std::string(64, 'a'), 300}; }

// Keeps the exception with its real type, whatever it is, and returns null when the action did not
// throw.
template <typename F>
std::exception_ptr failureOf(F&& action) {
  try {
    action();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(CompletionParsing, AnswerFields) {
  const auto raw = LlamaServerClient::parseCompletion(kAnswer, 200, false);
  EXPECT_EQ(raw.content, "{\"a\":1}");
  EXPECT_EQ(raw.reasoning, "hm");
  EXPECT_EQ(raw.finishReason, "stop");
  EXPECT_EQ(raw.promptTokens, 12);
  EXPECT_EQ(raw.completionTokens, 5);
  EXPECT_EQ(raw.serverModel, "tiny.gguf");
  EXPECT_EQ(raw.systemFingerprint, "b1-test");
  // The last argument decides whether the raw body is kept. The digest of the body is filled in
  // even when the body is dropped.
  EXPECT_FALSE(raw.rawResponseBody);
  EXPECT_EQ(raw.responseBodySHA256, hexString(Sha256::of(kAnswer)));
  EXPECT_EQ(LlamaServerClient::parseCompletion(kAnswer, 201, true).rawResponseBody, kAnswer);

  const auto nullContent = LlamaServerClient::parseCompletion(
      R"({"choices":[{"message":{"content":null},"finish_reason":"length"}],"usage":{"completion_tokens":512}})", 200,
      false);
  // Null content becomes an empty string, whereas a missing prompt count stays absent instead of
  // turning into zero. An answer cut off inside its reasoning can thus still be parsed and
  // classified.
  EXPECT_EQ(nullContent.content, "");
  EXPECT_EQ(nullContent.finishReason, "length");
  EXPECT_EQ(nullContent.completionTokens, 512);
  EXPECT_FALSE(nullContent.promptTokens);
}

TEST(CompletionParsing, MalformedShapesAndDecodeFailures) {
  struct Case {
    std::string body;
    // The prompt count is recovered even when the rest of the shape is wrong. With an empty
    // choices list the error still reports 9, and with no completion count it reports 4.
    std::optional<std::int64_t> servedPromptTokens;
  } malformed[] = {
      {R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":1}})", 9},
      {R"({"choices":[{"message":{},"finish_reason":null}],"usage":{"completion_tokens":1}})", std::nullopt},
      {R"({"choices":[{"message":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":4}})", 4},
      {R"({"choices":[{"message":"x","finish_reason":"stop"}],"usage":{"completion_tokens":1}})", std::nullopt},
      {R"({"choices":[{"message":{},"finish_reason":"stop"}],"usage":{"completion_tokens":1.5}})", std::nullopt},
      {"42", std::nullopt},
  };
  for (const auto& c : malformed) {
    try {
      LlamaServerClient::parseCompletion(c.body, 200, false);
      ADD_FAILURE() << c.body;
    } catch (const LlamaMalformedCompletionShape& e) {
      // Valid JSON in the wrong shape has its own error type, which keeps the body and its digest.
      // Text that is not JSON ends in the decode error checked below.
      EXPECT_EQ(e.facts().servedPromptTokens, c.servedPromptTokens) << c.body;
      EXPECT_EQ(e.facts().body, c.body);
      EXPECT_EQ(e.facts().responseBodySHA256, hexString(Sha256::of(c.body)));
    }
  }
  // The second body has the form of JSON but contains a byte that is not valid UTF-8. It fails to
  // decode, and the error shows "<binary>" in place of the raw bytes.
  for (auto [body, text] : std::vector<std::pair<std::string, std::string>>{{"not json", "not json"},
                                                                           {"{\"a\":\"\xff\"}", "<binary>"}}) {
    try {
      LlamaServerClient::parseCompletion(body, 200, false);
      ADD_FAILURE() << body;
    } catch (const LlamaServerClientError& e) {
      EXPECT_EQ(e.kind(), LlamaServerClientError::Kind::decode);
      EXPECT_EQ(e.text(), text);
    }
  }
}

TEST(CompletionParsing, Counts) {
  struct Case {
    const char* json;
    // A number counts when its value is whole and fits a signed 64-bit integer, however it is
    // written: 12.0 gives 12 and 12.5 gives nothing. 9223372036854775808 is 2^63, one more than
    // the largest such integer. Booleans and numeric strings are not converted. Negative values
    // pass here, and exactInputTokens is the one to refuse -1.
    std::optional<std::int64_t> expected;
  } cases[] = {{"12", 12}, {"12.0", 12}, {"12.5", std::nullopt}, {"1e300", std::nullopt}, {"true", std::nullopt},
               {"\"12\"", std::nullopt}, {"-4", -4}, {"9223372036854775808", std::nullopt}};
  for (const auto& c : cases) {
    const Json value = Json::parse(c.json);
    EXPECT_EQ(LlamaServerClient::count(&value), c.expected) << c.json;
  }
  // A null pointer gives no count instead of a crash.
  EXPECT_FALSE(LlamaServerClient::count(nullptr));
}

class FakeServerTransport : public ::testing::Test {
 protected:
  // Supplies the context size and build that an exact count reports next to the token number. The
  // server is not started here, because each test still has routes to add.
  void serveBudget() {
    server.serveProps([](int) { return Json{{"n_ctx", 4096}, {"build_info", "b1-test"}}; });
  }
  FakeLlamaServer server;
};

TEST_F(FakeServerTransport, ExactCountSucceeds) {
  serveBudget();
  server.serveJson("POST", "/v1/chat/completions/input_tokens", 200, R"({"input_tokens":0})");
  server.start();
  auto client = makeClient(server.endpoint(), false);
  const auto count = client.exactInputTokens({}, encodedBody());
  // Zero is a usable count and must not be taken for a missing one. The 300 and the digest come
  // from the encoded request, 4096 and "b1-test" from the served properties.
  EXPECT_EQ(count, (LlamaExactInputCount{0, 300, 4096, std::string(64, 'a'), "b1-test"}));
}

TEST_F(FakeServerTransport, ExactCountFailures) {
  serveBudget();
  struct Case {
    int status;
    std::string body;
    std::string detail;
  } cases[] = {
      {200, R"({"input_tokens":-1})", R"(unusable response: {"input_tokens":-1})"},
      {200, R"({"input_tokens":true})", R"(unusable response: {"input_tokens":true})"},
      {200, R"({"input_tokens":3.5})", R"(unusable response: {"input_tokens":3.5})"},
      {200, R"({"tokens":3})", R"(unusable response: {"tokens":3})"},
      {200, "[3]", "unusable response: [3]"},
      {200, "\xff\xfe", "unusable response: <binary>"},
      {500, "boom", "HTTP 500: boom"},
  };
  std::atomic<int> next{0};
  server.http().Post("/v1/chat/completions/input_tokens", [&](const httplib::Request&, httplib::Response& res) {
    // Each request takes the next row, so the loop below stays in step only while one call makes
    // exactly one counting request. A hidden retry would shift the rows, and the detail check
    // would show it.
    const auto& c = cases[next++];
    res.status = c.status;
    res.set_content(c.body, "application/json");
  });
  server.start();
  auto client = makeClient(server.endpoint(), false);
  for (const auto& c : cases) {
    try {
      client.exactInputTokens({}, encodedBody());
      ADD_FAILURE() << c.detail;
    } catch (const LlamaExactPreflightError& e) {
      EXPECT_EQ(e.kind(), LlamaExactPreflightError::Kind::counterUnavailable);
      // The detail tells an unusable body from an HTTP failure. Bytes that are not text are
      // replaced by "<binary>" here too.
      EXPECT_EQ(e.payload().detail, c.detail);
    }
  }
}

TEST_F(FakeServerTransport, ExactCountTimeoutAndCancellation) {
  serveBudget();
  server.http().Post("/v1/chat/completions/input_tokens", [&](const httplib::Request&, httplib::Response& res) {
    // The hold of up to five seconds is far longer than the first client's limit of 0.3 seconds,
    // so the timeout comes first.
    server.holdUntilReleased(std::chrono::seconds(5));
    res.set_content("{\"input_tokens\":1}", "application/json");
  });
  server.start();
  auto client = makeClient(server.endpoint(), false, {}, 0.3);
  try {
    client.exactInputTokens({}, encodedBody());
    FAIL();
  } catch (const LlamaExactPreflightError& e) {
    // A failed exchange names the endpoint first, unlike the "HTTP 500" and "unusable response"
    // details above.
    EXPECT_TRUE(e.payload().detail.starts_with(server.endpoint() + " — ")) << e.payload().detail;
  }

  // A limit of 30 seconds outlasts the hold, so the stop request after 200 milliseconds is what
  // ends the call.
  auto patient = makeClient(server.endpoint(), false, {}, 30);
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // Cancellation comes out as CancelledError and is not wrapped as an unavailable counter, so
  // callers can tell a stopped task from a failed one.
  EXPECT_THROW(patient.exactInputTokens(TaskContext{stop.get_token()}, encodedBody()), CancelledError);
  // A std::thread that is still joinable when destroyed ends the process, so the join has to be
  // reached on every path.
  canceller.join();
}

TEST_F(FakeServerTransport, FailureMapping) {
  server.http().Get("/props", [&](const httplib::Request&, httplib::Response& res) {
    server.holdUntilReleased(std::chrono::seconds(5));
    res.set_content("{}", "application/json");
  });
  server.serveJson("POST", "/v1/chat/completions", 503, "loading model");
  server.start();

  // No server listens there, so the connection itself fails and there is no response to label or
  // keep.
  auto closed = makeClient(closedEndpoint(), false);
  auto refused = failureOf([&] { closed.postCompletion({}, "{}", false); });
  try {
    std::rethrow_exception(refused);
  } catch (const LlamaServerClientError& e) {
    EXPECT_EQ(e.kind(), LlamaServerClientError::Kind::unreachable);
    EXPECT_TRUE(std::string(e.what()).starts_with("Could not reach llama-server at " + closed.config().endpoint() + ": "))
        << e.what();
    EXPECT_EQ(LlamaAttemptFailureLabels::transportOutcome(refused), "unreachable-no-response");
    EXPECT_FALSE(LLMServingRefusal::allowsAutomaticRetry(refused));
  }

  auto slow = makeClient(server.endpoint(), false);
  // The limit given to this call is shorter than the hold in the /props handler.
  auto timedOut = failureOf([&] { slow.readPropsSnapshot({}, 0.3); });
  try {
    std::rethrow_exception(timedOut);
  } catch (const LlamaServerClientError& e) {
    EXPECT_EQ(e.kind(), LlamaServerClientError::Kind::timeout);
    EXPECT_TRUE(std::string(e.what()).starts_with("llama-server timed out at ")) << e.what();
  }
  EXPECT_EQ(LlamaAttemptFailureLabels::transportOutcome(timedOut), "timeout-no-response");

  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  // The same route and client as in the timeout above, but now with 30 seconds to spare, so the
  // stop request decides the result.
  auto cancelled = failureOf([&] { slow.readPropsSnapshot(TaskContext{stop.get_token()}, 30); });
  canceller.join();
  EXPECT_TRUE(LlamaTransportFailure::isCancellation(cancelled));
  EXPECT_EQ(LlamaAttemptFailureLabels::transportOutcome(cancelled), "cancelled-no-response");
  EXPECT_THROW(std::rethrow_exception(cancelled), CancelledError);

  // This route answers at once with a complete response, so the failure is an HTTP status and not
  // a missing reply.
  auto busy = failureOf([&] { slow.postCompletion({}, "{}", false); });
  try {
    std::rethrow_exception(busy);
  } catch (const LlamaServerClientError& e) {
    EXPECT_EQ(e.kind(), LlamaServerClientError::Kind::http);
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.text(), "loading model");
    // The message leaves the response body out. It is still available through text() and
    // rawResponseBody.
    EXPECT_EQ(std::string(e.what()),
              "llama-server HTTP 503 (response body retained in project-local attempt provenance).");
  }
  EXPECT_EQ(LlamaAttemptFailureLabels::rawResponseBody(busy), "loading model");
  EXPECT_TRUE(LLMServingRefusal::allowsAutomaticRetry(busy));
}

TEST(TransportFailure, MappingOfOtherFailures) {
  // An error that did not come from the HTTP layer becomes the general transport kind.
  const auto fileError = std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error)));
  try {
    std::rethrow_exception(LlamaTransportFailure::transportError(fileError, "http://127.0.0.1:1"));
  } catch (const LlamaServerClientError& e) {
    EXPECT_EQ(e.kind(), LlamaServerClientError::Kind::transport);
    // Exception pointers are equal only when they refer to the same exception object, so this
    // proves that the original is kept and not rebuilt.
    EXPECT_EQ(e.underlying(), fileError);
  }
  // A cancelled HTTP exchange counts as a cancellation even when the task itself was not cancelled.
  const auto httpCancelled = std::make_exception_ptr(HttpError(HttpFailureKind::cancelled, "stopped"));
  EXPECT_TRUE(LlamaTransportFailure::isCancellation(httpCancelled));
  // The mapping returns the cancellation itself instead of a transport error around it.
  EXPECT_THROW(std::rethrow_exception(LlamaTransportFailure::transportError(httpCancelled, "x")), CancelledError);
  EXPECT_FALSE(LlamaTransportFailure::isCancellation(fileError));
}

TEST(RetryPolicy, Table) {
  // Takes the error by its concrete type, which make_exception_ptr needs: passed as a base class,
  // the copy would lose the derived part.
  auto e = [](auto error) { return std::make_exception_ptr(error); };
  const auto cancelledHttp = e(HttpError(HttpFailureKind::cancelled, "stopped"));
  const auto refusedHttp = e(HttpError(HttpFailureKind::unreachable, "refused"));
  // The kind alone does not settle every row. A transport error may be retried, but not when the
  // error beneath it is a cancellation. Among HTTP statuses 404 is final, while 302 and 503 are
  // not. An error the policy does not know is retried.
  struct Case {
    std::string name;
    std::exception_ptr error;
    bool retry;
  } cases[] = {
      {"cancelled task", e(CancelledError()), false},
      {"cancelled exchange", cancelledHttp, false},
      {"over budget", e(LlamaExactPreflightError::overBudget("s", 10, 5, 1, 20, 512)), false},
      {"counter unavailable", e(LlamaExactPreflightError::counterUnavailable("x")), false},
      {"identity unavailable", e(LLMServingIdentityUnavailable("http://x", {"p"})), false},
      {"identity invalid", e(LLMServingIdentityValidationError({"p"})), false},
      {"unregistered", e(AuditedModelResolutionError::digestUnavailable("/m")), false},
      {"http 404", e(LlamaServerClientError::http(404, "")), false},
      {"http 503", e(LlamaServerClientError::http(503, "")), true},
      {"http 302", e(LlamaServerClientError::http(302, "")), true},
      {"decode", e(LlamaServerClientError::decode("x")), true},
      {"unreachable", e(LlamaServerClientError::unreachable("u", refusedHttp)), false},
      {"timeout", e(LlamaServerClientError::timeout("u", refusedHttp)), false},
      {"stalled", e(LlamaServerClientError::stalled("u", 1, "d")), false},
      {"unobservable", e(LlamaServerClientError::progressUnobservable("d")), false},
      {"transport", e(LlamaServerClientError::transport("u", refusedHttp)), true},
      {"transport of a cancellation", e(LlamaServerClientError::transport("u", cancelledHttp)), false},
      {"truncated", e(LlamaServerClientError::truncated("", 5)), true},
      {"unresolvable", e(LlamaServerClientError::servedModelUnresolvable("d")), false},
      {"persisted", e(LlamaServerClientError::stochasticFailurePersisted("d", "o", 3, false)), true},
      {"draw generation", e(LlamaServerClientError::drawGenerationRefused(5, 4)), false},
      {"unrenderable", e(LlamaServerClientError::schemaUnrenderable("d")), false},
      {"no user turn", e(LlamaServerClientError::schemaWithoutUserTurn()), false},
      {"something else", e(std::runtime_error("other")), true},
  };
  for (const auto& c : cases) EXPECT_EQ(LLMServingRefusal::allowsAutomaticRetry(c.error), c.retry) << c.name;
}

TEST(AttemptLabels, OutcomesAndBodies) {
  auto e = [](auto error) { return std::make_exception_ptr(error); };
  // A stalled exchange has no label of its own and shares the general one with unknown errors such
  // as the runtime_error below.
  EXPECT_EQ(LlamaAttemptFailureLabels::transportOutcome(e(LlamaServerClientError::stalled("u", 1, "d"))),
            "client-error-no-response");
  EXPECT_EQ(LlamaAttemptFailureLabels::transportOutcome(e(LlamaServerClientError::decode("x"))), "decode-failure");
  // The label does not depend on an underlying error, which is null here.
  EXPECT_EQ(LlamaAttemptFailureLabels::transportOutcome(e(LlamaServerClientError::transport("u", nullptr))),
            "transport-no-response");
  EXPECT_EQ(LlamaAttemptFailureLabels::transportOutcome(e(std::runtime_error("x"))), "client-error-no-response");
  // The text "not HTTP" is treated specially: there was no response, so there is no body. Any
  // other decode text, like "oops" below, is returned as the body.
  EXPECT_FALSE(LlamaAttemptFailureLabels::rawResponseBody(e(LlamaServerClientError::decode("not HTTP"))));
  EXPECT_EQ(LlamaAttemptFailureLabels::rawResponseBody(e(LlamaServerClientError::decode("oops"))), "oops");
  // An empty body is still a body. It is present and empty, unlike the absent value for errors
  // that have none.
  EXPECT_EQ(LlamaAttemptFailureLabels::rawResponseBody(e(LlamaServerClientError::http(500, ""))), "");
  // A truncated error carries answer content, here "c", but that is not the raw response and is
  // not passed off as one.
  EXPECT_FALSE(LlamaAttemptFailureLabels::rawResponseBody(e(LlamaServerClientError::truncated("c", 1))));
}

}  // namespace
}  // namespace dedava
