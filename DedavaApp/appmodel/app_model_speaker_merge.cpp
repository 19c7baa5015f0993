// The analysis pipeline kept in step with the transcription language and the
// reference transcript, and the merge of one analysis pass's speakers and
// persons into the open project.
#include "appmodel/app_model.h"

#include "speakers/speaker_curation.h"

#include <algorithm>
#include <set>

namespace dedava {

namespace {

// Builds an analysis pipeline from the services and one source language, with empty reference
// lines where none are loaded. A changed language or transcript is met by setting a new pipeline
// in place of the old one, and without a transcriber the current one is left alone. The merge
// works on the project it is handed, speakers before persons, and matches both by id.
std::shared_ptr<DedavaMiningPipeline> makePipeline(const AppServices& services,
                                                   std::optional<std::string> sourceLanguage) {
  return std::make_shared<DedavaMiningPipeline>(services.transcriber, services.transcriptCache, services.diarizer,
                                                services.referenceTranscriptLines.value_or(AppServices::ReferenceLines{}),
                                                std::move(sourceLanguage));
}

}  // namespace

void AppModel::adoptSourceLanguageSetting() {
  if (!services_.transcriber) return;
  const SettingsStore& defaults = userDefaults ? *userDefaults : SettingsStore::standard();
  auto language = SourceLanguageSetting::current(launchConfig_, defaults);
  const auto& current = pipeline.get();
  // An equal language keeps the running pipeline, so calling this again without a change costs no
  // rebuild.
  if (current && current->sourceLanguage() == language) return;
  pipeline.set(makePipeline(services_, std::move(language)));
}

// The two levels of optional differ: an outer nullopt keeps the current pipeline's language, say
// "de", while an outer value holding nullopt builds a pipeline with no language set.
void AppModel::rebuildPipeline(const std::optional<std::optional<std::string>>& sourceLanguage) {
  if (!services_.transcriber) return;
  std::optional<std::string> language;
  if (sourceLanguage) {
    language = *sourceLanguage;
  } else if (pipeline.get()) {
    language = pipeline.get()->sourceLanguage();
  }
  pipeline.set(makePipeline(services_, std::move(language)));
}

void AppModel::mergeSpeakers(const Project& mined, Project& project, const std::optional<Uuid>& replacingSourceID) {
  // A pass without speakers changes nothing, even with a source to replace: its old speakers stay,
  // and the pass's persons are not added.
  if (mined.speakers.empty()) return;
  std::set<std::optional<Uuid>> minedSources;
  for (const auto& speaker : mined.speakers) minedSources.insert(speaker.sourceAssetID);
  std::vector<Speaker> previous;
  for (const auto& speaker : project.speakers) {
    if (minedSources.contains(speaker.sourceAssetID)) previous.push_back(speaker);
  }
  // Must come before the erasure below, which may remove the previous speakers these links are
  // taken from.
  std::vector<Speaker> incoming = SpeakerCuration::carryingUserLinks(previous, mined.speakers);

  if (replacingSourceID) {
    std::erase_if(project.speakers, [&](const Speaker& speaker) { return speaker.sourceAssetID == replacingSourceID; });
  }
  // Ids are compared across the whole project, not per source: with s1 and s2 present, incoming s2
  // and s3 add only s3.
  std::set<std::string> speakerIDs;
  for (const auto& speaker : project.speakers) speakerIDs.insert(speaker.id);
  for (auto& speaker : incoming) {
    // A speaker already there stays as it is.
    if (speakerIDs.insert(speaker.id).second) project.speakers.push_back(std::move(speaker));
  }
  std::set<Uuid> personIDs;
  for (const auto& person : project.people) personIDs.insert(person.id);
  for (const auto& person : mined.people) {
    if (personIDs.insert(person.id).second) project.people.push_back(person);
  }
}

}  // namespace dedava
