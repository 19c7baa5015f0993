// A stand-in for the remote chat-completion service on the test HTTPS server:
// completions answer from a script (an event stream or a refusal each), the
// key check, the credits and the pinned model's endpoint listing answer as
// set, and every request is recorded with its headers.
#pragma once

#include "foundation/json_codec.h"
#include "remotellm/audited_remote_model.h"
#include "testsupport/fake_https_service.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dedava::testing {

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

  ScriptedOpenRouterService() {
    auto& server = service_.server();
    server.Post("/api/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      Reply reply = nextReply();
      response.status = reply.status;
      for (const auto& [name, value] : reply.headers) response.set_header(name, value);
      auto pieces = std::make_shared<std::vector<std::string>>(std::move(reply.pieces));
      auto next = std::make_shared<std::size_t>(0);
      const auto pause = reply.pause;
      const bool cut = reply.cut;
      response.set_chunked_content_provider("text/event-stream", [pieces, next, pause, cut](std::size_t, httplib::DataSink& sink) {
        if (*next >= pieces->size()) {
          if (cut) return false;
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(pause);
        const std::string& piece = (*pieces)[(*next)++];
        return sink.write(piece.data(), piece.size());
      });
    });
    server.Get(R"(/api/v1/(key|credits|models/.*/endpoints))",
               [this](const httplib::Request& request, httplib::Response& response) {
                 record(request);
                 std::lock_guard lock(mutex_);
                 const auto& [status, body] = request.matches[1] == "key"       ? key_
                                              : request.matches[1] == "credits" ? credits_
                                                                                : listing_;
                 response.status = status;
                 response.set_content(body, "application/json");
               });
    service_.start();
  }

  // The service's API root and the authority that signed its certificate.
  std::string endpoint() const { return service_.url("/api/v1"); }
  std::string caFile() const { return service_.caFile(); }
  // The pinned model with this service as its endpoint.
  AuditedRemoteModel model() const {
    AuditedRemoteModel pinned = AuditedRemoteModel::openRouterQwen38_27B();
    pinned.endpoint = endpoint();
    return pinned;
  }

  void script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
  }
  void answerKey(int status, std::string body) { set(key_, status, std::move(body)); }
  void answerCredits(int status, std::string body) { set(credits_, status, std::move(body)); }
  void answerListing(int status, std::string body) { set(listing_, status, std::move(body)); }

  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // The bodies of the completion requests, in order.
  std::vector<std::string> completionBodies() {
    std::vector<std::string> bodies;
    for (const Received& request : received()) {
      if (request.path == "/api/v1/chat/completions") bodies.push_back(request.body);
    }
    return bodies;
  }
  // Nothing answers any more.
  void stop() { service_.stop(); }
  void forget() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

 private:
  void record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    received_.push_back({request.method, request.path, request.body, request.get_header_value("Content-Type"),
                         request.get_header_value("Accept"), request.get_header_value("Authorization")});
  }
  Reply nextReply() {
    std::lock_guard lock(mutex_);
    if (replies_.empty()) return refusal(500);
    Reply reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }
  void set(std::pair<int, std::string>& answer, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answer = {status, std::move(body)};
  }

  std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<Received> received_;
  std::pair<int, std::string> key_{200, R"({"data":{}})"};
  std::pair<int, std::string> credits_{200, R"({"data":{"total_credits":10,"total_usage":12.5}})"};
  std::pair<int, std::string> listing_{
      200, R"({"data":{"endpoints":[{"tag":"parasail/bf16","pricing":{"prompt":"0.0000003","completion":"0.0000024"}}]}})"};
  FakeHttpsService service_;  // stopped first: its handlers use everything above
};

}  // namespace dedava::testing
