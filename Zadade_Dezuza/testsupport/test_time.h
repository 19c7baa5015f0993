// The time a test has: ctest gives each entry ZAREVE_TEST_TIMEOUT_SECONDS
// (every test of a suite run in one process shares it) and ends the process
// when it is spent, with no message of the test's own. A wait cut to
// withinTestTime() ends early enough for the test to fail with its message,
// its screenshot and its tear-down.
#pragma once

#include <chrono>
#include <optional>

namespace dedava::dezuza::testing {

// The entry's timeout; none when the test runs outside ctest.
std::optional<std::chrono::seconds> testTimeout();

// `wanted`, or less: what is left of the entry's timeout since the test
// program started, less a reserve for the failure's report (a tenth of the
// timeout, at least 20 s); at least one second, so the wait still looks once.
std::chrono::milliseconds withinTestTime(std::chrono::milliseconds wanted);

// What is left of the entry's timeout since the test program started once
// `reserve` is kept back for what the test still has to do after a wait.
// Never below zero; outside ctest, counted from a timeout of five minutes.
std::chrono::milliseconds timeLeftBeforeTheTimeout(std::chrono::seconds reserve);

}  // namespace dedava::dezuza::testing
