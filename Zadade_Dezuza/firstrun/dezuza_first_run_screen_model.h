// What the first-run screen shows for each state of the gate, and the actions
// that move the gate on. The screen is the whole window until the gate reports
// ready: a header (the mark, "Welcome to …", the tag line), one card and a
// footer. While the gate offers a download or explains why it cannot go on
// (confirmingDownload, refused, belowMemoryFloor, failed, installByHand) the
// card shows the mode chooser and a hairline above the state area; while it
// checks, downloads or is ready it shows only the state area. Every decision
// is the gate's.
//
// The screen's own binding to the stored AI mode is used only by "Use
// OpenRouter"; the mode chooser (which the widget shows and owns) tells the
// screen of each change, and the screen then checks once. Main thread only.
#pragma once

#include "appmodel/observable.h"
#include "async/job.h"
#include "firstrun/dezuza_first_run_model.h"
#include "firstrun/dezuza_stored_text.h"
#include "look/symbol_name.h"
#include "runtime/settings_store.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dedava::dezuza {

// The screen's content for one state of the gate.
struct DezuzaFirstRunScreen {
  // What the card's state area holds.
  enum class Area {
    spinner,           // checking (small) or ready (regular)
    confirmDownload,   // the intro, its captions and the start button
    downloading,       // the bar or a spinner, the status line, the safety note and Cancel
    belowMemoryFloor,  // the memory title and advice, and its buttons
    failure,           // refused or failed: the red title, the selectable message, Retry when failed
    handInstall,       // installByHand: the title, the files and their folders (selectable), Check Again
  };
  enum class SpinnerSize { small, regular };

  static constexpr std::string_view tagLine = "Drop in a long recording and get the moments worth posting.";
  static constexpr std::string_view chooserHeading = "Where the AI runs";
  static constexpr std::string_view resumeNote =
      "If the download is interrupted it picks up where it left off. Quitting is safe.";
  static constexpr std::string_view keyNote = "Save your OpenRouter API key above to continue.";
  static constexpr std::string_view cancelNote =
      "Cancelling or quitting is safe: the download picks up where it left off.";
  static constexpr std::string_view continueTitle = "Continue";
  static constexpr std::string_view cancelTitle = "Cancel";
  static constexpr std::string_view overrideTitle = "Run on This Computer Anyway";
  static constexpr std::string_view useOpenRouterTitle = "Use OpenRouter";
  static constexpr std::string_view retryTitle = "Retry";
  static constexpr std::string_view failedTitle = "The download failed";
  static constexpr std::string_view handInstallTitle = "Put the model files in place by hand";
  static constexpr std::string_view checkAgainTitle = "Check Again";
  static constexpr std::string_view openRouterRecommendedTitle = "OpenRouter is recommended for this computer";

  // "Welcome to Zareve Veduri".
  static std::string welcome();
  // "This computer can't run Zareve Veduri".
  static std::string refusedTitle();
  // "This computer has less memory than Zareve Veduri is built for".
  static std::string lessMemoryTitle();
  // "Download (about 1.07 GB)".
  static std::string downloadTitle(std::int64_t bytes);

  bool showsChooser = false;  // the chooser and the hairline under it
  bool keepsChooser = false;  // hidden, the chooser is kept for what follows
  Area area = Area::spinner;
  SpinnerSize spinnerSize = SpinnerSize::small;

  // confirmDownload
  std::string intro;
  bool showsResumeNote = false;
  bool showsKeyNote = false;
  std::string startTitle;  // "Continue" or "Download (about 1.07 GB)"
  bool canStart = false;

  // downloading: the bar shows once the total is known; else a regular spinner.
  bool showsBar = false;
  std::int64_t completedBytes = 0;
  std::int64_t totalBytes = 0;
  std::string bytesText;  // "220 MB of 1.07 GB"
  std::string detail;     // the download's status line

  // belowMemoryFloor and failure
  std::string title;
  std::string message;
  bool showsUseOpenRouter = false;
  bool showsRetry = false;
  bool showsCheckAgain = false;

  std::string footer;
  SymbolName footerSymbol{"desktopcomputer"};

  static DezuzaFirstRunScreen of(const DezuzaFirstRunModel::State& state, LLMBackend backend, bool canStart);
  friend bool operator==(const DezuzaFirstRunScreen&, const DezuzaFirstRunScreen&) = default;
};

class DezuzaFirstRunScreenModel {
 public:
  // The gate must live on `main`; the settings must outlive the model.
  DezuzaFirstRunScreenModel(std::shared_ptr<DezuzaFirstRunModel> gate, SettingsStore& settings);
  // Cancels the first check if it is still running.
  ~DezuzaFirstRunScreenModel();
  DezuzaFirstRunScreenModel(const DezuzaFirstRunScreenModel&) = delete;
  DezuzaFirstRunScreenModel& operator=(const DezuzaFirstRunScreenModel&) = delete;

  const std::shared_ptr<DezuzaFirstRunModel>& gate() const { return gate_; }
  DezuzaFirstRunScreen content() const;
  // Told after every change of the gate's state or backend.
  [[nodiscard]] ObservationToken observe(std::function<void()> listener);

  // The screen is shown: the launch's first check.
  void appear();
  // The mode chooser changed the choice, or its key form saved or removed a key.
  void chooserChanged();
  // "Download (about …)", "Continue" and "Retry".
  void startDownload();
  void cancelDownload();
  // "Check Again": the gate checks once more.
  void checkAgain();
  // "Run on This Computer Anyway".
  void overrideMemoryFloor();
  // "Use OpenRouter": stores the choice; the chooser then reports the change.
  // Throws SettingsStoreError when it cannot be stored.
  void useOpenRouter();

 private:
  std::shared_ptr<DezuzaFirstRunModel> gate_;
  DezuzaStoredText backendChoice_;
  OwnedJob<void> firstCheck_;
};

}  // namespace dedava::dezuza
