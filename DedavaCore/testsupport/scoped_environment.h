// An environment variable set for as long as a test scope runs; the earlier
// value (or its absence) comes back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace dedava::testing {

class ScopedEnvironmentValue {
 public:
  ScopedEnvironmentValue(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnvironmentValue() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnvironmentValue(const ScopedEnvironmentValue&) = delete;
  ScopedEnvironmentValue& operator=(const ScopedEnvironmentValue&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace dedava::testing
