// The OpenRouter key in a real keyring (a private Secret Service of this test
// program's own, never the user's): saved through the key model, seen by the
// first-run gate and a form shown anew, and removed.
#include "firstrun/dezuza_first_run_dependencies.h"
#include "firstrun/dezuza_open_router_key_model.h"

#include "async/background_pool.h"
#include "async/job.h"
#include "async/loop_executors.h"
#include "look/dezuza_branding.h"
#include "runtime/settings_store.h"
#include "testsupport/private_keyring.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

::testing::Environment* const keyring = ::testing::AddGlobalTestEnvironment(new dedava::testing::PrivateKeyring);

using Status = DezuzaOpenRouterKeyModel::Status;

// A real keychain store sits behind the model while the check and the credits are stubbed, so the
// steps need no OpenRouter account. They build on one another in order: nothing saved, saved and
// seen by each reader, removed, removed again.
TEST(KeyInTheKeyring, IsSavedFoundAndRemoved) {
  const std::string identifier(DezuzaBranding::applicationIdentifier);
  const OpenRouterKeychain keychain = OpenRouterKeychain::forApp(identifier);
  ASSERT_EQ(keychain.service(), "org.zareveveduri.ZareveVeduri.openrouter");
  ManualMainExecutor main;
  // Work given to the pool runs on its own thread and its result comes back through main, so each
  // step pumps main until its job is done.
  BackgroundPool pool{1};
  std::vector<std::string> checked;
  auto keys = DezuzaOpenRouterKeyModel::make(
      main, pool, DezuzaOpenRouterKeyModel::KeyStore::keychain(keychain),
      [&checked](const std::string& key, const std::stop_token&) {
        checked.push_back(key);
        return std::optional<OpenRouterError>();
      },
      [](const std::string&, const std::stop_token&) { return std::optional<double>(4.2); });
  // Built before the save and asked three times below, these probes must answer false, true, then
  // false. That holds only if keySaved looks at the keyring on each call.
  const auto gateDependencies = DezuzaFirstRunDependencies::production(
      AppLaunchConfig::fromEnvironment({}, {"zareve-veduri"}, SettingsStore::standard(), identifier), {},
      {"zareve-veduri"});
  EXPECT_FALSE(keys->hasKey());
  EXPECT_FALSE(gateDependencies.keySaved());

  // The leading space and the trailing line break must be gone both in what the check receives and
  // in what the keyring returns.
  auto saving = spawn(main, keys->save(" sk-or-v1-keyring-test\n"));
  ASSERT_TRUE(main.pumpUntil([&] { return saving.isDone(); }, std::chrono::seconds(30)));
  EXPECT_EQ(checked, std::vector<std::string>{"sk-or-v1-keyring-test"});
  EXPECT_EQ(keys->status(), Status::saved(std::string(DezuzaOpenRouterKeyModel::acceptedMessage)));
  EXPECT_TRUE(keys->hasKey());
  EXPECT_TRUE(keychain.hasKey());
  EXPECT_EQ(keychain.read(), "sk-or-v1-keyring-test");
  EXPECT_TRUE(gateDependencies.keySaved());
  // This model is not handed the keychain, so it finds the key only if it arrives at the same
  // keyring item by itself.
  const auto shownAnew = DezuzaOpenRouterKeyModel::forApplication(main, pool);
  EXPECT_TRUE(main.pumpUntil([&] { return shownAnew->hasKey(); }, std::chrono::seconds(30)))
      << "a form shown anew reads the keyring in the background";

  auto removing = spawn(main, keys->remove());
  ASSERT_TRUE(main.pumpUntil([&] { return removing.isDone(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(keys->hasKey());
  EXPECT_EQ(keys->status(), Status::saved("The key was removed from this computer."));
  EXPECT_FALSE(keychain.hasKey());
  EXPECT_FALSE(gateDependencies.keySaved());
  // Removing again: no item is no failure.
  auto again = spawn(main, keys->remove());
  ASSERT_TRUE(main.pumpUntil([&] { return again.isDone(); }, std::chrono::seconds(30)));
  EXPECT_EQ(keys->status().kind, Status::Kind::saved);
}

}  // namespace
}  // namespace dedava::dezuza
