/*
 * Finds, stores and deletes API keys in the login keyring through libsecret's blocking calls, so a
 * caller waits while the system shows an unlock prompt. Each operation asks for the service again,
 * builds an attribute table and searches or clears by it. Library failures travel inside as
 * KeyringCallFailed, a type local to this code; reading turns them into OpenRouterError, saving
 * and removing into KeychainError, and hasKey answers false. OpenRouterKeySource sits on top: it
 * remembers where the key comes from, and its read() fetches it from there or throws.
 */
#include "remotellm/openrouter_keychain.h"

#include "foundation/unicode_text.h"
#include "foundation/utf8_text.h"
#include "remotellm/openrouter_error.h"

#include <libsecret/secret.h>
#include <cstring>

#include <memory>

namespace dedava {

namespace {

// Items are matched by their two attributes only, whichever schema stored
// them (`secret-tool store ... service S account A` included). Items this
// application creates carry the generic-password schema name.
const SecretSchema& itemSchema() {
  // The entry with the null name ends the attribute list. The object is static because its address
  // is handed to the library on each call.
  static const SecretSchema schema{
      .name = "org.freedesktop.Secret.Generic",
      .flags = SECRET_SCHEMA_DONT_MATCH_NAME,
      .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      .reserved = 0,
      .reserved1 = nullptr,
      .reserved2 = nullptr,
      .reserved3 = nullptr,
      .reserved4 = nullptr,
      .reserved5 = nullptr,
      .reserved6 = nullptr,
      .reserved7 = nullptr,
  };
  return schema;
}

// A failed call into the keyring, carrying the library's message.
class KeyringCallFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// unique_ptr does not call its deleter for null, so none of the deleters below tests for it.
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// Drops the reference on each item as well as freeing the list's nodes; g_list_free alone would
// leak the items.
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// Throws KeyringCallFailed when the call reported an error.
void check(GError* error) {
  if (error == nullptr) return;
  // Taken over before the throw: the exception copies the message, then unwinding frees the error.
  std::unique_ptr<GError, GErrorFree> owned(error);
  throw KeyringCallFailed(owned->message != nullptr ? owned->message : "");
}

// Clears a copy of the key before its memory is released.
struct WipedOnExit {
  // A reference, so the caller's own string is cleared. That string must outlive this object,
  // hence be declared before it.
  std::string& text;
  ~WipedOnExit() {
    // explicit_bzero, unlike memset, is not optimised away although the text is never read again.
    if (!text.empty()) explicit_bzero(text.data(), text.size());
  }
};

// Hands out an owned reference to the service with a session for transferring secrets already
// opened. Both an error and a null result end in KeyringCallFailed, so callers never test the
// pointer.
ServicePtr connect() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  check(error);
  if (service == nullptr) throw KeyringCallFailed("the Secret Service could not be reached");
  return ServicePtr(service);
}

// The two attributes that address an item, as the table the library takes.
// The table points into the strings this object owns.
class ItemAttributes {
 public:
  // The table is made without destroy functions, so it frees neither keys nor values. It stores
  // the address of each string's text, which is why both strings are members, neither is changed
  // later, and both are declared before the table: they are built before it and destroyed after
  // it.
  ItemAttributes(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_.get(), const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table_.get(), const_cast<char*>("account"), account_.data());
  }
  // A copied or moved object would hold a table still pointing at the strings of the first one.
  ItemAttributes(const ItemAttributes&) = delete;
  ItemAttributes& operator=(const ItemAttributes&) = delete;
  GHashTable* table() const { return table_.get(); }

 private:
  std::string service_;
  std::string account_;
  AttributesPtr table_;
};

ItemList search(SecretService* service, const ItemAttributes& attributes, SecretSearchFlags flags) {
  GError* error = nullptr;
  GList* items = secret_service_search_sync(service, &itemSchema(), attributes.table(), flags, nullptr, &error);
  // Owned before the check, so the list is released even if the check throws.
  ItemList owned(items);
  check(error);
  return owned;
}

