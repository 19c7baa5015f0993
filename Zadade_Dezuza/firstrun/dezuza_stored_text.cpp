/*
 * Reads and writes one settings text and tells every binding of the same file and key when the
 * value changes. The bindings find each other through a registry of shared listener lists; set
 * writes, compares what value() reads before and after, and calls the list only on a difference.
 */
#include "firstrun/dezuza_stored_text.h"

#include "look/dezuza_setting_writes.h"
#include "runtime/settings_store.h"

#include <exception>
#include <map>
#include <utility>
#include <vector>

namespace dedava::dezuza {

// The listeners of one key of one settings file, shared by its bindings.
struct DezuzaStoredText::Listeners {
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::function<void()>> byID;
};

std::shared_ptr<DezuzaStoredText::Listeners> DezuzaStoredText::listenersFor(const std::filesystem::path& file,
                                                                            const std::string& key) {
  // Main thread only, like the bindings; an entry lives while a binding holds it.
  static std::map<std::pair<std::filesystem::path, std::string>, std::weak_ptr<Listeners>> registry;
  // A missing entry is made empty here, and lock() finds nothing in it, just as in one whose
  // bindings are all gone; both get a new list. Paths are compared as spelled.
  std::weak_ptr<Listeners>& entry = registry[{file, key}];
  if (auto existing = entry.lock()) return existing;
  auto made = std::make_shared<Listeners>();
  entry = made;
  return made;
}

DezuzaStoredText::DezuzaStoredText(SettingsStore& settings, std::string_view key, std::string fallback)
    : settings_(settings), key_(key), fallback_(std::move(fallback)), listeners_(listenersFor(settings.file(), key_)) {}

DezuzaStoredText::~DezuzaStoredText() = default;

std::string DezuzaStoredText::value() const { return settings_.string(key_).value_or(fallback_); }

void DezuzaStoredText::set(const std::string& text, SettingsStore::Refusal refusal) {
  const std::string before = value();
  std::exception_ptr refused;
  try {
    settings_.setString(key_, text, refusal);
    DezuzaSettingWrites::saved(settings_);
  } catch (const SettingsStoreError&) {
    // The exception waits until the listeners have run, since a refused text that is held for the
    // run also changes what value() reads.
    refused = std::current_exception();
  }
  if (value() != before) {
    // A listener may stop listening (or start) while it is told.
    std::vector<std::function<void()>> current;
    for (const auto& [id, listener] : listeners_->byID) current.push_back(listener);
    for (const auto& listener : current) listener();
  }
  if (refused) std::rethrow_exception(refused);
}

ObservationToken DezuzaStoredText::observe(std::function<void()> listener) {
  const std::uint64_t id = listeners_->next++;
  listeners_->byID.emplace(id, std::move(listener));
  // A token may outlive every binding of its key; it then finds no list and does nothing.
  std::weak_ptr<Listeners> weak = listeners_;
  return ObservationToken([weak, id] {
    if (auto listeners = weak.lock()) listeners->byID.erase(id);
  });
}

}  // namespace dedava::dezuza
