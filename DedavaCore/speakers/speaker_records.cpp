/*
 * Converts speakers, persons and name provenances to JSON and back. Each toJson and fromJson pair
 * must agree on its keys and on which fields may be absent, since a key renamed on one side alone
 * would lose the value or make the record unreadable.
 */
#include "speakers/speaker_records.h"

#include "foundation/json_codec.h"

namespace dedava {

// The enum's names are the stored text, and kindFromText is the way back; it gives none for a text
// that names no kind.
std::string_view NameProvenance::text(Kind kind) { return enumName(kind); }

std::optional<NameProvenance::Kind> NameProvenance::kindFromText(std::string_view text) {
  return enumFromName<Kind>(text);
}

Json NameProvenance::toJson() const {
  return JsonObjectWriter()
      .set("kind", kind)
      .set("evidenceQuotes", evidenceQuotes)
      .set("sourceAssetID", sourceAssetID)
      .set("date", date)
      .take();
}

// Only the source recording may be absent here; kind, quotes and date are required.
NameProvenance NameProvenance::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  NameProvenance provenance;
  provenance.kind = reader.required<Kind>("kind");
  provenance.evidenceQuotes = reader.required<std::vector<std::string>>("evidenceQuotes");
  provenance.sourceAssetID = reader.optional<Uuid>("sourceAssetID");
  provenance.date = reader.required<TimePoint>("date");
  return provenance;
}

Json Speaker::toJson() const {
  return JsonObjectWriter()
      .set("id", id)
      .set("displayName", displayName)
      .set("autoLabel", autoLabel)
      .set("sourceAssetID", sourceAssetID)
      .set("personID", personID)
      .set("linkProvenance", linkProvenance)
      .set("voiceEmbedding", voiceEmbedding)
      .take();
}

// The person is stored by id alone and not looked up here, so a link to a person that no longer
// exists still loads; SpeakerNaming then shows the speaker's own name.
Speaker Speaker::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  Speaker speaker;
  speaker.id = reader.required<std::string>("id");
  speaker.displayName = reader.required<std::string>("displayName");
  speaker.autoLabel = reader.required<std::string>("autoLabel");
  speaker.sourceAssetID = reader.optional<Uuid>("sourceAssetID");
  speaker.personID = reader.optional<Uuid>("personID");
  speaker.linkProvenance = reader.optional<NameProvenance>("linkProvenance");
  speaker.voiceEmbedding = reader.optional<std::vector<float>>("voiceEmbedding");
  return speaker;
}

Json Person::toJson() const {
  return JsonObjectWriter()
      .set("id", id)
      .set("displayName", displayName)
      .set("nameProvenance", nameProvenance)
      .set("voiceCentroid", voiceCentroid)
      .set("createdAt", createdAt)
      .take();
}

// A missing nameProvenance is meaningful: it marks an unnamed person, whom
// SpeakerNaming::personNameByID leaves out.
Person Person::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  Person person;
  person.id = reader.required<Uuid>("id");
  person.displayName = reader.required<std::string>("displayName");
  person.nameProvenance = reader.optional<NameProvenance>("nameProvenance");
  person.voiceCentroid = reader.optional<std::vector<float>>("voiceCentroid");
  person.createdAt = reader.required<TimePoint>("createdAt");
  return person;
}

}  // namespace dedava
