// The draw ledger of a project package: per stage key, how many re-rolls have
// been drawn, so that a re-roll after a restart still draws from a part of the
// seed schedule no earlier run used. Stored as llm-draws/draw-ledger.json.
#pragma once

#include "foundation/json_value.h"
#include "llmserving/llama_request_encoding.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dedava {

struct LLMDrawLedger {
  static constexpr int currentSchemaVersion = 1;
  // The largest generation a stage may reach, the clients' own bound: they
  // place generation g at seed offset 3g of a schedule taken modulo 2^32 - 1,
  // and this is the last g whose three offsets stay below the modulus.
  static constexpr std::int64_t maximumGeneration = LlamaRequestEncoding::maximumDrawGeneration;

  int schemaVersion = currentSchemaVersion;
  std::map<std::string, std::int64_t> generations;  // stage key → re-rolls drawn

  // The recorded generation of a stage key; none when it never re-rolled.
  std::optional<std::int64_t> generation(const std::string& key) const;

  friend bool operator==(const LLMDrawLedger&, const LLMDrawLedger&) = default;
  Json toJson() const;
  // Both keys are required.
  static LLMDrawLedger fromJson(const Json& json, const JsonPath& path);
};

class LLMDrawLedgerError : public std::runtime_error {
 public:
  enum class Kind { unreadable, unwritable, exhausted };
  LLMDrawLedgerError(Kind kind, std::string detail);
  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  friend bool operator==(const LLMDrawLedgerError& a, const LLMDrawLedgerError& b) {
    return a.kind_ == b.kind_ && a.detail_ == b.detail_;
  }

 private:
  Kind kind_;
  std::string detail_;
};

struct LLMDrawLedgerStore {
  LLMDrawLedgerStore() = delete;

  static constexpr std::string_view directoryName = "llm-draws";
  static constexpr std::string_view fileName = "draw-ledger.json";

  static std::filesystem::path directory(const std::filesystem::path& packageURL);
  static std::filesystem::path ledgerURL(const std::filesystem::path& packageURL);

  // The stored ledger, or an empty one when there is no file (nothing is
  // created). Throws LLMDrawLedgerError::unreadable for a file that cannot be
  // read or decoded, of another schema, or holding a generation outside
  // 0...maximumGeneration.
  static LLMDrawLedger load(const std::filesystem::path& packageURL);
  // The key's generation; none for a key never advanced, a missing file or a
  // missing package. Throws like load.
  static std::optional<std::int64_t> generation(const std::string& key, const std::filesystem::path& packageURL);

  // Raises each listed key by one (a key listed twice twice) and saves the
  // ledger durably. Advances of one package are serialised, within this
  // process and across processes, so two re-rolls never draw one generation.
  // Nothing is written when any key is already at maximumGeneration
  // (exhausted), when the ledger cannot be loaded (its error passes through)
  // or when the package is gone (DedavaPackageMissingError; the package is
  // never recreated). Any other failure to save: unwritable.
  static void advance(const std::vector<std::string>& keys, const std::filesystem::path& packageURL);
};

}  // namespace dedava
