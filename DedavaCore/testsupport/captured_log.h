// The core log's lines captured for one test: while it lives, every line
// CoreLog writes goes to it instead of standard error.
#pragma once

#include "foundation/core_log.h"

#include <mutex>
#include <string>
#include <vector>

namespace dedava::testing {

class CapturedLog {
 public:
  CapturedLog() {
    CoreLog::setSinkForTesting([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~CapturedLog() { CoreLog::setSinkForTesting(nullptr); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // Each line with its line feed, in the order written.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace dedava::testing
