/*
 * Pins the JSON bytes, digest and seeds that OpenRouterEncoder gives a request, and the errors
 * that refuse one before it is encoded. The encoding tests start from plainRequest and the pinned
 * model and compare the output with a golden body or with values worked out by the shared
 * LlamaRequestEncoding and Sha256 helpers. The base seed and the generation are fixed when an
 * encoder is made, while the attempt index comes with each call. The last test turns exceptions
 * into the outcome names used in attempt reports.
 */
#include "foundation/json_codec.h"
#include "remotellm/openrouter_request_encoding.h"

#include "foundation/cancellation.h"
#include "foundation/digest.h"
#include "llmserving/llama_client_error.h"
#include "remotellm/openrouter_error.h"
#include "remotellm/tests/openrouter_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace dedava {
namespace {

using testing::pinned;

// The quotes and the long dash in the user text make the golden body cover escaping: the quotes go
// out with backslashes, the dash as raw UTF-8.
OpenRouterRequest plainRequest() {
  return {.messages = {{"system", "You find clips."}, {"user", "U1 Hello \"there\" — ok"}},
          .maxTokens = 20480, .jsonSchema = std::nullopt, .enableThinking = true};
}

LlamaJSONSchema schema() {
  return LlamaJSONSchema::ordered(LlamaOrderedValue::closedObject({{"title", LlamaOrderedValue::typed("string")}}));
}

// Keys stand in alphabetical order at every level and whole doubles keep their ".0", so a change
// in key order or number format changes the digest as well.
constexpr const char* kGoldenBody =
    R"({"max_tokens":20480,"messages":[{"content":"You find clips.","role":"system"},)"
    R"({"content":"U1 Hello \"there\" — ok","role":"user"}],"model":"qwen/qwen3.8-27b",)"
    R"("provider":{"allow_fallbacks":false,"only":["parasail"],"order":["parasail"],"require_parameters":true},)"
    R"("reasoning":{"effort":"medium"},"repetition_penalty":1.0,"stream":true,"temperature":1.0,"top_k":20,)"
    R"("top_p":0.95,"usage":{"include":true}})";
constexpr const char* kGoldenBodySHA256 = "18ae863ffe8f3c66472e45f54fbf9fedc84801369ea2f764e8bc201329e54ed7";

TEST(OpenRouterEncoding, GoldenBodiesWithAndWithoutSeed) {
  const auto unseeded = OpenRouterEncoder::make(pinned(), plainRequest(), std::nullopt, 0);
  const LlamaEncodedRequest first = unseeded.encoded(0);
  EXPECT_EQ(first.data, kGoldenBody);
  EXPECT_EQ(first.sha256, kGoldenBodySHA256);
  EXPECT_EQ(first.wireMaxTokens, 20480);
  EXPECT_EQ(unseeded.encoded(1), first) << "without a seed every attempt sends the same bytes";
  EXPECT_EQ(unseeded.encoded(2), first);
  // The fingerprint exists only to derive seeds here, so without a base seed both of its forms are
  // empty.
  EXPECT_FALSE(unseeded.fingerprint);
  EXPECT_FALSE(unseeded.fingerprintHex());

  const auto seeded = OpenRouterEncoder::make(pinned(), plainRequest(), 42, 0);
  ASSERT_TRUE(seeded.fingerprint);
  const auto seed = seeded.seed(0);
  ASSERT_TRUE(seed);
  std::string expected = kGoldenBody;
  // Alphabetical order puts "seed" between "repetition_penalty" and "stream", so the seeded body
  // is the golden one with this single key spliced in before "stream".
  expected.insert(expected.find(R"("stream")"), R"("seed":)" + std::to_string(*seed) + ",");
  EXPECT_EQ(seeded.encoded(0).data, expected);
  EXPECT_EQ(seeded.encoded(0).sha256, hexString(Sha256::of(expected)));
  EXPECT_EQ(seeded.fingerprintHex(), LlamaRequestEncoding::fingerprintHex(*seeded.fingerprint));
}

