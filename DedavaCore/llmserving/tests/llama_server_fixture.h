// A test fixture that runs the real llama-server on the tiny random-weight
// test model: a free port on 127.0.0.1, a fresh key handed over in
// LLAMA_API_KEY (never on the command line), ready once /health answers, and
// stopped in TearDown. The log tail is printed when a test failed.
//
// Needs ZAREVE_LLAMA_SERVER (the llama-server program) and ZAREVE_TINY_MODEL
// (the model built by make-tiny-gguf); CTest sets both.
#pragma once

#include "foundation/process.h"
#include "llmserving/llama_server_client.h"
#include "llmserving/llama_server_target.h"
#include "foundation/loopback_port.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace dedava::testing {

namespace llama_server_fixture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kStartupDeadline = 60s;
inline constexpr const char* kHost = "127.0.0.1";

inline std::string requiredEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The key the server gets; a fresh one for every test, like every launch.
inline std::string randomHexKey() { return LlamaServerAPIKey::generate(); }

inline std::string fileTail(const fs::path& path, std::size_t bytes = 6000) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(no log at " + path.string() + ")";
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

inline bool pidExists(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace llama_server_fixture

class LlamaServerTest : public ::testing::Test {
 protected:
  // The served window; a test that needs room for a reserve asks for more.
  virtual int contextTokens() const { return 512; }
  // The environment variable naming the model file to serve.
  virtual const char* modelVariable() const { return "ZAREVE_TINY_MODEL"; }

  void SetUp() override {
    using namespace llama_server_fixture;
    serverProgram_ = requiredEnvironment("ZAREVE_LLAMA_SERVER");
    model_ = requiredEnvironment(modelVariable());
    ASSERT_FALSE(serverProgram_.empty()) << "ZAREVE_LLAMA_SERVER is not set";
    ASSERT_FALSE(model_.empty()) << modelVariable() << " is not set";
    ASSERT_TRUE(fs::is_regular_file(serverProgram_)) << "no llama-server at " << serverProgram_;
    ASSERT_TRUE(fs::is_regular_file(model_)) << "no test model at " << model_ << " (build zareve_tiny_model)";

    std::string pattern = (fs::temp_directory_path() / "zareve-llama-server-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "mkdtemp failed";
    workDir_ = pattern;
    key_ = randomHexKey();

    // The port may be taken between picking it and the server binding it;
    // then the server is started again on a new port.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      std::string problem;
      switch (startServer(attempt, problem)) {
        case Start::ready: return;
        case Start::failed: FAIL() << problem;
        case Start::portTaken: break;
      }
    }
    FAIL() << "llama-server found its port taken 3 times in a row";
  }

  void TearDown() override {
    using namespace llama_server_fixture;
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    if (server_) {
      const pid_t pid = server_->pid();
      ProcessExit exit = server_->terminate(10000ms);
      EXPECT_FALSE(exit.signaled && exit.signal == SIGKILL) << "llama-server ignored SIGTERM and had to be killed";
      server_.reset();
      EXPECT_FALSE(pidExists(pid)) << "llama-server (pid " << pid << ") is still there";
      EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "/proc entry of pid " << pid << " remains";
    }
    if (!workDir_.empty()) {
      if (HasFailure()) {
        std::cerr << "llama-server log kept at " << logPath_ << "; tail:\n" << fileTail(logPath_) << "\n";
      } else {
        std::error_code ignored;
        fs::remove_all(workDir_, ignored);
      }
    }
  }

  enum class Start { ready, portTaken, failed };

  // Ready once /health answers 200. On failure `problem` says what happened;
  // TearDown prints the log tail.
  Start startServer(int attempt, std::string& problem) {
    using namespace llama_server_fixture;
    using namespace std::chrono_literals;
    port_ = LoopbackPort::free();
    logPath_ = workDir_ / ("llama-server-" + std::to_string(attempt) + ".log");

    ProcessSpec command;
    command.executable = serverProgram_;
    command.arguments = {"-m", model_,
                         "--host", kHost,
                         "--port", std::to_string(port_),
                         "-c", std::to_string(contextTokens()),
                         "--slots",
                         "-np", "1",
                         "-t", "2",
                         "--no-webui"};
    // The key goes through the environment, where other users cannot read it
    // (a command line is visible to everyone in /proc).
    command.environment["LLAMA_API_KEY"] = key_;
    command.standardOutput = {OutputMode::file, logPath_};
    command.standardError = {OutputMode::file, logPath_};
    server_ = std::make_unique<ChildProcess>(command);

    httplib::Client client(kHost, port_);
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(5, 0);
    const auto deadline = std::chrono::steady_clock::now() + kStartupDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto exit = server_->waitFor(0ms)) {
        server_.reset();
        if (fileTail(logPath_).find("couldn't bind") != std::string::npos) return Start::portTaken;
        problem = "llama-server ended during start (exit code " + std::to_string(exit->exitCode) + ", signal " +
                  std::to_string(exit->signal) + ")";
        return Start::failed;
      }
      if (auto response = client.Get("/health"); response && response->status == 200) return Start::ready;
      std::this_thread::sleep_for(100ms);
    }
    problem = "llama-server was not healthy within " + std::to_string(kStartupDeadline.count()) + " s";
    return Start::failed;
  }

  // A client of this server with the tiny model registered under its own
  // bytes, as only tests may do, sampling greedily under the named profile.
  LlamaServerClient tinyModelClient(const std::string& profileID) {
    const auto declared = ModelBytes::declaredIdentity(model_);
    const auto sha256 = ModelBytes::sha256Hex(model_);
    EXPECT_TRUE(sha256.has_value());
    ModelSamplingProfile profile;
    profile.id = profileID;
    profile.temperature = 0;
    profile.topK = 1;
    const AuditedModel entry{"tiny", sha256.value_or(""), declared.architecture, declared.name,
                             LLMServingEngine::llamaServer, profile, contextTokens(), "test model"};
    auto target = std::make_shared<LlamaServerTarget>(endpoint(), key_);
    auto config = LlamaServerClientConfig::make("", target, "configured", true, 60, 30, false, 42, profile);
    return LlamaServerClient(std::move(config), {entry});
  }

  std::string endpoint() const { return "http://" + std::string(llama_server_fixture::kHost) + ":" + std::to_string(port_); }

  std::string serverProgram_;
  std::string model_;
  std::filesystem::path workDir_;
  std::filesystem::path logPath_;
  std::string key_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace dedava::testing
