// The user's API key of the remote service, kept in the login keyring (the
// Secret Service on the session bus) as one item, and where the remote client
// takes the key from on each request. The key is a secret: it is never logged,
// shown, written to a file or passed on a command line, and when the keyring
// cannot be reached nothing is stored anywhere else.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace dedava {

class OpenRouterKeychain {
 public:
  // The attributes of the item: `service` and this account.
  static constexpr std::string_view account = "openrouter-api-key";
  // Given to the item when it is created; a later save keeps the item's label.
  static constexpr std::string_view itemLabel = "Zareve Veduri OpenRouter API key";

  // A pasted key that cannot be one.
  class KeyFormatError : public std::runtime_error {
   public:
    enum class Kind { empty, containsWhitespace };
    explicit KeyFormatError(Kind kind);
    Kind kind() const { return kind_; }
    friend bool operator==(const KeyFormatError& a, const KeyFormatError& b) { return a.kind_ == b.kind_; }

   private:
    Kind kind_;
  };

  // Saving or removing failed; `reason` is the keyring library's message.
  class KeychainError : public std::runtime_error {
   public:
    KeychainError(std::string action, std::string reason);
    const std::string& action() const { return action_; }  // "saved to" or "removed from"
    const std::string& reason() const { return reason_; }
    friend bool operator==(const KeychainError& a, const KeychainError& b) {
      return a.action_ == b.action_ && a.reason_ == b.reason_;
    }

   private:
    std::string action_;
    std::string reason_;
  };

  explicit OpenRouterKeychain(std::string service) : service_(std::move(service)) {}

  // The application's own item: the identifier followed by ".openrouter", or
  // "dedava-unbundled.openrouter" without one.
  static OpenRouterKeychain forApp(const std::optional<std::string>& applicationIdentifier);

  // The pasted text without white space and line breaks at either end.
  // Throws KeyFormatError when nothing is left or white space remains inside.
  static std::string normalized(std::string_view pasted);

  const std::string& service() const { return service_; }

  // Whether the item exists in an unlocked keyring; a locked one, and every
  // failure, reads as no key. The secret itself is not read.
  bool hasKey() const noexcept;
  // The stored key exactly as stored; none when there is no item or it holds
  // nothing. Throws OpenRouterError::keychainUnreadable.
  std::optional<std::string> read() const;
  // Normalises and stores the key: creates the item, or replaces the secret of
  // the existing one. Throws KeyFormatError (nothing written) or KeychainError.
  void save(std::string_view pasted) const;
  // Deletes the item; no item is no failure. Throws KeychainError.
  void remove() const;

  friend bool operator==(const OpenRouterKeychain&, const OpenRouterKeychain&) = default;

 private:
  std::string service_;
};

// Where the remote client takes the key from. It reads it again for every
// request, so a key saved, replaced or removed applies to the next one.
class OpenRouterKeySource {
 public:
  enum class Kind {
    appKeychain,   // the application's own item
    securityItem,  // any keyring item with the given service and account attributes
    fixed,         // the value itself (injected by tests and tools, never from a launch setting)
  };

  // The launch settings that name another keyring item.
  static constexpr std::string_view serviceLaunchKey = "DEDAVA_OPENROUTER_KEYCHAIN_SERVICE";
  static constexpr std::string_view accountLaunchKey = "DEDAVA_OPENROUTER_KEYCHAIN_ACCOUNT";

  static OpenRouterKeySource appKeychain(OpenRouterKeychain keychain);
  static OpenRouterKeySource securityItem(std::string service, std::string account);
  static OpenRouterKeySource fixed(std::string key);

  // A non-empty service launch setting names the item (its account: the
  // account setting, or empty); otherwise the application's own item.
  static OpenRouterKeySource atLaunch(const std::optional<std::string>& serviceSetting,
                                      const std::optional<std::string>& accountSetting,
                                      const std::optional<std::string>& applicationIdentifier);

  Kind kind() const { return kind_; }

  // The key to send, never empty. Throws OpenRouterError (missingKey,
  // keychainUnreadable).
  std::string read() const;

  // Any item with these two attributes, whoever stored it; its secret trimmed
  // of white space and line breaks. No item, or nothing left: missingKey; a
  // keyring failure: keychainUnreadable.
  static std::string readSecurityItem(const std::string& service, const std::string& account);

  friend bool operator==(const OpenRouterKeySource&, const OpenRouterKeySource&) = default;

 private:
  OpenRouterKeySource(Kind kind, std::string service, std::string account, std::string key)
      : kind_(kind), service_(std::move(service)), account_(std::move(account)), key_(std::move(key)) {}

  Kind kind_;
  std::string service_;
  std::string account_;
  std::string key_;
};

}  // namespace dedava
