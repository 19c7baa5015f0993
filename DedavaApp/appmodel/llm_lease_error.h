// Why the application model did not hand out the language model: one kind per
// failure, with its payload, and the finished sentence the user reads as the
// error's description.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace dedava {

class LLMLeaseError : public std::runtime_error {
 public:
  enum class Kind {
    misconfigured,            // detail: why; a refused launch value or a misconfigured local model
    unauthorizedModelServed,  // detail: the reason the served model failed authorization
    unwatchableServer,        // detail: why the server's slots cannot be watched
    endpointNotReady,         // status: the HTTP status something on the endpoint answers
    startupFailed,            // detail: why the launched server did not come up
    startupTimedOut,          // detail: the server's log path
    remoteUnavailable,        // detail: the finished sentence
    damagedReaderPack,        // detail: the finished sentence
    notConfigured,            // detail: this computer's model install folder, filled in
  };

  static LLMLeaseError misconfigured(std::string message);
  static LLMLeaseError unauthorizedModelServed(std::string reason);
  static LLMLeaseError unwatchableServer(std::string reason);
  static LLMLeaseError endpointNotReady(std::int64_t status);
  static LLMLeaseError startupFailed(std::string detail);
  static LLMLeaseError startupTimedOut(std::string logPath);
  static LLMLeaseError remoteUnavailable(std::string message);
  static LLMLeaseError damagedReaderPack(std::string message);
  // Names this computer's model install folder.
  static LLMLeaseError notConfigured();

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::int64_t status() const { return status_; }
  std::string errorDescription() const { return what(); }

  friend bool operator==(const LLMLeaseError& a, const LLMLeaseError& b) {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_ && a.status_ == b.status_;
  }

  // The sentence of a kind and payload.
  static std::string describe(Kind kind, const std::string& detail, std::int64_t status);

 private:
  LLMLeaseError(Kind kind, std::string detail, std::int64_t status);
  Kind kind_;
  std::string detail_;
  std::int64_t status_ = 0;
};

}  // namespace dedava
