// The user's edits of a project's speaker roster (rename, merge, separate) and
// the carry-over of user links when a recording is diarized again.
//
// A speaker links to at most one person. The group of a speaker is the
// speakers of the same recording that share its person (a speaker without a
// person is a group of its own); moves take the whole group and only it. A
// person that a move leaves without speakers is deleted; no other person is.
// Each edit returns true when the roster changed and leaves it exactly as it
// was when it returns false; callers save only on true. Transcripts are never
// touched: rows keep their speaker ids and show names through persons.
#pragma once

#include "speakers/speaker_records.h"

#include <string_view>
#include <vector>

namespace dedava {

// The two lists of a project that the edits change, edited in place.
struct SpeakerRoster {
  std::vector<Speaker>& speakers;
  std::vector<Person>& people;
};

struct SpeakerCuration {
  // Names the speaker's person, joins a named person of the same name
  // (ignoring case, keeping that person's spelling) or makes a new named
  // person for the speaker. The name is trimmed; a blank one is refused.
  static bool rename(std::string_view speakerId, std::string_view newName, SpeakerRoster roster);
  // Moves the source's group onto the target's person, making an unnamed
  // person after the target when the target has none.
  static bool merge(std::string_view sourceId, std::string_view targetId, SpeakerRoster roster);
  // Unlinks the speaker from its person. Only user-made links are separated.
  static bool separate(std::string_view speakerId, SpeakerRoster roster);
  // The speaker's group in roster order; empty when no speaker has the id.
  static std::vector<Speaker> group(std::string_view speakerId, const std::vector<Speaker>& speakers);
  // The rebuilt speakers, in their order; each one without a person takes the
  // user link of its most similar previous speaker of the same recording when
  // their voices have a cosine of at least 0.5.
  static std::vector<Speaker> carryingUserLinks(const std::vector<Speaker>& previous, std::vector<Speaker> rebuilt);

  static constexpr float carryOverSimilarity = 0.5f;

 private:
  static void link(std::size_t speakerIndex, const Uuid& personId, SpeakerRoster roster);
  static void relinkGroup(std::string_view speakerId, const Uuid& personId, SpeakerRoster roster);
  static void pruneUnlinked(const std::vector<Uuid>& candidates, SpeakerRoster roster);
};

}  // namespace dedava
