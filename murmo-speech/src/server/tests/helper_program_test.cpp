// The speech helper program itself on 127.0.0.1, with the tiny scripted
// language model and generated encoders: its refusals at start, the ready
// endpoint, keyed completions with timed words, the verdict without the CTC
// head, bad requests, a client that hangs up, and its end on SIGTERM.

#include "server/tests/helper_test_audio.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Json = nlohmann::json;
const std::string kKey = "TEST-KEY-0123456789";

// The zeroed address leaves sin_port at 0, which makes the system choose a free port at bind;
// getsockname then tells which. The socket is closed again so that the helper can bind that port
// itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A spawned helper and how it ended. The system hands out an exit status only once, so reaped
// records that it has been collected and status keeps it for later calls.
struct Child {
  pid_t pid = -1;
  int status = 0;
  bool reaped = false;

  bool running() {
    if (reaped) return false;
    // With WNOHANG, waitpid returns 0 while the child still runs, and its pid only when it has
    // ended and this call collected it.
    if (::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    return !reaped;
  }
  int wait() {
    if (!reaped && ::waitpid(pid, &status, 0) == pid) reaped = true;
    // Exit codes stay zero or positive and death by a signal turns negative: a child killed by
    // SIGKILL gives -9, which cannot be mistaken for an expected 0 or 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  void stop() {
    // A pid of -1 must not reach kill, which would then signal every process this user may signal.
    // running() also collects a child that has already ended, so no signal goes to a number the
    // system may have given to another process.
    if (pid > 0 && running()) {
      ::kill(pid, SIGTERM);
      wait();
    }
  }
};

// Starts the helper with the arguments after "serve"; the key goes in the
// environment when given. Its output goes to `log`.
Child start(const std::vector<std::string>& arguments, const std::string& key, const std::string& log) {
  std::vector<std::string> argv_text = {HELPER_PROGRAM, "serve"};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_text, so the vector must be complete by now and
  // outlive the spawn; adding to it later could move the strings. The same holds for env_text and
  // envp below.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    // 21 is the length of the name with its equals sign. A key in the environment of the test run
    // is dropped, so that a case without a key really starts without one.
    if (std::strncmp(*e, "MURMO_SPEECH_API_KEY=", 21) != 0) env_text.emplace_back(*e);
  }
  if (!key.empty()) env_text.push_back("MURMO_SPEECH_API_KEY=" + key);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order they were added: output is opened first and standard error then
  // becomes a copy of it, so both write to one file at one shared position. O_TRUNC empties the
  // log at each start, which lets several starts use the same file and still see only their own
  // messages.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  Child child;
  const int failed = posix_spawn(&child.pid, HELPER_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(failed, 0) << "could not start " << HELPER_PROGRAM;
  return child;
}

// A fresh log file in the temporary folder (TMPDIR or the system's).
std::string temporary_log(const std::string& stem) {
  // mkstemp writes the name it chose over the six X's in place, so pattern holds the real path
  // afterwards. The file stays behind for the helper to open by name, and the caller must unlink
  // it.
  std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  EXPECT_GE(fd, 0) << "cannot create a log file in the temporary folder";
  if (fd >= 0) ::close(fd);
  return pattern;
}

// A file that cannot be opened reads as empty text, so a check for a message in it fails in the
// normal way.
std::string read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

std::string model(const char* name) { return std::string(HELPER_TEST_MODELS) + "/" + name; }

// A complete and valid command line; a test puts its own options after it. The single sequence
// matters to the hang-up test, where the second request has to wait for the first.
std::vector<std::string> serve_arguments(int port, const std::string& encoder) {
  return {"--host", "127.0.0.1", "--port", std::to_string(port), "--no-ui", "--asr-model", HELPER_LANGUAGE_MODEL,
          "--salm-encoder", encoder, "--device", "cpu", "--asr.salm.max_sequences", "1",
          "--asr.salm.n_ctx_per_sequence", "4096", "--asr.salm.mtp_draft", "0", "--read-timeout", "3600",
          "--write-timeout", "3600"};
}

using murmo_speech::server::test::body_with;
using murmo_speech::server::test::wav_of;

std::string completion_body(const std::vector<float>& samples) {
  return body_with(wav_of(samples), "Transcribe the audio.").dump();
}

// The fixed seed makes each call start the same series, so runs are repeatable and a shorter clip
// equals the beginning of a longer one. At 16000 samples a second, noise(16000) is one second of
// sound.
std::vector<float> noise(std::size_t count) {
  std::vector<float> made(count);
  std::mt19937 generator(3);
  std::uniform_real_distribution<float> value(-0.3f, 0.3f);
  for (float& v : made) v = value(generator);
  return made;
}

// Each case is refused while the arguments are parsed, before a port is bound or a model loaded,
// so no client or waiting for readiness is needed.
TEST(HelperProgram, RefusesToStartWithoutItsKeyOrOnAnotherDevice) {
  const std::string log_name = temporary_log("helper-refusal");
  struct Case {
    std::vector<std::string> extra;
    std::string key;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "", "no API key: set the environment variable MURMO_SPEECH_API_KEY"},
      {{"--api-key", kKey}, kKey, "--api-key is not accepted"},
      {{"--device", "metal"}, kKey, "--device metal is not available on this computer"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = serve_arguments(free_port(), model("bundle-encoder.gguf"));
    // The additions follow a valid set, so what they bring, or the missing key, is the only thing
    // wrong in each case.
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    Child child = start(arguments, c.key, log_name);
    // 2 is the exit code main keeps for UsageError; other failures at start give 1. Waiting for
    // the end also ensures that the log is complete before it is read.
    EXPECT_EQ(child.wait(), 2) << c.message;
    EXPECT_NE(read_file(log_name).find(c.message), std::string::npos) << read_file(log_name);
  }
  ::unlink(log_name.c_str());
}

// Each test calls start_with itself, since the encoder differs between tests, and gets a helper,
// port and log of its own. TearDown also runs after a failed assertion, so the child does not
// outlive its test.
class RunningHelper : public testing::Test {
 protected:
  void start_with(const std::string& encoder) {
    log_ = temporary_log("helper-log");
    port_ = free_port();
    child_ = start(serve_arguments(port_, encoder), kKey, log_);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client_->set_read_timeout(120, 0);
    // Ready means {"ready": true}; until then the helper answers false or
    // not at all. The wait ends when the child is gone.
    for (;;) {
      ASSERT_TRUE(child_.running()) << "the helper exited while loading:\n" << read_file(log_);
      // The result is false when no reply came, as happens before the helper has bound its port;
      // that only means another round.
      if (auto reply = client_->Get("/ready")) {
        ASSERT_EQ(reply->status, 200);
        const Json body = Json::parse(reply->body);
        if (body.at("ready").get<bool>()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void TearDown() override {
    // Does nothing when the test has already ended the child and collected its status.
    child_.stop();
    if (!log_.empty()) ::unlink(log_.c_str());
  }

  httplib::Result post(const std::string& body, const std::string& authorization) {
    httplib::Headers headers;
    // Empty text sends no header at all, which is a different case from a header with a wrong
    // value.
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    return client_->Post("/v1/chat/completions", headers, body, "application/json");
  }

  Child child_;
  int port_ = 0;
  std::string log_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(RunningHelper, AnswersKeyedCompletionsWithTimedWords) {
  start_with(model("bundle-encoder.gguf"));
  // Two seconds of sound, which is why no word below may end after 2.0.
  const std::vector<float> audio = noise(16000 * 2);
  const std::string body = completion_body(audio);
  // The four ways to fail: no header, a wrong key, the right key with one character too many, and
  // the right key without "Bearer " before it.
  for (const std::string& authorization : std::vector<std::string>{"", "Bearer wrong", "Bearer " + kKey + "x", kKey}) {
    auto refused = post(body, authorization);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401) << authorization;
    EXPECT_TRUE(Json::parse(refused->body).at("error").at("message").is_string());
  }
  auto reply = post(body, "Bearer " + kKey);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  const Json answer = Json::parse(reply->body);
  EXPECT_EQ(answer["choices"][0]["message"]["content"], "Hello world again");
  EXPECT_EQ(answer["usage"]["completion_tokens"], 4);
  const Json& transcription = answer.at("transcription");
  EXPECT_EQ(transcription["word_timestamp_alignment"]["status"], "aligned") << reply->body;
  std::vector<std::string> words;
  for (const Json& word : transcription.at("words")) {
    words.push_back(word.at("word"));
    EXPECT_GE(word.at("start").get<double>(), 0.0);
    EXPECT_LE(word.at("end").get<double>(), 2.0);
    EXPECT_LE(word.at("start").get<double>(), word.at("end").get<double>());
  }
  EXPECT_EQ(words, (std::vector<std::string>{"Hello", "world", "again"}));

  // The key has to be right here, because it is checked before the body is read and a 401 would
  // hide the 400.
  auto bad = post("{\"messages\": []}", "Bearer " + kKey);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(Json::parse(bad->body)["error"]["message"], "\"messages\" must be a non-empty array");
  // 16 samples are one millisecond of sound. The refusal must come back as the caller's mistake, a
  // 400, and not as a 500.
  auto too_short = post(completion_body(std::vector<float>(16, 0.1f)), "Bearer " + kKey);
  ASSERT_TRUE(too_short);
  EXPECT_EQ(too_short->status, 400) << too_short->body;
  std::vector<float> with_nan = audio;
  // A single bad value among 32000; the message must name its exact position.
  with_nan[1000] = std::nanf("");
  auto not_a_number = post(completion_body(with_nan), "Bearer " + kKey);
  ASSERT_TRUE(not_a_number);
  EXPECT_EQ(not_a_number->status, 400) << not_a_number->body;
  EXPECT_EQ(Json::parse(not_a_number->body)["error"]["message"],
            "the WAV audio holds a sample that is not a finite number (sample 1000 is NaN); send finite samples");

  ::kill(child_.pid, SIGTERM);
  // An exit code of 0 shows that main took the signal with sigwait and shut down in order. Had
  // SIGTERM killed the process by its default action, wait would return -15.
  EXPECT_EQ(child_.wait(), 0) << read_file(log_);
}

// Sends one whole completion request on a connection of its own and closes
// it without reading the reply, as a client does that gives up.
void post_and_hang_up(int port, const std::string& authorization, const std::string& body) {
  // SOCK_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would
  // hold the connection open after the close below.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  // The exact Content-Length lets the server see the request as whole and start on it, so the
  // hang-up meets a transcription and not a half-sent body.
  const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                              authorization + "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  // send may take only part of a large body, so the loop goes on from where it stopped.
  // MSG_NOSIGNAL turns a connection closed by the other side into an error the assertion can
  // report, where SIGPIPE would end the test program.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t wrote = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(wrote, 0) << std::strerror(errno);
    sent += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
}

// The engine's report of a cancelled request, wherever the request was.
bool tells_a_cancellation(const std::string& log) {
  return log.find("[salm] cancelled 1 request") != std::string::npos ||
         log.find("[salm] 1 cancelled request") != std::string::npos;
}

TEST_F(RunningHelper, AClientThatHangsUpHasItsTranscriptionCancelled) {
  start_with(model("bundle-encoder.gguf"));
  // Two minutes of audio: seconds of work for the one sequence the helper
  // serves, which the next request waits for unless it is cancelled.
  post_and_hang_up(port_, "Bearer " + kKey, completion_body(noise(16000 * 120)));
  // This request comes over a connection of its own and must succeed, which shows that the
  // cancellation struck the abandoned request alone and left the engine usable.
  auto reply = post(completion_body(noise(16000)), "Bearer " + kKey);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(Json::parse(reply->body)["choices"][0]["message"]["content"], "Hello world again");
  // The engine tells its cancellation first and the handler its own line
  // after it, so the wait is for both.
  const std::string hung_up = "[murmo-speech] the client hung up; its request was cancelled";
  // Running out of time does not fail by itself: the loop just ends, and the expectations below
  // then fail and print the log.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (std::string log = read_file(log_);
       !(tells_a_cancellation(log) && log.find(hung_up) != std::string::npos) &&
       std::chrono::steady_clock::now() < deadline;
       log = read_file(log_))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string log = read_file(log_);
  EXPECT_TRUE(tells_a_cancellation(log)) << log;
  EXPECT_NE(log.find(hung_up), std::string::npos) << log;
  // The handler must have caught asr::Cancelled by its own clause; this text would mean that the
  // cancellation was reported as an ordinary failure.
  EXPECT_EQ(log.find("request failed"), std::string::npos) << log;
}

// For an encoder that does not list "ctc_timestamp", main installs the backend with timestamps
// off, and the handler then asks for no words even though the request may want them. That is no
// error: the text still arrives with status 200, beside an empty word list.
TEST_F(RunningHelper, WithoutTheCtcHeadRepliesSayUnavailable) {
  start_with(model("plain-encoder.gguf"));
  auto reply = post(completion_body(noise(16000)), "Bearer " + kKey);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  const Json answer = Json::parse(reply->body);
  EXPECT_EQ(answer["choices"][0]["message"]["content"], "Hello world again");
  EXPECT_EQ(answer["transcription"]["word_timestamp_alignment"]["status"], "unavailable");
  EXPECT_TRUE(answer["transcription"]["words"].empty());
}

}  // namespace
