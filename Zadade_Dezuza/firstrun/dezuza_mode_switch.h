// Changing where the AI runs takes effect when the application reopens. The
// Settings window shows the reopen controls while the stored choice differs
// from the mode the application runs in: the relaunch notice, then by the
// gate's state a spinner, a download-and-reopen button, the download's bar, a
// red message, the files to put in place by hand with "Check Again and
// Reopen", or "Reopen Now". DezuzaModeSwitch::reopen is the routine
// behind the button: download first when the gate can, then relaunch only
// when the gate ended ready for the chosen mode and that mode is not the one
// running. Main thread only.
#pragma once

#include "appmodel/observable.h"
#include "async/task.h"
#include "firstrun/dezuza_first_run_model.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

struct DezuzaModeSwitch {
  DezuzaModeSwitch() = delete;

  // When the gate waits for files put in place by hand, checks again. When
  // the gate is not ready, asks it to download (it starts only from
  // confirmingDownload or failed, and for OpenRouter only with a saved key)
  // and waits for that download to end, however it ends. Then calls
  // `relaunch` once when the gate is ready, its backend is the chosen one, and
  // that backend is not `running`; otherwise does nothing more.
  static Task<void> reopen(std::shared_ptr<DezuzaFirstRunModel> gate, LLMBackend running,
                           std::function<void()> relaunch);
};

// What the reopen controls show for one state of the gate.
struct DezuzaReopenControlsContent {
  static constexpr std::string_view buttonIdentifier = "dezuza.settings.reopen";
  static constexpr std::string_view keyNoteText = "Save your OpenRouter API key above to reopen.";
  static constexpr std::string_view reopenNowTitle = "Reopen Now";
  static constexpr std::string_view retryTitle = "Retry";
  static constexpr std::string_view checkAgainTitle = "Check Again and Reopen";

  // "Download (about 1.07 GB) and Reopen".
  static std::string downloadTitle(std::int64_t bytes);

  std::string notice;         // the relaunch notice, always first
  bool showsSpinner = false;  // checking, or downloading before the total is known
  bool showsBar = false;      // downloading with a known total
  std::int64_t completedBytes = 0;
  std::int64_t totalBytes = 0;
  std::optional<std::string> statusText;   // downloading: the status line
  std::optional<std::string> keyNote;      // confirmingDownload without a saved key
  std::optional<std::string> errorText;    // refused, failed: in red
  std::optional<std::string> handText;     // installByHand: the files and their folders
  std::optional<std::string> buttonTitle;  // none: no button
  bool buttonEnabled = false;

  static DezuzaReopenControlsContent of(const DezuzaFirstRunModel::State& state, bool canStart);
  friend bool operator==(const DezuzaReopenControlsContent&, const DezuzaReopenControlsContent&) = default;
};

class DezuzaReopenControlsModel {
 public:
  // `relaunch` quits and reopens the application (DezuzaRelaunch::relaunch).
  DezuzaReopenControlsModel(std::shared_ptr<DezuzaFirstRunModel> gate, LLMBackend running,
                            std::function<void()> relaunch);

  LLMBackend running() const { return running_; }
  DezuzaReopenControlsContent content() const;
  // Told after every change of the gate's state or backend.
  [[nodiscard]] ObservationToken observe(std::function<void()> listener);

  // The button: starts the routine and returns at once.
  void reopen();

 private:
  std::shared_ptr<DezuzaFirstRunModel> gate_;
  LLMBackend running_;
  std::function<void()> relaunch_;
};

}  // namespace dedava::dezuza
