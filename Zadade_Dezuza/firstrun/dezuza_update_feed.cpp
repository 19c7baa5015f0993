/*
 * Turns fetched feed bytes and their signature text into a release, and decides which addresses
 * are acceptable at all. The main path runs in a fixed order: signature, JSON fields, range and
 * format checks, and last the file's address; a check that fails throws an UpdateError, so the
 * caller gets a release only when all of them hold. The host lookup and the address rule share one
 * strict parser, so the host reported is the host that was judged. Nothing here fetches or keeps
 * state.
 */
#include "firstrun/dezuza_update_feed.h"

#include "foundation/base64.h"
#include "foundation/digest.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"

#include <openssl/evp.h>

#include <memory>

namespace dedava::dezuza {

namespace {

// Plain ASCII ranges, unlike the <cctype> functions, don't depend on the locale and are defined
// for negative char values.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The characters an address may hold as written: unreserved, reserved and
// "%" (which must start an escape). Blanks, controls, quotes, backslashes and
// bytes above ASCII are refused, so no other parser can read a different host.
bool isAddressCharacter(char c) {
  if (isAsciiLetter(c) || isAsciiDigit(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// Holds copies, not views, so a result may outlive the text it was read from. Letter case stays as
// written.
struct WebAddress {
  std::string scheme;
  std::string host;
};

// A strict reading of an absolute address with an authority: scheme ":" "//"
// [userinfo "@"] host [":" port] and the rest. None when anything is off.
std::optional<WebAddress> parseWebAddress(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isAddressCharacter(text[i])) return std::nullopt;
    // Both digits must lie inside the text: in "a%41" i + 2 is 3 of 4 and passes, while "a%4" is
    // refused before text[i + 2] could read past the end.
    if (text[i] == '%' && (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))) {
      return std::nullopt;
    }
  }
  const std::size_t colon = text.find(':');
  // An empty text has no colon, so it is refused before text[0] is read.
  if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(text[0])) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  for (char c : scheme) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // The authority ends at the first "/", "?" or "#", or with the text, so an "@" further on in a
  // path is not taken for userinfo.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (authority.substr(0, at).find('@') != std::string_view::npos) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view afterHost;
  // A bracketed host contains colons itself, so the port is looked for only after the "]". The
  // brackets stay part of the host.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    afterHost = authority.substr(close + 1);
  } else {
    const std::size_t portColon = authority.find(':');
    host = authority.substr(0, portColon);
    afterHost = portColon == std::string_view::npos ? std::string_view() : authority.substr(portColon);
    if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  if (!afterHost.empty()) {
    const std::string_view port = afterHost.substr(1);
    // After a "]" something other than a colon may follow, and a colon with no digits is refused
    // too. Five characters keep the number small; 99999 still fails the range check below.
    if (afterHost.front() != ':' || port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port) {
      if (!isAsciiDigit(c)) return std::nullopt;
    }
    const auto number = parseInteger(port);
    if (!number || *number < 1 || *number > 65535) return std::nullopt;
  }
  return WebAddress{std::string(scheme), std::string(host)};
}

bool isVersionText(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '.' && c != '+' && c != '-') return false;
  }
  return true;
}

// `problem` is a sentence naming the field ("The value at "feed.build" is missing.").
UpdateError badFeed(std::string problem) {
  // The sentence is placed in parentheses inside a longer one, so its own full stop has to go.
  if (problem.ends_with('.')) problem.pop_back();
  return UpdateError(UpdateErrorKind::badFeed, "The update information is signed, but it can't be read (" + problem +
                                                   "). Nothing was downloaded; try again after the next release.");
}

UpdateError badField(std::string_view field, std::string_view problem) {
  return badFeed("The value at \"feed." + std::string(field) + "\" " + std::string(problem));
}

}  // namespace

std::optional<std::string> DezuzaUpdateFeed::host(std::string_view address) {
  auto parsed = parseWebAddress(address);
  if (!parsed) return std::nullopt;
  return parsed->host;
}

bool DezuzaUpdateFeed::isAcceptableAddress(std::string_view address) {
  const auto parsed = parseWebAddress(address);
  if (!parsed) return false;
  if (parsed->scheme == "https") return true;
  return parsed->scheme == "http" && (parsed->host == "127.0.0.1" || parsed->host == "localhost");
}

std::string DezuzaUpdateFeed::signatureAddress(std::string_view feedAddress) {
  const std::size_t end = feedAddress.find_first_of("?#");
  if (end == std::string_view::npos) return std::string(feedAddress) + ".sig";
  return std::string(feedAddress.substr(0, end)) + ".sig" + std::string(feedAddress.substr(end));
}

std::optional<Ed25519PublicKey> DezuzaUpdateFeed::publicKeyFromBase64(std::string_view text) {
  const auto bytes = base64Decode(trimmedAsciiBlanks(text));
  // The length check must come before the copy below, which would otherwise overrun the fixed
  // 32-byte array.
  if (!bytes || bytes->size() != Ed25519PublicKey().size()) return std::nullopt;
  Ed25519PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

bool DezuzaUpdateFeed::isSignedBy(std::string_view feedBytes, std::string_view signatureText,
                                  const Ed25519PublicKey& key) {
  const auto signature = base64Decode(trimmedAsciiBlanks(signatureText));
  if (!signature || signature->size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!publicKey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes internally, so the digest argument has to be null, and OpenSSL verifies the
  // message in one call instead of in updates.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
  // Only 1 means a valid signature; 0 is a mismatch and a negative value an error, so a plain
  // truth test would accept errors.
  return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(feedBytes.data()), feedBytes.size()) == 1;
}

UpdateRelease DezuzaUpdateFeed::verifiedRelease(std::string_view feedBytes, std::string_view signatureText,
                                                const Ed25519PublicKey& key) {
  if (!isSignedBy(feedBytes, signatureText, key)) {
    throw UpdateError(UpdateErrorKind::badSignature,
                      "The update information isn't signed with the release key, so it was ignored. Nothing was "
                      "downloaded.");
  }
  UpdateRelease release;
  // Reading errors become badFeed with the reader's text. Fields are read in this order, so the
  // first bad one is the one reported.
  try {
    const Json document = parseJson(feedBytes, JsonPath("feed"));
    if (!document.is_object()) throwJsonTypeError(JsonPath("feed"), "an object", document);
    const JsonObjectReader fields(document, JsonPath("feed"));
    release.version = fields.required<std::string>("version");
    release.build = fields.required<std::int64_t>("build");
    release.notes = fields.required<std::string>("notes");
    release.url = fields.required<std::string>("url");
    release.sizeBytes = fields.required<std::int64_t>("size");
    release.sha256 = fields.required<std::string>("sha256");
  } catch (const JsonDecodeError& error) {
    throw badFeed(error.what());
  }
  if (!isVersionText(release.version)) throw badField("version", "is not a version");
  if (release.build < 1) throw badField("build", "is below 1");
  // The upper bound is inclusive: 16 << 30 is 17179869184 bytes, and one byte more is refused.
  if (release.sizeBytes < 1 || release.sizeBytes > largestFileBytes) throw badField("size", "is out of range");
  if (!isSha256Hex(release.sha256)) throw badField("sha256", "is not 64 lower-case hexadecimal digits");
  if (!isAcceptableAddress(release.url)) {
    throw UpdateError(UpdateErrorKind::refusedAddress,
                      "The update's file isn't offered over a secure (https) address, so it wasn't downloaded. "
                      "Nothing was kept or opened.");
  }
  return release;
}

}  // namespace dedava::dezuza
