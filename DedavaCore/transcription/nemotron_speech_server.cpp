/*
 * Runs the speech helper as a child process, from picking its port to ending it. The constructor
 * chooses a port and key, launch() prepares the log, starts the child and records its pid, and
 * waitUntilReady() polls until the helper answers on a port it owns. Port, key and pid are then
 * fixed and shared with the requests. stop() may come from another thread and works through an
 * atomic flag, a stop source and its own mutex. reapOrphans() finds helpers left by earlier runs
 * through the pid files launch() writes.
 */
#include "transcription/nemotron_speech_server.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "foundation/held_folder.h"
#include "foundation/http_client.h"
#include "foundation/json_codec.h"
#include "foundation/locations.h"
#include "foundation/loopback_listener.h"
#include "foundation/loopback_port.h"
#include "foundation/uuid.h"
#include "runtime/child_process_reaper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace dedava {

namespace fs = std::filesystem;

namespace {

std::string logNote(const fs::path& logFile) { return " (log: " + logFile.string() + ")"; }

// Deletes the previous log, renames the log to it and starts an empty one,
// in the log's folder as the writer reaches it. Only plain files are
// removed and renamed: anything else at either name is left alone, and
// in the log's place is refused.
void rotateLog(const fs::path& logFile) {
  // Bare names are used from here on, since every operation below is relative to the held folder.
  const std::string name = logFile.filename().string();
  const std::string previous = NemotronSpeechServer::previousLog(logFile).filename().string();
  try {
    const HeldFolder folder = HeldFolder::reach(logFile.parent_path());
    if (const auto old = folder.status(previous); old && (S_ISREG(old->st_mode) || S_ISLNK(old->st_mode))) {
      // Passing the status just read ties the removal to the entry that was examined, not to
      // whatever bears the name by then.
      folder.removeIfSame(previous, *old);
    }
    if (const auto log = folder.status(name); log && S_ISREG(log->st_mode)) {
      try {
        // A failed rename does not prevent the start: the open below then empties the current log
        // in place, and only the older output is lost.
        folder.rename(name, previous);
      } catch (const DurableFileError&) {
      }
    }
    ::close(folder.openForWriting(name, O_WRONLY | O_CREAT | O_TRUNC));
  } catch (const DurableFileError& error) {
    // Number 0 means the error has no system code. A system_error with code 0 would read as
    // success, so ELOOP stands in and the reason is added to the text.
    throw std::system_error(error.errorNumber() == 0 ? ELOOP : error.errorNumber(), std::generic_category(),
                            "Could not open the speech recognizer's log " + logFile.string() +
                                (error.errorNumber() == 0 ? " (" + error.reason() + ")" : std::string()));
  }
}

// Ready means status 200 and a JSON object whose "ready" is true.
bool isReadyReply(const HttpResponse& response) {
  if (response.status != 200) return false;
  try {
    const Json body = parseJson(response.body);
    // The order matters: reading a key from a const object requires that it exists, and
    // get<bool>() throws on other types. A "ready" holding the string "true" does not count.
    return body.is_object() && body.contains("ready") && body["ready"].is_boolean() && body["ready"].get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// The base class is built before detail_, so the full message is made from the text before it is
// moved into the member.
SpeechRecognizerError::SpeechRecognizerError(std::string detail)
    : std::runtime_error("The speech recognizer failed: " + withFinalPeriod(detail) +
                         " Retry; nothing was saved."),
      detail_(std::move(detail)) {}

// The loopback host keeps the helper off the network, and the single sequence matches
// requestMutex_, which lets one request through at a time.
std::vector<std::string> NemotronSpeechServer::launchArguments(int port, const NemotronSpeechModels::Installed& models) {
  return {"serve",
          "--host", "127.0.0.1",
          "--port", std::to_string(port),
          "--no-ui",
          "--asr-model", models.decoder.string(),
          "--salm-encoder", models.encoder.string(),
          "--device", "cpu",
          "--asr.salm.max_sequences", "1",
          "--asr.salm.n_ctx_per_sequence", std::to_string(contextSize),
          "--asr.salm.mtp_draft", "0",
          "--read-timeout", "3600",
          "--write-timeout", "3600"};
}

std::string NemotronSpeechServer::makeKey() { return Uuid::random().text() + Uuid::random().text(); }

fs::path NemotronSpeechServer::previousLog(const fs::path& logFile) {
  // concat() extends the file name where "/" would add a path component:
  // "dedava-speech-recognizer.log" becomes "dedava-speech-recognizer.log.previous".
  return fs::path(logFile).concat(previousLogExtension);
}

fs::path NemotronSpeechServer::pidfile(const fs::path& folder, std::int32_t pid) {
  // Pid 4321 gives "dedava-speech-recognizer-4321.pid". reapOrphans() recognizes files by the same
  // prefix and suffix, so the three must change together.
  return folder / (std::string(pidfilePrefix) + std::to_string(pid) + std::string(pidfileSuffix));
}

NemotronSpeechServer::NemotronSpeechServer(const fs::path& binary, const NemotronSpeechModels::Installed& models,
                                           const fs::path& logFile, const TaskContext& task, Timing timing)
    : timing_(timing) {
  try {
    // The port is free when chosen but not reserved; another program can take it before the helper
    // binds it, hence the ownership checks later on.
    port_ = LoopbackPort::free();
  } catch (const LoopbackPortUnavailable& unavailable) {
    throw SpeechRecognizerError(unavailable.what());
  }
  key_ = makeKey();
  recordDirectory_ = logFile.parent_path();
  launch(binary, models, logFile);
  try {
    waitUntilReady(logFile, task);
  } catch (...) {
    // A destructor does not run for an object whose constructor throws, so the child and its
    // records must be cleared here.
    stop();
    throw;
  }
}

NemotronSpeechServer::~NemotronSpeechServer() { stop(); }

void NemotronSpeechServer::launch(const fs::path& binary, const NemotronSpeechModels::Installed& models,
                                  const fs::path& logFile) {
  // A log path without a folder part has an empty parent, for which there is no directory to make.
  if (!recordDirectory_.empty()) makePrivateDirectory(recordDirectory_);
  rotateLog(logFile);

  ProcessSpec spec;
  spec.executable = binary.string();
  spec.arguments = launchArguments(port_, models);
  spec.inheritEnvironment = true;
  spec.environment[std::string(apiKeyVariable)] = key_;
  spec.standardOutput = OutputTarget{OutputMode::file, logFile};
  spec.standardError = OutputTarget{OutputMode::file, logFile};
  process_ = std::make_unique<ChildProcess>(spec);
  pid_ = static_cast<std::int32_t>(process_->pid());
  // Registered as soon as the pid is known, then written to disk, so that both this process and a
  // later run can find the helper.
  ChildProcessReaper::registerPid(pid_);
  ChildProcessReaper::writePidfile(pidfile(recordDirectory_, pid_), pid_, binary.string());
}

// Each round checks the deadline, the child and the port owner, and only then asks. The deadline
// is tested only at the top, so with the default timing a round begun just before it can run about
// 5.25 seconds over: one request plus one pause.
void NemotronSpeechServer::waitUntilReady(const fs::path& logFile, const TaskContext& task) {
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port_) + "/ready";
  request.connectTimeout = timing_.readyRequestTimeout;
  request.totalTimeout = timing_.readyRequestTimeout;
  const auto deadline = std::chrono::steady_clock::now() + timing_.readyDeadline;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      throw SpeechRecognizerError("its server did not become ready in five minutes" + logNote(logFile));
    }
    if (!process_->isRunning()) throw SpeechRecognizerError("its server exited while loading" + logNote(logFile));
    // Nothing is sent before the helper itself listens on the port.
    const auto ownership = LoopbackListener::ownership(port_, pid_);
    // Ownership is read again inside the call; if the port is no longer foreign by then, nothing
    // is thrown and polling goes on.
    if (ownership == LoopbackListenerOwnership::foreign) requireOwnPort();
    if (ownership == LoopbackListenerOwnership::process) {
      try {
        if (isReadyReply(performHttp(request, task.stopToken))) {
          // The port may have changed hands since the check above, so a ready answer counts only
          // if the port is still not foreign.
          requireOwnPort();
          return;
        }
      } catch (const HttpError&) {
        // The same exception covers a cancelled request, so the caller's stop is told apart here;
        // otherwise the loop would take it for "not yet".
        task.checkCancellation();  // a refused or slow answer only means "not yet"
      }
    }
    if (!cancellableSleep(timing_.readyPollInterval, task.stopToken)) throw CancelledError();
  }
}

