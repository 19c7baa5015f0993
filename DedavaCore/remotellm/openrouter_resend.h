// When a refused or failed remote request is sent again: the resend policy and
// its delays, the service's Retry-After, and the words the user and the log
// are given for each resend.
#pragma once

#include "remotellm/openrouter_error.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dedava {

struct ResendPolicy {
  std::int64_t maxResends = 0;
  double baseDelaySeconds = 0;
  double maxDelaySeconds = 0;
  double retryAfterCapSeconds = 0;
  friend bool operator==(const ResendPolicy&, const ResendPolicy&) = default;

  // Four resends after about 2, 4, 8 and 16 s; a Retry-After up to 120 s is honoured.
  static ResendPolicy standard() { return {4, 2.0, 30.0, 120.0}; }
  static ResendPolicy none() { return {}; }

  // The wait in seconds before resend n (from 1), or none to give up: past
  // maxResends, or a Retry-After beyond the cap. Without a Retry-After the
  // exponential delay is shortened by a quarter of `unit` (in [0, 1]).
  std::optional<double> delay(std::int64_t beforeResend, std::optional<double> retryAfter, double unit) const;
  // The same with `unit` drawn uniformly from [0, 1].
  std::optional<double> delay(std::int64_t beforeResend, std::optional<double> retryAfter) const;
};

struct OpenRouterResend {
  OpenRouterResend() = delete;

  // A "Retry-After" value in seconds: a number not negative and finite, or an
  // HTTP date (0 when it has passed); none for anything else.
  static std::optional<double> retryAfter(std::optional<std::string_view> value,
                                          std::chrono::system_clock::time_point now);
  // Whether a failure may be resent; insufficient credits only when the
  // service named a wait.
  static bool isResendable(const OpenRouterError& error, bool withRetryAfter);
  // Why the request is sent again, in a few words for the user.
  static std::string reason(const OpenRouterError& error);
  // "OpenRouterClient: <reason>; sending the same request again in <s> s (resend n/max)".
  static std::string logLine(std::string_view reason, double delaySeconds, std::int64_t resend, std::int64_t of);
};

}  // namespace dedava
