// The first-run gate: before it reports `ready`, the window shows the
// first-run screen and no session or application model exists. For the
// language-model backend the user chose (local or OpenRouter) it decides
// whether this computer can start: enough memory (or the user's override),
// the speech, speaker and language models or the remote tokenizer installed,
// enough free disk for what is missing, and for OpenRouter a saved key. When
// something is missing that this build carries no pin for, it says which
// files to put where by hand and offers no download; when something else is
// missing it offers the download, runs it with progress while
// keeping the computer awake, and reports ready when it is done. The Settings
// window uses the same model to check again and to download before a change
// of AI mode.
//
// The model touches no file, network or setting itself: every probe and
// download step is a function of its Dependencies (the real ones in
// dezuza_first_run_dependencies.h; tests give fakes). It lives on the main
// executor; the slow probes and the downloads run on the background
// executor, and their progress comes back to the main executor.
//
// Work is superseded, not locked: `generation` grows at every check that
// runs, every download start and every cancel, and work that finds another
// value when it returns writes nothing.
#pragma once

#include "appmodel/observable.h"
#include "async/executor.h"
#include "async/job.h"
#include "async/task.h"
#include "remotellm/llm_backend.h"
#include "shell/dezuza_keep_awake.h"
#include "shell/dezuza_system_requirements.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace dedava::dezuza {

class DezuzaFirstRunModel : public std::enable_shared_from_this<DezuzaFirstRunModel> {
 public:
  // Where the gate stands. One place changes it: setState.
  struct State {
    enum class Kind {
      confirmingDownload,  // models are missing or the setup is not usable yet: offer totalBytes (0: continue)
      downloading,         // a download runs: completedBytes of totalBytes (0 until known), detail in `text`
      refused,             // the volume has not enough room; `text` says how much is needed
      belowMemoryFloor,    // less memory than the backend is built for, not overridden; see `advice`
      failed,              // the last download failed; `text` is the error's own description
      installByHand,       // missing files this build has no pins for; `text` names them and their folders
      checking,            // a check is under way (also the initial state)
      ready,               // everything needed is in place; the application may start
    };

    Kind kind = Kind::checking;
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;
    std::string text;
    std::optional<DezuzaSystemRequirements::MemoryAdvice> advice;

    static State checking() { return {}; }
    static State ready() { return with(Kind::ready); }
    static State confirmingDownload(std::int64_t totalBytes) {
      State state = with(Kind::confirmingDownload);
      state.totalBytes = totalBytes;
      return state;
    }
    static State downloading(std::int64_t completedBytes, std::int64_t totalBytes, std::string detail) {
      State state = with(Kind::downloading, std::move(detail));
      state.completedBytes = completedBytes;
      state.totalBytes = totalBytes;
      return state;
    }
    static State refused(std::string message) { return with(Kind::refused, std::move(message)); }
    static State belowMemoryFloor(DezuzaSystemRequirements::MemoryAdvice advice) {
      State state = with(Kind::belowMemoryFloor);
      state.advice = std::move(advice);
      return state;
    }
    static State failed(std::string message) { return with(Kind::failed, std::move(message)); }
    static State installByHand(std::string message) { return with(Kind::installByHand, std::move(message)); }

    friend bool operator==(const State&, const State&) = default;

   private:
    static State with(Kind kind, std::string text = {}) {
      State state;
      state.kind = kind;
      state.text = std::move(text);
      return state;
    }
  };

  // A provisioning run's report: bytes done, bytes of the whole run, and a
  // one-line status. Callable from any thread, at any time.
  using ProgressReport =
      std::function<void(std::int64_t completedBytes, std::int64_t totalBytes, const std::string& detail)>;
  // Downloads everything a backend needs; blocks, runs off the main thread.
  // Throws the installers' errors, or CancelledError once the token stops.
  using Provision = std::function<void(const ProgressReport& report, const std::stop_token& stopToken)>;

