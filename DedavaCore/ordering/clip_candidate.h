// One proposed clip of a recording: its time range, who proposed it, what
// kind of moment it is, why, a quote of its words and an optional title.
#pragma once

#include "foundation/hashing.h"
#include "foundation/json_value.h"
#include "foundation/uuid.h"

#include <optional>
#include <string>

namespace dedava {

struct ClipCandidate {
  enum class Provenance { llm, manual };
  enum class Category { banger, story, insight, emotional, funny, other };

  static constexpr std::string_view manualClipReason = "Created from transcript";

  Uuid id;
  double start = 0;
  double end = 0;
  Provenance provenance = Provenance::llm;
  std::optional<Category> category;
  std::string reason;
  std::string quote;
  std::optional<std::string> title;

  static ClipCandidate llm(Uuid id, double start, double end, std::optional<Category> category, std::string reason,
                           std::string quote, std::optional<std::string> title);
  static ClipCandidate manual(Uuid id, double start, double end, std::optional<Category> category,
                              std::string reason, std::string quote, std::optional<std::string> title);

  // end - start, or 0 when that is negative or not a number.
  double duration() const;
  ClipCandidate retimed(double newStart, double newEnd) const;

  // Texts compare by canonical equivalence (composed and decomposed forms alike).
  bool operator==(const ClipCandidate& other) const;
  void hashInto(HashBuilder& hash) const;
  Json toJson() const;
  static ClipCandidate fromJson(const Json& json, const JsonPath& path);
};

template <>
struct JsonEnumNames<ClipCandidate::Provenance> {
  static constexpr std::array<std::pair<ClipCandidate::Provenance, std::string_view>, 2> cases{{
      {ClipCandidate::Provenance::llm, "llm"},
      {ClipCandidate::Provenance::manual, "manual"},
  }};
};

template <>
struct JsonEnumNames<ClipCandidate::Category> {
  static constexpr std::array<std::pair<ClipCandidate::Category, std::string_view>, 6> cases{{
      {ClipCandidate::Category::banger, "banger"},
      {ClipCandidate::Category::story, "story"},
      {ClipCandidate::Category::insight, "insight"},
      {ClipCandidate::Category::emotional, "emotional"},
      {ClipCandidate::Category::funny, "funny"},
      {ClipCandidate::Category::other, "other"},
  }};
};

// NFC form of a UTF-8 text; the text itself when it is already NFC or not valid UTF-8.
std::string canonicalComposition(std::string_view text);
// Equal texts, or texts that are equal in NFC.
bool canonicallyEqual(const std::string& a, const std::string& b);

}  // namespace dedava
