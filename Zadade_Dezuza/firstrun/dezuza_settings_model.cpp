/*
 * Backs the two parts of the Settings window: one model compares the stored AI mode with the
 * running one and passes the form's events to the shared first-run gate, the other offers the
 * speech languages and stores the chosen one. Both read their setting through a DezuzaStoredText
 * at each question, so nothing here caches a stored value. Their observe methods join two sources
 * under one token. A language write that is refused leaves a message in saveError_, which goes
 * away when the same file is next saved.
 */
#include "firstrun/dezuza_settings_model.h"

#include "appmodel/app_launch_config.h"
#include "look/dezuza_branding.h"
#include "look/dezuza_setting_writes.h"
#include "runtime/settings_store.h"
#include "transcript/speech_text.h"

#include <algorithm>
#include <utility>

namespace dedava::dezuza {

namespace {
using Kind = DezuzaFirstRunModel::State::Kind;
}

DezuzaSettingsModel::DezuzaSettingsModel(std::optional<LLMBackend> runningBackend,
                                         std::shared_ptr<DezuzaFirstRunModel> gate, SettingsStore& settings)
    : runningBackend_(runningBackend),
      gate_(std::move(gate)),
      backendChoice_(settings, LLMBackendSetting::defaultsKey, std::string(rawValue(LLMBackend::local))) {}

DezuzaSettingsModel::~DezuzaSettingsModel() = default;

LLMBackend DezuzaSettingsModel::storedBackend() const {
  return llmBackendFromRawValue(backendChoice_.value()).value_or(LLMBackend::local);
}

bool DezuzaSettingsModel::showsMemoryOverride() const { return gate_->state().kind == Kind::belowMemoryFloor; }

std::string DezuzaSettingsModel::memoryAdvice() const {
  const auto& advice = gate_->state().advice;
  return showsMemoryOverride() && advice ? advice->message : std::string();
}

bool DezuzaSettingsModel::showsReopen() const { return runningBackend_ && storedBackend() != *runningBackend_; }

ObservationToken DezuzaSettingsModel::observe(std::function<void()> listener) {
  // The listener is copied into this closure because the second observe below takes the original.
  // Both tokens sit behind shared pointers owned by the returned token's action, so ending that
  // one token ends both.
  auto gate = std::make_shared<ObservationToken>(gate_->observe([listener](ObservedChange change) {
    if (change == ObservedChange::didChange) listener();
  }));
  auto choice = std::make_shared<ObservationToken>(backendChoice_.observe(std::move(listener)));
  return ObservationToken([gate, choice] {
    gate->reset();
    choice->reset();
  });
}

// Only this check's job is stored in the model; the jobs launched by the next two methods are not
// kept.
void DezuzaSettingsModel::appear() { openingCheck_ = DezuzaFirstRunModel::launch(gate_, &DezuzaFirstRunModel::check); }

void DezuzaSettingsModel::aiModeChanged() { DezuzaFirstRunModel::launch(gate_, &DezuzaFirstRunModel::check); }

void DezuzaSettingsModel::overrideMemoryFloor() {
  DezuzaFirstRunModel::launch(gate_, &DezuzaFirstRunModel::overrideMemoryFloor);
}

DezuzaSpeechSectionModel::DezuzaSpeechSectionModel(SettingsStore& settings)
    : settings_(settings),
      language_(settings, SourceLanguageSetting::defaultsKey, std::string(SourceLanguageSetting::automatic)) {
  // A saved write of the file wrote the held language: the refusal is no longer true.
  savedWatch_ = DezuzaSettingWrites::observeSaves([this](const std::filesystem::path& file) {
    if (!saveError_ || file != settings_.file()) return;
    saveError_.reset();
    // The number never changes; redraws_ was made to notify always, so setting 0 again still
    // reaches the listeners.
    redraws_.set(0);
  });
}

const std::vector<DezuzaSpeechSectionModel::Option>& DezuzaSpeechSectionModel::options() {
  static const std::vector<Option> all = [] {
    std::vector<Option> made{{std::string(automaticTitle), std::string(SourceLanguageSetting::automatic)}};
    for (const std::string& name : SpeechText::sourceLanguages()) made.push_back({name, name});
    return made;
  }();
  return all;
}

std::size_t DezuzaSpeechSectionModel::selectedIndex() const {
  const std::string stored = language_.value();
  const auto& all = options();
  const auto found = std::find_if(all.begin(), all.end(), [&](const Option& option) { return option.value == stored; });
  // A match gives its distance from the start, so the second option gives 1; a name that isn't
  // offered falls to 0, which is Automatic because options() puts it first.
  return found == all.end() ? 0 : static_cast<std::size_t>(found - all.begin());
}

void DezuzaSpeechSectionModel::choose(std::size_t index) {
  if (index >= options().size()) return;
  std::optional<SettingsStoreError> refused;
  DezuzaSettingWrites::keep(settings_, SourceLanguageSetting::defaultsKey, [&](SettingsStore::Refusal refusal) {
    try {
      language_.set(options()[index].value, refusal);
    } catch (const SettingsStoreError& error) {
      // The error is copied for the message below and thrown on, so that keep learns of the
      // refusal too.
      refused = error;
      throw;
    }
  });
  std::optional<std::string> error;
  if (refused) {
    error = "The language couldn't be saved: " + refused->problem() + " It holds until " +
            std::string(DezuzaBranding::productName) + " quits. " + refused->remedy() +
            " The next choice you make after that saves it too.";
  }
  // Choosing again with the same outcome asks for no redraw.
  if (error == saveError_) return;
  saveError_ = std::move(error);
  redraws_.set(0);
}

ObservationToken DezuzaSpeechSectionModel::observe(std::function<void()> listener) {
  auto language = std::make_shared<ObservationToken>(language_.observe(listener));
  auto redraws =
      std::make_shared<ObservationToken>(redraws_.observe([listener = std::move(listener)](ObservedChange change) {
        if (change == ObservedChange::didChange) listener();
      }));
  return ObservationToken([language, redraws] {
    language->reset();
    redraws->reset();
  });
}

}  // namespace dedava::dezuza
