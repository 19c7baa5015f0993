// One session: a set of recordings analysed together, the strongest-first
// order of their clips, the speakers and people found in them, and which
// language-model setup generated the stored work.
#pragma once

#include "foundation/hashing.h"
#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "media/media_file.h"
#include "ordering/clip_ordering_record.h"
#include "project/source_asset.h"
#include "remotellm/llm_backend.h"
#include "speakers/speaker_records.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dedava {

struct Project {
  enum class PackageProvenance { user, qaMock, openRouter };

  static constexpr std::string_view duplicateSourceIDMessage =
      "project.json lists the same source ID more than once, so its sources cannot be told apart.";

  Uuid id;
  std::optional<std::string> name;
  std::filesystem::path sourceURL;         // summary: the first recording's file
  std::optional<std::string> contentHash;  // summary: the first recording's hash
  MediaFile::Kind kind = MediaFile::Kind::audio;  // summary: video when any recording is one
  double duration = 0;                     // summary: the first recording's duration
  TimePoint createdAt;
  std::vector<SourceAsset> sourceAssets;   // display order; ids unique
  std::optional<ClipOrdering::Record> clipOrdering;
  std::optional<std::string> failureMessage;
  std::vector<Speaker> speakers;
  std::vector<Person> people;
  PackageProvenance packageProvenance = PackageProvenance::user;

  // Without sourceAssets the project gets one recording that mirrors it (same
  // id, imported at createdAt). The summary is refreshed either way.
  static Project make(Uuid id, std::optional<std::string> name, std::filesystem::path sourceURL,
                      std::optional<std::string> contentHash, MediaFile::Kind kind, double duration,
                      TimePoint createdAt, std::optional<std::vector<SourceAsset>> sourceAssets,
                      std::optional<std::string> failureMessage, std::vector<Speaker> speakers,
                      std::vector<Person> people, PackageProvenance packageProvenance,
                      std::optional<ClipOrdering::Record> clipOrdering);

  // Recomputes sourceURL, contentHash, kind and duration from the recordings;
  // an empty list changes nothing.
  void refreshSourceSummary();

  std::string displayName() const;
  std::string effectiveName() const;
  const SourceAsset* primarySourceAsset() const { return sourceAssets.empty() ? nullptr : &sourceAssets.front(); }
  bool isQAMockProject() const { return packageProvenance == PackageProvenance::qaMock; }

  bool operator==(const Project&) const = default;
  void hashInto(HashBuilder& hash) const;
  Json toJson() const;
  // Refuses duplicate recording ids; refreshes the summary.
  static Project fromJson(const Json& json, const JsonPath& path);
};

std::string_view label(Project::PackageProvenance provenance);
// The provenance newly generated work carries.
Project::PackageProvenance generatedPackageProvenance(bool useMocks, LLMBackend backend);

template <>
struct JsonEnumNames<Project::PackageProvenance> {
  using E = Project::PackageProvenance;
  static constexpr std::array<std::pair<E, std::string_view>, 3> cases{{
      {E::user, "user"},
      {E::qaMock, "qaMock"},
      {E::openRouter, "openRouter"},
  }};
};

}  // namespace dedava
