// The update feed: a small JSON document naming the newest release and its
// file, published with a detached Ed25519 signature over its exact bytes at
// the feed's address followed by ".sig" (the 64 signature bytes in Base64).
// The signature is checked against the release key built into the program
// before any field is read; a feed that fails it is ignored whole.
//
//   {"version": "1.4.0", "build": 140, "notes": "What changed…",
//    "url": "https://…/zareve-veduri-1.4.0.deb", "size": 123456789,
//    "sha256": "<64 lower-case hex digits>"}
//
// Fields other than these are ignored, so later feeds may add some. Feed and
// file addresses are accepted only when they are https, or plain http to
// 127.0.0.1 or localhost (scheme and host compared exactly as written).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dedava::dezuza {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// Why a check or a download of an update did not succeed.
enum class UpdateErrorKind {
  unreachable,     // the feed or the file could not be fetched
  badSignature,    // the feed is not signed by the release key
  badFeed,         // signed, but not a release this program can read
  refusedAddress,  // the file's address is neither https nor on this computer
  fileMismatch,    // the file's size or SHA-256 differs from the feed's
  storage,         // the file could not be written
  cancelled,
};

class UpdateError : public std::runtime_error {
 public:
  UpdateError(UpdateErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  UpdateErrorKind kind() const { return kind_; }

 private:
  UpdateErrorKind kind_;
};

// One release as the feed names it.
struct UpdateRelease {
  std::string version;     // shown to the user: 1 to 64 of [0-9A-Za-z.+-]
  std::int64_t build = 0;  // compared with the running build; at least 1
  std::string notes;       // what changed, shown with the offer
  std::string url;         // the file, https or on this computer
  std::int64_t sizeBytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
  friend bool operator==(const UpdateRelease&, const UpdateRelease&) = default;
};

struct DezuzaUpdateFeed {
  DezuzaUpdateFeed() = delete;

  // The largest feed and signature read; a longer answer is refused.
  static constexpr std::size_t largestFeedBytes = 64 * 1024;
  static constexpr std::size_t largestSignatureBytes = 1024;
  // The largest file a release may name.
  static constexpr std::int64_t largestFileBytes = std::int64_t{16} << 30;

  // https, or http whose host as written is exactly "127.0.0.1" or
  // "localhost" (any port and path); anything else, an address that does
  // not parse, and the empty text are refused.
  static bool isAcceptableAddress(std::string_view address);
  // The host of an address that parses, as written; none otherwise.
  static std::optional<std::string> host(std::string_view address);
  // Where the feed's signature lies: ".sig" added to the address's path.
  static std::string signatureAddress(std::string_view feedAddress);

  // A public key from the Base64 of its 32 raw bytes; none for anything else.
  static std::optional<Ed25519PublicKey> publicKeyFromBase64(std::string_view text);
  // Whether the signature (Base64 of 64 bytes, surrounding blanks ignored)
  // is the key's signature over exactly these bytes.
  static bool isSignedBy(std::string_view feedBytes, std::string_view signatureText, const Ed25519PublicKey& key);

  // The release of a feed whose signature holds. Throws UpdateError:
  // badSignature before reading anything, badFeed for a document that is not
  // a release (naming the field), refusedAddress for a file address outside
  // the rule above.
  static UpdateRelease verifiedRelease(std::string_view feedBytes, std::string_view signatureText,
                                       const Ed25519PublicKey& key);
};

}  // namespace dedava::dezuza
