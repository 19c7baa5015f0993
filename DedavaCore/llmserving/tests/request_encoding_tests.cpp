/*
 * Pins the exact bytes of a chat request and the seed that makes its attempts repeatable. The
 * encoder hashes the request's content into a fingerprint, derives a seed from it together with
 * the configured seed, the draw generation and the attempt, and puts that seed into a JSON body
 * whose members are sorted by name. A schema travels inside the last user message, rendered in its
 * declared order. Several expected strings are complete bodies, so a change to a member, a number
 * format or the instruction text shows up here.
 */
#include "llmserving/llama_client_error.h"
#include "llmserving/llama_request_encoding.h"
#include "foundation/core_log.h"
#include "foundation/json_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava {
namespace {

using V = LlamaOrderedValue;

// The values leave visible marks in the body: the allowance adds 256 to the answer budget when
// thinking is off, the banned IDs become logit_bias entries, and the wrap-up gives the reasoning
// budget when thinking is on.
ModelSamplingProfile testProfile() {
  ModelSamplingProfile p;
  p.id = "test-profile";
  p.temperature = 0.6;
  p.topK = 20;
  p.topP = 0.95;
  p.minP = 0;
  p.repeatPenalty = 1.0;
  p.presencePenalty = 0;
  p.thinkingOffBannedTokenIDs = {11, 12};
  p.reasoningLeakAllowanceTokens = 256;
  p.reasoningWrapUp = ModelSamplingProfile::ReasoningWrapUp{100, "Wrap up."};
  return p;
}

LlamaServerClientConfig testConfig(std::optional<std::int64_t> seed = 42) {
  return LlamaServerClientConfig::make("http://127.0.0.1:1", nullptr, "m", false, 60, 600, true, seed, testProfile());
}

std::vector<LlamaMessage> briefChat() { return {{"system", "Be brief."}, {"user", "Hi"}}; }

// Builds an encoder the way a seeded call needs it: with a configured seed the content fingerprint
// is filled in, and without one it stays empty.
LlamaSeededRequestEncoder encoderFor(LlamaCompletionRequest request, std::optional<std::int64_t> seed = 42,
                                     std::int64_t generation = 0) {
  LlamaSeededRequestEncoder encoder{testConfig(seed), request, generation, std::nullopt};
  if (seed) {
    encoder.requestFingerprint = LlamaRequestEncoding::deterministicTextRequestFingerprint(
        request.messages, request.maxTokens, request.jsonSchema, request.enableThinking);
  }
  return encoder;
}

TEST(RequestEncoding, GoldenBodyWithThinkingOff) {
  // max_tokens is 1000 + 256 = 1256. The zero presence penalty is left out, while the zero min_p
  // is sent as 0.0.
  const auto encoded = encoderFor({briefChat(), 1000, std::nullopt, false}).encoded(0, false);
  EXPECT_EQ(encoded.data,
            R"({"cache_prompt":true,"chat_template_kwargs":{"enable_thinking":false},"logit_bias":[[11,false],[12,false]],)"
            R"("max_tokens":1256,"messages":[{"content":"Be brief.","role":"system"},{"content":"Hi","role":"user"}],)"
            R"("min_p":0.0,"model":"m","repeat_penalty":1.0,"seed":3513289610,"stream":false,"temperature":0.6,)"
            R"("top_k":20,"top_p":0.95})");
  EXPECT_EQ(encoded.wireMaxTokens, 1256);
  EXPECT_EQ(encoded.sha256.size(), 64u);
}

TEST(RequestEncoding, GoldenBodyWithThinkingOnAndSchema) {
  const auto schema = LlamaJSONSchema::ordered(V::closedObject({{"answer", V::typed("string")}}));
  // No seed here, so the body has no seed member. The penalty is no longer zero and therefore
  // appears in the body.
  auto config = testConfig(std::nullopt);
  config.sampling.presencePenalty = -0.5;
  config.sampling.templateReasoningEffort = "low";
  LlamaSeededRequestEncoder encoder{config, {{{"user", "Q"}}, 1000, schema, true}, 0, std::nullopt};
  const auto encoded = encoder.encoded(0, false);
  // The body's own members are sorted by name, but the schema inside the message keeps its
  // declared order, with "type" first and "additionalProperties" last.
  EXPECT_EQ(encoded.data,
            R"({"cache_prompt":true,"chat_template_kwargs":{"enable_thinking":true,"reasoning_effort":"low"},)"
            R"("max_tokens":1000,"messages":[{"content":"Q\n\nRespond with a single JSON object that is valid against )"
            R"(the schema below, and with nothing else — no prose before or after it, no code fence.\n\nSCHEMA\n)"
            R"({\"type\":\"object\",\"properties\":{\"answer\":{\"type\":\"string\"}},\"required\":[\"answer\"],)"
            R"(\"additionalProperties\":false}","role":"user"}],"min_p":0.0,"model":"m","presence_penalty":-0.5,)"
            R"("reasoning_budget_message":"Wrap up.","reasoning_budget_tokens":100,"repeat_penalty":1.0,)"
            R"("stream":false,"temperature":0.6,"top_k":20,"top_p":0.95})");
  // With thinking on no allowance is added, so the wire budget equals the answer budget.
  EXPECT_EQ(encoded.wireMaxTokens, 1000);
}

