// How large the program's window, and what it shows, may be on the screen
// it opens on, as plain numbers: as large as they ask, never larger than the
// room the screen leaves them, so that a window shown whole or maximised on
// a small screen (1280 × 720) keeps its every part on the screen. Lengths
// are device-independent pixels.
#pragma once

namespace dedava::dezuza {

struct RoomSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const RoomSize&, const RoomSize&) = default;
};

struct WindowRooms {
  WindowRooms() = delete;
  // `wanted`, cut to the screen's room (its available area) less what lies
  // around it in its window: the window's frame and, for a window's
  // content, its menu bar and tool bar. Never below nothing.
  static RoomSize within(RoomSize wanted, RoomSize around, RoomSize screen);
};

}  // namespace dedava::dezuza
