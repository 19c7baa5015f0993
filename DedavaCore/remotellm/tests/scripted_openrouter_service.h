// A stand-in for the remote chat-completion service on the test HTTPS server:
// completions answer from a script (an event stream or a refusal each), the
// key check, the credits and the pinned model's endpoint listing answer as
// set, and every request is recorded with its headers.
#pragma once

#include "foundation/json_codec.h"
#include "remotellm/audited_remote_model.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
}

namespace dedava::testing {

class FakeHttpsService;

class ScriptedOpenRouterService {
 public:
  // One scripted completion reply: a status, headers and body pieces sent
  // with a pause before each; a cut reply drops the connection after them.
  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::vector<std::string> pieces{};
    std::chrono::milliseconds pause{0};
    bool cut = false;
  };

  // One request as it arrived.
  struct Received {
    std::string method;
    std::string path;
    std::string body;
    std::string contentType;
    std::string accept;
    std::string authorization;
  };

  // The event stream of one answer of the pinned model and provider.
  static std::string answerStream(const std::string& content, const std::string& finishReason,
                                  const std::string& reasoning = "", std::int64_t completionTokens = 2,
                                  std::optional<std::int64_t> promptTokens = std::nullopt, double cost = 0.25) {
    Json delta{{"content", content}};
    if (!reasoning.empty()) delta["reasoning"] = reasoning;
    Json usage{{"completion_tokens", completionTokens}, {"cost", cost}};
    if (promptTokens) usage["prompt_tokens"] = *promptTokens;
    const Json event{{"model", "qwen/qwen3.8-27b"},
                     {"provider", "Parasail"},
                     {"choices", Json::array({Json{{"delta", delta}, {"finish_reason", finishReason}}})},
                     {"usage", usage}};
    return "data: " + dumpJsonCompact(event) + "\n\ndata: [DONE]\n\n";
  }
  static Reply answer(const std::string& content, const std::string& finishReason = "stop",
                      const std::string& reasoning = "") {
    return {200, {}, {answerStream(content, finishReason, reasoning)}};
  }
  static Reply refusal(int status, std::optional<std::string> retryAfter = std::nullopt) {
    Reply reply{status, {}, {R"({"error":{"message":"no"}})"}};
    if (retryAfter) reply.headers.emplace_back("Retry-After", *retryAfter);
    return reply;
  }

  ScriptedOpenRouterService();
  ~ScriptedOpenRouterService();
  ScriptedOpenRouterService(const ScriptedOpenRouterService&) = delete;
  ScriptedOpenRouterService& operator=(const ScriptedOpenRouterService&) = delete;

  // The service's API root and the authority that signed its certificate.
  std::string endpoint() const;
  std::string caFile() const;
  // The pinned model with this service as its endpoint.
  AuditedRemoteModel model() const;

  void script(std::vector<Reply> replies);
  void answerKey(int status, std::string body) { set(key_, status, std::move(body)); }
  void answerCredits(int status, std::string body) { set(credits_, status, std::move(body)); }
  void answerListing(int status, std::string body) { set(listing_, status, std::move(body)); }

  std::vector<Received> received();
  // The bodies of the completion requests, in order.
  std::vector<std::string> completionBodies();
  // Nothing answers any more.
  void stop();
  void forget();

 private:
  void record(const httplib::Request& request);
  Reply nextReply();
  void set(std::pair<int, std::string>& answer, int status, std::string body);

  std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<Received> received_;
  std::pair<int, std::string> key_{200, R"({"data":{}})"};
  std::pair<int, std::string> credits_{200, R"({"data":{"total_credits":10,"total_usage":12.5}})"};
  std::pair<int, std::string> listing_{
      200, R"({"data":{"endpoints":[{"tag":"parasail/bf16","pricing":{"prompt":"0.0000003","completion":"0.0000024"}}]}})"};
  std::unique_ptr<FakeHttpsService> service_;  // stopped first: its handlers use everything above
};

}  // namespace dedava::testing
