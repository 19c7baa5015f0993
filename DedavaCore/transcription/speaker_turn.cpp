/*
 * Carries a turn to and from a JSON object of three keys, which both directions must spell alike;
 * reading asks for each as required.
 */
#include "transcription/speaker_turn.h"

#include "foundation/json_codec.h"

namespace dedava {

Json SpeakerTurn::toJson() const {
  return JsonObjectWriter().set("speakerId", speakerId).set("start", start).set("end", end).take();
}

SpeakerTurn SpeakerTurn::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return {reader.required<std::string>("speakerId"), reader.required<double>("start"), reader.required<double>("end")};
}

}  // namespace dedava
