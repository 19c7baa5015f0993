// One running speech helper: started on a free loopback port with a fresh
// per-launch key (handed over in its environment, never on its command line),
// its output in a rotated log file, its id in the reaper's table and in a pid
// file beside the log. Returns from its constructor only once the helper says
// its models are loaded and the port is provably the helper's own. Requests
// for one window of audio and the strict reading of the replies are in
// nemotron_speech_requests.cpp.
//
// Lifecycle: starting (inside the constructor; a failed start leaves no
// child, no registration and no pid file) -> serving -> stopped (stop() or
// destruction). There is no restart: the owner makes a new server, which
// takes a new port and key and rotates the log again. Requests run one at a
// time; stop() never waits for one: it marks the server stopped, cuts the
// request in flight short (which then fails with the stopped error) and ends
// the child.
#pragma once

#include "foundation/cancellation.h"
#include "foundation/process.h"
#include "transcription/nemotron_reading.h"
#include "transcription/nemotron_speech_models.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

struct NemotronSpeechServerTiming {
  std::chrono::milliseconds readyDeadline{std::chrono::minutes(5)};
  std::chrono::milliseconds readyPollInterval{250};
  std::chrono::milliseconds readyRequestTimeout{5000};
  // A reply on the processor can take long; the session's limit.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(1200)};
};

class NemotronSpeechServer final : public NemotronRecognizing {
 public:
  static constexpr std::string_view apiKeyVariable = "MURMO_SPEECH_API_KEY";
  static constexpr std::string_view logFileName = "dedava-speech-recognizer.log";
  static constexpr std::string_view pidfilePrefix = "dedava-speech-recognizer-";
  static constexpr std::string_view pidfileSuffix = ".pid";
  static constexpr std::string_view previousLogExtension = ".previous";
  static constexpr double stopGraceSeconds = 0.5;
  static constexpr int contextSize = 16384;  // tokens per sequence

  using Timing = NemotronSpeechServerTiming;

  // Starts the helper and waits until it is ready. Throws
  // SpeechRecognizerError (no port, exited while loading, not ready in time,
  // port held by another program), std::filesystem::filesystem_error or
  // std::system_error (log folder and file), ProcessError (the launch) and
  // CancelledError (a stop request while waiting).
  NemotronSpeechServer(const std::filesystem::path& binary, const NemotronSpeechModels::Installed& models,
                       const std::filesystem::path& logFile, const TaskContext& task = {}, Timing timing = {});
  // Stops the helper if stop() was not called.
  ~NemotronSpeechServer() override;
  NemotronSpeechServer(const NemotronSpeechServer&) = delete;
  NemotronSpeechServer& operator=(const NemotronSpeechServer&) = delete;

  // The helper's arguments after the program name.
  static std::vector<std::string> launchArguments(int port, const NemotronSpeechModels::Installed& models);
  // Two fresh UUIDs in upper-case text, joined: 72 characters.
  static std::string makeKey();
  static std::filesystem::path previousLog(const std::filesystem::path& logFile);
  static std::filesystem::path pidfile(const std::filesystem::path& folder, std::int32_t pid);

  int port() const { return port_; }
  const std::string& key() const { return key_; }
  std::int32_t pid() const { return pid_; }
  const std::filesystem::path& recordDirectory() const { return recordDirectory_; }
  // Whether the helper still runs (the owner asks before reusing a server).
  bool isRunning();

  // Ends the helper (SIGTERM, 0.5 s, SIGKILL) and removes its pid file,
  // without waiting for a request in flight. Never fails.
  void stop();
  // The error of a request to a stopped server.
  static constexpr std::string_view stoppedText = "its server was stopped";
  // Kills helpers recorded by pid files in the folder whose owner is gone,
  // when they run `binary`, the helper program as this program starts it
  // (ChildProcessReaper::reapStaleProcess). The folder is reached as the
  // writer reaches it: one of the program's own that is a link is not
  // looked into.
  static void reapOrphans(const std::filesystem::path& folder, const std::filesystem::path& binary);

  // Sends one window (16 kHz mono float samples) with the instruction.
  NemotronReading transcribe(std::span<const float> samples, const std::string& instruction,
                             const TaskContext& task) override;
  // The request body for one window.
  static std::string requestBody(std::span<const float> samples, const std::string& instruction);
  // Reads a reply body. Throws SpeechRecognizerError "unreadable reply: ...".
  static NemotronReading parse(std::string_view body);
  // Lays the timed words onto the reply text (tags included); none when they
  // do not follow the text.
  static std::optional<std::vector<NemotronReading::Word>> wordsMatching(std::string_view text,
                                                                         const std::vector<NemotronReading::Word>& words);

 private:
  void launch(const std::filesystem::path& binary, const NemotronSpeechModels::Installed& models,
              const std::filesystem::path& logFile);
  void waitUntilReady(const std::filesystem::path& logFile, const TaskContext& task);
  // Throws SpeechRecognizerError when another program listens on the port.
  void requireOwnPort();

  // Fixed once the constructor has returned.
  Timing timing_;
  int port_ = 0;
  std::string key_;
  std::filesystem::path recordDirectory_;
  std::unique_ptr<ChildProcess> process_;
  std::int32_t pid_ = 0;

  std::atomic<bool> stopped_{false};
  std::stop_source stopRequests_;  // stopped with the server: cuts a request short
  std::mutex requestMutex_;        // one request at a time
  std::mutex stopMutex_;           // the child is ended once
  bool ended_ = false;             // under stopMutex_
};

}  // namespace dedava
