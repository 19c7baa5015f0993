/*
 * Builds projects in memory and passes them through toJson and decodeJson, with no package folder
 * involved. The main rule checked is that source, hash, kind and duration are a summary derived
 * from the list of recordings, both when a project is made and when it is read. The other tests
 * cover which stored texts are refused, which absent values get a default, and how provenance is
 * chosen.
 */
#include "foundation/json_codec.h"
#include "project/project.h"
#include "testsupport/sample_records.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

using testing::sampleTime;

SourceAsset recording(const char* path, MediaFile::Kind kind, double duration, std::optional<std::string> hash) {
  SourceAsset fields;
  fields.id = Uuid::random();
  fields.url = path;
  fields.kind = kind;
  fields.duration = duration;
  fields.contentHash = std::move(hash);
  fields.importedAt = sampleTime(1'700'000'000);
  return SourceAsset::make(std::move(fields));
}

Project project(std::optional<std::vector<SourceAsset>> assets) {
  // The path, hash and duration match nothing the tests give to recording(), so a summary taken
  // from these arguments instead of the recordings would show.
  return Project::make(Uuid::random(), std::nullopt, "/stale/first.wav", std::string(64, 'f'),
                       MediaFile::Kind::audio, 99, sampleTime(1'700'000'000), std::move(assets), std::nullopt, {}, {},
                       Project::PackageProvenance::user, std::nullopt);
}

TEST(Project, SummaryComesFromTheRecordings) {
  auto a = recording("/r/a.wav", MediaFile::Kind::audio, 12.5, std::nullopt);
  auto b = recording("/r/b.mp4", MediaFile::Kind::video, 30, std::string(64, 'b'));
  auto p = project(std::vector<SourceAsset>{a, b});
  // The first recording gives source, hash and duration, but the one video among the two makes the
  // project a video.
  EXPECT_EQ(p.sourceURL, std::filesystem::path("/r/a.wav"));
  EXPECT_FALSE(p.contentHash);
  EXPECT_EQ(p.kind, MediaFile::Kind::video);
  EXPECT_EQ(p.duration, 12.5);
  EXPECT_EQ(p.displayName(), "a.wav");
  EXPECT_EQ(p.effectiveName(), "a.wav");
  // Empty text counts as a name that was set, so it does not fall back to the file name.
  p.name = "";
  EXPECT_EQ(p.effectiveName(), "");

  // An empty list and no list differ. The empty one survives a round trip and keeps the 99 passed
  // in, while no list makes one recording from the summary, under the project's own ID.
  auto empty = project(std::vector<SourceAsset>{});
  EXPECT_TRUE(empty.sourceAssets.empty());
  EXPECT_EQ(empty.duration, 99);
  auto reread = decodeJson<Project>(empty.toJson());
  EXPECT_EQ(reread, empty);

  auto single = project(std::nullopt);
  ASSERT_EQ(single.sourceAssets.size(), 1u);
  EXPECT_EQ(single.sourceAssets[0].id, single.id);
  EXPECT_EQ(single.sourceAssets[0].displayName, "first.wav");
  EXPECT_EQ(single.sourceAssets[0].analysisState, SourceAsset::AnalysisState::imported);
  EXPECT_EQ(single.primarySourceAsset(), &single.sourceAssets[0]);
}

TEST(Project, ReadingRefreshesTheSummaryAndFillsDefaults) {
  auto p = project(std::vector<SourceAsset>{recording("/r/a.wav", MediaFile::Kind::audio, 12.5, std::nullopt)});
  Json stored = p.toJson();
  // The stored summary gives way to the recordings: 0 and the extra hash are replaced on reading
  // by 12.5 and no hash.
  stored["duration"] = 0;
  stored["contentHash"] = std::string(64, 'e');
  stored.erase("speakers");
  stored.erase("people");
  stored.erase("packageProvenance");
  stored["schemaVersion"] = 2;
  stored["producerBuild"] = Json::object();
  auto read = decodeJson<Project>(stored);
  EXPECT_EQ(read.duration, 12.5);
  EXPECT_FALSE(read.contentHash);
  EXPECT_TRUE(read.speakers.empty());
  EXPECT_EQ(read.packageProvenance, Project::PackageProvenance::user);
}

TEST(Project, RefusesDuplicateIdsAndUnknownTexts) {
  auto a = recording("/r/a.wav", MediaFile::Kind::audio, 1, std::string(64, 'a'));
  auto p = project(std::vector<SourceAsset>{a, a});
  try {
    decodeJson<Project>(p.toJson());
    FAIL();
  } catch (const JsonDecodeError& error) {
    EXPECT_STREQ(error.what(), "project.json lists the same source ID more than once, so its sources cannot be told apart.");
    EXPECT_EQ(error.path(), "document.sourceAssets");
  }
  // Only the ID has to be unique; two recordings with the same content hash are accepted.
  auto sameHash = recording("/r/b.wav", MediaFile::Kind::audio, 1, std::string(64, 'a'));
  EXPECT_NO_THROW(decodeJson<Project>(project(std::vector<SourceAsset>{a, sameHash}).toJson()));

  Json stored = project(std::vector<SourceAsset>{a}).toJson();
  // The match is exact. A capital letter is enough to be refused, and openrouter is the stored
  // text of the backend, not of the provenance.
  for (const char* text : {"User", "openrouter", "other"}) {
    stored["packageProvenance"] = text;
    EXPECT_THROW(decodeJson<Project>(stored), JsonDecodeError) << text;
  }
  stored["packageProvenance"] = nullptr;
  EXPECT_EQ(decodeJson<Project>(stored).packageProvenance, Project::PackageProvenance::user);
}

TEST(Project, StoredFormLeavesAbsentValuesOut) {
  auto p = project(std::vector<SourceAsset>{recording("/r/a.wav", MediaFile::Kind::audio, 1, std::nullopt)});
  Json json = p.toJson();
  // Unset optionals are left out, whereas empty lists and a name set to empty text are written.
  for (const char* key : {"name", "contentHash", "clipOrdering", "failureMessage"}) EXPECT_FALSE(json.contains(key));
  EXPECT_TRUE(json["speakers"].is_array());
  EXPECT_TRUE(json["people"].is_array());
  EXPECT_EQ(json["packageProvenance"], "user");
  p.name = "";
  EXPECT_EQ(p.toJson()["name"], "");
}

TEST(Project, ProvenanceLabelsAndGeneration) {
  // The first argument wins over the backend: the same backend gives openRouter once it is false.
  EXPECT_EQ(generatedPackageProvenance(true, LLMBackend::openRouter), Project::PackageProvenance::qaMock);
  EXPECT_EQ(generatedPackageProvenance(false, LLMBackend::openRouter), Project::PackageProvenance::openRouter);
  EXPECT_EQ(generatedPackageProvenance(false, LLMBackend::local), Project::PackageProvenance::user);
  EXPECT_EQ(label(Project::PackageProvenance::qaMock), "QA mock project");
  EXPECT_EQ(rawValue(LLMBackend::openRouter), "openrouter");
  EXPECT_EQ(llmBackendFromRawValue("openRouter"), std::nullopt);
}

}  // namespace
}  // namespace dedava
