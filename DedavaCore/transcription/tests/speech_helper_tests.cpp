// The speech helper's process and requests against the stand-in helper
// program (fake_murmo_speech), found through DEDAVA_SPEECH_BINARY.
#include "transcription/nemotron_speech_binary.h"
#include "transcription/nemotron_speech_server.h"

#include "foundation/base64.h"
#include "foundation/json_codec.h"
#include "foundation/loopback_port.h"
#include "foundation/process_liveness.h"
#include "media/mapped_float_wav.h"
#include "runtime/child_process_reaper.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that does not exist yet reads as an empty string, so a test can poll for a record before
// the helper has created it.
std::string readFile(const fs::path& file) {
  std::ifstream stream(file);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Each line has to be one whole JSON value, so read the file once the helper has finished writing
// the lines of interest. A missing file gives an empty list.
std::vector<Json> jsonLines(const fs::path& file) {
  std::vector<Json> lines;
  std::istringstream text(readFile(file));
  for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
  return lines;
}

// Looks at the folder's direct entries, in no fixed order, and throws when the folder does not
// exist. Callers therefore check for none or for a single match, not for a sequence.
std::vector<fs::path> filesEndingWith(const fs::path& folder, std::string_view suffix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().ends_with(suffix)) found.push_back(entry.path());
  }
  return found;
}

// Polls every 20 ms, so a limit of 2000 ms allows 100 checks. The count adds up the sleeps and not
// the clock, so a busy machine may take longer. The last check catches a process that ended during
// the final sleep.
bool endsWithin(std::int32_t pid, std::chrono::milliseconds limit) {
  for (auto waited = 0ms; waited < limit; waited += 20ms) {
    if (!processIsAlive(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return !processIsAlive(pid);
}

// Gives each test its own log and record folders and starts servers on the resolved helper. A test
// steers the helper through environment variables, which a child receives when it is launched, so
// set() has to come before start(). The helper writes its launch and its requests into the records
// folder, and the tests read them back from there.
class SpeechHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    binary_ = NemotronSpeechBinary::resolve();  // fails, naming the variable, when the build did not set it
    fs::create_directories(records());
    set("DEDAVA_TEST_SPEECH_RECORD", records().string());
  }
  void TearDown() override {
    // A variable left set would change the helper's behaviour in the next test of this process. A
    // name listed twice does no harm, as unsetting an absent variable succeeds.
    for (const auto& name : variables_) ::unsetenv(name.c_str());
  }

  // The helper inherits this process's environment: that is how a test picks its behaviour.
  void set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    variables_.push_back(name);
  }

  fs::path logs() const { return scratch_.path() / "logs"; }
  fs::path logFile() const { return logs() / NemotronSpeechServer::logFileName; }
  fs::path records() const { return scratch_.path() / "records"; }
  // These files need not exist: the tests here only compare the paths as text in the launch
  // arguments.
  NemotronSpeechModels::Installed models() const { return {"/models/decoder.gguf", "/models/encoder.gguf"}; }

  // The constructor returns once the helper has answered that it is ready and throws
  // SpeechRecognizerError when the start fails, so a server returned from here can be given a
  // window at once.
  std::unique_ptr<NemotronSpeechServer> start(NemotronSpeechServer::Timing timing = {}) {
    return std::make_unique<NemotronSpeechServer>(binary_, models(), logFile(), TaskContext{}, timing);
  }

  // The error of a start that must fail, and the helper it started.
  std::pair<SpeechRecognizerError, std::int32_t> failedStart(NemotronSpeechServer::Timing timing = {}) {
    try {
      start(timing);
    } catch (const SpeechRecognizerError& error) {
      auto launched = filesEndingWith(records(), ".json");
      std::erase_if(launched, [](const fs::path& file) { return file.string().ends_with("-requests.jsonl"); });
      // Exactly one launch record may be present, so a test that fails several starts has to empty
      // the records folder between them.
      EXPECT_EQ(launched.size(), 1u);
      // The record is named after the process id: "4321.json" has the stem "4321", which gives
      // 4321. With no record the id is 0.
      return {error, launched.empty() ? 0 : std::stoi(launched[0].stem().string())};
    }
    ADD_FAILURE() << "the helper started";
    // Reached only when the start succeeded, which is already counted as a failure; the pair just
    // gives the caller something to unpack.
    return {SpeechRecognizerError("none"), 0};
  }

  fs::path binary_;
  testing::ScratchFolder scratch_{"speech-helper"};
  std::vector<std::string> variables_;
};

