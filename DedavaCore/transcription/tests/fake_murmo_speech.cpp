// A stand-in for the speech helper program: it accepts the helper's command
// line, listens on 127.0.0.1 at the given port, answers GET /ready and
// POST /v1/chat/completions (bearer key from MURMO_SPEECH_API_KEY) and logs
// to its standard output and error. Its environment picks its behaviour:
//
//   DEDAVA_TEST_SPEECH_MODE         ready (default), acoustic, never-ready, non-json,
//                                   exit-while-loading, foreign-listener,
//                                   unauthorized
//   DEDAVA_TEST_SPEECH_READY_AFTER  /ready polls answered "not ready" first
//                                   (exit-while-loading: polls before exiting)
//   DEDAVA_TEST_SPEECH_START_DELAY_MS  wait before listening (a slow start)
//   DEDAVA_TEST_SPEECH_REPLY_DELAY_MS  wait between recording a POST and answering it
//                                   (a window held long; not in acoustic mode)
//   DEDAVA_TEST_SPEECH_REPLIES      a JSON file: [{"status": 200, "body": "..."}, ...]
//                                   served in order, the last one repeated
//   DEDAVA_TEST_SPEECH_RECORD       a folder: "<pid>.json" gets the arguments and
//                                   the environment (the key left out), and
//                                   "<pid>-requests.jsonl" one line per request
//                                   (in acoustic mode the sample count instead of the body)
//
// Mode "acoustic" listens to the request's audio instead: one word per sound
// burst (10 ms frames above -40 dBFS, gaps under 50 ms bridged) with the
// burst's start and end, the texts taken in turn from the space-separated
// words of DEDAVA_TEST_SPEECH_SCRIPT (default "one two three."). A burst whose
// pitch is near 2000 Hz makes the reply repeat "again" 20 times, near 2500 Hz
// spend the whole output budget, near 3000 Hz come back unaligned, near
// 3500 Hz come back empty.
#include "foundation/base64.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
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

void recordRequest(const httplib::Request& request, bool authorized, std::optional<std::size_t> samples = {}) {
  if (recordFolder().empty()) return;
  Json line{{"method", request.method}, {"path", request.path}, {"authorized", authorized}};
  if (samples) {
    line["samples"] = *samples;
  } else if (request.method == "POST") {
    line["body"] = Json::parse(request.body, nullptr, false);
  }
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

// ---- acoustic mode ---------------------------------------------------------------

std::vector<float> requestSamples(const Json& body) {
  const std::string data = body.at("messages").at(0).at("content").at(0).at("input_audio").at("data");
  const auto bytes = dedava::base64Decode(data);
  if (!bytes || bytes->size() < 44) return {};
  std::vector<float> samples((bytes->size() - 44) / 4);
  std::memcpy(samples.data(), bytes->data() + 44, samples.size() * 4);
  return samples;
}

struct Burst {
  double start = 0;
  double end = 0;
  double pitch = 0;  // Hz, from the zero crossings
};

std::vector<Burst> bursts(const std::vector<float>& samples) {
  constexpr std::size_t frame = 160;
  constexpr double rate = 16000;
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // sounding frame ranges
  for (std::size_t f = 0; f * frame < samples.size(); ++f) {
    const std::size_t from = f * frame;
    const std::size_t to = std::min(samples.size(), from + frame);
    double power = 0;
    for (std::size_t i = from; i < to; ++i) power += samples[i] * samples[i];
    if (power / static_cast<double>(to - from) < 1e-4) continue;
    if (!runs.empty() && f - runs.back().second <= 5) {
      runs.back().second = f + 1;
    } else {
      runs.push_back({f, f + 1});
    }
  }
  std::vector<Burst> found;
  for (const auto& [first, last] : runs) {
    const std::size_t from = first * frame;
    const std::size_t to = std::min(samples.size(), last * frame);
    std::size_t crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    const double seconds = static_cast<double>(to - from) / rate;
    found.push_back({static_cast<double>(from) / rate, static_cast<double>(to) / rate, crossings / (2 * seconds)});
  }
  return found;
}

std::vector<std::string> scriptWords() {
  std::istringstream stream(environment("DEDAVA_TEST_SPEECH_SCRIPT", "one two three."));
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

std::string acousticReply(const std::vector<float>& samples) {
  const auto found = bursts(samples);
  auto near = [&found](double hz) {
    return std::any_of(found.begin(), found.end(), [hz](const Burst& b) { return std::fabs(b.pitch - hz) < 150; });
  };
  Json words = Json::array();
  std::string text = "<spk:0>";
  std::int64_t tokens = 0;
  if (near(2000)) {
    for (int i = 0; i < 20; ++i) {
      words.push_back({{"word", "again"}, {"start", 0.5 * i}, {"end", 0.5 * i + 0.4}});
      text += " again";
    }
    tokens = 40;
  } else if (!near(3500)) {
    const auto script = scriptWords();
    for (std::size_t i = 0; i < found.size(); ++i) {
      const std::string& word = script[i % script.size()];
      words.push_back({{"word", word}, {"start", found[i].start}, {"end", found[i].end}});
      text += " " + word;
    }
    tokens = 2 * static_cast<std::int64_t>(found.size()) + 4;
  }
  if (words.empty()) text.clear();
  if (near(2500)) tokens = 1'000'000;
  const Json alignment = near(3000) ? Json{{"status", "failed"}, {"failure_reason", "no path"}} : Json{{"status", "aligned"}};
  const Json reply = {{"choices", Json::array({Json{{"message", Json{{"content", text}}}}})},
                      {"usage", Json{{"completion_tokens", tokens}}},
                      {"transcription", Json{{"words", words}, {"word_timestamp_alignment", alignment}}}};
  return reply.dump();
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
  const int replyDelay = environmentNumber("DEDAVA_TEST_SPEECH_REPLY_DELAY_MS", 0);
  server.Post("/v1/chat/completions", [&](const httplib::Request& request, httplib::Response& response) {
    const bool authorized = request.get_header_value("Authorization") == "Bearer " + environment(kKeyVariable);
    if (mode == "acoustic" && authorized) {
      const auto samples = requestSamples(Json::parse(request.body));
      recordRequest(request, authorized, samples.size());
      response.set_content(acousticReply(samples), "application/json");
      return;
    }
    recordRequest(request, authorized);
    if (replyDelay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(replyDelay));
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
