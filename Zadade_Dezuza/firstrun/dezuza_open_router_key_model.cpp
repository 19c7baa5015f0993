/*
 * Checks a pasted OpenRouter key with the service, stores it in the keychain and reports through
 * two observed values, status_ and hasKey_. Keychain and network calls run on the background
 * executor; the values are set on the main one. Other main-thread work can run at every co_await,
 * so save() compares the removals counter after its waits and lets a removal win. hasKeyChanges_
 * does the same job for the read made at creation. A model must be owned by a shared_ptr, which
 * its coroutines hold until they finish.
 */
#include "firstrun/dezuza_open_router_key_model.h"

#include "look/dezuza_branding.h"
#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_account.h"

#include <cstdint>
#include <utility>

namespace dedava::dezuza {

namespace {

// Grows at every removal, through any model of the process; a save notes it
// before asking the service and compares it after each wait. Main thread only.
std::int64_t removals = 0;

// The task's stop or the program's end, whichever comes first, for the
// question `ask` puts to the service.
template <typename Ask>
auto untilStopOrEnd(const std::stop_token& task, const std::stop_token& ending, Ask ask) {
  // A stop token follows a single source, so a third source joins the two. If either token is
  // already stopped, its callback runs during construction and ask receives a stopped token. ask
  // must finish its work before it returns, because the callbacks are unregistered then and later
  // stops no longer reach it.
  std::stop_source either;
  const auto stop = [&either] { either.request_stop(); };
  const std::stop_callback byTask(task, stop);
  const std::stop_callback byEnding(ending, stop);
  return ask(either.get_token());
}

std::string endpointOr(const std::optional<std::string>& endpoint) {
  return endpoint.value_or(AuditedRemoteModel::openRouterQwen38_27B().endpoint);
}

}  // namespace

std::string DezuzaOpenRouterKeyModel::pageRefused(const std::string& address) {
  return "Your browser didn't open " + address + ". Open it yourself.";
}

DezuzaOpenRouterKeyModel::KeyStore DezuzaOpenRouterKeyModel::KeyStore::keychain(OpenRouterKeychain keychain) {
  // Each function holds its own copy of the keychain, so a KeyStore can be copied into background
  // work and outlive the model.
  return {.save = [keychain](const std::string& key) { keychain.save(key); },
          .remove = [keychain] { keychain.remove(); },
          .hasKey = [keychain] { return keychain.hasKey(); }};
}

DezuzaOpenRouterKeyModel::Check DezuzaOpenRouterKeyModel::serviceCheck(const std::optional<std::string>& endpoint) {
  // The address is settled when the check is made, not at each call, so the closure keeps no
  // reference to endpoint.
  return [address = endpointOr(endpoint)](const std::string& key, const std::stop_token& stop) {
    return OpenRouterAccount::checkKey(key, address, {}, stop);
  };
}

DezuzaOpenRouterKeyModel::Credits DezuzaOpenRouterKeyModel::serviceCredits(const std::optional<std::string>& endpoint) {
  return [address = endpointOr(endpoint)](const std::string& key, const std::stop_token& stop) {
    return OpenRouterAccount::remainingCredits(key, address, {}, stop);
  };
}

std::shared_ptr<DezuzaOpenRouterKeyModel> DezuzaOpenRouterKeyModel::make(MainExecutor& main, Executor& background,
                                                                         KeyStore store, Check check, Credits credits,
                                                                         std::stop_token ending) {
  std::shared_ptr<DezuzaOpenRouterKeyModel> model(new DezuzaOpenRouterKeyModel(
      main, background, std::move(store), std::move(check), std::move(credits), std::move(ending)));
  // Can't move into the constructor: weak_from_this() is empty until a shared_ptr owns the model.
  model->readInitialHasKey();
  return model;
}

std::shared_ptr<DezuzaOpenRouterKeyModel> DezuzaOpenRouterKeyModel::forApplication(
    MainExecutor& main, Executor& background, const std::optional<std::string>& endpoint, std::stop_token ending) {
  const std::string identifier(DezuzaBranding::applicationIdentifier);
  return make(main, background, KeyStore::keychain(OpenRouterKeychain::forApp(identifier)), serviceCheck(endpoint),
              serviceCredits(endpoint), std::move(ending));
}

DezuzaOpenRouterKeyModel::DezuzaOpenRouterKeyModel(MainExecutor& main, Executor& background, KeyStore store,
                                                   Check check, Credits credits, std::stop_token ending)
    : main_(main),
      background_(background),
      check_(std::move(check)),
      credits_(std::move(credits)),
      store_(std::move(store)),
      ending_(std::move(ending)) {}

void DezuzaOpenRouterKeyModel::readInitialHasKey() {
  // Posted straight to the background: the answer counts only when no save or
  // removal has changed hasKey meanwhile.
  const std::int64_t noted = hasKeyChanges_;
  // Holds the model weakly, so a slow keychain doesn't keep it alive, but holds the main executor
  // by plain pointer, so that one must outlive the posted work. A store that throws counts as
  // having no key.
  background_.post([weak = weak_from_this(), store = store_, main = &main_, noted] {
    bool found = false;
    try {
      found = store.hasKey();
    } catch (const std::exception&) {
    }
    main->post([weak, found, noted] {
      const auto self = weak.lock();
      // For example, noted is 0 and a save finishes first, raising the counter to 1: the late
      // answer "no key" is then dropped instead of hiding the saved key.
      if (self && self->hasKeyChanges_ == noted) self->hasKey_.set(found);
    });
  });
}

void DezuzaOpenRouterKeyModel::setHasKey(bool hasKey) {
  ++hasKeyChanges_;
  hasKey_.set(hasKey);
}

// Asks the store itself after a save and a removal have overlapped, when neither can tell what is
// left. Unlike the first read, its answer is applied unconditionally.
Task<void> DezuzaOpenRouterKeyModel::rereadHasKey() {
  const auto self = shared_from_this();
  auto reading = [store = store_](const TaskContext&) { return store.hasKey(); };
  bool found = false;
  try {
    found = co_await runInBackground(background_, std::move(reading));
  } catch (const std::exception&) {
  }
  setHasKey(found);
}

ObservationToken DezuzaOpenRouterKeyModel::observe(std::function<void(ObservedChange)> listener) {
  // Both values report to the same listener, which isn't told which one changed. The tokens are
  // shared so that the closure can be copied, and resetting the returned token ends both
  // registrations.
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
  // The reason continues into a longer sentence, so one final full stop is cut: "Bad request."
  // becomes "Bad request, so it wasn't saved."
  if (reason.ends_with('.')) reason.pop_back();
  std::string message = reason + ", so it wasn't saved.";
  if (keptSavedKey) message += " Your saved key is unchanged.";
  return message;
}

// Works in the order normalize, ask the service, store, ask for the balance. The key already in
// the store stays untouched until the new one has passed the service's answer.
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
  // Must be read before the first wait. If it notes 2 and remove() is called during the check, the
  // counter reads 3 and the save gives up.
  const std::int64_t noted = removals;
  auto ask = [check = check_, key, ending = ending_](const TaskContext& context) {
    return untilStopOrEnd(context.stopToken, ending, [&](const std::stop_token& stop) { return check(key, stop); });
  };
  // An empty answer means the key was accepted; otherwise it holds the service's error.
  const std::optional<OpenRouterError> answer = co_await runInBackground(background_, std::move(ask));
  // The program ends: an unanswered key is never stored on the way out.
  if (ending_.stop_requested()) {
    setStatus(Status::failed(std::string(endedWhileCheckingMessage)));
    co_return;
  }
  if (removals != noted) {
    setStatus(Status::failed(std::string(removedWhileCheckingMessage)));
    // The removal may have failed or still be running, so the store is asked rather than hasKey_
    // set to false.
    co_await rereadHasKey();
    co_return;
  }
  // The service could not judge the key just now (busy, unreachable, a broken
  // answer): it is stored anyway, with a note. Any other answer refuses it.
  if (answer && !answer->isTransient()) {
    setStatus(Status::failed(refusedMessage(*answer, hasKey_.get())));
    co_return;
  }
  std::optional<std::string> storeFailure;
  try {
    auto storing = [store = store_, key](const TaskContext&) { store.save(key); };
    co_await runInBackground(background_, std::move(storing));
  } catch (const std::exception& error) {
    storeFailure = error.what();
  }
  if (storeFailure) {
    setStatus(Status::failed(*storeFailure));
    co_return;
  }
  if (removals != noted) {
    // A removal asked for while the keyring stored the key wins over it.
    try {
      auto removing = [store = store_](const TaskContext&) { store.remove(); };
      co_await runInBackground(background_, std::move(removing));
    } catch (const std::exception&) {
    }
    setStatus(Status::failed(std::string(removedWhileCheckingMessage)));
    // A failed delete is swallowed above; this read then shows that the key is still there.
    co_await rereadHasKey();
    co_return;
  }
  // Set before the balance is asked for, so the key counts as saved without waiting for a second
  // network call.
  setHasKey(true);
  // Only a transient error can get this far, and the balance is then not asked for.
  if (answer) {
    setStatus(Status::saved(std::string(uncheckedMessage)));
    co_return;
  }
  auto askCredits = [credits = credits_, key, ending = ending_](const TaskContext& context) {
    return untilStopOrEnd(context.stopToken, ending, [&](const std::stop_token& stop) { return credits(key, stop); });
  };
  const std::optional<double> balance = co_await runInBackground(background_, std::move(askCredits));
  // No delete is needed here, unlike above: this removal was asked for after the store had
  // finished, so its own delete comes after the write.
  if (removals != noted) {
    setStatus(Status::saved(std::string(removedMessage)));
    co_await rereadHasKey();
    co_return;
  }
  // A balance of 0 or below warns; an unknown balance counts as accepted, because the key itself
  // has already passed.
  if (balance && *balance <= 0) {
    setStatus(Status::savedWithWarning(std::string(noCreditsMessage)));
  } else {
    setStatus(Status::saved(std::string(acceptedMessage)));
  }
}

Task<void> DezuzaOpenRouterKeyModel::remove() {
  // remove() is a plain function, not a coroutine, so the counter grows at the call itself,
  // whenever the returned task gets to run.
  ++removals;  // first, so a save in flight learns of it even when deleting fails
  return removal();
}

Task<void> DezuzaOpenRouterKeyModel::removal() {
  const auto self = shared_from_this();
  std::optional<std::string> failure;
  try {
    auto removing = [store = store_](const TaskContext&) { store.remove(); };
    co_await runInBackground(background_, std::move(removing));
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // After a failed delete hasKey_ keeps its value, though a save in flight still sees the raised
  // counter and withdraws.
  if (failure) {
    setStatus(Status::failed(*failure));
    co_return;
  }
  // Goes before the status, so a listener told of the removal already finds hasKey_ false.
  setHasKey(false);
  setStatus(Status::saved(std::string(removedMessage)));
}

}  // namespace dedava::dezuza
