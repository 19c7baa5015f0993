/*
 * Answers completion, key, credits and listing requests on a local HTTPS server and keeps a record
 * of them. Tests set the answers from their own thread while handlers read them on the server's
 * threads, so both sides go through mutex_. Each completion request uses up one scripted reply, in
 * order.
 */
#include "remotellm/tests/scripted_openrouter_service.h"

#include "testsupport/fake_https_service.h"

namespace dedava::testing {

ScriptedOpenRouterService::ScriptedOpenRouterService()
    : service_(std::make_unique<FakeHttpsService>()) {
  auto& server = service_->server();
  server.Post("/api/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
    // Recorded before a reply is chosen, so refused requests are in the record too.
    record(request);
    Reply reply = nextReply();
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    // The server calls the provider after this handler has returned, so the pieces and the
    // position live in shared pointers that the lambda keeps.
    auto pieces = std::make_shared<std::vector<std::string>>(std::move(reply.pieces));
    auto next = std::make_shared<std::size_t>(0);
    const auto pause = reply.pause;
    const bool cut = reply.cut;
    response.set_chunked_content_provider("text/event-stream", [pieces, next, pause, cut](std::size_t, httplib::DataSink& sink) {
      // Each call sends one piece: with two pieces, the third call ends the stream. Returning
      // false breaks the connection off, while done closes the stream properly.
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
               // Taken only after record has released it, because a std::mutex can't be locked
               // twice by one thread. It is held until the body is copied.
               std::lock_guard lock(mutex_);
               const auto& [status, body] = request.matches[1] == "key"       ? key_
                                            : request.matches[1] == "credits" ? credits_
                                                                              : listing_;
               response.status = status;
               response.set_content(body, "application/json");
             });
  // Started last, once the routes are in place.
  service_->start();
}

// Defined here because the header only declares FakeHttpsService, and unique_ptr needs the full
// type to delete it.
ScriptedOpenRouterService::~ScriptedOpenRouterService() = default;

std::string ScriptedOpenRouterService::endpoint() const { return service_->url("/api/v1"); }

std::string ScriptedOpenRouterService::caFile() const { return service_->caFile(); }

AuditedRemoteModel ScriptedOpenRouterService::model() const {
  AuditedRemoteModel pinned = AuditedRemoteModel::openRouterQwen38_27B();
  pinned.endpoint = endpoint();
  return pinned;
}

void ScriptedOpenRouterService::script(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // Replaces replies that were left unused instead of adding to them.
  replies_.assign(replies.begin(), replies.end());
}

std::vector<ScriptedOpenRouterService::Received> ScriptedOpenRouterService::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> ScriptedOpenRouterService::completionBodies() {
  std::vector<std::string> bodies;
  // Loops over a copy, so the lock is not held here.
  for (const Received& request : received()) {
    if (request.path == "/api/v1/chat/completions") bodies.push_back(request.body);
  }
  return bodies;
}

void ScriptedOpenRouterService::stop() { service_->stop(); }

void ScriptedOpenRouterService::forget() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

void ScriptedOpenRouterService::record(const httplib::Request& request) {
  std::lock_guard lock(mutex_);
  received_.push_back({request.method, request.path, request.body, request.get_header_value("Content-Type"),
                       request.get_header_value("Accept"), request.get_header_value("Authorization")});
}

ScriptedOpenRouterService::Reply ScriptedOpenRouterService::nextReply() {
  std::lock_guard lock(mutex_);
  // A request beyond the script gets a 500 at once instead of hanging.
  if (replies_.empty()) return refusal(500);
  Reply reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

void ScriptedOpenRouterService::set(std::pair<int, std::string>& answer, int status, std::string body) {
  // Status and body change together under the lock, so a handler can't mix two answers.
  std::lock_guard lock(mutex_);
  answer = {status, std::move(body)};
}

}  // namespace dedava::testing
