#include "firstrun/dezuza_open_router_key_model.h"

#include "look/dezuza_branding.h"
#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_account.h"

#include <cstdint>
#include <utility>

namespace dedava {

namespace {

// Grows at every removal, through any model of the process; a save notes it
// before asking the service and compares it after each wait. Main thread only.
std::int64_t removals = 0;

std::string endpoint() { return AuditedRemoteModel::openRouterQwen38_27B().endpoint; }

}  // namespace

DezuzaOpenRouterKeyModel::KeyStore DezuzaOpenRouterKeyModel::KeyStore::keychain(OpenRouterKeychain keychain) {
  return {.save = [keychain](const std::string& key) { keychain.save(key); },
          .remove = [keychain] { keychain.remove(); },
          .hasKey = [keychain] { return keychain.hasKey(); }};
}

DezuzaOpenRouterKeyModel::Check DezuzaOpenRouterKeyModel::serviceCheck() {
  return [](const std::string& key, const std::stop_token& stop) {
    return OpenRouterAccount::checkKey(key, endpoint(), {}, stop);
  };
}

DezuzaOpenRouterKeyModel::Credits DezuzaOpenRouterKeyModel::serviceCredits() {
  return [](const std::string& key, const std::stop_token& stop) {
    return OpenRouterAccount::remainingCredits(key, endpoint(), {}, stop);
  };
}

std::shared_ptr<DezuzaOpenRouterKeyModel> DezuzaOpenRouterKeyModel::make(MainExecutor& main, Executor& background,
                                                                         KeyStore store, Check check, Credits credits) {
  return std::shared_ptr<DezuzaOpenRouterKeyModel>(
      new DezuzaOpenRouterKeyModel(main, background, std::move(store), std::move(check), std::move(credits)));
}

std::shared_ptr<DezuzaOpenRouterKeyModel> DezuzaOpenRouterKeyModel::forApplication(MainExecutor& main,
                                                                                   Executor& background) {
  const std::string identifier(dezuza::DezuzaBranding::applicationIdentifier);
  return make(main, background, KeyStore::keychain(OpenRouterKeychain::forApp(identifier)));
}

DezuzaOpenRouterKeyModel::DezuzaOpenRouterKeyModel(MainExecutor& main, Executor& background, KeyStore store,
                                                   Check check, Credits credits)
    : main_(main),
      background_(background),
      hasKey_(store.hasKey()),
      check_(std::move(check)),
      credits_(std::move(credits)),
      store_(std::move(store)) {}

ObservationToken DezuzaOpenRouterKeyModel::observe(std::function<void(ObservedChange)> listener) {
  auto hasKey = std::make_shared<ObservationToken>(hasKey_.observe(listener));
  auto status = std::make_shared<ObservationToken>(status_.observe(std::move(listener)));
  return ObservationToken([hasKey, status] {
    hasKey->reset();
    status->reset();
  });
}

std::string DezuzaOpenRouterKeyModel::refusedMessage(const OpenRouterError& error, bool keptSavedKey) {
  std::string reason;
  if (error.kind() == OpenRouterError::Kind::unauthorized) {
    const std::string& detail = error.payload().detail;
    reason = "OpenRouter didn't accept this key (HTTP 401" + (detail.empty() ? std::string() : ": " + detail) + ")";
  } else {
    reason = error.what();
  }
  if (reason.ends_with('.')) reason.pop_back();
  std::string message = reason + ", so it wasn't saved.";
  if (keptSavedKey) message += " Your saved key is unchanged.";
  return message;
}

Task<void> DezuzaOpenRouterKeyModel::save(std::string pasted) {
  const auto self = shared_from_this();
  std::string key;
  try {
    key = OpenRouterKeychain::normalized(pasted);
  } catch (const std::exception& error) {
    setStatus(Status::failed(error.what()));
    co_return;
  }
  setStatus(Status::checking());
  const std::int64_t noted = removals;
  auto ask = [check = check_, key](const TaskContext& context) { return check(key, context.stopToken); };
  const std::optional<OpenRouterError> answer = co_await runInBackground(background_, std::move(ask));
  if (removals != noted) {
    hasKey_.set(store_.hasKey());
    setStatus(Status::failed(std::string(removedWhileCheckingMessage)));
    co_return;
  }
  // The service could not judge the key just now (busy, unreachable, a broken
  // answer): it is stored anyway, with a note. Any other answer refuses it.
  if (answer && !answer->isTransient()) {
    setStatus(Status::failed(refusedMessage(*answer, hasKey_.get())));
    co_return;
  }
  try {
    store_.save(key);
  } catch (const std::exception& error) {
    setStatus(Status::failed(error.what()));
    co_return;
  }
  hasKey_.set(true);
  if (answer) {
    setStatus(Status::saved(std::string(uncheckedMessage)));
    co_return;
  }
  auto askCredits = [credits = credits_, key](const TaskContext& context) { return credits(key, context.stopToken); };
  const std::optional<double> balance = co_await runInBackground(background_, std::move(askCredits));
  if (removals != noted) {
    hasKey_.set(store_.hasKey());
    setStatus(Status::saved(std::string(removedMessage)));
    co_return;
  }
  if (balance && *balance <= 0) {
    setStatus(Status::savedWithWarning(std::string(noCreditsMessage)));
  } else {
    setStatus(Status::saved(std::string(acceptedMessage)));
  }
}

void DezuzaOpenRouterKeyModel::remove() {
  ++removals;  // first, so a save in flight learns of it even when deleting fails
  try {
    store_.remove();
  } catch (const std::exception& error) {
    setStatus(Status::failed(error.what()));
    return;
  }
  hasKey_.set(false);
  setStatus(Status::saved(std::string(removedMessage)));
}

}  // namespace dedava