TEST_F(SpeechHelper, StartsTranscribesAndStops) {
  set("DEDAVA_TEST_SPEECH_READY_AFTER", "2");
  auto server = start();
  const std::int32_t pid = server->pid();

  // The argument vector exactly; the key only in the environment.
  const Json launch = Json::parse(readFile(records() / (std::to_string(pid) + ".json")));
  // Order matters in this comparison, since the whole vector is compared. The port is chosen per
  // start, so it is taken from the server.
  const std::vector<std::string> expected{
      "serve", "--host", "127.0.0.1", "--port", std::to_string(server->port()), "--no-ui",
      "--asr-model", "/models/decoder.gguf", "--salm-encoder", "/models/encoder.gguf", "--device", "cpu",
      "--asr.salm.max_sequences", "1", "--asr.salm.n_ctx_per_sequence", "16384", "--asr.salm.mtp_draft", "0",
      "--read-timeout", "3600", "--write-timeout", "3600"};
  EXPECT_EQ(launch["arguments"].get<std::vector<std::string>>(), expected);
  EXPECT_EQ(NemotronSpeechServer::launchArguments(server->port(), models()), expected);
  EXPECT_EQ(launch["keyLength"], 72);
  EXPECT_EQ(server->key().size(), 72u);
  // The helper records the length of its key and not the key, so finding the key in this record
  // would mean it had reached the arguments or the recorded environment.
  EXPECT_EQ(readFile(records() / (std::to_string(pid) + ".json")).find(server->key()), std::string::npos);
  EXPECT_EQ(launch["environment"]["DEDAVA_TEST_SPEECH_READY_AFTER"], "2");  // the application's own environment

  // Not ready twice, then ready; nothing but /ready before the first window.
  auto requests = jsonLines(records() / (std::to_string(pid) + "-requests.jsonl"));
  // Two answers of "not ready" and one of "ready" make three requests.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_EQ(request["path"], "/ready");

  const fs::path pidfile = NemotronSpeechServer::pidfile(logs(), pid);
  // The pidfile names the helper, its owner (this process) and the program, which is what a later
  // reapOrphans needs to tell an orphan from a helper still in use.
  EXPECT_EQ(readFile(pidfile), ChildProcessReaper::formatPidfile(pid, ::getpid(), binary_.string()));
  EXPECT_TRUE(server->isRunning());
  const auto registered = ChildProcessReaper::registeredPids();
  EXPECT_NE(std::find(registered.begin(), registered.end(), pid), registered.end());

  const std::vector<float> samples(1600, 0.25f);
  const auto reading = server->transcribe(samples, "Transcribe this.", {});
  EXPECT_EQ(reading, (NemotronReading{{{"Hello,", 0.1, 0.5}, {"world.", 0.6, 1.0}}, 7, 1, std::nullopt}));
  requests = jsonLines(records() / (std::to_string(pid) + "-requests.jsonl"));
  ASSERT_EQ(requests.size(), 4u);
  // Indices 0 to 2 are the readiness requests, so the window is the fourth record, at index 3.
  EXPECT_EQ(requests[3]["authorized"], true);
  const Json& content = requests[3]["body"]["messages"][0]["content"];
  // The audio travels as a base64 float WAV in the first content part, and the instruction follows
  // as text in the second.
  EXPECT_EQ(content[0]["input_audio"]["data"], base64Encode(MappedFloatWAV::floatWAV(samples)));
  EXPECT_EQ(content[1]["text"], "Transcribe this.");

  server->stop();
  // These checks run without polling, so stop() must have ended the helper, removed its pidfile
  // and dropped its registration before it returns.
  EXPECT_FALSE(server->isRunning());
  EXPECT_FALSE(processIsAlive(pid));
  EXPECT_FALSE(fs::exists(pidfile));
  EXPECT_TRUE(filesEndingWith(logs(), ".pid").empty());
  for (auto registered : ChildProcessReaper::registeredPids()) EXPECT_NE(registered, pid);
  EXPECT_NE(readFile(logFile()).find("fake helper: listening"), std::string::npos);
  // A stopped server does not start its helper again; a later window fails instead.
  EXPECT_THROW(server->transcribe(samples, "again", {}), SpeechRecognizerError);
}

