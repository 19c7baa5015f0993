/*
 * Computes SHA-256 through OpenSSL's EVP interface and renders bytes as hexadecimal text. A Sha256
 * object owns one running context: update feeds it, finish takes the digest and starts it afresh,
 * and current works on a copy. No lock guards that context, so threads sharing an object must take
 * turns.
 */
#include "foundation/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace dedava {

std::string hexString(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The high half comes first: 0xA7 gives 'a', then '7'.
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return text;
}

std::string hexString(std::string_view bytes) {
  return hexString(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
  // Also runs when the Sha256 constructor throws, since context_ is already built by then; freeing
  // null does nothing.
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 could not be started.");
  }
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest.data(), &length);
  // A finalised context takes no more data until it is initialised again; this lets the object
  // hash another message.
  EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
  return digest;
}

Sha256Digest Sha256::current() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  Sha256Digest digest{};
  unsigned int length = 0;
  // Finalising ends a context, so it is done on the copy and the running hash stays untouched.
  const bool copied = copy != nullptr && EVP_MD_CTX_copy_ex(copy, context_->md) == 1 &&
                      EVP_DigestFinal_ex(copy, digest.data(), &length) == 1;
  // Freed before the throw, so neither outcome leaks the copy.
  EVP_MD_CTX_free(copy);
  if (!copied) throw std::runtime_error("SHA-256 could not be read.");
  return digest;
}

Sha256Digest Sha256::of(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

}  // namespace dedava
