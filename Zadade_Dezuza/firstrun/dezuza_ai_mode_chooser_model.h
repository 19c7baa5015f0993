// The choice of where the AI runs: on this computer or on OpenRouter with the
// user's own key. The choice is the stored text "Dedava.llmBackend" (absent:
// "local"); the running application keeps the mode it was launched with, so
// a new choice takes effect when the application reopens.
//
// Two styles draw it: radio buttons (Settings) and two cards (first-run
// screen). While the stored text is exactly "openrouter" the chooser also
// shows the privacy disclosure and the key form; a stored text that is
// neither raw value selects nothing and shows neither.
//
// `onChange` is told after every change of the stored choice, whichever
// binding made it (this chooser, the first-run screen's "Use OpenRouter", the
// other window), and after every save or removal in the key form; never when
// the chooser is first shown. Main thread only.
#pragma once

#include "appmodel/observable.h"
#include "firstrun/dezuza_stored_text.h"
#include "look/symbol_name.h"
#include "remotellm/llm_backend.h"
#include "runtime/settings_store.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaAIModeChooserModel {
 public:
  enum class Style { radios, cards };

  // One choice, in LLMBackend order.
  struct Option {
    LLMBackend backend;
    std::string label;       // "This Computer", "OpenRouter (your API key)"
    std::string summary;     // the card's line under the label
    SymbolName symbol;       // the card's mode symbol
    std::string identifier;  // "dezuza.aiMode.local", "dezuza.aiMode.openrouter"
  };

  static constexpr std::string_view title = "Run the AI on";
  static constexpr std::string_view pickerIdentifier = "dezuza.aiMode.picker";
  static constexpr std::string_view disclosureIdentifier = "dezuza.aiMode.disclosure";

  // The settings must outlive the model.
  DezuzaAIModeChooserModel(SettingsStore& settings, Style style, std::function<void()> onChange);

  Style style() const { return style_; }
  static const std::vector<Option>& options();

  // The stored text, "local" when nothing is stored.
  std::string storedChoice() const { return choice_.value(); }
  // The stored text is exactly the backend's raw value.
  bool isSelected(LLMBackend backend) const;
  // The disclosure and the key form show: the stored text is exactly "openrouter".
  bool showsOpenRouterDetails() const;

  // Stores the backend's raw value. When it cannot be stored, saveError()
  // says why and the choice stays as it was.
  void choose(LLMBackend backend);
  // "Your choice couldn't be saved: …"; none after a choice that was stored.
  const std::optional<std::string>& saveError() const { return saveError_; }

  // The key form saved or removed a key.
  void keyFormChanged();

  // Told after every change of what the chooser shows.
  [[nodiscard]] ObservationToken observe(std::function<void()> listener);

 private:
  void tellViews();

  Style style_;
  std::function<void()> onChange_;
  DezuzaStoredText choice_;
  std::optional<std::string> saveError_;
  Observable<int> redraws_{0, ObservableNotification::always};
  ObservationToken choiceObservation_;
};

}  // namespace dedava::dezuza
