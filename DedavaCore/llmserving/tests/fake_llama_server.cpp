/*
 * Builds the test doubles for the client tests: a tiny GGUF file whose digest sits in a registry
 * entry, and a loopback HTTP server with scripted answers. Each scripted handler counts its
 * request before it answers, so a test can later ask how often a path was hit. Handlers are
 * registered first, then the server starts, and the destructor frees waiting handlers before it
 * stops the loop.
 */
#include "llmserving/tests/fake_llama_server.h"

namespace dedava::testing {

RegisteredTinyModel::RegisteredTinyModel(std::string_view folderName) : folder(folderName) {
  bytes = GgufBytes().header(2).stringEntry("general.architecture", "qwen2").stringEntry("general.name", "Tiny").bytes();
  path = folder.write("tiny.gguf", bytes).string();
  // Hashed from memory, so the entry matches the file only while both use the same bytes.
  sha256 = hexString(Sha256::of(bytes));
  ModelSamplingProfile profile;
  profile.id = "tiny-test-profile";
  profile.temperature = 0.6;
  profile.topK = 20;
  entry = AuditedModel{"tiny-test", sha256, "qwen2", "Tiny", LLMServingEngine::llamaServer, profile, 4096, "test"};
}

void FakeLlamaServer::count(const std::string& path) {
  // Handlers run on server threads while the test reads the counts from its own.
  std::lock_guard lock(mutex_);
  ++hits_[path];
}

int FakeLlamaServer::hits(const std::string& path) {
  std::lock_guard lock(mutex_);
  return hits_[path];
}

void FakeLlamaServer::serveProps(std::function<Json(int)> props) {
  http().Get("/props", [this, props](const httplib::Request&, httplib::Response& res) {
    count("/props");
    // The request is counted first, so props receives 1 on the first call.
    res.set_content(props(hits("/props")).dump(), "application/json");
  });
}

void FakeLlamaServer::serveJson(const std::string& method, const std::string& path, int status, const std::string& body) {
  // Captures copies because the handler outlives this call's arguments.
  auto handler = [this, path, status, body](const httplib::Request&, httplib::Response& res) {
    count(path);
    res.status = status;
    res.set_content(body, "application/json");
  };
  if (method == "GET") http().Get(path, handler);
  else http().Post(path, handler);
}

void FakeLlamaServer::holdUntilReleased(std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!released && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

FakeLlamaServer::~FakeLlamaServer() {
  // Must precede stop, so that a handler in holdUntilReleased leaves at its next 10 ms check.
  released = true;
  loop_.stop();
}

std::string closedEndpoint() {
  LoopbackServer server;
  server.start();
  const auto url = server.url();
  server.stop();
  return url;
}

LlamaServerClient makeClient(const std::string& endpoint, bool requiresIdentity, std::vector<AuditedModel> registry,
                             double timeoutSeconds, double stallToleranceSeconds) {
  ModelSamplingProfile profile;
  profile.id = "configured";
  auto config = LlamaServerClientConfig::make(endpoint, nullptr, "configured-model", requiresIdentity, timeoutSeconds,
                                              stallToleranceSeconds, true, std::nullopt, profile);
  return LlamaServerClient(std::move(config), std::move(registry));
}

}  // namespace dedava::testing