TEST(OpenRouterEncoding, PresencePenaltyIsSentOnlyWhenNotZeroAndTheSchemaGoesInBand) {
  AuditedRemoteModel model = pinned();
  EXPECT_FALSE(OpenRouterEncoder::requestBody(model, {}, 1, std::nullopt).contains("presence_penalty"));
  // The pinned model leaves the key out, so the test sets a penalty on its own copy to see the key
  // appear.
  model.sampling.presencePenalty = 1.5;
  EXPECT_EQ(OpenRouterEncoder::requestBody(model, {}, 1, std::nullopt).at("presence_penalty"), 1.5);
  EXPECT_FALSE(OpenRouterEncoder::requestBody(model, {}, 1, std::nullopt).contains("min_p"));

  auto request = plainRequest();
  request.jsonSchema = schema();
  const auto encoder = OpenRouterEncoder::make(pinned(), request, std::nullopt, 0);
  EXPECT_EQ(encoder.wireMessages, LlamaRequestEncoding::messagesWithInBandSchema(request.messages, schema()));
  const Json body = parseJson(encoder.encoded(0).data);
  // The search runs on the parsed content, not on the raw body, because the payload's quotes are
  // escaped in the body and would not match there.
  EXPECT_NE(body.at("messages").at(1).at("content").get<std::string>().find(schema().payload), std::string::npos);
  EXPECT_FALSE(body.contains("response_format"));
  EXPECT_FALSE(body.contains("grammar"));
}

TEST(OpenRouterEncoding, ThreeSeedsPerRequestAndEachGenerationMovesTheWindowOnByThree) {
  constexpr std::int64_t M = 4294967295;
  // The bases cover a plain value, a negative one and the largest residue, 4294967294, which moves
  // the seed one step back modulo M.
  for (std::int64_t base : {std::int64_t{42}, std::int64_t{-7}, std::int64_t{4294967294}}) {
    SCOPED_TRACE(base);
    const auto g0 = OpenRouterEncoder::make(pinned(), plainRequest(), base, 0);
    const auto g1 = OpenRouterEncoder::make(pinned(), plainRequest(), base, 1);
    for (std::int64_t i = 0; i < 3; ++i) {
      // Attempts step by one modulo M, so a seed of 4294967294 is followed by 0.
      EXPECT_EQ((*g0.seed(i) + 1) % M, *g0.seed(i + 1) % M);
      // Generation 1 starts where the three seeds of generation 0 end: its attempt 0 equals
      // attempt 3 of generation 0, so a new generation doesn't repeat the seeds just used.
      EXPECT_EQ(g1.seed(i), g0.seed(i + 3));
      EXPECT_GE(*g0.seed(i), 0);
      EXPECT_LT(*g0.seed(i), M);
    }
    // An attempt index below zero counts as attempt 0.
    EXPECT_EQ(g0.seed(-5), g0.seed(0));
  }
  // A negative base seed counts through its unsigned form.
  const auto negative = OpenRouterEncoder::make(pinned(), plainRequest(), -1, 0);
  const std::uint64_t fingerprint = *negative.fingerprint;
  // Both terms are reduced before they are added, so the sum can't overflow. For -1 the unsigned
  // form is 2^64 - 1, a multiple of 4294967295, so it adds 0 and the seed is the fingerprint's own
  // remainder.
  const std::uint64_t expected = (fingerprint % 4294967295u + (std::uint64_t(-1) % 4294967295u)) % 4294967295u;
  EXPECT_EQ(*negative.seed(0), static_cast<std::int64_t>(expected));
  // The fingerprint is the request's own, not the wire messages'.
  auto other = plainRequest();
  other.messages[1].content += "!";
  EXPECT_NE(OpenRouterEncoder::make(pinned(), other, 42, 0).seed(0),
            OpenRouterEncoder::make(pinned(), plainRequest(), 42, 0).seed(0));
}

