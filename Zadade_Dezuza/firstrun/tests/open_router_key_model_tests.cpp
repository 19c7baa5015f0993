// The key model on a fake service and store: what is sent, what is stored,
// the texts of every outcome, and removals that overtake a save.
#include "firstrun/dezuza_open_router_key_model.h"

#include "async/job.h"
#include "async/loop_executors.h"
#include "firstrun/tests/held_executor.h"
#include "foundation/loopback_port.h"
#include "remotellm/openrouter_account.h"
#include "testsupport/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace dedava::dezuza {

// Readable states in test failures.
void PrintTo(const DezuzaOpenRouterKeyModel::Status& status, std::ostream* out) {
  *out << static_cast<int>(status.kind) << " \"" << status.message << "\"";
}

namespace {

using Status = DezuzaOpenRouterKeyModel::Status;

// Plays both the service and the keyring. Tests set the answers before a save and read the
// recorded calls afterwards; the model reaches this object through lambdas that hold its address.
struct FakeService {
  // Empty means the check accepts the key; an error is handed to the model as the outcome of the
  // check.
  std::optional<OpenRouterError> answer;
  // Empty stands for a balance that could not be learned, which differs from 0.0, an account known
  // to have no credits.
  std::optional<double> balance = 5.0;
  std::vector<std::string> checked;  // the keys sent to the check
  int creditQueries = 0;

  std::optional<std::string> stored;
  bool removalFails = false;

  // The three functions capture this object's address, so it must outlive each model built on the
  // store. Assigning a fresh FakeService to the fixture's member resets the data and keeps the
  // address valid.
  DezuzaOpenRouterKeyModel::KeyStore store() {
    return {.save = [this](const std::string& key) { stored = key; },
            .remove =
                [this] {
                  // Thrown before the reset, so a failed removal leaves the stored key as it was.
                  if (removalFails) {
                    throw OpenRouterKeychain::KeychainError("removed from", "The collection is locked.");
                  }
                  stored.reset();
                },
            .hasKey = [this] { return stored.has_value(); }};
  }
};

// Two hand-driven executors make each interleaving repeatable: main runs the model's tasks, while
// background holds every question to the service or the keyring until a test releases it. All of
// it happens on the test's thread, so the fake needs no lock.
class OpenRouterKeyModel : public ::testing::Test {
 protected:
  // Each call gives an independent model on the same service object, which lets a test play two
  // windows that share one keyring.
  std::shared_ptr<DezuzaOpenRouterKeyModel> makeModel() {
    return DezuzaOpenRouterKeyModel::make(
        main, background, service.store(),
        [this](const std::string& key, const std::stop_token&) {
          service.checked.push_back(key);
          return service.answer;
        },
        [this](const std::string&, const std::stop_token&) {
          ++service.creditQueries;
          return service.balance;
        });
  }
  // Starts a save and runs it until it waits for the service (held).
  void beginSave(const std::string& pasted) {
    spawn(main, model->save(pasted));
    main.runUntilIdle();
  }
  // Lets every held question to the service answer.
  void answer() {
    // One pass is not enough: an answer resumes the save on main, and that may post the next
    // question. An accepted save goes through check, store and credits, each posted after the one
    // before has been answered, so the loop ends when main posts nothing more.
    while (background.heldCount() > 0) {
      background.runAll();
      main.runUntilIdle();
    }
  }
  void save(const std::string& pasted) {
    beginSave(pasted);
    answer();
  }
  Status status() const { return model->status(); }
  // Starts a removal and lets the keyring delete at once, ahead of any
  // question still held for the service.
  void remove(DezuzaOpenRouterKeyModel& from) {
    spawn(main, from.remove());
    main.runUntilIdle();
    // The deletion was posted last, so taking the newest job runs it while an older check or
    // credits question stays held. Taking the oldest would answer that question first and lose the
    // overlap these tests are about.
    background.runNewest();
    main.runUntilIdle();
  }

