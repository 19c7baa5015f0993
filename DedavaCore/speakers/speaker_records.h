// Who speaks in a project: diarized speakers of one recording, people across
// recordings, and where each name or link came from. Records refer to one
// another only by id; a personID that names no person counts as no link.
// SpeakerTurn, the diarizer's stretch of one label, comes with this header.
#pragma once

#include "foundation/hashing.h"
#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "transcription/speaker_turn.h"

#include <optional>
#include <string>
#include <vector>

namespace dedava {

struct NameProvenance {
  enum class Kind { asserted, userSet };

  Kind kind = Kind::userSet;
  std::vector<std::string> evidenceQuotes;  // empty for userSet
  std::optional<Uuid> sourceAssetID;
  TimePoint date;

  static NameProvenance userSet(TimePoint date) { return {Kind::userSet, {}, std::nullopt, date}; }

  // "asserted" or "userSet"; the reverse accepts exactly these two texts.
  static std::string_view text(Kind kind);
  static std::optional<Kind> kindFromText(std::string_view text);
  static constexpr std::array<Kind, 2> allKinds{Kind::asserted, Kind::userSet};

  bool operator==(const NameProvenance&) const = default;
  void hashInto(HashBuilder& hash) const { hash.add(kind).add(evidenceQuotes).add(sourceAssetID).add(date); }
  Json toJson() const;
  static NameProvenance fromJson(const Json& json, const JsonPath& path);
};

struct Speaker {
  std::string id;  // recording UUID text + "/" + the diarizer's label
  std::string displayName;
  std::string autoLabel;
  std::optional<Uuid> sourceAssetID;
  std::optional<Uuid> personID;
  std::optional<NameProvenance> linkProvenance;
  std::optional<std::vector<float>> voiceEmbedding;

  bool operator==(const Speaker&) const = default;
  void hashInto(HashBuilder& hash) const {
    hash.add(id).add(displayName).add(autoLabel).add(sourceAssetID).add(personID).add(linkProvenance).add(
        voiceEmbedding);
  }
  Json toJson() const;
  static Speaker fromJson(const Json& json, const JsonPath& path);
};

struct Person {
  Uuid id;
  std::string displayName;
  std::optional<NameProvenance> nameProvenance;  // absent: an unnamed grouping of voices
  std::optional<std::vector<float>> voiceCentroid;
  TimePoint createdAt;

  bool operator==(const Person&) const = default;
  void hashInto(HashBuilder& hash) const {
    hash.add(id).add(displayName).add(nameProvenance).add(voiceCentroid).add(createdAt);
  }
  Json toJson() const;
  static Person fromJson(const Json& json, const JsonPath& path);
};

template <>
struct JsonEnumNames<NameProvenance::Kind> {
  static constexpr std::array<std::pair<NameProvenance::Kind, std::string_view>, 2> cases{{
      {NameProvenance::Kind::asserted, "asserted"},
      {NameProvenance::Kind::userSet, "userSet"},
  }};
};

}  // namespace dedava
