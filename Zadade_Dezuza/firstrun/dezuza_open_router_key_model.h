// The model behind the OpenRouter key form: whether a key is saved, saving a
// pasted key only after OpenRouter was asked about it (a key the service
// refuses is never stored, one it cannot judge just now is stored with a note,
// an accepted one is stored and followed by a look at the account's credits),
// and removing the saved key. A removal made while a save waits for the
// service wins over that save. The key text is never kept, logged or shown.
//
// On the main executor; the questions to the service and every keyring call
// (which waits for as long as a locked keyring asks the user to unlock it) run
// on the background executor, so the window stays usable meanwhile. When the
// program ends (the `ending` stop of its maker) a question still waiting for
// the service is given up at once, and nothing more is stored.
#pragma once

#include "appmodel/observable.h"
#include "async/executor.h"
#include "async/task.h"
#include "remotellm/openrouter_error.h"
#include "remotellm/openrouter_keychain.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace dedava::dezuza {

class DezuzaOpenRouterKeyModel : public std::enable_shared_from_this<DezuzaOpenRouterKeyModel> {
 public:
  // The outcome of the last save or removal. One place changes it: setStatus.
  struct Status {
    enum class Kind {
      saved,             // a neutral or good outcome (stored, or removed) with its message
      savedWithWarning,  // stored, but something needs the user's attention
      failed,            // not stored or not removed; the message says why
      idle,              // nothing to report (initial)
      checking,          // a save waits for the service
    };
    Kind kind = Kind::idle;
    std::string message;  // saved, savedWithWarning, failed

    static Status idle() { return {}; }
    static Status checking() { return {Kind::checking, {}}; }
    static Status saved(std::string message) { return {Kind::saved, std::move(message)}; }
    static Status savedWithWarning(std::string message) { return {Kind::savedWithWarning, std::move(message)}; }
    static Status failed(std::string message) { return {Kind::failed, std::move(message)}; }
    friend bool operator==(const Status&, const Status&) = default;
  };

  // Where the key is stored; callable from any thread.
  struct KeyStore {
    std::function<void(const std::string& key)> save;  // throws when it cannot store
    std::function<void()> remove;                      // throws when it cannot delete
    std::function<bool()> hasKey;

    // Over one keyring item.
    static KeyStore keychain(OpenRouterKeychain keychain);
  };

  // Asks the service about a key: none when it accepts it. Blocking.
  using Check = std::function<std::optional<OpenRouterError>(const std::string& key, const std::stop_token& stop)>;
  // The account's balance in US dollars; none when it cannot be learnt. Blocking.
  using Credits = std::function<std::optional<double>(const std::string& key, const std::stop_token& stop)>;

  // The service's key check and credits query at the pinned model's endpoint,
  // or at the test service's address the launch settings name.
  static Check serviceCheck(const std::optional<std::string>& endpoint = std::nullopt);
  static Credits serviceCredits(const std::optional<std::string>& endpoint = std::nullopt);

  // A model in `idle` whose hasKey is read from the store in the background
  // (false until the store answers, unless a save or removal answers first).
  static std::shared_ptr<DezuzaOpenRouterKeyModel> make(MainExecutor& main, Executor& background, KeyStore store,
                                                        Check check = serviceCheck(),
                                                        Credits credits = serviceCredits(),
                                                        std::stop_token ending = {});
  // The application's own keyring item (OpenRouterKeychain::forApp of the
  // application identifier), checked with the service (at `endpoint` when
  // the launch settings name a test service).
  static std::shared_ptr<DezuzaOpenRouterKeyModel> forApplication(
      MainExecutor& main, Executor& background, const std::optional<std::string>& endpoint = std::nullopt,
      std::stop_token ending = {});

  DezuzaOpenRouterKeyModel(const DezuzaOpenRouterKeyModel&) = delete;
  DezuzaOpenRouterKeyModel& operator=(const DezuzaOpenRouterKeyModel&) = delete;

  MainExecutor& mainExecutor() const { return main_; }
  bool hasKey() const { return hasKey_.get(); }
  const Status& status() const { return status_.get(); }
  // Tells the listener before and after every change of either.
  [[nodiscard]] ObservationToken observe(std::function<void(ObservedChange)> listener);

  // Takes the text as pasted; never fails (every outcome is a status).
  Task<void> save(std::string pasted);
  // Deletes the saved key; never fails. A save waiting for the service learns
  // of the removal at this call, before the keyring is asked.
  Task<void> remove();

  // The failed text for a key the service refused: the reason without its
  // final full stop, ", so it wasn't saved.", and when a key was saved
  // before, " Your saved key is unchanged.".
  static std::string refusedMessage(const OpenRouterError& error, bool keptSavedKey);

  static constexpr std::string_view removedWhileCheckingMessage =
      "The key was removed while it was being checked, so it wasn't saved.";
  static constexpr std::string_view endedWhileCheckingMessage =
      "The program quit while the key was being checked, so it wasn't saved.";
  static constexpr std::string_view removedMessage = "The key was removed from this computer.";
  static constexpr std::string_view uncheckedMessage =
      "The key is saved on this computer, but OpenRouter couldn't check it just now.";
  static constexpr std::string_view noCreditsMessage =
      "OpenRouter accepted the key, but the account has no credits, so a session would stop before finding clips. "
      "Add credits on OpenRouter, then start a session. The key is saved on this computer.";
  static constexpr std::string_view acceptedMessage =
      "OpenRouter accepted the key. It is saved on this computer, readable only by your account.";
  // The alert when the browser did not open one of the form's pages.
  static constexpr std::string_view pageRefusedTitle = "Couldn't open the page";
  // "Your browser didn't open <address>. Open it yourself."
  static std::string pageRefused(const std::string& address);

 private:
  DezuzaOpenRouterKeyModel(MainExecutor& main, Executor& background, KeyStore store, Check check, Credits credits,
                           std::stop_token ending);

  void setStatus(Status status) { status_.set(std::move(status)); }
  void setHasKey(bool hasKey);
  // Reads whether the store holds a key, in the background.
  Task<void> rereadHasKey();
  Task<void> removal();
  void readInitialHasKey();

  MainExecutor& main_;
  Executor& background_;
  Observable<bool> hasKey_{false};
  std::int64_t hasKeyChanges_ = 0;  // a read started before a change is dropped
  Observable<Status> status_;
  const Check check_;
  const Credits credits_;
  const KeyStore store_;
  const std::stop_token ending_;
};

}  // namespace dedava::dezuza
