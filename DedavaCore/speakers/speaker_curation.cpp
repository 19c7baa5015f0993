/*
 * Edits which person each speaker is linked to, and the list of people behind those links.
 * Renaming and merging work through relinking, which moves a speaker's whole group to one person
 * and then drops the people this left without a speaker. Links set here are marked as the user's;
 * only such links can be separated again or carried over to a rebuilt speaker list. The editing
 * operations return false when they leave the roster unchanged.
 */
#include "speakers/speaker_curation.h"

#include "foundation/unicode_text.h"
#include "speakers/vector_math.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <unordered_set>

namespace dedava {

namespace {

NameProvenance userProvenanceNow() { return NameProvenance::userSet(std::chrono::system_clock::now()); }

std::optional<std::size_t> speakerIndex(const std::vector<Speaker>& speakers, std::string_view id) {
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    if (speakers[i].id == id) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> personIndex(const std::vector<Person>& people, const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  for (std::size_t i = 0; i < people.size(); ++i) {
    if (people[i].id == *id) return i;
  }
  return std::nullopt;
}

// A link without provenance, or with another kind, does not count as the user's.
bool isUserLink(const Speaker& speaker) {
  return speaker.personID && speaker.linkProvenance && speaker.linkProvenance->kind == NameProvenance::Kind::userSet;
}

}  // namespace

// Overwrites any earlier link and does not prune the former person, which is left to the caller.
// The index must be valid.
void SpeakerCuration::link(std::size_t speakerIndex, const Uuid& personId, SpeakerRoster roster) {
  Speaker& speaker = roster.speakers[speakerIndex];
  speaker.personID = personId;
  speaker.linkProvenance = userProvenanceNow();
}

// Removes only candidates that no speaker in the roster links to; other people without speakers
// stay. It has to run after the links have changed, since it reads the current ones.
void SpeakerCuration::pruneUnlinked(const std::vector<Uuid>& candidates, SpeakerRoster roster) {
  if (candidates.empty()) return;
  std::unordered_set<Uuid> linked;
  for (const auto& speaker : roster.speakers) {
    if (speaker.personID) linked.insert(*speaker.personID);
  }
  std::erase_if(roster.people, [&](const Person& person) {
    return !linked.contains(person.id) &&
           std::find(candidates.begin(), candidates.end(), person.id) != candidates.end();
  });
}

// A group is the speakers with the same person and the same source asset. An unlinked speaker is a
// group of one, because two absent links would otherwise compare equal; an unknown id gives an
// empty group.
std::vector<Speaker> SpeakerCuration::group(std::string_view speakerId, const std::vector<Speaker>& speakers) {
  auto index = speakerIndex(speakers, speakerId);
  if (!index) return {};
  const Speaker& speaker = speakers[*index];
  if (!speaker.personID) return {speaker};
  std::vector<Speaker> members;
  for (const auto& candidate : speakers) {
    if (candidate.personID == speaker.personID && candidate.sourceAssetID == speaker.sourceAssetID) {
      members.push_back(candidate);
    }
  }
  return members;
}

void SpeakerCuration::relinkGroup(std::string_view speakerId, const Uuid& personId, SpeakerRoster roster) {
  std::vector<std::string> memberIds;
  // Members are collected before any link changes, as the links are what defines the group.
  for (const auto& member : group(speakerId, roster.speakers)) memberIds.push_back(member.id);
  std::vector<Uuid> formerPeople;
  for (std::size_t i = 0; i < roster.speakers.size(); ++i) {
    const Speaker& speaker = roster.speakers[i];
    if (std::find(memberIds.begin(), memberIds.end(), speaker.id) == memberIds.end()) continue;
    // The new person is not a candidate for pruning, even if some members were already linked to
    // it.
    if (speaker.personID && *speaker.personID != personId) formerPeople.push_back(*speaker.personID);
    link(i, personId, roster);
  }
  pruneUnlinked(formerPeople, roster);
}

bool SpeakerCuration::rename(std::string_view speakerId, std::string_view newName, SpeakerRoster roster) {
  const std::string trimmed(unicode_text::trimmedWhitespace(newName));
  if (trimmed.empty()) return false;
  auto speakerAt = speakerIndex(roster.speakers, speakerId);
  if (!speakerAt) return false;
  const Speaker& speaker = roster.speakers[*speakerAt];
  auto personAt = personIndex(roster.people, speaker.personID);
  if (personAt) {
    const Person& person = roster.people[*personAt];
    // The same name without provenance goes on, so that confirming it marks the person as named.
    if (person.displayName == trimmed && person.nameProvenance) return false;
  }

  // A named person who already has this name takes the speaker's group.
  for (const auto& person : roster.people) {
    // The speaker's own person is skipped, so a change of case alone, "ann" to "Ann", reaches the
    // rename below.
    if (!person.nameProvenance || person.id == speaker.personID) continue;
    if (unicode_text::equalIgnoringCase(person.displayName, trimmed)) {
      // The id is copied because relinking may erase people and so invalidate references into that
      // list. Returning at once also ends the loop over it. The joined person keeps the existing
      // spelling of the name.
      const Uuid joined = person.id;
      relinkGroup(speakerId, joined, roster);
      return true;
    }
  }

  if (personAt) {
    Person& person = roster.people[*personAt];
    // The name belongs to the person, so it changes for every speaker linked to it, not just this
    // group.
    person.displayName = trimmed;
    person.nameProvenance = userProvenanceNow();
    return true;
  }
  const auto now = std::chrono::system_clock::now();
  // No entry in the list matches the speaker's link, so a new person is made with this speaker's
  // voice.
  roster.people.push_back(Person{Uuid::random(), trimmed, NameProvenance::userSet(now), speaker.voiceEmbedding, now});
  link(*speakerAt, roster.people.back().id, roster);
  return true;
}

bool SpeakerCuration::merge(std::string_view sourceId, std::string_view targetId, SpeakerRoster roster) {
  if (sourceId == targetId) return false;
  auto sourceAt = speakerIndex(roster.speakers, sourceId);
  auto targetAt = speakerIndex(roster.speakers, targetId);
  if (!sourceAt || !targetAt) return false;
  const Speaker& source = roster.speakers[*sourceAt];
  const Speaker& target = roster.speakers[*targetAt];
  // Two unlinked speakers also have equal links, so the first test is needed to let them merge.
  if (source.personID && source.personID == target.personID) return false;

  if (auto personAt = personIndex(roster.people, target.personID)) {
    const Uuid personId = roster.people[*personAt].id;
    relinkGroup(sourceId, personId, roster);
    return true;
  }
  const Uuid personId = Uuid::random();
  // The new person takes the target's display name but no name provenance, so rename does not
  // treat it as a named person to join.
  roster.people.push_back(
      Person{personId, target.displayName, std::nullopt, target.voiceEmbedding, std::chrono::system_clock::now()});
  link(*targetAt, personId, roster);
  relinkGroup(sourceId, personId, roster);
  return true;
}

bool SpeakerCuration::separate(std::string_view speakerId, SpeakerRoster roster) {
  auto speakerAt = speakerIndex(roster.speakers, speakerId);
  if (!speakerAt) return false;
  Speaker& speaker = roster.speakers[*speakerAt];
  if (!isUserLink(speaker)) return false;
  // Copied before the reset, as pruning still needs it. Only this speaker is unlinked; the person
  // stays while another speaker links to it.
  const Uuid formerPerson = *speaker.personID;
  speaker.personID.reset();
  speaker.linkProvenance.reset();
  pruneUnlinked({formerPerson}, roster);
  return true;
}

// Gives unlinked rebuilt speakers the user's link from the most similar earlier voice of the same
// source asset. Speakers that already have a person, or have no voice embedding, are left as they
// are.
std::vector<Speaker> SpeakerCuration::carryingUserLinks(const std::vector<Speaker>& previous,
                                                        std::vector<Speaker> rebuilt) {
  for (auto& speaker : rebuilt) {
    if (speaker.personID || !speaker.voiceEmbedding) continue;
    const std::vector<float>& voice = *speaker.voiceEmbedding;
    const Speaker* best = nullptr;
    float bestSimilarity = 0;
    for (const auto& candidate : previous) {
      if (candidate.sourceAssetID != speaker.sourceAssetID || !candidate.voiceEmbedding ||
          candidate.voiceEmbedding->size() != voice.size()) {
        continue;
      }
      const float similarity = VectorMath::cosine(voice, *candidate.voiceEmbedding);
      // The first comparable candidate is taken whatever its similarity, even a negative one; the
      // threshold is applied after the loop.
      if (best == nullptr || similarity > bestSimilarity) {
        best = &candidate;
        bestSimilarity = similarity;
      }
    }
    // The best match is chosen among all candidates, linked or not. If it has no user link,
    // nothing is carried over, even when a second-best match has one. The negated comparison also
    // refuses a NaN similarity.
    if (best == nullptr || !isUserLink(*best) || !(bestSimilarity >= carryOverSimilarity)) continue;
    speaker.personID = best->personID;
    speaker.linkProvenance = best->linkProvenance;
  }
  return rebuilt;
}

}  // namespace dedava
