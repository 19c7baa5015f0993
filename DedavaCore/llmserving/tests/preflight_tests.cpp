/*
 * Pins the arithmetic that decides whether a counted request may be sent, and the refusals it
 * leads to. A preflight joins a count with a safety reserve and an optional prompt ceiling; the
 * input allowed is the window minus the answer budget minus the reserve, lowered to the ceiling
 * when that is smaller. Refusals are compared by kind, by value and by their exact text, since the
 * text carries the numbers. A fixed-rule backend then takes the same logic through the shared
 * interface operations.
 */
#include "foundation/json_codec.h"
#include "llmserving/llama_completing.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

const std::string kDigestA(64, 'a');
// Twelve distinct digits come first because refusal texts show just the first 12 of a digest.
const std::string kDigestB = "0123456789ab" + std::string(52, 'f');

// The defaults with a 512 reserve allow 131072 − 20480 − 512 = 110080 input tokens, the number
// most tests below work around.
LlamaExactInputCount count(std::int64_t input, std::int64_t wire = 20480, std::int64_t window = 131072) {
  return {input, wire, window, kDigestA, "llama-server@127.0.0.1:18142"};
}

// Returns the refusal an action throws, so a test can check kind, value and text together. When
// nothing is thrown it records a failure and returns a filler value so that the caller can go on;
// exceptions of another type pass through.
LlamaExactPreflightError refusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const LlamaExactPreflightError& error) {
    return error;
  }
  ADD_FAILURE() << "no refusal";
  return LlamaExactPreflightError::counterUnavailable("none");
}

TEST(PreflightTest, AllowanceAndCeiling) {
  struct Case {
    std::optional<std::int64_t> ceiling;
    std::int64_t reserve;
    std::int64_t allowed;
    std::int64_t storedReserve;
    bool ceilingBinds;
  };
  // The rows differ from the first in one or two inputs. A ceiling equal to the window's allowance
  // (110080) does not bind, a lower one does. A requested reserve of 100 is raised to 512, while
  // 1024 is kept and allows 131072 − 20480 − 1024 = 109568.
  const std::vector<Case> cases{
      {std::nullopt, 512, 110080, 512, false},
      {110080, 512, 110080, 512, false},
      {100000, 512, 100000, 512, true},
      {std::nullopt, 100, 110080, 512, false},
      {std::nullopt, 1024, 109568, 1024, false},
  };
  for (const auto& c : cases) {
    LlamaExactPreflight preflight(count(1000), c.reserve, c.ceiling, std::nullopt);
    EXPECT_EQ(preflight.allowedInputTokens(), c.allowed);
    EXPECT_EQ(preflight.safetyReserveTokens(), c.storedReserve);
    EXPECT_EQ(preflight.promptCeilingBinds(), c.ceilingBinds);
    EXPECT_TRUE(preflight.fits());
    EXPECT_TRUE(preflight.isFeasible());
  }
}

