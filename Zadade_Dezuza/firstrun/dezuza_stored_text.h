// One text of the user's settings, bound the way the screens use it: read
// afresh at each use (the fallback when nothing is stored), written at once,
// and every binding to the same key of the same settings file hears of a
// change made through any of them, so the first-run screen, its mode chooser
// and the Settings window stay in step. Main thread only.
#pragma once

#include "appmodel/observable.h"
#include "runtime/settings_store.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace dedava::dezuza {

class DezuzaStoredText {
 public:
  // The settings must outlive the binding.
  DezuzaStoredText(SettingsStore& settings, std::string_view key, std::string fallback);
  ~DezuzaStoredText();
  DezuzaStoredText(const DezuzaStoredText&) = delete;
  DezuzaStoredText& operator=(const DezuzaStoredText&) = delete;

  const std::string& key() const { return key_; }
  // The stored text; the fallback when none is stored or the settings can't be read.
  std::string value() const;
  // Stores the text (always, even when it equals the fallback), reports the
  // saved write (DezuzaSettingWrites::saved), then tells every binding of
  // the key when the value they read has changed. Throws SettingsStoreError
  // when it cannot be stored, after telling the bindings when `refusal`
  // holds the text for the run (they read it then) and telling nothing when
  // it forgets it.
  void set(const std::string& text, SettingsStore::Refusal refusal = SettingsStore::Refusal::forget);

  // Told after each change of the value, whichever binding made it.
  [[nodiscard]] ObservationToken observe(std::function<void()> listener);

 private:
  struct Listeners;
  static std::shared_ptr<Listeners> listenersFor(const std::filesystem::path& file, const std::string& key);

  SettingsStore& settings_;
  std::string key_;
  std::string fallback_;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace dedava::dezuza