// The secret of the first matching item as text (invalid UTF-8 replaced);
// none when no item matches.
std::optional<std::string> lookUp(const std::string& itemService, const std::string& account) {
  // May prompt the user, because the search unlocks matching items. Without SECRET_SEARCH_ALL the
  // library returns at most one match.
  const auto service = connect();
  const ItemAttributes attributes(itemService, account);
  const auto items = search(service.get(), attributes,
                            static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS));
  // GLib represents the empty list as a null pointer, so null after a passed check means no match.
  if (!items) return std::nullopt;
  // Returns a new reference to the secret the search has already loaded and does not ask the
  // keyring itself; null means that nothing was loaded.
  ValuePtr value(secret_item_get_secret(SECRET_ITEM(items.get()->data)));
  if (!value) throw KeyringCallFailed("the keyring gave the item without its secret; it may still be locked");
  gsize length = 0;
  // The length comes from the library rather than from a terminating zero, so a zero byte inside
  // the secret does not shorten it.
  const gchar* bytes = secret_value_get(value.get(), &length);
  return replacingInvalidUtf8(std::string_view(bytes, length));
}

// Updates what is there before creating anything. The search asks for all matches because lookUp
// takes just one: with two matching items, changing a single one could leave the next read
// returning the old key.
void store(const std::string& itemService, const std::string& key) {
  const auto service = connect();
  // The library makes its own copy of the bytes, so the caller may wipe its string once this
  // function returns.
  ValuePtr value(secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain"));
  const ItemAttributes attributes(itemService, std::string(OpenRouterKeychain::account));
  const auto existing =
      search(service.get(), attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
  if (existing) {
    // Only the secret changes; the item keeps its label and attributes.
    for (GList* entry = existing.get(); entry != nullptr; entry = entry->next) {
      GError* error = nullptr;
      secret_item_set_secret_sync(SECRET_ITEM(entry->data), value.get(), nullptr, &error);
      // Checked per item: the loop stops at the first item that refuses the new secret.
      check(error);
    }
    return;
  }
  const std::string label(OpenRouterKeychain::itemLabel);
  GError* error = nullptr;
  // Reached only when nothing matched. The new item goes into the default collection, and the
  // attributes stored with it are the ones later searches match.
  const gboolean stored =
      secret_service_store_sync(service.get(), &itemSchema(), attributes.table(), SECRET_COLLECTION_DEFAULT,
                                label.c_str(), value.get(), nullptr, &error);
  check(error);
  if (!stored) throw KeyringCallFailed("the keyring did not store the item");
}

// The action must be a participle with its preposition: "saved to" gives "couldn't be saved to the
// keyring". The reason goes in without its own full stop, since one follows it here.
std::string keychainErrorText(const std::string& action, const std::string& reason) {
  return "The OpenRouter API key couldn't be " + action + " the keyring: " + keyringFailureReason(reason) +
         ". Unlock the login keyring, or allow Zareve Veduri when the system asks, then try again.";
}

std::string_view keyFormatText(OpenRouterKeychain::KeyFormatError::Kind kind) {
  if (kind == OpenRouterKeychain::KeyFormatError::Kind::empty) return "Paste your OpenRouter API key first.";
  return "That doesn't look like a single API key: it contains spaces or line breaks.";
}

}  // namespace

OpenRouterKeychain::KeyFormatError::KeyFormatError(Kind kind)
    : std::runtime_error(std::string(keyFormatText(kind))), kind_(kind) {}

// The base class is initialised first, so the text is built from both strings before they are
// moved into the members.
OpenRouterKeychain::KeychainError::KeychainError(std::string action, std::string reason)
    : std::runtime_error(keychainErrorText(action, reason)), action_(std::move(action)), reason_(std::move(reason)) {}

OpenRouterKeychain OpenRouterKeychain::forApp(const std::optional<std::string>& applicationIdentifier) {
  return OpenRouterKeychain(applicationIdentifier.value_or("dedava-unbundled") + ".openrouter");
}

std::string OpenRouterKeychain::normalized(std::string_view pasted) {
  const std::string_view trimmed = unicode_text::trimmedWhitespace(pasted);
  if (trimmed.empty()) throw KeyFormatError(KeyFormatError::Kind::empty);
  // Counts the runs between white space: "ab cd" splits into two and is refused, while " abcd "
  // was trimmed before and counts as one.
  const bool oneRun = unicode_text::splitAtWhitespace(trimmed).size() == 1;
  if (!oneRun) throw KeyFormatError(KeyFormatError::Kind::containsWhitespace);
  return std::string(trimmed);
}

// Leaves out SECRET_SEARCH_UNLOCK, so asking never opens a prompt. All matches are examined
// because the first may be locked while another is readable. The catch-all is needed: an exception
// leaving a noexcept function would terminate the program.
bool OpenRouterKeychain::hasKey() const noexcept {
  try {
    const auto service = connect();
    const ItemAttributes attributes(service_, std::string(account));
    // A locked item counts as none: its key cannot be read without asking.
    const auto items = search(service.get(), attributes, SECRET_SEARCH_ALL);
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
      if (!secret_item_get_locked(SECRET_ITEM(entry->data))) return true;
    }
    return false;
  } catch (...) {
    return false;
  }
}

