// The small shared pieces that tie the launcher of the local llama-server to
// its clients: the per-launch API key, the lock-guarded record of where the
// server is and which key it wants, and the record of what this process
// launched on each endpoint.
#pragma once

#include "llmserving/model_bytes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace dedava {

class LlamaServerKeyError : public std::runtime_error {
 public:
  LlamaServerKeyError() : std::runtime_error("Couldn't generate the local model server key.") {}
};

struct LlamaServerAPIKey {
  LlamaServerAPIKey() = delete;
  // Hands the key to the server process.
  static constexpr const char* environmentVariable = "LLAMA_API_KEY";
  // 32 bytes from the kernel's secure generator as 64 lower-case hexadecimal
  // characters, new for every launch. Throws LlamaServerKeyError.
  static std::string generate();
};

// Where the local server is and which key it wants. Shared by the launcher and
// every client of that server; reads copy under the lock, never holding it
// across a request.
class LlamaServerTarget {
 public:
  struct Current {
    std::string endpoint;  // URL, such as "http://127.0.0.1:18142"
    std::optional<std::string> apiKey;
  };

  LlamaServerTarget(std::string endpoint, std::optional<std::string> apiKey);
  // A server not started yet: "http://127.0.0.1:0", no key.
  static std::shared_ptr<LlamaServerTarget> unstarted();

  Current current() const;
  std::string endpoint() const;
  std::optional<std::string> apiKey() const;

  // ("Authorization", "Bearer " + key) when a key is set.
  std::optional<std::pair<std::string, std::string>> authorizationHeader() const;
  // A copy of a request (anything with a `headers` list of name/value pairs)
  // carrying the authorization header when a key is set.
  template <typename Request>
  Request authorized(Request request) const {
    if (auto header = authorizationHeader()) request.headers.push_back(std::move(*header));
    return request;
  }

  // Made by the launcher: a started server's endpoint and key; a stop keeps the
  // endpoint and clears the key.
  void setLaunched(std::string endpoint, std::string apiKey);
  void clearKey();

 private:
  mutable std::mutex mutex_;
  Current current_;
};

// The process-wide record of the servers this process launched, keyed by
// endpoint key, with a counter raised on every change.
struct LauncherSpawnBinding {
  LauncherSpawnBinding() = delete;

  struct Capture {
    std::string endpointKey;
    std::string modelPath;
    std::int32_t serverPID = 0;
    ModelBytes::Fingerprint modelFingerprint;
    std::optional<std::string> kvCacheType;
    friend bool operator==(const Capture&, const Capture&) = default;
  };

  // "host:port" of a URL: the host in lower case (empty when none), the
  // explicit port or else 443 for https and 80 otherwise.
  static std::string endpointKey(const std::string& url);

  static std::optional<Capture> capture(const std::string& endpointURL);
  // What stands against the served identity of a server that reports
  // modelPath; none when nothing does (or this process did not launch it).
  static std::optional<std::string> problem(const std::string& endpointKey, const std::string& modelPath);

  // Replaces any earlier capture for the same endpoint key.
  static void insert(Capture capture);
  // Removes the capture for the endpoint key only while it names that process.
  static void remove(const std::string& endpointKey, std::int32_t serverPID);
  static std::int64_t changeCounter();
};

}  // namespace dedava