  // The probes and downloads. Each function may be called from any thread;
  // those marked "off the main thread" may block for a while.
  struct Dependencies {
    std::function<std::uint64_t()> physicalMemoryBytes;
    // Free bytes on the volume that receives the models; none when unknown.
    std::function<std::optional<std::int64_t>()> freeDiskBytes;
    // The local language-model setup already resolves to a usable model.
    std::function<bool()> modelResolves;
    // Bytes still to download for the speech and speaker models together.
    std::function<std::int64_t()> speechRemainingBytes;
    // A local model server already answers and serves a model (off the main thread).
    std::function<bool(const std::stop_token& stopToken)> serverReachable;
    // Bytes still to download for the local language-model pack (off the main thread).
    std::function<std::int64_t()> llmRemainingBytes;
    // Everything the local backend needs.
    Provision provision;
    // The backend chosen now.
    std::function<LLMBackend()> backend = [] { return LLMBackend::local; };
    // A remote service key is available.
    std::function<bool()> keySaved = [] { return false; };
    // Bytes still to download for the remote model's tokenizer pack.
    std::function<std::int64_t()> tokenizerRemainingBytes = [] { return std::int64_t{0}; };
    // Everything the remote backend needs.
    Provision provisionRemote = [](const ProgressReport&, const std::stop_token&) {};
    // What the backend's download would still need but this build carries
    // no pin for: the text that names each such file, its size and the
    // folder to put it in by hand; none when every missing file can be
    // downloaded (off the main thread).
    std::function<std::optional<std::string>(LLMBackend backend)> installByHand = [](LLMBackend) {
      return std::optional<std::string>();
    };
    // The user chose to run below the memory floor, and recording that choice.
    std::function<bool()> memoryFloorOverridden = [] { return false; };
    std::function<void()> overrideMemoryFloor = [] {};
    // Keeps the computer awake during a download.
    DezuzaKeepAwake keepAwake = DezuzaKeepAwake::system();
  };

  // The reason the computer is kept awake during a download.
  static constexpr std::string_view keepAwakeReason = "Downloading the AI models";
  // The detail of a download that has not reported yet (ends with U+2026).
  static constexpr std::string_view startingDetail = "Starting download\u2026";

  // A model in `checking` for the local backend; starts nothing (the screen
  // and the Settings window run check()). `background` runs the slow probes
  // and the downloads.
  static std::shared_ptr<DezuzaFirstRunModel> make(MainExecutor& main, Executor& background, Dependencies dependencies);
  DezuzaFirstRunModel(const DezuzaFirstRunModel&) = delete;
  DezuzaFirstRunModel& operator=(const DezuzaFirstRunModel&) = delete;

  MainExecutor& mainExecutor() const { return main_; }

  // Written only by the model. `backend` is the one the latest check was
  // made for: the screen shows it and a download provisions it.
  const State& state() const { return state_.get(); }
  LLMBackend backend() const { return backend_.get(); }
  // Tells the listener before and after every change of either.
  [[nodiscard]] ObservationToken observe(std::function<void(ObservedChange)> listener);

  // True for the local backend; for OpenRouter, whether a key is saved.
  bool canStart() const;
  // The backend chosen now; may differ from backend() until the next check.
  LLMBackend chosenBackend() const { return dependencies_.backend(); }

  // Re-evaluates readiness. While a download for the chosen backend runs it
  // changes nothing; a download for another backend is cancelled first.
  Task<void> check();
  // Starts the download from confirmingDownload or failed (for OpenRouter
  // only with a saved key); in every other state (installByHand among them)
  // it does nothing.
  void startDownload();
  // Stops a running download and checks again; nothing in other states.
  Task<void> cancelDownload();
  // Records the user's choice to run below the memory floor, then checks.
  Task<void> overrideMemoryFloor();
  // Waits for the running download to end, if there is one; changes nothing.
  Task<void> downloadFinished();
  // Supersedes the work in flight: a new generation, the download task
  // cancelled and forgotten. Leaves the state as it is.
  void cancel();

  // Runs one of the operations above (check, cancelDownload, …) as a job on
  // the gate's main executor, holding the gate until the operation ends.
  static Job<void> launch(std::shared_ptr<DezuzaFirstRunModel> gate, Task<void> (DezuzaFirstRunModel::*operation)());

 private:
  DezuzaFirstRunModel(MainExecutor& main, Executor& background, Dependencies dependencies);

  void setState(State state);
  // installByHand when the backend owes files this build has no pins for;
  // else refused, or confirmingDownload of `remaining`, by the free disk.
  State afterPinsAndDisk(std::int64_t remainingBytes, std::int64_t fullDownloadBytes,
                         const std::optional<std::string>& byHand) const;
  void applyProgress(std::int64_t generation, std::int64_t completedBytes, std::int64_t totalBytes,
                     const std::string& detail);
  Task<void> finishDownload(LLMBackend downloadedBackend, std::optional<std::string> failure);
  // The download task: holds the model weakly and ends the keep-awake last,
  // whatever became of the run.
  static Task<void> download(std::weak_ptr<DezuzaFirstRunModel> weakModel, MainExecutor& main, Executor& background,
                             Provision provision, DezuzaKeepAwake keepAwake, std::int64_t generation,
                             LLMBackend downloadedBackend);

  MainExecutor& main_;
  Executor& background_;
  Observable<State> state_;
  Observable<LLMBackend> backend_{LLMBackend::local};
  const Dependencies dependencies_;
  Job<void> downloadTask_;  // invalid when no download runs
  std::int64_t generation_ = 0;
  std::optional<LLMBackend> downloadingBackend_;
};

// "confirmingDownload", "downloading", …
std::string_view toString(DezuzaFirstRunModel::State::Kind kind);

}  // namespace dedava::dezuza
