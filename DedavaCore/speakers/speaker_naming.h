// The name to show for each speaker, keyed by Speaker::id (the value that
// transcript rows carry in speakerId). Pure functions of their arguments.
#pragma once

#include "speakers/speaker_records.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace dedava {

struct SpeakerNaming {
  using NameMap = std::unordered_map<std::string, std::string>;

  // Every speaker: its person's name when linked to an existing person, else
  // its own displayName (never its autoLabel). The first person with an id
  // wins; a later speaker with the same id replaces an earlier one.
  static NameMap nameByID(const std::vector<Speaker>& speakers, const std::vector<Person>& people);
  // Only speakers linked to a named person (one with a nameProvenance), for
  // exported subtitles: automatic labels and unnamed groupings never appear.
  static NameMap personNameByID(const std::vector<Speaker>& speakers, const std::vector<Person>& people);
};

}  // namespace dedava