TEST(RequestEncoding, SameAttemptGivesIdenticalBytes) {
  const auto encoder = encoderFor({briefChat(), 1000, std::nullopt, false});
  EXPECT_EQ(encoder.encoded(1, false), encoder.encoded(1, false));
  // Another attempt index gives another seed, so the bytes differ although the content is the
  // same.
  EXPECT_NE(encoder.encoded(0, false).data, encoder.encoded(1, false).data);
}

TEST(RequestEncoding, SeedExamples) {
  LlamaSeededRequestEncoder encoder{testConfig(42), {}, 1, 10};
  // 42 + 10 = 52 is the base; generation 1 and index 2 add 1 × 3 + 2 = 5. Three attempts per
  // generation keep the seeds of neighbouring generations apart.
  EXPECT_EQ(encoder.attemptSeed(2), 57);
  encoder.drawGeneration = 0;
  EXPECT_EQ(encoder.attemptSeed(0), 52);
  encoder.drawGeneration = -5;  // negative generation and index count as 0
  EXPECT_EQ(encoder.attemptSeed(-3), 52);

  // The last offset of the schedule stays inside the seed range.
  encoder.requestFingerprint = 0;
  encoder.resolvedConfig.deterministicSeed = 0;
  encoder.drawGeneration = LlamaRequestEncoding::maximumDrawGeneration;
  // The base is 0, so the seed is the schedule's offset alone, and at the highest generation and
  // the last index it lands exactly on the maximum.
  EXPECT_EQ(encoder.attemptSeed(2), LlamaRequestEncoding::maximumDeterministicSeed);
  encoder.resolvedConfig.deterministicSeed = -1;  // read as the unsigned pattern 2^64 - 1
  encoder.drawGeneration = 0;
  EXPECT_EQ(encoder.attemptSeed(0), 0);

  const auto chat = encoderFor({briefChat(), 1000, std::nullopt, false}, 42, 3);
  // Generation 3 and index 2 add 3 × 3 + 2 = 11 to the 3513289610 of the first golden body.
  EXPECT_EQ(chat.attemptSeed(2), 3513289621);
}

TEST(RequestEncoding, NoSeedWithoutConfiguredSeed) {
  std::vector<std::string> lines;
  CoreLog::setSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  // The fingerprint is empty as well, which is allowed as long as no seed is configured.
  const auto encoder = encoderFor({briefChat(), 1000, std::nullopt, false}, std::nullopt);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(encoder.attemptSeed(i));
  // The derivation line is asked for, but without a seed there is nothing to derive and nothing is
  // logged.
  EXPECT_EQ(encoder.encoded(0, true).data.find("\"seed\""), std::string::npos);
  CoreLog::setSinkForTesting({});
  EXPECT_TRUE(lines.empty());
}

