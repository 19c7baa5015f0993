/*
 * Shortens waits to the time the test program still has, counted on the steady clock from when its
 * static objects were made. withinTestTime() chooses a reserve, timeLeftBeforeTheTimeout() takes
 * it and the time already used from the timeout, and the result caps the wait.
 */
#include "testsupport/test_time.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace dedava::dezuza::testing {
namespace {

using namespace std::chrono_literals;

// When the test program started (its static objects are made before main).
const std::chrono::steady_clock::time_point programStarted = std::chrono::steady_clock::now();

}  // namespace

std::optional<std::chrono::seconds> testTimeout() {
  const char* value = std::getenv("ZAREVE_TEST_TIMEOUT_SECONDS");
  if (!value || !*value) return std::nullopt;
  try {
    std::size_t used = 0;
    const long seconds = std::stol(value, &used);
    // stol ignores what follows the number: "300s" uses 3 of 4 characters and is refused.
    if (used != std::string(value).size() || seconds <= 0) return std::nullopt;
    return std::chrono::seconds(seconds);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::chrono::milliseconds timeLeftBeforeTheTimeout(std::chrono::seconds reserve) {
  const auto left = programStarted + testTimeout().value_or(300s) - reserve - std::chrono::steady_clock::now();
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

std::chrono::milliseconds withinTestTime(std::chrono::milliseconds wanted) {
  const auto timeout = testTimeout();
  if (!timeout) return wanted;
  const auto reserve =
      std::chrono::duration_cast<std::chrono::seconds>(std::max<std::chrono::milliseconds>(20s, *timeout / 10));
  // With a timeout of 300 s the reserve is 30 s: after 100 s, a wanted 200 s becomes 170 s; after
  // 290 s, it becomes 1 s.
  return std::min(wanted, std::max<std::chrono::milliseconds>(timeLeftBeforeTheTimeout(reserve), 1s));
}

}  // namespace dedava::dezuza::testing
