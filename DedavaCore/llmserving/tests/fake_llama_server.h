// A stand-in llama-server on 127.0.0.1 for the failure cases a real server
// cannot be made to produce, and a registered tiny GGUF file for identity tests.
#pragma once

#include "foundation/digest.h"
#include "foundation/json_codec.h"
#include "llmserving/audited_model.h"
#include "llmserving/llama_server_client.h"
#include "llmserving/tests/test_files.h"
#include "testsupport/llama_server_answers.h"
#include "testsupport/loopback_server.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace dedava::testing {

// A GGUF header that declares architecture "qwen2" and name "Tiny", and a
// registry entry for exactly these bytes.
struct RegisteredTinyModel {
  explicit RegisteredTinyModel(std::string_view folderName) : folder(folderName) {
    bytes = GgufBytes().header(2).stringEntry("general.architecture", "qwen2").stringEntry("general.name", "Tiny").bytes();
    path = folder.write("tiny.gguf", bytes).string();
    sha256 = hexString(Sha256::of(bytes));
    ModelSamplingProfile profile;
    profile.id = "tiny-test-profile";
    profile.temperature = 0.6;
    profile.topK = 20;
    entry = AuditedModel{"tiny-test", sha256, "qwen2", "Tiny", LLMServingEngine::llamaServer, profile, 4096, "test"};
  }
  std::vector<AuditedModel> registry() const { return {entry}; }

  ScratchFolder folder;
  std::string bytes;
  std::string path;
  std::string sha256;
  AuditedModel entry;
};

// Counts requests per path; handlers are set before start().
class FakeLlamaServer {
 public:
  httplib::Server& http() { return loop_.server(); }
  void start() { loop_.start(); }
  void stop() { loop_.stop(); }
  std::string endpoint() const { return loop_.url(); }

  void count(const std::string& path) {
    std::lock_guard lock(mutex_);
    ++hits_[path];
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

  // Serves /props from a function of the hit number (from 1).
  void serveProps(std::function<Json(int)> props) {
    http().Get("/props", [this, props](const httplib::Request&, httplib::Response& res) {
      count("/props");
      res.set_content(props(hits("/props")).dump(), "application/json");
    });
  }
  void serveJson(const std::string& method, const std::string& path, int status, const std::string& body) {
    auto handler = [this, path, status, body](const httplib::Request&, httplib::Response& res) {
      count(path);
      res.status = status;
      res.set_content(body, "application/json");
    };
    if (method == "GET") http().Get(path, handler);
    else http().Post(path, handler);
  }

  // Releases handlers that wait for the test to end.
  std::atomic<bool> released{false};
  void holdUntilReleased(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!released && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~FakeLlamaServer() {
    released = true;
    loop_.stop();
  }

 private:
  LoopbackServer loop_;
  std::mutex mutex_;
  std::map<std::string, int> hits_;
};

// A port nothing listens on: a server that was started and stopped again.
inline std::string closedEndpoint() {
  LoopbackServer server;
  server.start();
  const auto url = server.url();
  server.stop();
  return url;
}

inline LlamaServerClient makeClient(const std::string& endpoint, bool requiresIdentity,
                                    std::vector<AuditedModel> registry = {}, double timeoutSeconds = 5,
                                    double stallToleranceSeconds = 600) {
  ModelSamplingProfile profile;
  profile.id = "configured";
  auto config = LlamaServerClientConfig::make(endpoint, nullptr, "configured-model", requiresIdentity, timeoutSeconds,
                                              stallToleranceSeconds, true, std::nullopt, profile);
  return LlamaServerClient(std::move(config), std::move(registry));
}

}  // namespace dedava::testing
