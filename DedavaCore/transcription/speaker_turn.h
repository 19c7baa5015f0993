// One diarized stretch of one speaker label, in seconds. The diarizer makes
// these; turn assignment, per-recording speakers, RTTM files and the
// diarization scorer pass them around. They are not part of the project file.
#pragma once

#include "foundation/hashing.h"
#include "foundation/json_value.h"

#include <string>

namespace dedava {

struct SpeakerTurn {
  std::string speakerId;
  double start = 0;
  double end = 0;

  // end - start, or 0 when the turn ends before it starts.
  double duration() const { return end - start > 0 ? end - start : 0; }

  bool operator==(const SpeakerTurn&) const = default;
  void hashInto(HashBuilder& hash) const { hash.add(speakerId).add(start).add(end); }
  Json toJson() const;
  static SpeakerTurn fromJson(const Json& json, const JsonPath& path);
};

}  // namespace dedava
