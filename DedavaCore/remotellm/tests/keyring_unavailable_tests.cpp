/*
 * Checks what saving, looking up, reading and removing a key do when the session has no Secret
 * Service, a state set up by a global test environment. The failed save supplies the library's
 * reason, which the later read and remove failures must repeat. At the end the environment's
 * folder is searched for the key's text, to show that no call left it in a file.
 */
#include "remotellm/openrouter_keychain.h"

#include "remotellm/openrouter_error.h"
#include "testsupport/private_keyring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace dedava {
namespace {

// The pointer is kept so that the test can ask for the folder. GoogleTest owns the environment and
// returns it as its base type, hence the cast.
auto* const noService =
    static_cast<testing::NoSecretService*>(::testing::AddGlobalTestEnvironment(new testing::NoSecretService));

// Distinctive enough that finding it in a file means a call wrote it there.
const std::string kKey = "sk-test-never-stored-anywhere";

// Files under the folder whose bytes contain the text.
std::vector<std::filesystem::path> filesHolding(const std::filesystem::path& folder, const std::string& text) {
  std::vector<std::filesystem::path> holding;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // The iterator also yields the folders it descends into, which have no contents to read.
    if (!entry.is_regular_file()) continue;
    if (testing::fileContents(entry.path()).find(text) != std::string::npos) holding.push_back(entry.path());
  }
  return holding;
}

TEST(KeyringWithoutSecretService, EveryCallFailsWithTheLibrarysMessageAndNothingIsKept) {
  const auto keychain = OpenRouterKeychain::forApp("org.example.unavailable");
  std::string reason;
  try {
    keychain.save(kKey);
    ADD_FAILURE() << "saved without a keyring";
  } catch (const OpenRouterKeychain::KeychainError& error) {
    // Kept for the checks after this block. If save did not throw, it stays empty and those
    // comparisons are made against an empty reason.
    reason = error.reason();
    EXPECT_EQ(error.action(), "saved to");
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(std::string(error.what()),
              "The OpenRouter API key couldn't be saved to the keyring: " + keyringFailureReason(reason) +
                  ". Unlock the login keyring, or allow Zareve Veduri when the system "
                  "asks, then try again.");
    // The message may reach the user or a log, so it must not contain the key.
    EXPECT_EQ(std::string(error.what()).find(kKey), std::string::npos);
  }
  // The lookup does not throw: an unreachable keyring looks the same as one without a key. Only
  // reading and removing report the cause.
  EXPECT_FALSE(keychain.hasKey());
  for (const auto& source : {OpenRouterKeySource::appKeychain(keychain),
                             OpenRouterKeySource::securityItem("org.example.unavailable", "someone")}) {
    try {
      (void)source.read();
      ADD_FAILURE() << "read without a keyring";
    } catch (const OpenRouterError& error) {
      EXPECT_EQ(error, OpenRouterError::keychainUnreadable(reason));
    }
  }
  try {
    keychain.remove();
    ADD_FAILURE() << "removed without a keyring";
  } catch (const OpenRouterKeychain::KeychainError& error) {
    EXPECT_EQ(error.action(), "removed from");
    EXPECT_EQ(error.reason(), reason);
  }
  // Comes last so that it covers whatever the calls above may have written.
  EXPECT_TRUE(filesHolding(noService->folder(), kKey).empty());
}

}  // namespace
}  // namespace dedava