TEST(RequestEncoding, DerivationLineOnlyWhenAsked) {
  std::vector<std::string> lines;
  CoreLog::setSinkForTesting([&](const std::string& line) { lines.push_back(line); });
  const auto encoder = encoderFor({briefChat(), 1000, std::nullopt, false});
  encoder.encoded(0, false);
  EXPECT_TRUE(lines.empty());
  // Index 1 is logged as attempt=2, counted from one, and its seed is one above that of index 0.
  const auto encoded = encoder.encoded(1, true);
  // Removed before the assertions, because ASSERT_EQ may leave the test early and the sink refers
  // to a local vector.
  CoreLog::setSinkForTesting({});
  ASSERT_EQ(lines.size(), 1u);
  // Two fingerprints appear: the first covers the request's content and feeds the seed, the second
  // covers the finished body, seed included. The logged max_tokens is the caller's 1000, not the
  // 1256 on the wire.
  const std::string expected = "LlamaServerClient: deterministic text request derivation=request-content-fnv1a-sorted-json-v4 "
                               "fingerprint=111b9651c04cf50f wire_fingerprint=" +
                               LlamaRequestEncoding::fingerprintHex(LlamaRequestEncoding::stableFingerprint({encoded.data})) +
                               " generation=0 attempt=2 seed=3513289611 messages=2 max_tokens=1000 schema=false thinking=false\n";
  EXPECT_EQ(lines[0], expected);
}

TEST(RequestEncoding, StableFingerprintBoundaries) {
  // No parts leave the 64-bit FNV-1a starting value as it is. One empty part already changes it,
  // so part boundaries enter the hash, and "ab" + "c" cannot collide with "a" + "bc" merely
  // because the joined text is equal.
  EXPECT_EQ(LlamaRequestEncoding::stableFingerprint({}), 14695981039346656037ull);
  EXPECT_EQ(LlamaRequestEncoding::stableFingerprint({""}), 0xa8c7f832281a39c5ull);
  EXPECT_NE(LlamaRequestEncoding::stableFingerprint({"ab", "c"}), LlamaRequestEncoding::stableFingerprint({"a", "bc"}));
  // Leading zeros are dropped, so the hex text has no fixed width.
  EXPECT_EQ(LlamaRequestEncoding::fingerprintHex(0x0fa), "fa");
  EXPECT_EQ(LlamaRequestEncoding::fingerprintHex(0), "0");
}

// Clip IDs that differ from run to run must not change the seed. UUIDs of version 4 and version 1,
// in either letter case, are masked before hashing; the answer budget and the thinking switch
// still count.
TEST(RequestEncoding, FingerprintMasksUUIDsAndSchemaKeyOrder) {
  auto fingerprint = [](const std::string& text, std::int64_t maxTokens = 100, bool thinking = false,
                        std::optional<LlamaJSONSchema> schema = std::nullopt) {
    return LlamaRequestEncoding::deterministicTextRequestFingerprint({{"user", text}}, maxTokens, schema, thinking);
  };
  const auto base = fingerprint("clip 6F9619FF-8B86-4011-B42D-00C04FC964FF please");
  EXPECT_EQ(base, fingerprint("clip 123e4567-e89b-42d3-a456-426614174000 please"));
  EXPECT_EQ(base, fingerprint("clip 123e4567-e89b-12d3-a456-426614174000 please"));
  EXPECT_NE(base, fingerprint("clip 0190a5c2-7e4b-7c3d-8a1b-426614174000 please"));  // version 7 is not masked
  EXPECT_NE(base, fingerprint("clip 6F9619FF-8B86-4011-B42D-00C04FC964FF please", 101));
  EXPECT_NE(base, fingerprint("clip 6F9619FF-8B86-4011-B42D-00C04FC964FF please", 100, true));

  const auto ab = LlamaJSONSchema::ordered(V::object({{"a", V::integer(1)}, {"b", V::typed("x")}}));
  const auto ba = LlamaJSONSchema::ordered(V::object({{"b", V::typed("x")}, {"a", V::integer(1)}}));
  EXPECT_NE(ab.payload, ba.payload);
  // The payloads differ in key order, yet the fingerprints agree, as the schema is hashed with its
  // keys sorted. Having a schema at all does change the fingerprint.
  EXPECT_EQ(fingerprint("q", 100, false, ab), fingerprint("q", 100, false, ba));
  EXPECT_NE(fingerprint("q", 100, false, ab), fingerprint("q"));
}

