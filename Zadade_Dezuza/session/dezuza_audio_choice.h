// One entry of a video's audio picker: the automatic match, the camera's own
// sound, or one recorder of the session; with the title the picker shows.
#pragma once

#include "foundation/uuid.h"

#include <string>

namespace dedava::dezuza {

struct DezuzaAudioChoice {
  struct Kind {
    enum class Case { automatic, camera, recorder };
    Case which = Case::automatic;
    Uuid recorderID;  // recorder only; nil otherwise

    static Kind automatic() { return {Case::automatic, {}}; }
    static Kind camera() { return {Case::camera, {}}; }
    static Kind recorder(const Uuid& id) { return {Case::recorder, id}; }
    bool operator==(const Kind&) const = default;
  };

  Kind kind;  // tells the picker's entries apart
  std::string title;
  bool operator==(const DezuzaAudioChoice&) const = default;
};

}  // namespace dedava::dezuza