void NemotronSpeechServer::requireOwnPort() {
  // Only a foreign owner is refused. Other answers pass, so waitUntilReady() itself insists on the
  // helper's ownership before it sends anything.
  if (LoopbackListener::ownership(port_, pid_) == LoopbackListenerOwnership::foreign) {
    throw SpeechRecognizerError("another program holds its local port " + std::to_string(port_) +
                                ", so no audio was sent to it");
  }
}

bool NemotronSpeechServer::isRunning() { return !stopped_ && process_ && process_->isRunning(); }

void NemotronSpeechServer::stop() {
  // Set before the stop request, so that when transcribe() is cut short it already sees the flag
  // and reports the stopped error.
  stopped_ = true;
  stopRequests_.request_stop();
  std::lock_guard lock(stopMutex_);
  // The destructor calls stop() again after an explicit one; ended_ keeps the pid from being
  // signalled twice, when it might belong to another process.
  if (ended_ || !process_) return;
  ended_ = true;
  ChildProcessReaper::unregisterPid(pid_);
  ChildProcessReaper::terminate(*process_, stopGraceSeconds);
  // Removed last: if this program dies while ending the helper, the pid file remains for
  // reapOrphans().
  ChildProcessReaper::removePidfile(pidfile(recordDirectory_, pid_));
}

void NemotronSpeechServer::reapOrphans(const fs::path& folder, const fs::path& binary) {
  std::vector<std::string> names;
  try {
    names = HeldFolder::reach(folder).names();
  } catch (const DurableFileError& error) {
    // An ordinary system error, such as a folder that does not exist yet, returns silently. Number
    // 0 marks a refusal to enter the folder, which is logged because recorded helpers then keep
    // running.
    if (error.errorNumber() == 0) {
      CoreLog::error("NemotronSpeechServer: the speech helpers' folder " + CoreLog::escaped(folder.string()) +
                     " was not looked into: " + error.reason() + "; no helper recorded there is stopped");
    }
    return;
  }
  for (const std::string& name : names) {
    if (name.starts_with(pidfilePrefix) && name.ends_with(pidfileSuffix)) {
      ChildProcessReaper::reapStaleProcess(folder / name, {binary});
    }
  }
}

}  // namespace dedava
