/*
 * Keeps the choice of AI mode in the settings store alone: a choice is written there, and what is
 * selected is judged from the stored text. A change of that text reaches the views and the owner's
 * callback through the observation set up in the constructor, whoever made it. A change in the key
 * form goes to the owner's callback but redraws nothing here.
 */
#include "firstrun/dezuza_ai_mode_chooser_model.h"

#include "look/ai_mode_copy.h"
#include "runtime/settings_store.h"

#include <utility>

namespace dedava::dezuza {

const std::vector<DezuzaAIModeChooserModel::Option>& DezuzaAIModeChooserModel::options() {
  // Built on the first call and shared by all choosers after that.
  static const std::vector<Option> all = [] {
    std::vector<Option> made;
    for (LLMBackend backend : allLLMBackends) {
      made.push_back(Option{backend, std::string(DezuzaAIModeCopy::label(backend)),
                            std::string(DezuzaAIModeCopy::summary(backend)), DezuzaAIModeCopy::footerSymbol(backend),
                            "dezuza.aiMode." + std::string(rawValue(backend))});
    }
    return made;
  }();
  return all;
}

DezuzaAIModeChooserModel::DezuzaAIModeChooserModel(SettingsStore& settings, Style style, std::function<void()> onChange)
    : style_(style),
      onChange_(std::move(onChange)),
      choice_(settings, LLMBackendSetting::defaultsKey, std::string(rawValue(LLMBackend::local))) {
  // The token is the last member, so it is destroyed before the members this callback uses.
  choiceObservation_ = choice_.observe([this] {
    tellViews();
    if (onChange_) onChange_();
  });
}

bool DezuzaAIModeChooserModel::isSelected(LLMBackend backend) const { return storedChoice() == rawValue(backend); }

bool DezuzaAIModeChooserModel::showsOpenRouterDetails() const { return isSelected(LLMBackend::openRouter); }

void DezuzaAIModeChooserModel::choose(LLMBackend backend) {
  try {
    choice_.set(std::string(rawValue(backend)));
    saveError_.reset();
  } catch (const SettingsStoreError& error) {
    saveError_ = "Your choice couldn't be saved: " + std::string(error.what());
  }
  // Needed even when nothing was stored, because the error text may have appeared or gone.
  tellViews();
}

void DezuzaAIModeChooserModel::keyFormChanged() {
  if (onChange_) onChange_();
}

// The value stays 0; the observable notifies on every set, so it serves as a plain signal.
void DezuzaAIModeChooserModel::tellViews() { redraws_.set(0); }

ObservationToken DezuzaAIModeChooserModel::observe(std::function<void()> listener) {
  return redraws_.observe([listener = std::move(listener)](ObservedChange change) {
    if (change == ObservedChange::didChange) listener();
  });
}

}  // namespace dedava::dezuza
