// The Settings window's form, top to bottom: where the AI runs (with the
// OpenRouter key), the language speech recognition expects, the memory-floor
// override while the gate is below the floor, and the reopen controls while
// the stored AI mode differs from the one the application runs in. The
// window shares the first-run gate: it checks when the form is shown and
// after every change the AI section reports. Main thread only.
#pragma once

#include "appmodel/observable.h"
#include "async/job.h"
#include "firstrun/dezuza_first_run_model.h"
#include "firstrun/dezuza_stored_text.h"
#include "runtime/settings_store.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaSettingsModel {
 public:
  static constexpr std::string_view aiSectionHeader = "AI";
  static constexpr std::string_view overrideTitle = "Run on This Computer Anyway";
  static constexpr std::string_view overrideIdentifier = "dezuza.settings.overrideMemory";

  // `runningBackend` is the mode the running application was launched with;
  // none while no session model exists (Settings over the first-run screen).
  // The gate must live on `main`; the settings must outlive the model.
  DezuzaSettingsModel(std::optional<LLMBackend> runningBackend, std::shared_ptr<DezuzaFirstRunModel> gate,
                      SettingsStore& settings);
  // Cancels the opening check if it still runs.
  ~DezuzaSettingsModel();
  DezuzaSettingsModel(const DezuzaSettingsModel&) = delete;
  DezuzaSettingsModel& operator=(const DezuzaSettingsModel&) = delete;

  const std::shared_ptr<DezuzaFirstRunModel>& gate() const { return gate_; }
  std::optional<LLMBackend> runningBackend() const { return runningBackend_; }
  // The application began to run (the gate was passed while the form showed).
  void setRunningBackend(LLMBackend runningBackend) { runningBackend_ = runningBackend; }

  // The stored AI mode as a backend; a text other than the two raw values counts as local.
  LLMBackend storedBackend() const;
  // The override section: while the gate is below the memory floor.
  bool showsMemoryOverride() const;
  // The advice's message, shown above the override button.
  std::string memoryAdvice() const;
  // The reopen section: a running mode is known and the stored one differs.
  bool showsReopen() const;

  // Told after every change of the gate or of the stored AI mode.
  [[nodiscard]] ObservationToken observe(std::function<void()> listener);

  // The form is shown.
  void appear();
  // The AI section changed the mode, or saved or removed a key.
  void aiModeChanged();
  // "Run on This Computer Anyway": the override is recorded, then the gate checks.
  void overrideMemoryFloor();

 private:
  std::optional<LLMBackend> runningBackend_;
  std::shared_ptr<DezuzaFirstRunModel> gate_;
  DezuzaStoredText backendChoice_;
  OwnedJob<void> openingCheck_;
};

// The "Speech" section: the language speech recognition should expect,
// stored under "dezuza.sourceLanguage" as the language's name, or the empty
// text for "Automatic" (the recognizer then finds the language itself). A
// stored name that is not offered reads as "Automatic", as it does for
// analysis. A choice the settings file refuses holds for the run, as the
// window's other choices do (DezuzaSettingWrites): the list shows it, the
// next analysis uses it, and the next saved write of the file writes it.
// Main thread only.
class DezuzaSpeechSectionModel {
 public:
  struct Option {
    std::string title;  // "Automatic", "English", …
    std::string value;  // "", "English", …
    friend bool operator==(const Option&, const Option&) = default;
  };

  static constexpr std::string_view header = "Speech";
  static constexpr std::string_view footer =
      "Applies to recordings transcribed from now on. Automatic writes each stretch in the language it hears. "
      "Choose the language if a recording comes out translated or in the wrong one.";
  static constexpr std::string_view pickerTitle = "Spoken language";
  static constexpr std::string_view pickerIdentifier = "dezuza.settings.sourceLanguage";
  static constexpr std::string_view automaticTitle = "Automatic";

  // The settings must outlive the model.
  explicit DezuzaSpeechSectionModel(SettingsStore& settings);

  // "Automatic", then every offered language in menu order.
  static const std::vector<Option>& options();
  // The option the stored value names; 0 (Automatic) for any other value.
  std::size_t selectedIndex() const;
  // Stores the option's value ("" for Automatic: stored, not removed). When
  // it cannot be stored it holds for the run, and saveError() says why until
  // a later write of the settings file is saved (and the language with it).
  void choose(std::size_t index);
  // "The language couldn't be saved: The settings file … is not valid JSON:
  // …. It holds until Zareve Veduri quits. Fix it or remove it to start from
  // defaults. The next choice you make after that saves it too."
  const std::optional<std::string>& saveError() const { return saveError_; }

  // Told after every change of the stored language, whichever binding made
  // it, and of saveError().
  [[nodiscard]] ObservationToken observe(std::function<void()> listener);

 private:
  SettingsStore& settings_;
  DezuzaStoredText language_;
  std::optional<std::string> saveError_;
  Observable<int> redraws_{0, ObservableNotification::always};
  ObservationToken savedWatch_;
};

}  // namespace dedava::dezuza
