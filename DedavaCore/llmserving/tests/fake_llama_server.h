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
  explicit RegisteredTinyModel(std::string_view folderName);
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

  void count(const std::string& path);
  int hits(const std::string& path);

  // Serves /props from a function of the hit number (from 1).
  void serveProps(std::function<Json(int)> props);
  void serveJson(const std::string& method, const std::string& path, int status, const std::string& body);

  // Releases handlers that wait for the test to end.
  std::atomic<bool> released{false};
  void holdUntilReleased(std::chrono::seconds limit = std::chrono::seconds(20));
  ~FakeLlamaServer();

 private:
  LoopbackServer loop_;
  std::mutex mutex_;
  std::map<std::string, int> hits_;
};

// A port nothing listens on: a server that was started and stopped again.
std::string closedEndpoint();

LlamaServerClient makeClient(const std::string& endpoint, bool requiresIdentity, std::vector<AuditedModel> registry = {},
                             double timeoutSeconds = 5, double stallToleranceSeconds = 600);

}  // namespace dedava::testing
