/*
 * Checks the rules for sending a failed request again: how long to wait, how a Retry-After header
 * is read, which errors qualify and what the log says. The functions under test take the time, the
 * random unit and the error as arguments, so the tables give exact results without a clock or a
 * network.
 */
#include "remotellm/openrouter_resend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava {
namespace {

TEST(OpenRouterResend, ThePolicyWaitsExponentiallyOrAsToldAndGivesUp) {
  const ResendPolicy standard = ResendPolicy::standard();
  struct Case {
    std::int64_t resend;
    std::optional<double> retryAfter;
    double unit;
    std::optional<double> expected;
  };
  // The wait is 2^resend seconds less up to a quarter, scaled by the unit: resend 3 at 0.5 gives 8
  // × (1 - 0.125) = 7. A Retry-After replaces that sum and ignores the unit, but 600 seconds is
  // too long and ends the resending. A fifth resend is refused whatever the header says.
  const std::vector<Case> cases{
      {1, std::nullopt, 0.0, 2.0},  {1, std::nullopt, 1.0, 1.5},  {2, std::nullopt, 0.0, 4.0},
      {3, std::nullopt, 0.5, 7.0},  {4, std::nullopt, 1.0, 12.0}, {5, std::nullopt, 0.0, std::nullopt},
      {1, 7.0, 1.0, 7.0},           {1, 120.0, 0.0, 120.0},       {1, 600.0, 0.0, std::nullopt},
      {5, 7.0, 0.0, std::nullopt},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.resend);
    EXPECT_EQ(standard.delay(testCase.resend, testCase.retryAfter, testCase.unit), testCase.expected);
  }
  EXPECT_EQ(ResendPolicy::none().delay(1, std::nullopt, 0.0), std::nullopt);
  // Without a unit the policy draws one itself, so only the range can be checked: 16 seconds less
  // at most a quarter is 12.
  for (int i = 0; i < 50; ++i) {
    const double drawn = *standard.delay(4, std::nullopt);
    EXPECT_GE(drawn, 12.0);
    EXPECT_LE(drawn, 16.0);
  }
}

TEST(OpenRouterResend, RetryAfterIsSecondsOrAnHttpDate) {
  const auto now = std::chrono::system_clock::from_time_t(1784000000);  // 2026-07-14 03:33:20 UTC
  struct Case {
    std::optional<std::string_view> value;
    std::optional<double> expected;
  };
  // Blanks around the number are dropped and fractions are kept. A date is turned into seconds
  // from now, and one already past gives 0, meaning no wait, while a negative number gives nothing
  // at all.
  const std::vector<Case> cases{
      {"7", 7.0},
      {" 2.5\t", 2.5},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"Tue, 14 Jul 2026 03:33:30 GMT", 10.0},
      {"Mon, 13 Jul 2026 03:33:30 GMT", 0.0},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(std::string(testCase.value.value_or("(none)")));
    EXPECT_EQ(OpenRouterResend::retryAfter(testCase.value, now), testCase.expected);
  }
}

TEST(OpenRouterResend, WhatIsResentAndWhy) {
  struct Case {
    OpenRouterError error;
    bool withRetryAfter;
    bool resendable;
    std::string reason;
  };
  // Retry-After makes a credit refusal resendable but doesn't rescue a 404 or a rejected key. The
  // reason depends on the error alone, so errors that are not resent have one too.
  const std::vector<Case> cases{
      {OpenRouterError::rateLimited("x"), false, true, "OpenRouter asked to wait"},
      {OpenRouterError::insufficientCredits("x"), true, true, "OpenRouter asked to wait"},
      {OpenRouterError::insufficientCredits("x"), false, false, "OpenRouter asked to wait"},
      {OpenRouterError::providerUnavailable(503, "x"), false, true, "Parasail is busy"},
      {OpenRouterError::providerUnavailable(404, "x"), true, false, "Parasail is busy"},
      {OpenRouterError::providerFailed(502, "x"), false, true, "Parasail is busy"},
      {OpenRouterError::unreachable("x"), false, true, "OpenRouter couldn't be reached"},
      {OpenRouterError::connectionLost("x"), false, true, "the connection to OpenRouter dropped"},
      {OpenRouterError::streamEndedEarly("x"), false, true, "the connection to OpenRouter dropped"},
      {OpenRouterError::stalled(2), false, true, "OpenRouter went quiet"},
      {OpenRouterError::offline(60), false, false, "OpenRouter failed"},
      {OpenRouterError::unauthorized("x"), true, false, "OpenRouter failed"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.error.what());
    EXPECT_EQ(OpenRouterResend::isResendable(testCase.error, testCase.withRetryAfter), testCase.resendable);
    EXPECT_EQ(OpenRouterResend::reason(testCase.error), testCase.reason);
  }
  EXPECT_EQ(OpenRouterResend::logLine("OpenRouter asked to wait", 7.0, 1, 4),
            "OpenRouterClient: OpenRouter asked to wait; sending the same request again in 7 s (resend 1/4)");
  // The delay is rounded for display with halves going up: 2.5 shows as 3, where printf's "%.0f"
  // would give 2.
  EXPECT_EQ(OpenRouterResend::logLine("x", 2.5, 2, 4), "OpenRouterClient: x; sending the same request again in 3 s (resend 2/4)");
}

}  // namespace
}  // namespace dedava