  // Declaration order matters: the model's initializer uses main, background and service, so they
  // must be constructed before it, and they are destroyed after it.
  ManualMainExecutor main;
  testing::HeldExecutor background;
  FakeService service;
  std::shared_ptr<DezuzaOpenRouterKeyModel> model = makeModel();
};

TEST_F(OpenRouterKeyModel, TheTrimmedKeyIsSentStoredAndFollowedByTheCredits) {
  EXPECT_EQ(status(), Status::idle());
  EXPECT_FALSE(model->hasKey());
  beginSave("  sk-or-v1-abc\n");
  // The check is still held at this point, so this is the state a user sees while waiting.
  EXPECT_EQ(status(), Status::checking());
  answer();
  EXPECT_EQ(service.checked, std::vector<std::string>{"sk-or-v1-abc"});
  EXPECT_EQ(service.stored, "sk-or-v1-abc");
  EXPECT_TRUE(model->hasKey());
  EXPECT_EQ(service.creditQueries, 1);
  EXPECT_EQ(status(),
            Status::saved("OpenRouter accepted the key. It is saved on this computer, readable only by your account."));
}

TEST_F(OpenRouterKeyModel, APasteThatCannotBeAKeyIsRefusedWithoutAsking) {
  // A space inside, blanks alone and nothing at all are refused before the service or the store is
  // reached. SCOPED_TRACE quotes the paste so that a failure shows which blank input it was.
  for (const std::string pasted : {"sk-or v1", "   ", ""}) {
    SCOPED_TRACE("\"" + pasted + "\"");
    save(pasted);
    EXPECT_EQ(status().kind, Status::Kind::failed);
    EXPECT_TRUE(service.checked.empty());
    EXPECT_FALSE(service.stored);
  }
  // The loop checks just the kind; these two saves pin the texts. Blanks trim down to nothing and
  // get the request to paste a key, while a space between other characters gets the text about a
  // single key.
  save("sk-or v1");
  EXPECT_EQ(status(), Status::failed("That doesn't look like a single API key: it contains spaces or line breaks."));
  save("  ");
  EXPECT_EQ(status(), Status::failed("Paste your OpenRouter API key first."));
}

TEST_F(OpenRouterKeyModel, AnswersTheServiceCannotJudgeStoreTheKeyAndOthersRefuseIt) {
  struct Row {
    OpenRouterError answer;
    bool stores;
  };
  // The same kind of error can fall on either side: providerUnavailable stores with 503 and
  // refuses with 404. Being offline refuses too, although an unreachable service stores.
  const std::vector<Row> rows = {
      {OpenRouterError::providerUnavailable(503, "busy"), true},
      {OpenRouterError::unreachable("no route to host"), true},
      {OpenRouterError::rateLimited(""), true},
      {OpenRouterError::providerFailed(502, "bad gateway"), true},
      {OpenRouterError::connectionLost("reset"), true},
      {OpenRouterError::stalled(20), true},
      {OpenRouterError::streamEndedEarly("eof"), true},
      {OpenRouterError::providerUnavailable(404, "no endpoint"), false},
      {OpenRouterError::offline(3), false},
      {OpenRouterError::unauthorized(""), false},
      {OpenRouterError::insufficientCredits(""), false},
      {OpenRouterError::forbidden(""), false},
      {OpenRouterError::http(418, "teapot"), false},
      {OpenRouterError::malformedStream("not JSON"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer.what());
    // Each row starts with an empty store and a new model, so a key stored by the row before
    // cannot satisfy hasKey or change the refusal text.
    service = FakeService{};
    service.answer = row.answer;
    model = makeModel();
    save("sk-or-v1-abc");
    EXPECT_EQ(service.stored.has_value(), row.stores);
    EXPECT_EQ(model->hasKey(), row.stores);
    // The balance is asked for after an accepted check, so a key stored without a verdict must not
    // lead to a credits question.
    EXPECT_EQ(service.creditQueries, 0);
    if (row.stores) {
      EXPECT_EQ(status(),
                Status::saved("The key is saved on this computer, but OpenRouter couldn't check it just now."));
    } else {
      EXPECT_EQ(status(), Status::failed(DezuzaOpenRouterKeyModel::refusedMessage(row.answer, false)));
    }
  }
}

// The service's own check against a closed port on this computer: with a
// network route the service is merely unreachable and the key is kept; with
// none this computer is offline and the key is refused.
TEST_F(OpenRouterKeyModel, AClosedPortStoresTheKeyAndBeingOfflineRefusesIt) {
  // Nothing is expected to listen on a port just reported free, so the connection fails quickly
  // and no outside network is needed.
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(LoopbackPort::free()) + "/api/v1";
  for (const bool routed : {true, false}) {
    SCOPED_TRACE(routed ? "routed" : "no route");
    service = FakeService{};
    model = DezuzaOpenRouterKeyModel::make(
        main, background, service.store(),
        [&](const std::string& key, const std::stop_token& stop) {
          // The last argument replaces the look for a network route. The failed connection is the
          // same in both rounds, and this answer alone decides between unreachable and offline.
          return OpenRouterAccount::checkKey(key, endpoint, {}, stop, [routed] { return routed; });
        },
        [this](const std::string&, const std::stop_token&) { return service.balance; });
    save("sk-or-v1-abc");
    EXPECT_EQ(service.stored.has_value(), routed);
    if (routed) {
      EXPECT_EQ(status(),
                Status::saved("The key is saved on this computer, but OpenRouter couldn't check it just now."));
    } else {
      EXPECT_EQ(status(), Status::failed("There was no internet connection, so OpenRouter couldn't be reached. "
                                         "Reconnect, then retry. Nothing was sent, and nothing done on this computer "
                                         "was lost, so it wasn't saved."));
    }
  }
}

TEST_F(OpenRouterKeyModel, TheRefusalTextsSayWhetherTheSavedKeyStays) {
  EXPECT_EQ(DezuzaOpenRouterKeyModel::refusedMessage(OpenRouterError::unauthorized(""), false),
            "OpenRouter didn't accept this key (HTTP 401), so it wasn't saved.");
  EXPECT_EQ(DezuzaOpenRouterKeyModel::refusedMessage(OpenRouterError::unauthorized("User not found."), true),
            "OpenRouter didn't accept this key (HTTP 401: User not found.), so it wasn't saved. Your saved key is "
            "unchanged.");
  const OpenRouterError offline = OpenRouterError::offline(3);
  // The expected text below cuts the last character before adding ", so it wasn't saved."; this
  // makes sure the character cut is the full stop and not part of a word.
  ASSERT_EQ(std::string(offline.what()).back(), '.');
  EXPECT_EQ(DezuzaOpenRouterKeyModel::refusedMessage(offline, false),
            std::string(offline.what()).substr(0, std::string(offline.what()).size() - 1) + ", so it wasn't saved.");

  // Through a save: a key saved earlier stays.
  service.stored = "sk-or-v1-old";
  model = makeModel();
  // Answers the question about the keyring before the save begins, so the model already knows of
  // the old key when the refusal arrives.
  answer();  // the keyring says a key is saved
  service.answer = OpenRouterError::unauthorized("User not found.");
  save("sk-or-v1-new");
  EXPECT_EQ(service.stored, "sk-or-v1-old");
  EXPECT_TRUE(model->hasKey());
  EXPECT_EQ(status(), Status::failed("OpenRouter didn't accept this key (HTTP 401: User not found.), so it wasn't "
                                     "saved. Your saved key is unchanged."));
}

TEST_F(OpenRouterKeyModel, AnEmptyAccountWarnsAndAnUnknownBalanceDoesNot) {
  // Three saves run on one model: a balance of 0.0 warns, -0.5 warns as well, and an unknown
  // balance counts as a plain save. The key is stored in each case, since the warning is about the
  // credits and not about the key.
  service.balance = 0.0;
  save("sk-or-v1-abc");
  EXPECT_EQ(status(), Status::savedWithWarning(
                          "OpenRouter accepted the key, but the account has no credits, so a session would stop "
                          "before finding clips. Add credits on OpenRouter, then start a session. The key is saved "
                          "on this computer."));
  service.balance = -0.5;
  save("sk-or-v1-abc");
  EXPECT_EQ(status().kind, Status::Kind::savedWithWarning);
  service.balance = std::nullopt;
  save("sk-or-v1-abc");
  EXPECT_EQ(status().kind, Status::Kind::saved);
}

// The waiting save must notice the removal once its check is answered. The status therefore
// changes twice: first the removal reports its success, then the save reports that it stored
// nothing, even though the check accepted the key.
TEST_F(OpenRouterKeyModel, ARemovalDuringTheCheckStoresNothing) {
  service.stored = "sk-or-v1-old";
  model = makeModel();
  answer();  // the keyring says a key is saved
  beginSave("sk-or-v1-new");
  remove(*model);
  EXPECT_EQ(status(), Status::saved("The key was removed from this computer."));
  answer();
  EXPECT_FALSE(service.stored);
  EXPECT_FALSE(model->hasKey());
  EXPECT_EQ(status(), Status::failed("The key was removed while it was being checked, so it wasn't saved."));
  // A save dropped after its check must not go on to ask for the balance.
  EXPECT_EQ(service.creditQueries, 0);
}

TEST_F(OpenRouterKeyModel, ARemovalThroughAnotherModelDuringTheCreditsIsReported) {
  // The save is walked forward one question at a time, because answer() would run it to its end.
  // Each runAll finishes a background step, and the run of main after it lets the save post the
  // next one.
  spawn(main, model->save("sk-or-v1-abc"));
  main.runUntilIdle();
  background.runAll();  // the check accepts
  main.runUntilIdle();
  background.runAll();  // the keyring stores
  main.runUntilIdle();
  ASSERT_EQ(service.stored, "sk-or-v1-abc");
  // Confirms that the save has stopped exactly between storing and the credits; with any other
  // count the removal below would test a different overlap.
  ASSERT_EQ(background.heldCount(), 1u);  // the credits question
  // A second model on the same store removes the key. The first is never told by the test, yet it
  // must drop its key and must not end by reporting the new key as saved.
  auto settingsWindow = makeModel();
  remove(*settingsWindow);
  answer();
  EXPECT_FALSE(service.stored);
  EXPECT_FALSE(model->hasKey());
  EXPECT_EQ(status(), Status::saved("The key was removed from this computer."));
}

// The request to remove cancels the waiting save even when the deletion itself fails. The old key
// therefore stays, the new one is not written over it, and the model still reports a key.
TEST_F(OpenRouterKeyModel, AFailingDeleteKeepsTheKeyAndStillStopsAWaitingSave) {
  service.stored = "sk-or-v1-old";
  service.removalFails = true;
  model = makeModel();
  answer();  // the keyring says a key is saved
  beginSave("sk-or-v1-new");
  remove(*model);
  EXPECT_TRUE(model->hasKey());
  EXPECT_EQ(status(),
            Status::failed(OpenRouterKeychain::KeychainError("removed from", "The collection is locked.").what()));
  // Releases the check held since beginSave; its acceptance comes after the removal request and
  // must not lead to a store.
  answer();
  EXPECT_EQ(service.stored, "sk-or-v1-old");
  EXPECT_TRUE(model->hasKey());
  EXPECT_EQ(status(), Status::failed("The key was removed while it was being checked, so it wasn't saved."));
}

// A locked keyring answers only once the user unlocks it: every keyring call
// waits in the background, never in the caller (the window's thread).
TEST_F(OpenRouterKeyModel, TheKeyringIsAskedOnlyInTheBackground) {
  int asked = 0;
  auto store = service.store();
  // The init-capture copies the earlier function before the member is overwritten, so inner calls
  // the fake and not this wrapper again. The other two wrappers work the same way, and all three
  // add to one counter.
  store.hasKey = [&asked, inner = store.hasKey] {
    ++asked;
    return inner();
  };
  store.save = [&asked, inner = store.save](const std::string& key) {
    ++asked;
    inner(key);
  };
  store.remove = [&asked, inner = store.remove] {
    ++asked;
    inner();
  };
  service.stored = "sk-or-v1-old";
  model = DezuzaOpenRouterKeyModel::make(
      main, background, store,
      [](const std::string&, const std::stop_token&) { return std::optional<OpenRouterError>(); },
      [](const std::string&, const std::stop_token&) { return std::optional<double>(1.0); });
  // Building the model must not touch the keyring on the calling thread; the question waits in
  // background until answer() runs it.
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(model->hasKey()) << "not known before the keyring answers";
  answer();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(model->hasKey());

  spawn(main, model->remove());
  // Main has run everything it can, yet the count stays at 1 and the key is still stored: the
  // deletion is merely posted.
  main.runUntilIdle();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(service.stored);
  answer();
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(service.stored);
  EXPECT_FALSE(model->hasKey());

  beginSave("sk-or-v1-new");
  // One job is run, the check, and the save then posts its write. The count stays at 2 and the
  // status at checking until that write is released, after which the count is 3.
  background.runOldest();  // the service accepts
  main.runUntilIdle();
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(service.stored);
  EXPECT_EQ(status(), Status::checking());
  answer();
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(service.stored, "sk-or-v1-new");
  EXPECT_TRUE(model->hasKey());
}

TEST_F(OpenRouterKeyModel, AStoreThatFailsShowsItsError) {
  auto store = service.store();
  // The service accepts the key, so the failure comes from the store alone. The model must turn
  // the exception into a failed status with the exception's own text and claim no key.
  store.save = [](const std::string&) {
    throw OpenRouterKeychain::KeychainError("saved to", "Cannot create an item in a locked collection");
  };
  model = DezuzaOpenRouterKeyModel::make(
      main, background, store,
      [](const std::string&, const std::stop_token&) { return std::optional<OpenRouterError>(); },
      [](const std::string&, const std::stop_token&) { return std::optional<double>(1.0); });
  save("sk-or-v1-abc");
  EXPECT_FALSE(model->hasKey());
  EXPECT_EQ(status(),
            Status::failed(
                OpenRouterKeychain::KeychainError("saved to", "Cannot create an item in a locked collection").what()));
}

// The service's own check against a service on this computer that never
// answers: the program's end gives the question up at once (not after the
// check's 20 s of silence), and the key is not stored on the way out.
TEST_F(OpenRouterKeyModel, TheProgramsEndGivesUpAHeldCheckAndStoresNothing) {
  // The mutex guards asked and released, which are shared by the server's handler thread, the
  // quitting thread and the test's thread.
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  bool released = false;
  dedava::testing::LoopbackServer server;
  server.server().Get("/api/v1/key", [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex);
    asked = true;
    changed.notify_all();
    // Keeps the request open without an answer until the test releases it; waiting gives up the
    // mutex, so the other threads can still take it.
    changed.wait(lock, [&] { return released; });
    response.status = 200;
  });
  server.start();
  std::stop_source ending;
  model = DezuzaOpenRouterKeyModel::make(
      main, background, service.store(), DezuzaOpenRouterKeyModel::serviceCheck(server.url("/api/v1")),
      DezuzaOpenRouterKeyModel::serviceCredits(server.url("/api/v1")), ending.get_token());
  // Done while no check is pending, so the timed answer() below covers the check and not the first
  // keyring question.
  answer();  // the keyring says no key is saved
  beginSave("sk-or-v1-abc");
  // Stops the program only after the request has reached the server, so the stop hits a check in
  // flight and not one that has yet to start. A separate thread is needed because the test's own
  // thread is blocked inside answer() meanwhile.
  std::thread quitting([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked; });
    lock.unlock();
    ending.request_stop();
  });
  const auto begun = std::chrono::steady_clock::now();
  // HeldExecutor runs the check right here, so this call returns once the stop has ended the
  // request.
  answer();
  const auto took = std::chrono::steady_clock::now() - begun;
  quitting.join();
  {
    // The handler is released before the server is stopped, because it still waits on these local
    // variables and has to return before they go out of scope.
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  server.stop();
  // The limit is far enough below 20 s to tell a stop that was honoured from a check that ran into
  // its silence limit, with room for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(service.stored);
  EXPECT_FALSE(model->hasKey());
  EXPECT_EQ(status(), Status::failed("The program quit while the key was being checked, so it wasn't saved."));
}

}  // namespace
}  // namespace dedava::dezuza