TEST(OpenRouterEncoding, RefusalsComeFirstInTheirOrder) {
  auto unrenderableSchema = schema();
  unrenderableSchema.unrenderableValue = "$.weight is inf — JSON has no infinity or NaN";
  struct Case {
    const char* name;
    std::function<void(OpenRouterRequest&, std::int64_t&)> change;
    std::function<bool(const std::exception_ptr&)> expected;
  };
  auto clientError = [](LlamaServerClientError::Kind kind) {
    // An exception_ptr can only be examined by throwing it again. An error of another type gives
    // false, so it fails the case instead of escaping from the test.
    return [kind](const std::exception_ptr& error) {
      try {
        std::rethrow_exception(error);
      } catch (const LlamaServerClientError& failure) {
        return failure.kind() == kind;
      } catch (...) {
        return false;
      }
    };
  };
  auto thinkingOff = [](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const OpenRouterError& failure) {
      return failure == OpenRouterError::thinkingOffUnsupported();
    } catch (...) {
      return false;
    }
  };
  // The first case breaks all three rules and must report the schema; the second breaks two and
  // must report thinking. Swapping the checks in the encoder would fail one of them.
  const std::vector<Case> cases{
      {"unrenderable schema with thinking off",
       [&](OpenRouterRequest& r, std::int64_t& g) {
         r.jsonSchema = unrenderableSchema;
         r.enableThinking = false;
         g = -1;
       },
       clientError(LlamaServerClientError::Kind::schemaUnrenderable)},
      {"thinking off with a refused generation",
       [](OpenRouterRequest& r, std::int64_t& g) {
         r.enableThinking = false;
         g = 1431655765;
       },
       thinkingOff},
      {"generation 1431655765", [](auto&, std::int64_t& g) { g = 1431655765; },
       clientError(LlamaServerClientError::Kind::drawGenerationRefused)},
      {"generation -1", [](auto&, std::int64_t& g) { g = -1; },
       clientError(LlamaServerClientError::Kind::drawGenerationRefused)},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    OpenRouterRequest request = plainRequest();
    std::int64_t generation = 0;
    testCase.change(request, generation);
    try {
      OpenRouterEncoder::make(pinned(), request, 42, generation);
      ADD_FAILURE() << "accepted";
    } catch (...) {
      EXPECT_TRUE(testCase.expected(std::current_exception()));
    }
  }
  // Each generation takes three seeds, so this one covers offsets 3 × 1431655764 = 4294967292 to
  // 4294967294, the last below the modulus. The next generation would start at 4294967295 and give
  // the seeds of generation 0 again.
  EXPECT_NO_THROW(OpenRouterEncoder::make(pinned(), plainRequest(), 42, 1431655764));
}

TEST(OpenRouterAttemptReports, TransportOutcomesAndCaseNames) {
  // Taking the error by its own type matters: make_exception_ptr copies the static type, and a
  // base-class parameter would slice it.
  auto raise = [](auto error) { return std::make_exception_ptr(error); };
  struct Case {
    std::exception_ptr error;
    std::optional<std::int64_t> status;
    std::string outcome;
    std::optional<std::string> failureOutcome;
  };
  // Cancellation wins over a status that had already arrived, as the 503 in the first case shows.
  // An error outside the known types still gets a transport outcome but no failure outcome.
  const std::vector<Case> cases{
      {raise(CancelledError()), 503, "cancelled-no-response", std::nullopt},
      {raise(OpenRouterError::rateLimited("busy")), 429, "http-response", "openrouter-rateLimited"},
      {raise(OpenRouterError::stalled(2)), std::nullopt, "stalled", "openrouter-stalled"},
      {raise(OpenRouterError::connectionLost("reset")), std::nullopt, "connection-lost", "openrouter-connectionLost"},
      {raise(OpenRouterError::unreachable("no route")), std::nullopt, "unreachable-no-response",
       "openrouter-unreachable"},
      {raise(OpenRouterError::missingKey()), std::nullopt, "client-error-no-response", "openrouter-missingKey"},
      {raise(std::runtime_error("other")), std::nullopt, "client-error-no-response", std::nullopt},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.outcome);
    EXPECT_EQ(OpenRouterAttemptReport::transportOutcome(testCase.error, testCase.status), testCase.outcome);
    EXPECT_EQ(OpenRouterAttemptReport::failureOutcome(testCase.error), testCase.failureOutcome);
  }
}

}  // namespace
}  // namespace dedava
