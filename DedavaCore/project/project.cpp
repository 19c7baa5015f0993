/*
 * Builds a session, keeps its summary fields in step with its recordings, and converts it to and
 * from JSON. Project::make and Project::fromJson both end by calling refreshSourceSummary, so the
 * top-level file, hash, kind and duration follow the recording list whatever was passed in or
 * stored. Code that edits sourceAssets afterwards has to call it again, because nothing here does
 * so on its own.
 */
#include "project/project.h"

#include "foundation/file_url.h"
#include "foundation/json_codec.h"
#include "project/stored_values.h"

#include <algorithm>
#include <set>

namespace dedava {

std::string_view label(Project::PackageProvenance provenance) {
  switch (provenance) {
    case Project::PackageProvenance::user: return "User project";
    case Project::PackageProvenance::qaMock: return "QA mock project";
    case Project::PackageProvenance::openRouter: return "OpenRouter project";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "";
}

// Mocks win over the backend: useMocks with openRouter still gives qaMock.
Project::PackageProvenance generatedPackageProvenance(bool useMocks, LLMBackend backend) {
  if (useMocks) return Project::PackageProvenance::qaMock;
  if (backend == LLMBackend::openRouter) return Project::PackageProvenance::openRouter;
  return Project::PackageProvenance::user;
}

// When a non-empty list is passed, its recordings override the sourceURL, contentHash, kind and
// duration arguments: audio and 60 seconds passed with a single 90-second video give video and 90.
// A list that is present but empty is kept empty, gets no mirror, and leaves the arguments as the
// summary.
Project Project::make(Uuid id, std::optional<std::string> name, std::filesystem::path sourceURL,
                      std::optional<std::string> contentHash, MediaFile::Kind kind, double duration,
                      TimePoint createdAt, std::optional<std::vector<SourceAsset>> sourceAssets,
                      std::optional<std::string> failureMessage, std::vector<Speaker> speakers,
                      std::vector<Person> people, PackageProvenance packageProvenance,
                      std::optional<ClipOrdering::Record> clipOrdering) {
  Project project;
  project.id = id;
  project.name = std::move(name);
  project.sourceURL = std::move(sourceURL);
  project.contentHash = std::move(contentHash);
  project.kind = kind;
  project.duration = duration;
  project.createdAt = createdAt;
  if (sourceAssets) {
    project.sourceAssets = std::move(*sourceAssets);
  } else {
    SourceAsset mirror;
    mirror.id = id;
    // Reads the project's fields, since the parameters of the same name were moved from above.
    mirror.url = project.sourceURL;
    mirror.contentHash = project.contentHash;
    mirror.kind = kind;
    mirror.duration = duration;
    mirror.importedAt = createdAt;
    mirror.analysisState = SourceAsset::AnalysisState::imported;
    project.sourceAssets.push_back(SourceAsset::make(std::move(mirror)));
  }
  project.failureMessage = std::move(failureMessage);
  project.speakers = std::move(speakers);
  project.people = std::move(people);
  project.packageProvenance = packageProvenance;
  project.clipOrdering = std::move(clipOrdering);
  project.refreshSourceSummary();
  return project;
}

void Project::refreshSourceSummary() {
  // front() on an empty vector is undefined, so this check has to come first.
  if (sourceAssets.empty()) return;
  const SourceAsset& first = sourceAssets.front();
  sourceURL = first.url;
  contentHash = first.contentHash;
  // Kind looks at the whole list while the other fields look at the first entry: an audio file
  // followed by a video gives the audio file's duration but the kind video.
  bool anyVideo = std::any_of(sourceAssets.begin(), sourceAssets.end(),
                              [](const SourceAsset& asset) { return asset.kind == MediaFile::Kind::video; });
  kind = anyVideo ? MediaFile::Kind::video : MediaFile::Kind::audio;
  duration = first.duration;
}

std::string Project::displayName() const { return lastPathComponent(sourceURL); }

// A name that is set but empty is returned as it is; the file name stands in only when there is no
// name.
std::string Project::effectiveName() const { return name ? *name : lastPathComponent(sourceURL); }

void Project::hashInto(HashBuilder& hash) const {
  // A field added to the struct joins the defaulted comparison by itself, but reaches the hash
  // only when it is added here.
  hash.add(id).add(name).add(sourceURL.native()).add(contentHash).add(kind).add(duration).add(createdAt);
  hash.add(sourceAssets).add(clipOrdering).add(failureMessage).add(speakers).add(people).add(packageProvenance);
}

Json Project::toJson() const {
  return JsonObjectWriter()
      .set("id", id)
      .set("name", name)
      .set("sourceURL", fileURLText(sourceURL))
      .set("contentHash", contentHash)
      .set("kind", kind)
      .set("duration", duration)
      .set("createdAt", createdAt)
      .set("sourceAssets", sourceAssets)
      .set("clipOrdering", clipOrdering)
      .set("failureMessage", failureMessage)
      .set("speakers", speakers)
      .set("people", people)
      .set("packageProvenance", packageProvenance)
      .take();
}

Project Project::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  Project project;
  project.id = reader.required<Uuid>("id");
  project.name = reader.optional<std::string>("name");
  project.sourceURL = readFileURL(reader, "sourceURL");
  project.contentHash = readOptionalDigest(reader, "contentHash");
  project.kind = reader.required<MediaFile::Kind>("kind");
  project.duration = reader.required<double>("duration");
  project.createdAt = reader.required<TimePoint>("createdAt");
  project.sourceAssets = reader.required<std::vector<SourceAsset>>("sourceAssets");

  // Repeats collapse in the set: ids A, B, A leave two against three recordings, and the load is
  // refused.
  std::set<Uuid> ids;
  for (const auto& asset : project.sourceAssets) ids.insert(asset.id);
  if (ids.size() < project.sourceAssets.size()) {
    throw JsonDecodeError::dataCorrupted(path.key("sourceAssets").text(), std::string(duplicateSourceIDMessage));
  }

  project.failureMessage = reader.optional<std::string>("failureMessage");
  project.speakers = reader.valueOr<std::vector<Speaker>>("speakers", {});
  project.people = reader.valueOr<std::vector<Person>>("people", {});
  project.packageProvenance = reader.valueOr<PackageProvenance>("packageProvenance", PackageProvenance::user);
  project.clipOrdering = reader.optional<ClipOrdering::Record>("clipOrdering");
  // Stored summary values survive only when the recording list is empty.
  project.refreshSourceSummary();
  return project;
}

}  // namespace dedava
