/*
 * Cuts each axis of a wanted size on its own, with the room floored at 0 so that std::clamp's
 * bounds stay ordered.
 */
#include "look/window_room.h"

#include <algorithm>

namespace dedava::dezuza {

RoomSize WindowRooms::within(RoomSize wanted, RoomSize around, RoomSize screen) {
  const int width = std::max(0, screen.width - std::max(0, around.width));
  const int height = std::max(0, screen.height - std::max(0, around.height));
  return {std::clamp(wanted.width, 0, width), std::clamp(wanted.height, 0, height)};
}

}  // namespace dedava::dezuza
