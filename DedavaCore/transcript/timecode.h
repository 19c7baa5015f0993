// The short clock text of a duration shown throughout the interface.
#pragma once

#include <string>

namespace dedava {

struct Timecode {
  // "m:ss" under an hour, "h:mm:ss" from an hour on; whole seconds rounded with
  // halves away from zero. Zero, negative and non-finite durations give "0:00".
  static std::string compact(double seconds);
};

}  // namespace dedava
