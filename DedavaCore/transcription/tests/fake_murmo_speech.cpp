// A stand-in for the speech helper program: it accepts the helper's command
// line, listens on 127.0.0.1 at the given port, answers GET /ready and
// POST /v1/chat/completions (bearer key from MURMO_SPEECH_API_KEY) and logs
// to its standard output and error. Its environment picks its behaviour:
//
//   DEDAVA_TEST_SPEECH_MODE         ready (default), never-ready, non-json,
//                                   exit-while-loading, foreign-listener,
//                                   unauthorized
//   DEDAVA_TEST_SPEECH_READY_AFTER  /ready polls answered "not ready" first
//                                   (exit-while-loading: polls before exiting)
//   DEDAVA_TEST_SPEECH_START_DELAY_MS  wait before listening (a slow start)
//   DEDAVA_TEST_SPEECH_REPLIES      a JSON file: [{"status": 200, "body": "..."}, ...]
//                                   served in order, the last one repeated
//   DEDAVA_TEST_SPEECH_RECORD       a folder: "<pid>.json" gets the arguments and
//                                   the environment (the key left out), and
//                                   "<pid>-requests.jsonl" one line per request
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Json = nlohmann::json;

const char* const kKeyVariable = "MURMO_SPEECH_API_KEY";

std::string environment(const char* name, const std::string& fallback = "") {
  const char* value = std::getenv(name);
  return value ? std::string(value) : fallback;
}

int environmentNumber(const char* name, int fallback) {
  const std::string text = environment(name);
  return text.empty() ? fallback : std::stoi(text);
}

std::string recordFolder() { return environment("DEDAVA_TEST_SPEECH_RECORD"); }

void recordLaunch(int argc, char** argv) {
  if (recordFolder().empty()) return;
  Json record;
  record["arguments"] = Json::array();
  for (int i = 1; i < argc; ++i) record["arguments"].push_back(argv[i]);
  record["environment"] = Json::object();
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    auto equals = text.find('=');
    if (equals == std::string::npos || text.substr(0, equals) == kKeyVariable) continue;
    record["environment"][text.substr(0, equals)] = text.substr(equals + 1);
  }
  record["keyLength"] = environment(kKeyVariable).size();
  std::ofstream(recordFolder() + "/" + std::to_string(getpid()) + ".json") << record.dump();
}

std::mutex recordMutex;

void recordRequest(const httplib::Request& request, bool authorized) {
  if (recordFolder().empty()) return;
  Json line{{"method", request.method}, {"path", request.path}, {"authorized", authorized}};
  if (request.method == "POST") line["body"] = Json::parse(request.body, nullptr, false);
  std::lock_guard lock(recordMutex);
  std::ofstream(recordFolder() + "/" + std::to_string(getpid()) + "-requests.jsonl", std::ios::app)
      << line.dump() << "\n";
}

// The default answer: an aligned reading of "Hello, world." by speaker 0.
const char* const kDefaultReply = R"({
  "choices": [{"message": {"content": "<spk:0> Hello, world."}}],
  "usage": {"completion_tokens": 7},
  "transcription": {
    "words": [{"word": "Hello", "start": 0.1, "end": 0.5}, {"word": "world", "start": 0.6, "end": 1.0}],
    "word_timestamp_alignment": {"status": "aligned"}
  }
})";

std::vector<std::pair<int, std::string>> scriptedReplies() {
  const std::string file = environment("DEDAVA_TEST_SPEECH_REPLIES");
  if (file.empty()) return {{200, kDefaultReply}};
  std::ifstream stream(file);
  std::vector<std::pair<int, std::string>> replies;
  for (const auto& reply : Json::parse(stream)) replies.emplace_back(reply.at("status"), reply.at("body"));
  return replies;
}

void serve(int port, const std::string& mode) {
  const int readyAfter = environmentNumber("DEDAVA_TEST_SPEECH_READY_AFTER", 0);
  const auto replies = scriptedReplies();
  std::atomic<int> polls{0};
  std::atomic<std::size_t> answered{0};
  httplib::Server server;
  server.Get("/ready", [&](const httplib::Request& request, httplib::Response& response) {
    recordRequest(request, false);
    const int poll = polls++;
    if (mode == "exit-while-loading" && poll >= readyAfter) {
      std::cerr << "fake helper: giving up while loading" << std::endl;
      std::_Exit(3);
    }
    const bool ready = mode != "never-ready" && mode != "exit-while-loading" && poll >= readyAfter;
    if (mode == "non-json" && !ready) {
      response.set_content("loading...", "text/plain");
    } else {
      response.set_content(Json{{"ready", ready}}.dump(), "application/json");
    }
  });
  server.Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    const bool authorized = request.get_header_value("Authorization") == "Bearer " + environment(kKeyVariable);
    recordRequest(request, authorized);
    if (!authorized || mode == "unauthorized") {
      response.status = 401;
      response.set_content(std::string(1000, 'k'), "text/plain");
      return;
    }
    const auto& reply = replies[std::min(answered++, replies.size() - 1)];
    response.status = reply.first;
    response.set_content(reply.second, "application/json");
  });
  std::cout << "fake helper: listening on 127.0.0.1:" << port << std::endl;
  if (!server.listen("127.0.0.1", port)) {
    std::cerr << "fake helper: could not listen on port " << port << std::endl;
    std::_Exit(4);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--port") port = std::stoi(argv[i + 1]);
  }
  recordLaunch(argc, argv);
  std::cout << "fake helper: starting, pid " << getpid() << std::endl;
  std::this_thread::sleep_for(std::chrono::milliseconds(environmentNumber("DEDAVA_TEST_SPEECH_START_DELAY_MS", 0)));

  const std::string mode = environment("DEDAVA_TEST_SPEECH_MODE", "ready");
  if (mode == "foreign-listener") {
    // Another process takes the port; this one never listens.
    const pid_t other = fork();
    if (other == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      serve(port, "ready");
      return 0;
    }
    for (;;) pause();
  }
  serve(port, mode);
  return 0;
}