TEST(RequestEncoding, RenderingAndEscaping) {
  EXPECT_EQ(LlamaJSONSchema::ordered(V::object({})).payload, "{}");
  EXPECT_FALSE(LlamaJSONSchema::ordered(V::object({})).unrenderableValue);
  EXPECT_EQ(V::array({}).rendered(), "[]");
  EXPECT_EQ(V::object({{"k\"\\\t\n\x01\xc3\xa9/", V::string("\b\x7f")}}).rendered(),
            "{\"k\\\"\\\\\\t\\n\\u0001\xc3\xa9/\":\"\\u0008\x7f\"}");
  // A whole number given as number() keeps its ".0", which sets it apart from integer().
  EXPECT_EQ(V::array({V::number(2), V::number(0.5), V::integer(-3), V::boolean(true), V::null(), V::number(1e300)})
                .rendered(),
            "[2.0,0.5,-3,true,null,1e+300]");
  // The required list is built from the properties, in the order they were declared.
  EXPECT_EQ(V::closedObject({{"title", V::typed("string")}, {"score", V::typed("integer")}}).rendered(),
            R"({"type":"object","properties":{"title":{"type":"string"},"score":{"type":"integer"}},)"
            R"("required":["title","score"],"additionalProperties":false})");
}

// The value is reported by its path: dots between keys, brackets for indexes, and a phrase of its
// own for the root. The search goes depth first in declared order, so [2] wins over [3], and
// properties.score over the later x.
TEST(RequestEncoding, FirstUnrenderableValue) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    V value;
    std::optional<std::string> expected;
  } cases[] = {
      {V::number(std::nan("")), "the schema root is nan — JSON has no infinity or NaN"},
      {V::array({V::integer(0), V::number(1), V::number(inf), V::number(-inf)}), "[2] is inf — JSON has no infinity or NaN"},
      {V::object({{"properties", V::object({{"score", V::number(inf)}})}, {"x", V::number(-inf)}}),
       "properties.score is inf — JSON has no infinity or NaN"},
      {V::object({{"a", V::array({V::number(-inf)})}}), "a[0] is -inf — JSON has no infinity or NaN"},
      {V::object({{"a", V::number(1.5)}}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LlamaJSONSchema::ordered(c.value).unrenderableValue, c.expected);
}

TEST(RequestEncoding, InBandSchemaGoesToTheLastUserMessage) {
  const auto schema = LlamaJSONSchema::ordered(V::typed("string"));
  const std::vector<LlamaMessage> chat{{"system", "S"}, {"user", "first"}, {"assistant", "A"}, {"user", "second"}};
  const auto carried = LlamaRequestEncoding::messagesWithInBandSchema(chat, schema);
  // The earlier user turn stays untouched; the contract goes to the last one, even with an
  // assistant turn in between.
  EXPECT_EQ(carried[1].content, "first");
  EXPECT_EQ(carried[3].content,
            "second\n\n" + std::string(LlamaRequestEncoding::inBandContractHeader) + R"({"type":"string"})");
  // Counted in bytes: the em dash takes three.
  EXPECT_EQ(LlamaRequestEncoding::inBandContractHeader.size(), 152u);
  EXPECT_EQ(LlamaRequestEncoding::messagesWithInBandSchema(chat, std::nullopt), chat);

  // "User" with a capital is not the user role. Without a schema that does no harm and the chat
  // comes back unchanged; with one there is nowhere to put it, and the call throws.
  const std::vector<LlamaMessage> systemOnly{{"system", "S"}, {"User", "not exactly user"}};
  EXPECT_EQ(LlamaRequestEncoding::messagesWithInBandSchema(systemOnly, std::nullopt), systemOnly);
  try {
    LlamaRequestEncoding::messagesWithInBandSchema(systemOnly, schema);
    FAIL() << "a schema needs a user turn";
  } catch (const LlamaServerClientError& e) {
    EXPECT_EQ(e.kind(), LlamaServerClientError::Kind::schemaWithoutUserTurn);
  }
  try {
    // This chat does have a user turn, so the refusal comes from the schema value alone.
    LlamaRequestEncoding::messagesWithInBandSchema(chat, LlamaJSONSchema::ordered(V::number(std::nan(""))));
    FAIL() << "an unrenderable schema is refused";
  } catch (const LlamaServerClientError& e) {
    EXPECT_EQ(e.kind(), LlamaServerClientError::Kind::schemaUnrenderable);
    EXPECT_EQ(std::string(e.what()),
              "Structured request carries a schema that is not valid JSON (the schema root is nan — JSON has no "
              "infinity or NaN). Nothing was sent; the schema has to be fixed at its call site.");
  }
  // Invalid UTF-8 in a schema reaches the message as U+FFFD.
  const auto broken = LlamaRequestEncoding::messagesWithInBandSchema({{"user", "q"}}, LlamaJSONSchema{"\"\xff\"", std::nullopt});
  EXPECT_TRUE(broken[0].content.ends_with("SCHEMA\n\"\xef\xbf\xbd\""));
}

TEST(RequestEncoding, BodyMembersFollowThinking) {
  const auto config = testConfig();
  // The config holds seed 42, yet the body gets none: requestBody uses the seed passed as its
  // argument, and not the configured one.
  const auto off = LlamaRequestEncoding::requestBody(config, briefChat(), 1000, std::nullopt, false, std::nullopt);
  EXPECT_EQ(off["max_tokens"], 1256);
  EXPECT_EQ(off["logit_bias"].dump(), "[[11,false],[12,false]]");
  EXPECT_FALSE(off.contains("reasoning_budget_tokens"));
  EXPECT_FALSE(off.contains("presence_penalty"));
  EXPECT_FALSE(off.contains("seed"));
  // Thinking swaps the members: the reasoning budget comes in, while logit_bias and the added
  // allowance go.
  const auto on = LlamaRequestEncoding::requestBody(config, briefChat(), 1000, std::nullopt, true, 7);
  EXPECT_EQ(on["max_tokens"], 1000);
  EXPECT_FALSE(on.contains("logit_bias"));
  EXPECT_EQ(on["reasoning_budget_tokens"], 100);
  EXPECT_EQ(on["seed"], 7);

  // With the switch off, no wrap-up and no banned IDs, the matching members are left out entirely
  // rather than sent empty or null.
  auto quiet = config;
  quiet.sendThinkingKwarg = false;
  quiet.sampling.reasoningWrapUp.reset();
  quiet.sampling.thinkingOffBannedTokenIDs.clear();
  EXPECT_FALSE(LlamaRequestEncoding::chatTemplateKwargs(quiet, true));
  const auto plain = LlamaRequestEncoding::requestBody(quiet, briefChat(), 10, std::nullopt, true, std::nullopt);
  EXPECT_FALSE(plain.contains("chat_template_kwargs"));
  EXPECT_FALSE(plain.contains("reasoning_budget_message"));
  EXPECT_FALSE(LlamaRequestEncoding::requestBody(quiet, briefChat(), 10, std::nullopt, false, std::nullopt)
                   .contains("logit_bias"));
}

TEST(RequestEncoding, AnswerBudgetThatOverflowsIsRefused) {
  const auto config = testConfig();
  const auto max = std::numeric_limits<std::int64_t>::max();
  // max − 10 plus the allowance of 256 does not fit a signed 64-bit number and is refused instead
  // of wrapping round. With thinking on nothing is added, so even the maximum itself passes.
  EXPECT_THROW(LlamaRequestEncoding::requestBody(config, briefChat(), max - 10, std::nullopt, false, std::nullopt),
               LlamaRequestEncodingError);
  EXPECT_EQ(LlamaRequestEncoding::requestBody(config, briefChat(), max, std::nullopt, true, std::nullopt)["max_tokens"],
            max);
}

}  // namespace
}  // namespace dedava
