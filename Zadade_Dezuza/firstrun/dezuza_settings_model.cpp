#include "firstrun/dezuza_settings_model.h"

#include "appmodel/app_launch_config.h"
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
  auto gate = std::make_shared<ObservationToken>(gate_->observe([listener](ObservedChange change) {
    if (change == ObservedChange::didChange) listener();
  }));
  auto choice = std::make_shared<ObservationToken>(backendChoice_.observe(std::move(listener)));
  return ObservationToken([gate, choice] {
    gate->reset();
    choice->reset();
  });
}

void DezuzaSettingsModel::appear() { openingCheck_ = DezuzaFirstRunModel::launch(gate_, &DezuzaFirstRunModel::check); }

void DezuzaSettingsModel::aiModeChanged() { DezuzaFirstRunModel::launch(gate_, &DezuzaFirstRunModel::check); }

void DezuzaSettingsModel::overrideMemoryFloor() {
  DezuzaFirstRunModel::launch(gate_, &DezuzaFirstRunModel::overrideMemoryFloor);
}

DezuzaSpeechSectionModel::DezuzaSpeechSectionModel(SettingsStore& settings)
    : language_(settings, SourceLanguageSetting::defaultsKey, std::string(SourceLanguageSetting::automatic)) {}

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
  return found == all.end() ? 0 : static_cast<std::size_t>(found - all.begin());
}

void DezuzaSpeechSectionModel::choose(std::size_t index) {
  if (index >= options().size()) return;
  try {
    language_.set(options()[index].value);
    saveError_.reset();
  } catch (const SettingsStoreError& error) {
    saveError_ = "The language couldn't be saved: " + std::string(error.what());
  }
}

ObservationToken DezuzaSpeechSectionModel::observe(std::function<void()> listener) {
  return language_.observe(std::move(listener));
}

}  // namespace dedava::dezuza