TEST_F(SpeechHelper, EveryStartTakesANewKeyAndRotatesTheLog) {
  std::vector<std::string> keys;
  for (int run = 0; run < 3; ++run) {
    auto server = start();
    keys.push_back(server->key());
    EXPECT_EQ(server->key().size(), 72u);
    server->stop();
    // The first run finds an empty log folder, so there is nothing to rotate. The second start
    // makes the previous log, and the third has to replace it: a second ".previous" file would
    // fail the comparison.
    if (run > 0) {
      EXPECT_EQ(filesEndingWith(logs(), ".previous"),
                (std::vector<fs::path>{NemotronSpeechServer::previousLog(logFile())}));
    }
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_NE(keys[1], keys[2]);
  EXPECT_TRUE(filesEndingWith(logs(), ".pid").empty());
}

TEST_F(SpeechHelper, ReadyWaitKeepsWaitingUntilReady) {
  // A non-JSON answer, a refused connection (slow start) and {"ready": false} only mean "not yet".
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases{
      {{"DEDAVA_TEST_SPEECH_MODE", "non-json"}, {"DEDAVA_TEST_SPEECH_READY_AFTER", "3"}},
      {{"DEDAVA_TEST_SPEECH_START_DELAY_MS", "800"}},
  };
  for (const auto& variables : cases) {
    for (const auto& [name, value] : variables) set(name, value);
    auto server = start();
    EXPECT_TRUE(server->isRunning()) << variables[0].first;
    server->stop();
    // The variables are cleared here and not just in TearDown, or the non-JSON mode of the first
    // case would still apply to the second.
    for (const auto& [name, value] : variables) ::unsetenv(name.c_str());
  }
}

TEST_F(SpeechHelper, FailedStartsLeaveNothingBehind) {
  struct Case {
    std::string mode;
    std::string detail;
    // Long enough for a helper that exits to be seen exiting on a busy machine, and for one
    // that never becomes ready to have started and recorded its launch (a start on a loaded
    // machine took more than the 1.5 s this case had before).
    std::chrono::milliseconds readyDeadline;
  };
  // The second text says five minutes whatever deadline is passed; here the wait is cut to 10 s.
  // Both texts carry the log's path, which differs per test.
  const std::vector<Case> cases{
      {"exit-while-loading", "its server exited while loading (log: " + logFile().string() + ")", 60000ms},
      {"never-ready", "its server did not become ready in five minutes (log: " + logFile().string() + ")", 10000ms},
  };
  for (const auto& c : cases) {
    // failedStart expects a single launch record, so the one from the case before has to go first.
    fs::remove_all(records());
    fs::create_directories(records());
    set("DEDAVA_TEST_SPEECH_MODE", c.mode);
    set("DEDAVA_TEST_SPEECH_READY_AFTER", "1");
    NemotronSpeechServer::Timing timing;
    timing.readyDeadline = c.readyDeadline;
    auto [error, pid] = failedStart(timing);
    EXPECT_EQ(error.detail(), c.detail) << c.mode;
    EXPECT_EQ(std::string(error.what()), "The speech recognizer failed: " + c.detail + ". Retry; nothing was saved.");
    // The helper gets up to two seconds to disappear after the error, while its pidfile and
    // registration are checked once with no wait of their own.
    EXPECT_TRUE(endsWithin(pid, 2000ms)) << c.mode;
    EXPECT_TRUE(filesEndingWith(logs(), ".pid").empty()) << c.mode;
    for (auto registered : ChildProcessReaper::registeredPids()) EXPECT_NE(registered, pid);
  }
}

TEST_F(SpeechHelper, AForeignListenerIsRefusedBeforeAnythingIsSent) {
  set("DEDAVA_TEST_SPEECH_MODE", "foreign-listener");
  auto [error, pid] = failedStart();
  // The port number between these two parts changes with each start, so only the beginning and the
  // end of the text are fixed.
  EXPECT_TRUE(error.detail().starts_with("another program holds its local port ")) << error.detail();
  EXPECT_TRUE(error.detail().ends_with(", so no audio was sent to it")) << error.detail();
  // An ordinary start leaves a requests file holding its /ready calls. Finding none shows that
  // even the readiness request was held back, so the listener has to be checked before the first
  // request.
  EXPECT_TRUE(filesEndingWith(records(), "-requests.jsonl").empty()) << "a request reached the foreign listener";
  EXPECT_TRUE(endsWithin(pid, 2000ms));
  EXPECT_TRUE(filesEndingWith(logs(), ".pid").empty());
}

TEST_F(SpeechHelper, RefusedAndFailedRequests) {
  testing::ScratchFolder scripts("speech-replies");
  // The helper gives these replies in order, one per window: a good one that says nothing about
  // alignment, a server error, and a body that is not JSON. The file has to be written before the
  // start.
  const Json replies = Json::array({
      Json{{"status", 200},
           {"body", R"({"choices": [{"message": {"content": "Hi"}}], "usage": {"completion_tokens": 1},
                        "transcription": {"words": [{"word": "Hi", "start": 0, "end": 1}]}})"}},
      Json{{"status", 500}, {"body", "boom"}},
      Json{{"status", 200}, {"body", "not json"}},
  });
  set("DEDAVA_TEST_SPEECH_REPLIES", scripts.write("replies.json", replies.dump()).string());
  auto server = start();
  const std::vector<float> samples(160, 0.0f);
  // A missing alignment does not fail the window: the reading comes back with the reason in
  // unaligned.
  EXPECT_EQ(server->transcribe(samples, "x", {}).unaligned, "alignment missing");
  // These belong to the second and third replies. A refusal or an unreadable body throws, and the
  // body's text is part of the detail.
  const std::vector<std::string> details{"its server refused a request: boom", "unreadable reply: not json"};
  for (const auto& detail : details) {
    try {
      server->transcribe(samples, "x", {});
      ADD_FAILURE() << detail;
    } catch (const SpeechRecognizerError& error) {
      EXPECT_EQ(error.detail(), detail);
    }
  }

  ::kill(server->pid(), SIGKILL);
  // The kill takes effect a little later, so this polls for up to 100 times 20 ms, about two
  // seconds, before the request that has to fail.
  for (int poll = 0; poll < 100 && server->isRunning(); ++poll) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(server->isRunning());
  try {
    server->transcribe(samples, "x", {});
    ADD_FAILURE() << "a dead helper answered";
  } catch (const SpeechRecognizerError& error) {
    // The text inside the parenthesis comes from the failed connection and may vary, so only the
    // beginning is compared.
    EXPECT_TRUE(error.detail().starts_with("no reply from its server (")) << error.detail();
  }
}

TEST_F(SpeechHelper, StopDuringAWindowHeldLongReturnsAtOnceAndTheWindowFailsAsStopped) {
  set("DEDAVA_TEST_SPEECH_REPLY_DELAY_MS", "60000");
  auto server = start();
  const std::int32_t pid = server->pid();
  // Written by the window's thread and read here only after join(), so it needs no lock.
  std::optional<std::string> failure;
  std::thread window([&] {
    try {
      server->transcribe(std::vector<float>(1600, 0.25f), "x", {});
      failure = "answered";
    } catch (const SpeechRecognizerError& error) {
      failure = error.detail();
    } catch (const std::exception& error) {
      // An exception leaving the thread's function would end the whole test program, so an
      // unexpected one becomes text that the comparison below reports.
      failure = std::string("unexpected: ") + error.what();
    }
  });
  // The window is in the helper's hands once its request is recorded.
  auto posted = [&] {
    return readFile(records() / (std::to_string(pid) + "-requests.jsonl")).find("\"POST\"") != std::string::npos;
  };
  // Waits at most 1000 times 10 ms, about ten seconds. Stopping before the request has arrived
  // would not test a window in progress.
  for (int poll = 0; poll < 1000 && !posted(); ++poll) std::this_thread::sleep_for(10ms);
  // This must stay an EXPECT: an ASSERT would return with the thread still joinable, and
  // destroying such a thread terminates the program.
  EXPECT_TRUE(posted());
  const auto started = std::chrono::steady_clock::now();
  server->stop();
  // The reply is held back for 60 s, so a stop that waited for the window would go far past this
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  window.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the window was cut short";
  // The window has to report the stop itself and not the broken connection that a helper killed
  // from outside gives.
  EXPECT_EQ(failure, std::string(NemotronSpeechServer::stoppedText));
  EXPECT_FALSE(processIsAlive(pid));
}

TEST_F(SpeechHelper, AnUnauthorisedReplyKeepsThreeHundredBytes) {
  set("DEDAVA_TEST_SPEECH_MODE", "unauthorized");
  auto server = start();
  try {
    server->transcribe(std::vector<float>(16, 0.0f), "x", {});
    ADD_FAILURE() << "the request was accepted";
  } catch (const SpeechRecognizerError& error) {
    // The comparison is exact, so the quoted part of the refused reply must end after 300 bytes,
    // with nothing added.
    EXPECT_EQ(error.detail(), "its server refused a request: " + std::string(300, 'k'));
  }
}

TEST_F(SpeechHelper, ReapOrphansKillsOnlyHelpersOfDeadOwners) {
  fs::create_directories(logs());
  // Starts the helper directly, without a NemotronSpeechServer, so no pidfile is written and no
  // server object stops it. The test can then write pidfiles with the owner it wants.
  auto helper = [&] {
    ProcessSpec spec;
    spec.executable = binary_.string();
    spec.arguments = NemotronSpeechServer::launchArguments(LoopbackPort::free(), models());
    return std::make_unique<ChildProcess>(spec);
  };
  // An owner that died by SIGKILL without stopping its helper.
  ProcessSpec ownerSpec;
  ownerSpec.executable = "sleep";
  ownerSpec.arguments = {"60"};
  ChildProcess owner(ownerSpec);
  const auto deadOwner = static_cast<std::int32_t>(owner.pid());
  owner.sendSignal(SIGKILL);
  // A killed child keeps its process id until it is waited for, so without this the owner might
  // still count as alive.
  owner.wait();

  auto orphan = helper();
  auto adopted = helper();
  const auto orphanPid = static_cast<std::int32_t>(orphan->pid());
  const auto adoptedPid = static_cast<std::int32_t>(adopted->pid());
  const fs::path orphanFile = NemotronSpeechServer::pidfile(logs(), orphanPid);
  const fs::path adoptedFile = NemotronSpeechServer::pidfile(logs(), adoptedPid);
  std::ofstream(orphanFile) << ChildProcessReaper::formatPidfile(orphanPid, deadOwner, binary_.string());
  // The file written for the orphan names the dead owner, while this call records the calling
  // process. The owner is what decides between the two helpers.
  ChildProcessReaper::writePidfile(adoptedFile, adoptedPid, binary_.string());  // owned by this living process
  const fs::path unrelated = logs() / "other-server.pid";
  // This file pairs the adopted helper with the dead owner, so its content alone would justify a
  // kill. Only its name differs from a speech helper's pidfile, and that must be enough for it to
  // be ignored.
  std::ofstream(unrelated) << ChildProcessReaper::formatPidfile(adoptedPid, deadOwner, binary_.string());

  NemotronSpeechServer::reapOrphans(logs(), binary_);
  // The orphan is in truth a child of this test, so the test has to wait for it to see it end.
  EXPECT_TRUE(orphan->waitFor(2000ms)) << "the orphaned helper still runs";
  EXPECT_FALSE(fs::exists(orphanFile));
  EXPECT_TRUE(adopted->isRunning());
  EXPECT_TRUE(fs::exists(adoptedFile));
  EXPECT_TRUE(fs::exists(unrelated));
  NemotronSpeechServer::reapOrphans(scratch_.path() / "missing", binary_);  // an unreadable folder is no error
}

}  // namespace
}  // namespace dedava
