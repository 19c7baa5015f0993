// Runs a piece of a test under a small file-size limit, so a write fails
// part-way with EFBIG (even for root); the SIGXFSZ it raises is ignored and
// the old limit and signal handler are restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <functional>

namespace dedava::testing {

inline void underFileSizeLimit(std::uint64_t bytes, const std::function<void()>& body) {
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = bytes;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  body();
  setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
}

}  // namespace dedava::testing
