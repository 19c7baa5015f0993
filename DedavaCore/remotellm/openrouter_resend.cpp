/*
 * Decides whether and when a failed request goes out again, and words that decision for the user
 * and the log. The policy turns a resend number and an optional server wait into seconds or a
 * refusal. The other functions are stateless helpers that read the header, classify the error and
 * build the texts.
 */
#include "remotellm/openrouter_resend.h"

#include "foundation/secure_random.h"
#include "modelinstall/resumable_downloader.h"

#include <algorithm>
#include <cmath>

namespace dedava {

std::optional<double> ResendPolicy::delay(std::int64_t beforeResend, std::optional<double> retryAfter,
                                          double unit) const {
  // The limit comes before the server's wait, so a Retry-After never buys an extra resend; with
  // maxResends 0 even resend 1 is refused.
  if (beforeResend > maxResends) return std::nullopt;
  if (retryAfter) {
    // A server wait is returned unchanged, neither shortened nor held to maxDelaySeconds: with the
    // standard policy 90 gives 90, though the exponential delay stops at 30.
    if (*retryAfter <= retryAfterCapSeconds) return *retryAfter;
    return std::nullopt;
  }
  const double exponential = baseDelaySeconds * std::pow(2.0, static_cast<double>(beforeResend - 1));
  // The cap applies before the shortening. In the standard policy resend 4 has 2 * 2^3 = 16 s, so
  // unit 1 gives 12 s and unit 0 the full 16.
  return std::min(maxDelaySeconds, exponential) * (1.0 - 0.25 * std::clamp(unit, 0.0, 1.0));
}

std::optional<double> ResendPolicy::delay(std::int64_t beforeResend, std::optional<double> retryAfter) const {
  // A double holds every integer up to 2^53 exactly, so the quotient below reaches both 0 and 1.
  constexpr std::uint64_t range = std::uint64_t(1) << 53;
  std::uint64_t random = 0;
  for (const std::uint8_t byte : secureRandomBytes(8)) random = (random << 8) | byte;
  const std::uint64_t drawn = random % (range + 1);  // 0 ... 2^53, both ends included
  return delay(beforeResend, retryAfter, static_cast<double>(drawn) / static_cast<double>(range));
}

std::optional<double> OpenRouterResend::retryAfter(std::optional<std::string_view> value,
                                                   std::chrono::system_clock::time_point now) {
  if (auto seconds = ResumableDownloader::retryAfterSeconds(value, now)) return seconds;
  // A date in the past means "now"; a number is read the same at any time.
  if (ResumableDownloader::retryAfterSeconds(value, std::chrono::system_clock::time_point{})) return 0.0;
  return std::nullopt;
}

bool OpenRouterResend::isResendable(const OpenRouterError& error, bool withRetryAfter) {
  if (error.kind() == OpenRouterError::Kind::insufficientCredits) return withRetryAfter;
  return error.isTransient();
}

std::string OpenRouterResend::reason(const OpenRouterError& error) {
  using Kind = OpenRouterError::Kind;
  switch (error.kind()) {
    case Kind::insufficientCredits:
    case Kind::rateLimited: return "OpenRouter asked to wait";
    case Kind::providerUnavailable:
    case Kind::providerFailed: return "Parasail is busy";
    case Kind::unreachable: return "OpenRouter couldn't be reached";
    case Kind::connectionLost:
    case Kind::streamEndedEarly: return "the connection to OpenRouter dropped";
    case Kind::stalled: return "OpenRouter went quiet";
    default: return "OpenRouter failed";
  }
}

std::string OpenRouterResend::logLine(std::string_view reason, double delaySeconds, std::int64_t resend,
                                      std::int64_t of) {
  // Only the text is rounded: a delay of 2.5 s reads as 3 s, one of 0.4 s as 0 s.
  const auto seconds = static_cast<std::int64_t>(std::round(delaySeconds));  // halves away from zero
  return "OpenRouterClient: " + std::string(reason) + "; sending the same request again in " +
         std::to_string(seconds) + " s (resend " + std::to_string(resend) + "/" + std::to_string(of) + ")";
}

}  // namespace dedava