TEST(PreflightTest, RequireFitAtTheEdge) {
  // Input equal to the allowance still fits; one token more, further down, is refused.
  LlamaExactPreflight exact(count(110080), 512, std::nullopt, std::nullopt);
  // On success requireFit hands back a preflight that carries the stage name, with the allowance
  // unchanged.
  auto staged = exact.requireFit("local completion");
  EXPECT_EQ(staged.stage(), "local completion");
  EXPECT_EQ(staged.allowedInputTokens(), 110080);

  LlamaExactPreflight over(count(110081), 512, std::nullopt, std::nullopt);
  EXPECT_FALSE(over.fits());
  auto error = refusal([&] { over.requireFit("clip reading"); });
  EXPECT_EQ(error, LlamaExactPreflightError::overBudget("clip reading", 110081, 110080, 20480, 131072, 512));
  EXPECT_STREQ(error.what(),
               "clip reading does not fit the served context: 110081 exact input tokens exceed the 110080-token "
               "allowance (131072 context − 20480 response − 512 reserve). Nothing was sent.");

  // Here the window would allow 110080, so 100001 is refused on account of the ceiling alone. It
  // gets a kind of its own, and its text names both limits.
  LlamaExactPreflight deep(count(100001), 512, 100000, std::nullopt);
  error = refusal([&] { deep.requireFit("clip reading"); });
  EXPECT_EQ(error.kind(), LlamaExactPreflightError::Kind::overReliablePromptDepth);
  EXPECT_STREQ(error.what(),
               "clip reading exceeds the model's reliable prompt depth (100000 tokens, audited): 100001 exact input "
               "tokens. The served window would have allowed 110080 (131072 context − 20480 response − 512 reserve), "
               "but the served model is not measured to answer past 100000 prompt tokens. Nothing was sent.");

  // A ceiling that does not bind never gives the depth refusal.
  LlamaExactPreflight loose(count(110081), 512, 120000, std::nullopt);
  // The ceiling of 120000 lies above the window's 110080, so the input is over the window's
  // allowance and the plain budget refusal applies.
  EXPECT_EQ(refusal([&] { loose.requireFit("s"); }).kind(), LlamaExactPreflightError::Kind::overBudget);
}

TEST(PreflightTest, InfeasibleComesFirst) {
  for (std::optional<std::int64_t> ceiling : {std::optional<std::int64_t>(), std::optional<std::int64_t>(10)}) {
    // The answer budget is 130560, so 131072 − 130560 − 512 leaves 0 tokens for input. Zero is
    // already infeasible, even though the counted input is 0 as well and would not exceed it.
    LlamaExactPreflight preflight(count(0, 131072 - 512), 512, ceiling, std::nullopt);
    EXPECT_FALSE(preflight.isFeasible());
    auto error = refusal([&] { preflight.requireFit("ordering"); });
    // The same error is expected with no ceiling and with a ceiling of 10: feasibility is judged
    // before the ceiling can produce a refusal.
    EXPECT_EQ(error, LlamaExactPreflightError::infeasible("ordering", 130560, 131072, 512));
    EXPECT_STREQ(error.what(),
                 "ordering is infeasible: a 131072-token context cannot fit the requested response (130560 tokens) "
                 "plus the safety reserve (512 tokens).");
  }
}

TEST(PreflightTest, RequireCounter) {
  LlamaExactPreflight preflight(count(10), 512, std::nullopt, std::nullopt);
  EXPECT_NO_THROW(preflight.requireCounter("llama-server@127.0.0.1:18142", 131072));
  // Same server name, smaller window: the name alone is not enough, because the allowance was
  // worked out from the window the count recorded.
  auto error = refusal([&] { preflight.requireCounter("llama-server@127.0.0.1:18142", 65536); });
  EXPECT_EQ(error, LlamaExactPreflightError::foreignPreflight("llama-server@127.0.0.1:18142 / 131072-token context",
                                                              "llama-server@127.0.0.1:18142 / 65536-token context"));
  EXPECT_STREQ(error.what(),
               "This request was authorized against llama-server@127.0.0.1:18142 / 131072-token context but is being "
               "sent to llama-server@127.0.0.1:18142 / 65536-token context. A count is evidence about ONE server and "
               "ONE window; nothing was sent.");
  EXPECT_EQ(refusal([&] { preflight.requireCounter("other", 131072); }).kind(),
            LlamaExactPreflightError::Kind::foreignPreflight);
}

