/*
 * Builds the name maps by indexing the people by id and then looking up each speaker's link. The
 * two maps differ in the fallback: one uses the speaker's own name, the other leaves the speaker
 * out.
 */
#include "speakers/speaker_naming.h"

namespace dedava {

namespace {

// Holds pointers into the given vector, so the index must not outlive it or any change to it.
std::unordered_map<Uuid, const Person*> personIndex(const std::vector<Person>& people) {
  std::unordered_map<Uuid, const Person*> index;
  index.reserve(people.size());
  for (const auto& person : people) index.emplace(person.id, &person);  // keeps the first
  return index;
}

// Null both for a speaker without a link and for a link to a person not in the list.
const Person* linkedPerson(const Speaker& speaker, const std::unordered_map<Uuid, const Person*>& index) {
  if (!speaker.personID) return nullptr;
  auto found = index.find(*speaker.personID);
  return found == index.end() ? nullptr : found->second;
}

}  // namespace

SpeakerNaming::NameMap SpeakerNaming::nameByID(const std::vector<Speaker>& speakers, const std::vector<Person>& people) {
  const auto index = personIndex(people);
  NameMap names;
  for (const auto& speaker : speakers) {
    const Person* person = linkedPerson(speaker, index);
    names[speaker.id] = person ? person->displayName : speaker.displayName;
  }
  return names;
}

SpeakerNaming::NameMap SpeakerNaming::personNameByID(const std::vector<Speaker>& speakers,
                                                     const std::vector<Person>& people) {
  const auto index = personIndex(people);
  NameMap names;
  for (const auto& speaker : speakers) {
    const Person* person = linkedPerson(speaker, index);
    if (person && person->nameProvenance) names[speaker.id] = person->displayName;
  }
  return names;
}

}  // namespace dedava
