// How large a window and its content may be on a screen, as a table: what
// they ask for where the screen has the room, else the room.
#include "look/window_room.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

TEST(WindowRooms, WhatIsAskedForWhereTheScreenHasTheRoomElseTheRoom) {
  struct Case {
    const char* what;
    RoomSize wanted;
    RoomSize around;
    RoomSize screen;
    RoomSize within;
  };
  const Case cases[] = {
      {"the clip screen on 1600 x 1000", {1273, 740}, {0, 54}, {1600, 1000}, {1273, 740}},
      // Under a menu bar and a tool bar of 54 and a title of 20: 720 - 74 = 646.
      {"the clip screen on 1280 x 720", {1273, 740}, {0, 74}, {1280, 720}, {1273, 646}},
      {"the first size on 1280 x 720", {1440, 900}, {2, 22}, {1280, 696}, {1278, 674}},
      {"a window that asks for less", {1100, 700}, {0, 0}, {1280, 720}, {1100, 700}},
      {"more around it than the screen holds", {1100, 700}, {0, 800}, {1280, 720}, {1100, 0}},
      {"nothing asked", {0, 0}, {0, 0}, {1280, 720}, {0, 0}},
      {"a negative ask", {-5, -5}, {-3, -3}, {1280, 720}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WindowRooms::within(c.wanted, c.around, c.screen), c.within);
  }
}

}  // namespace
}  // namespace dedava::dezuza
