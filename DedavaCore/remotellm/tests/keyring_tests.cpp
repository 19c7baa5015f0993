/*
 * Runs the OpenRouter key storage against a live Secret Service keyring that a global test
 * environment provides. Keys mostly go in through OpenRouterKeychain and come back through it or
 * an OpenRouterKeySource, while itemsWith and storeWithSecretTool reach the same keyring by other
 * routes, so a result does not rest on the tested code alone. The tests that store a key share
 * that keyring and keep apart only by using different service names. One test locks the login
 * collection and has to unlock it again, since the lock would outlast the test.
 */
#include "remotellm/openrouter_keychain.h"

#include "remotellm/openrouter_error.h"
#include "testsupport/private_keyring.h"

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <optional>
#include <string>
#include <vector>

namespace dedava {
namespace {

::testing::Environment* const keyring = ::testing::AddGlobalTestEnvironment(new testing::PrivateKeyring);

using KeyFormatError = OpenRouterKeychain::KeyFormatError;

// The test's own view of the keyring, straight through the library.
struct StoredItem {
  std::string label;
  std::string secret;
};

// Returns the label and secret of the items whose service and account attributes both match, or an
// empty vector when there are none. Tests use the size of the result to tell one item that was
// updated from two that carry the same attributes.
std::vector<StoredItem> itemsWith(const std::string& service, const std::string& account) {
  std::vector<StoredItem> found;
  // The table is made without destroy functions, so it only borrows the character pointers put
  // into it. Both strings are the caller's and outlive the table, which is released before the
  // return.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* error = nullptr;
  SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  EXPECT_EQ(error, nullptr);
  // Without SECRET_SEARCH_ALL the search would stop at one match and a duplicate would go unseen.
  // Without SECRET_SEARCH_LOAD_SECRETS the items would come back with no secret to compare.
  GList* items = secret_service_search_sync(
      secretService, nullptr, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  EXPECT_EQ(error, nullptr);
  for (GList* entry = items; entry != nullptr; entry = entry->next) {
    SecretItem* item = SECRET_ITEM(entry->data);
    // The label is a fresh copy and the value a new reference, so both are released in this pass
    // of the loop, after their contents have been copied into the result.
    gchar* label = secret_item_get_label(item);
    SecretValue* value = secret_item_get_secret(item);
    gsize length = 0;
    // An item without a loaded value leaves length at 0 and gives an empty string. Building the
    // string from the length rather than a terminator keeps exactly the bytes that were stored.
    const gchar* bytes = value != nullptr ? secret_value_get(value, &length) : "";
    found.push_back({label != nullptr ? label : "", std::string(bytes, length)});
    g_free(label);
    if (value != nullptr) secret_value_unref(value);
  }
  // The list holds a reference to each item, so the items are released along with its links.
  g_list_free_full(items, g_object_unref);
  g_object_unref(secretService);
  g_hash_table_unref(attributes);
  return found;
}

// Stores an item the way a user or another program would, the secret on
// secret-tool's standard input.
void storeWithSecretTool(const std::string& label, const std::string& service, const std::string& account,
                         const std::string& secret) {
  ProcessSpec spec;
  spec.executable = "secret-tool";
  // After the label, secret-tool takes attribute names and values in pairs. These are the same two
  // attributes that itemsWith searches by.
  spec.arguments = {"store", "--label=" + label, "service", service, "account", account};
  // Nothing is trimmed or added here, which lets a test store an empty secret or one with blanks
  // around it, neither of which save would put there.
  spec.standardInput = secret;
  const auto result = runProcess(spec);
  // A failed ASSERT returns from this helper only; the calling test goes on with its next
  // statement.
  ASSERT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
}

std::string account() { return std::string(OpenRouterKeychain::account); }

TEST(Keyring, PastedKeysAreNormalised) {
  // Each case has either a key or a refusal, and the loop picks its checks by which one is set.
  // The escapes are Unicode blanks (no-break space, em space, line separator, ideographic space),
  // so trimming and the check for inner whitespace both have to look beyond ASCII. Blanks at the
  // ends are dropped, while one between other characters refuses the paste.
  const struct {
    std::string pasted;
    std::optional<std::string> key;
    std::optional<KeyFormatError::Kind> refusal;
  } cases[] = {
      {"sk-or-v1-abc\n", "sk-or-v1-abc", std::nullopt},
      {"  sk-or-v1-abc\t\r\n", "sk-or-v1-abc", std::nullopt},
      {"\u00A0sk-or-v1-abc\u2003\u2028", "sk-or-v1-abc", std::nullopt},
      {"sk-or-v1-abc", "sk-or-v1-abc", std::nullopt},
      {"sk-or v1", std::nullopt, KeyFormatError::Kind::containsWhitespace},
      {"sk-or\tv1", std::nullopt, KeyFormatError::Kind::containsWhitespace},
      {" sk-or\nv1 ", std::nullopt, KeyFormatError::Kind::containsWhitespace},
      {"sk-or\u00A0v1", std::nullopt, KeyFormatError::Kind::containsWhitespace},
      {"", std::nullopt, KeyFormatError::Kind::empty},
      {" \n\r\t ", std::nullopt, KeyFormatError::Kind::empty},
      {"\u2028\u3000", std::nullopt, KeyFormatError::Kind::empty},
  };
  // One keychain serves all refused cases, so a key written by any of them would also show up in
  // the checks of the later ones.
  const auto keychain = OpenRouterKeychain::forApp("org.example.normalised");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    if (c.key) {
      EXPECT_EQ(OpenRouterKeychain::normalized(c.pasted), *c.key);
      // Accepted cases stop here and never reach save, which keeps this keychain empty for the
      // hasKey check below.
      continue;
    }
    try {
      (void)OpenRouterKeychain::normalized(c.pasted);
      // Reached only when normalized returns instead of throwing; without it a wrongly accepted
      // paste would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const KeyFormatError& error) {
      EXPECT_EQ(error.kind(), *c.refusal);
      // The text shown to the user depends on the kind alone. It speaks of spaces or line breaks
      // even when the character found was a tab.
      EXPECT_EQ(std::string(error.what()), *c.refusal == KeyFormatError::Kind::empty
                                               ? "Paste your OpenRouter API key first."
                                               : "That doesn't look like a single API key: it contains spaces or "
                                                 "line breaks.");
    }
    // A refused paste writes nothing.
    EXPECT_THROW(keychain.save(c.pasted), KeyFormatError);
    EXPECT_FALSE(keychain.hasKey());
  }
}

// The service is the application's identifier with ".openrouter" appended; without an identifier a
// fixed prefix takes its place. Changing either form would leave keys that are already stored
// under a name no longer looked up.
TEST(Keyring, ApplicationItemIsNamedAfterTheApplication) {
  EXPECT_EQ(OpenRouterKeychain::forApp("org.example.app").service(), "org.example.app.openrouter");
  EXPECT_EQ(OpenRouterKeychain::forApp(std::nullopt).service(), "dedava-unbundled.openrouter");
}

TEST(Keyring, SecondSaveReplacesOnlyTheSecretOfTheOneItem) {
  const auto keychain = OpenRouterKeychain::forApp("org.example.saves");
  EXPECT_FALSE(keychain.hasKey());
  // A missing item is an ordinary answer for the keychain, given as no value. The key source
  // throws in the same situation.
  EXPECT_EQ(keychain.read(), std::nullopt);
  keychain.save("sk-test-first\n");
  EXPECT_TRUE(keychain.hasKey());
  // The line feed passed to save is gone by the time the key is read back.
  EXPECT_EQ(keychain.read(), "sk-test-first");
  keychain.save("sk-test-second");
  EXPECT_EQ(keychain.read(), "sk-test-second");
  const auto items = itemsWith(keychain.service(), account());
  // An ASSERT because the next lines index the first item. Two items here would mean that the
  // second save had added one instead of replacing the secret.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Zareve Veduri OpenRouter API key");
  EXPECT_EQ(items[0].secret, "sk-test-second");
  EXPECT_EQ(OpenRouterKeySource::appKeychain(keychain).read(), "sk-test-second");

  // An item someone else made keeps its label; only its secret changes.
  const auto adopted = OpenRouterKeychain::forApp("org.example.adopted");
  // The item has to carry the keychain's own attributes, here the service
  // "org.example.adopted.openrouter", for save to find it rather than create another beside it.
  storeWithSecretTool("Made by hand", adopted.service(), account(), "sk-test-old");
  adopted.save("sk-test-new");
  const auto adoptedItems = itemsWith(adopted.service(), account());
  ASSERT_EQ(adoptedItems.size(), 1u);
  EXPECT_EQ(adoptedItems[0].label, "Made by hand");
  EXPECT_EQ(adoptedItems[0].secret, "sk-test-new");
}

TEST(Keyring, RemovingDeletesTheItemAndRemovingNothingSucceeds) {
  const auto keychain = OpenRouterKeychain::forApp("org.example.remove");
  // Removing is idempotent: it succeeds before anything was saved and again after the item is
  // gone.
  EXPECT_NO_THROW(keychain.remove());
  keychain.save("sk-test-remove");
  EXPECT_NO_THROW(keychain.remove());
  EXPECT_FALSE(keychain.hasKey());
  EXPECT_EQ(keychain.read(), std::nullopt);
  // Searching through the library shows that the item itself was deleted and not just left with an
  // empty secret.
  EXPECT_TRUE(itemsWith(keychain.service(), account()).empty());
  EXPECT_NO_THROW(keychain.remove());
  // Where the keychain's read returns no value, the source built on it throws missingKey, so a
  // caller of the source never receives an empty key.
  try {
    (void)OpenRouterKeySource::appKeychain(keychain).read();
    ADD_FAILURE() << "a removed key was read";
  } catch (const OpenRouterError& error) {
    EXPECT_EQ(error, OpenRouterError::missingKey());
  }
}

TEST(Keyring, EmptySecretIsNoKey) {
  const auto keychain = OpenRouterKeychain::forApp("org.example.empty");
  storeWithSecretTool("Empty", keychain.service(), account(), "");
  // Makes sure that an item with an empty secret really exists; otherwise the checks below would
  // be about an absent item.
  ASSERT_EQ(itemsWith(keychain.service(), account()).size(), 1u);
  // hasKey answers for the presence of the item, while read also looks at the secret. They
  // disagree here, so a true hasKey does not promise that read returns a key.
  EXPECT_TRUE(keychain.hasKey());
  EXPECT_EQ(keychain.read(), std::nullopt);
  // Both sources point at the same item, one through the keychain and one by its service and
  // account, and have to fail alike.
  for (const auto& source :
       {OpenRouterKeySource::appKeychain(keychain), OpenRouterKeySource::securityItem(keychain.service(), account())}) {
    try {
      (void)source.read();
      ADD_FAILURE() << "an empty secret was read as a key";
    } catch (const OpenRouterError& error) {
      EXPECT_EQ(error, OpenRouterError::missingKey());
    }
  }
}

TEST(Keyring, ItemStoredByAnotherProgramReadsThroughItsAttributes) {
  storeWithSecretTool("Shared key", "org.example.shared", "someone", "  sk-test-shared\n");
  // The stored secret has blanks in front and a line feed behind. Reading trims them, since
  // another program's item never went through save.
  EXPECT_EQ(OpenRouterKeySource::readSecurityItem("org.example.shared", "someone"), "sk-test-shared");
  // A service named at launch wins over the application's identifier, which is passed here as well
  // and has no effect.
  const auto source = OpenRouterKeySource::atLaunch("org.example.shared", "someone", "org.example.app");
  EXPECT_EQ(source, OpenRouterKeySource::securityItem("org.example.shared", "someone"));
  EXPECT_EQ(source.read(), "sk-test-shared");
  // Both attributes have to match: the first pair has the right service with a wrong account, the
  // second the reverse.
  for (const auto& [service, itemAccount] :
       {std::pair<std::string, std::string>{"org.example.shared", "other"}, {"org.example.nothing", "someone"}}) {
    try {
      (void)OpenRouterKeySource::securityItem(service, itemAccount).read();
      ADD_FAILURE() << service << " " << itemAccount;
    } catch (const OpenRouterError& error) {
      EXPECT_EQ(error, OpenRouterError::missingKey());
    }
  }
}

TEST(Keyring, LaunchSettingsAndFixedKeys) {
  // Without a service the account "x" is ignored and the application's own keychain is chosen.
  EXPECT_EQ(OpenRouterKeySource::atLaunch(std::nullopt, "x", "org.example.app"),
            OpenRouterKeySource::appKeychain(OpenRouterKeychain("org.example.app.openrouter")));
  // An empty service counts as not set. With no application identifier either, the fixed fallback
  // service is used.
  EXPECT_EQ(OpenRouterKeySource::atLaunch("", "x", std::nullopt),
            OpenRouterKeySource::appKeychain(OpenRouterKeychain("dedava-unbundled.openrouter")));
  // A service without an account still selects the security item, with the account taken as empty
  // rather than the launch setting being dropped.
  EXPECT_EQ(OpenRouterKeySource::atLaunch("svc", std::nullopt, std::nullopt),
            OpenRouterKeySource::securityItem("svc", ""));
  // A fixed key comes back as given, blanks included, unlike one read from the keyring.
  EXPECT_EQ(OpenRouterKeySource::fixed(" sk-test-fixed ").read(), " sk-test-fixed ");
  try {
    (void)OpenRouterKeySource::fixed("").read();
    ADD_FAILURE() << "an empty fixed key was read";
  } catch (const OpenRouterError& error) {
    EXPECT_EQ(error, OpenRouterError::missingKey());
  }
}

// Locks the private keyring's login collection, or unlocks it again with
// the password it was made with (the line feed PrivateKeyring hands the
// daemon) through the daemon's interface for that, which shows no prompt.
// Straight over D-Bus, so that no object the keyring library caches for
// this process holds the collection's state.
constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";

// Makes one blocking call on the service's root object. The call takes over the floating
// arguments. The caller owns the reply and has to unref it; on failure the test is marked failed
// and the result is null.
GVariant* callSecrets(GDBusConnection* bus, const char* interface, const char* method, GVariant* arguments) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kSecrets, "/org/freedesktop/secrets", interface, method, arguments,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  EXPECT_EQ(error, nullptr) << method << ": " << (error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  return reply;
}

void setKeyringLocked(bool locked) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* reply = nullptr;
  if (locked) {
    // The "^ao" format reads the paths up to a null pointer, so the closing nullptr is required.
    const gchar* paths[] = {kLogin, nullptr};
    reply = callSecrets(bus, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths));
  } else {
    // Unlocking takes the password as a secret, and a secret has to name an open session. The
    // "plain" algorithm sends it unencrypted, so its bytes can be built here directly.
    GVariant* opened = callSecrets(bus, "org.freedesktop.Secret.Service", "OpenSession",
                                   g_variant_new("(sv)", "plain", g_variant_new_string("")));
    ASSERT_NE(opened, nullptr);
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    // "v" hands over a new reference, while "&o" only points into the reply. The reply therefore
    // has to stay alive until the session path has been used.
    g_variant_get(opened, "(v&o)", &output, &session);
    const guchar lineFeed = '\n';
    // The four parts are the session, the algorithm's parameters, the secret's bytes and its
    // content type. Both arrays start from the same byte, but the first takes 0 elements of it and
    // the second takes 1.
    GVariant* password = g_variant_new("(o@ay@ays)", session,
                                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, &lineFeed, 0, 1),
                                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, &lineFeed, 1, 1), "text/plain");
    // The "@" format consumes the floating password, so it is not released separately below.
    reply = callSecrets(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                        g_variant_new("(o@(oayays))", kLogin, password));
    g_variant_unref(output);
    g_variant_unref(opened);
  }
  if (reply != nullptr) g_variant_unref(reply);
  // Drops only the reference taken above; the session bus connection is shared within the process.
  g_object_unref(bus);
}

// A locked keyring reads as holding no key, as the key could not be read
// from it without asking.
TEST(Keyring, AKeyInALockedKeyringReadsAsNoKey) {
  const auto keychain = OpenRouterKeychain::forApp("org.example.locked");
  keychain.save("sk-test-locked");
  // Shows that the key is visible before locking, so the false answer below can only come from the
  // lock.
  ASSERT_TRUE(keychain.hasKey());
  setKeyringLocked(true);
  EXPECT_FALSE(keychain.hasKey());
  // Unlocked before the remaining checks, which also show that locking hid the key without losing
  // it.
  setKeyringLocked(false);
  EXPECT_TRUE(keychain.hasKey());
  EXPECT_EQ(keychain.read(), "sk-test-locked");
  keychain.remove();
}

}  // namespace
}  // namespace dedava
