// Which failures of a language-model request a caller may try again on its
// own. Refusals no retry can change are final; failures a second draw may
// cure may be retried. How often is the caller's own bound.
#pragma once

#include <exception>

namespace dedava {

// Errors of other subsystems (the remote service client) that decide for
// themselves whether a second draw may cure them.
class AutomaticRetryClassified {
 public:
  virtual ~AutomaticRetryClassified() = default;
  virtual bool allowsAutomaticRetry() const = 0;
};

struct LLMServingRefusal {
  LLMServingRefusal() = delete;
  static bool allowsAutomaticRetry(const std::exception_ptr& error);
};

}  // namespace dedava