std::optional<std::string> OpenRouterKeychain::read() const {
  std::optional<std::string> stored;
  try {
    stored = lookUp(service_, std::string(account));
  } catch (const KeyringCallFailed& failure) {
    throw OpenRouterError::keychainUnreadable(failure.what());
  }
  // An item holding an empty secret reads like no item, so OpenRouterKeySource::read() reports
  // missingKey for both.
  if (stored && stored->empty()) return std::nullopt;
  return stored;
}

void OpenRouterKeychain::save(std::string_view pasted) const {
  // Outside the try block and before any keyring call: a KeyFormatError reaches the caller
  // unchanged and the stored key stays as it was.
  std::string key = normalized(pasted);
  // Declared after the key, so it runs first on leaving the function, while the string still
  // exists, and also when storing throws.
  const WipedOnExit wipe{key};
  try {
    store(service_, key);
  } catch (const KeyringCallFailed& failure) {
    throw KeychainError("saved to", failure.what());
  }
}

void OpenRouterKeychain::remove() const {
  try {
    const auto service = connect();
    const ItemAttributes attributes(service_, std::string(account));
    GError* error = nullptr;
    // False without an error: there was nothing to delete.
    (void)secret_service_clear_sync(service.get(), &itemSchema(), attributes.table(), nullptr, &error);
    check(error);
  } catch (const KeyringCallFailed& failure) {
    throw KeychainError("removed from", failure.what());
  }
}

OpenRouterKeySource OpenRouterKeySource::appKeychain(OpenRouterKeychain keychain) {
  // The account is recorded for comparison; read() rebuilds the keychain from the service alone,
  // as its account is a constant.
  return {Kind::appKeychain, keychain.service(), std::string(OpenRouterKeychain::account), {}};
}

OpenRouterKeySource OpenRouterKeySource::securityItem(std::string service, std::string account) {
  return {Kind::securityItem, std::move(service), std::move(account), {}};
}

OpenRouterKeySource OpenRouterKeySource::fixed(std::string key) { return {Kind::fixed, {}, {}, std::move(key)}; }

OpenRouterKeySource OpenRouterKeySource::atLaunch(const std::optional<std::string>& serviceSetting,
                                                  const std::optional<std::string>& accountSetting,
                                                  const std::optional<std::string>& applicationIdentifier) {
  // An empty service counts as unset, and the account setting has no effect without a service:
  // service "" with account "me" still gives the application's own item.
  if (serviceSetting && !serviceSetting->empty()) return securityItem(*serviceSetting, accountSetting.value_or(""));
  return appKeychain(OpenRouterKeychain::forApp(applicationIdentifier));
}

std::string OpenRouterKeySource::read() const {
  switch (kind_) {
    case Kind::appKeychain: {
      // Looks the item up anew on each call, so a replaced key is seen without rebuilding this
      // object.
      auto key = OpenRouterKeychain(service_).read();
      if (!key) throw OpenRouterError::missingKey();
      return std::move(*key);
    }
    case Kind::securityItem: return readSecurityItem(service_, account_);
    case Kind::fixed:
      if (key_.empty()) throw OpenRouterError::missingKey();
      return key_;
  }
  // Reached only if kind_ holds none of the enumerators; each case above returns or throws.
  throw OpenRouterError::missingKey();
}

std::string OpenRouterKeySource::readSecurityItem(const std::string& service, const std::string& account) {
  std::optional<std::string> stored;
  try {
    stored = lookUp(service, account);
  } catch (const KeyringCallFailed& failure) {
    throw OpenRouterError::keychainUnreadable(failure.what());
  }
  if (!stored) throw OpenRouterError::missingKey();
  // Trimmed here because another program may have stored the item, for example with a trailing
  // line break; save() has already normalised the application's own key. The result is copied into
  // its own string before the untrimmed text is wiped.
  std::string key(unicode_text::trimmedWhitespace(*stored));
  explicit_bzero(stored->data(), stored->size());
  if (key.empty()) throw OpenRouterError::missingKey();
  return key;
}

}  // namespace dedava
