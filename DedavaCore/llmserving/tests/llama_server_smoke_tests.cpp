// Starts the real llama-server on the tiny random-weight test model and talks
// to it over HTTP: a schema-constrained chat completion and the API key check.
//
// Needs ZAREVE_LLAMA_SERVER (the llama-server program) and ZAREVE_TINY_MODEL
// (the model built by make-tiny-gguf); CTest sets both.

#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "foundation/secure_random.h"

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
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartupDeadline = 60s;
constexpr const char* kHost = "127.0.0.1";

std::string requiredEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A port that was free a moment ago: bind to port 0 and read what the kernel gave.
int pickFreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  ::inet_pton(AF_INET, kHost, &address.sin_addr);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("could not find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

std::string randomHexKey() {
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (std::uint8_t byte : secureRandomBytes(32)) {
    key.push_back(digits[byte >> 4]);
    key.push_back(digits[byte & 0x0f]);
  }
  return key;
}

std::string fileTail(const fs::path& path, std::size_t bytes = 6000) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(no log at " + path.string() + ")";
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

bool pidExists(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

// The response format under test: one property limited to two short words, so
// the constrained output always fits the token budget.
Json answerSchema() {
  return Json{
      {"type", "object"},
      {"properties", {{"answer", {{"type", "string"}, {"enum", {"yes", "no"}}}}}},
      {"required", {"answer"}},
      {"additionalProperties", false},
  };
}

std::string chatRequestBody() {
  Json body = {
      {"messages", Json::array({Json{{"role", "user"}, {"content", "Is the sky blue? Answer yes or no."}}})},
      // The grammar lets the model put up to ~22 whitespace characters at each
      // of the few places JSON allows them; 256 tokens is enough for the worst
      // case even at one character per token, so the object is always finished.
      {"max_tokens", 256},
      {"temperature", 0},
      {"seed", 42},
      {"response_format", {{"type", "json_schema"}, {"json_schema", {{"name", "answer"}, {"schema", answerSchema()}}}}},
  };
  return body.dump();
}

class LlamaServerSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    serverProgram_ = requiredEnvironment("ZAREVE_LLAMA_SERVER");
    model_ = requiredEnvironment("ZAREVE_TINY_MODEL");
    ASSERT_FALSE(serverProgram_.empty()) << "ZAREVE_LLAMA_SERVER is not set";
    ASSERT_FALSE(model_.empty()) << "ZAREVE_TINY_MODEL is not set";
    ASSERT_TRUE(fs::is_regular_file(serverProgram_)) << "no llama-server at " << serverProgram_;
    ASSERT_TRUE(fs::is_regular_file(model_)) << "no test model at " << model_ << " (build zareve_tiny_model)";

    std::string pattern = (fs::temp_directory_path() / "zareve-llama-smoke-XXXXXX").string();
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
    port_ = pickFreePort();
    logPath_ = workDir_ / ("llama-server-" + std::to_string(attempt) + ".log");

    ProcessSpec command;
    command.executable = serverProgram_;
    command.arguments = {"-m", model_,
                         "--host", kHost,
                         "--port", std::to_string(port_),
                         "-c", "512",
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

  httplib::Result postChat(const std::optional<std::string>& bearer) {
    httplib::Client client(kHost, port_);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(120, 0);
    httplib::Headers headers;
    if (bearer) headers.emplace("Authorization", "Bearer " + *bearer);
    return client.Post("/v1/chat/completions", headers, chatRequestBody(), "application/json");
  }

  std::string serverProgram_;
  std::string model_;
  fs::path workDir_;
  fs::path logPath_;
  std::string key_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(LlamaServerSmoke, ChatCompletionFollowsTheJsonSchema) {
  ASSERT_TRUE(server_);
  auto response = postChat(key_);
  ASSERT_TRUE(response) << "request failed: " << httplib::to_string(response.error());
  ASSERT_EQ(response->status, 200) << response->body;

  Json reply = Json::parse(response->body);
  ASSERT_TRUE(reply.contains("choices") && reply["choices"].is_array() && !reply["choices"].empty()) << response->body;
  const Json& choice = reply["choices"][0];
  EXPECT_EQ(choice.value("finish_reason", ""), "stop") << response->body;
  ASSERT_TRUE(choice.contains("message") && choice["message"].contains("content") &&
              choice["message"]["content"].is_string())
      << response->body;

  // Random weights say nothing sensible, but the grammar keeps it to the schema.
  const std::string content = choice["message"]["content"].get<std::string>();
  Json answer;
  ASSERT_NO_THROW(answer = parseJson(content, JsonPath("content"))) << "not JSON: " << content;
  ASSERT_TRUE(answer.is_object()) << content;
  ASSERT_EQ(answer.size(), 1u) << "only the declared property is allowed: " << content;
  ASSERT_TRUE(answer.contains("answer")) << content;
  ASSERT_TRUE(answer["answer"].is_string()) << content;
  const std::set<std::string> allowed = {"yes", "no"};
  EXPECT_TRUE(allowed.count(answer["answer"].get<std::string>())) << content;
}

TEST_F(LlamaServerSmoke, RequestsWithoutTheRightKeyAreRefused) {
  ASSERT_TRUE(server_);
  auto missing = postChat(std::nullopt);
  ASSERT_TRUE(missing) << "request failed: " << httplib::to_string(missing.error());
  EXPECT_EQ(missing->status, 401) << missing->body;

  auto wrong = postChat(randomHexKey());
  ASSERT_TRUE(wrong) << "request failed: " << httplib::to_string(wrong.error());
  EXPECT_EQ(wrong->status, 401) << wrong->body;

  // The server itself is still fine for a caller holding the key.
  httplib::Client client(kHost, port_);
  auto models = client.Get("/v1/models", httplib::Headers{{"Authorization", "Bearer " + key_}});
  ASSERT_TRUE(models);
  EXPECT_EQ(models->status, 200) << models->body;
}

}  // namespace
}  // namespace dedava