TEST(PreflightTest, OtherRefusalTexts) {
  // Both 64-digit digests are cut to 12 digits, so the text stays readable and still tells the two
  // bodies apart.
  EXPECT_STREQ(LlamaExactPreflightError::requestBodyDrift(kDigestA, kDigestB).what(),
               "Request body changed between preflight and submission (counted aaaaaaaaaaaa…, submitting "
               "0123456789ab…). Nothing was sent.");
  EXPECT_STREQ(LlamaExactPreflightError::counterUnavailable("HTTP 500").what(),
               "Exact input-token counting failed: HTTP 500. Nothing was sent — an approximate estimate is not an "
               "authorization path.");
  EXPECT_STREQ(LlamaExactPreflightError::serverIdentityUnavailable("no n_ctx").what(),
               "The llama-server did not report the identity needed to budget a request: no n_ctx.");
}

TEST(PreflightTest, CountRecordRoundTripsAndRequiresEveryKey) {
  const auto original = count(42);
  const auto json = original.toJson();
  EXPECT_EQ(decodeJson<LlamaExactInputCount>(json), original);
  for (const char* key : {"inputTokens", "wireMaxTokens", "servedContextTokens", "requestBodySHA256", "counterIdentity"}) {
    // A new copy for each key, so that exactly one key is absent at a time and no default can fill
    // in for it.
    auto partial = json;
    partial.erase(key);
    EXPECT_THROW(decodeJson<LlamaExactInputCount>(partial), JsonDecodeError) << key;
  }
}

// A backend that counts by a fixed rule, to exercise the shared operations.
class FixedCounter : public LlamaCompleting {
 public:
  // Set by the test between calls, to change the limit without building another backend.
  std::optional<std::int64_t> ceiling;
  bool healthy = true;

  bool health(const TaskContext&) override { return healthy; }
  std::optional<std::int64_t> reliablePromptTokenCeiling(const TaskContext&) override { return ceiling; }
  LLMServingIdentity servingIdentity(const TaskContext&) override { throw std::logic_error("not used"); }
  LlamaCompletionResult complete(const TaskContext&, const LlamaCompletionRequest&) override { return {}; }
  // One token per content byte and a window of 4096, which keeps the expected numbers easy to work
  // out by hand. The digest is a constant, as completePreflighted here does not compare it.
  LlamaExactInputCount exactInputTokens(const TaskContext&, const LlamaCompletionRequest& request) override {
    std::int64_t tokens = 0;
    for (const auto& message : request.messages) tokens += static_cast<std::int64_t>(message.content.size());
    return {tokens, request.maxTokens, 4096, kDigestA, "fixed"};
  }
  LlamaCompletionResult completePreflighted(const TaskContext&, const LlamaExactPreflight&,
                                            const LlamaCompletionRequest&) override {
    return {};
  }
};

TEST(PreflightTest, SharedOperationsOfTheInterface) {
  FixedCounter backend;
  TaskContext task;
  LlamaCompletionRequest request{{{"user", std::string(100, 'x')}}, 1000, std::nullopt, false};

  auto preflight = backend.exactPreflight(task, request);
  // The shared operation brings its own reserve of 512, giving 2584 allowed tokens for 100 counted
  // ones.
  EXPECT_EQ(preflight.allowedInputTokens(), 4096 - 1000 - 512);
  // exactPreflight judges nothing and leaves the stage empty; requireExactFit adds the stage along
  // with the check.
  EXPECT_FALSE(preflight.stage().has_value());
  EXPECT_EQ(backend.requireExactFit(task, "health probe", request).stage(), "health probe");

  // The 100 counted tokens now exceed the ceiling, while the window still has room.
  backend.ceiling = 50;
  EXPECT_FALSE(backend.exactPreflight(task, request).fits());  // returned, not refused
  EXPECT_EQ(refusal([&] { backend.requireExactFit(task, "s", request); }).kind(),
            LlamaExactPreflightError::Kind::overReliablePromptDepth);

  // The yes-or-no health answer maps to serving or unreachable.
  EXPECT_EQ(backend.healthState(task), LlamaServerHealthState::serving());
  backend.healthy = false;
  EXPECT_EQ(backend.healthState(task), LlamaServerHealthState::unreachable());
}

}  // namespace
}  // namespace dedava
