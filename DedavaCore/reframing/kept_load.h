// A thing that is loaded at most once per process: the first caller runs the
// loader, and its outcome, the thing or the failure, is kept and handed to
// every later caller. A failed load is not retried.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace dedava::ReframeAnalyzer {

template <typename Thing>
class KeptLoad {
 public:
  explicit KeptLoad(std::function<Thing()> loader) : loader_(std::move(loader)) {}

  // The loaded thing; rethrows the kept failure.
  const Thing& get() {
    std::call_once(once_, [this] {
      try {
        thing_ = std::make_unique<Thing>(loader_());
      } catch (...) {
        failure_ = std::current_exception();
      }
      loader_ = nullptr;
    });
    if (failure_) std::rethrow_exception(failure_);
    return *thing_;
  }

 private:
  std::function<Thing()> loader_;
  std::once_flag once_;
  std::unique_ptr<Thing> thing_;
  std::exception_ptr failure_;
};

}  // namespace dedava::ReframeAnalyzer
