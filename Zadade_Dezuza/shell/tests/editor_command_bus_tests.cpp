/*
 * Checks that a post on the command bus has reached its observers by the time it returns, in the
 * order they registered, and that an observer is heard only while its token is held. The shared
 * bus is checked apart, for its name and for being one object.
 */
#include "shell/dezuza_editor_command_bus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

TEST(DezuzaEditorCommandBus, DeliversEachActionToEveryObserverInOrderUntilItsTokenGoes) {
  DezuzaEditorCommandBus bus;
  std::vector<std::string> heard;
  auto first = bus.observe([&](const DezuzaEditorKeyAction& action) { heard.push_back("1 " + action.description()); });
  auto second = bus.observe([&](const DezuzaEditorKeyAction& action) { heard.push_back("2 " + action.description()); });
  bus.post(DezuzaEditorKeyAction::setIn());
  first.reset();
  bus.post(DezuzaEditorKeyAction::stepFrame(-1));
  EXPECT_EQ(heard, (std::vector<std::string>{"1 setIn", "2 setIn", "2 stepFrame(-1)"}));
}

TEST(DezuzaEditorCommandBus, AnObserverStoppedDuringAPostIsNotCalledAfterwards) {
  DezuzaEditorCommandBus bus;
  ObservationToken second;
  int secondCalls = 0;
  // The first observer drops the second's token while the post is still under way, so a bus that
  // called from a list copied beforehand, without checking it again, would fail here.
  auto first = bus.observe([&](const DezuzaEditorKeyAction&) { second.reset(); });
  second = bus.observe([&](const DezuzaEditorKeyAction&) { ++secondCalls; });
  bus.post(DezuzaEditorKeyAction::playPause());
  EXPECT_EQ(secondCalls, 0);
}

TEST(DezuzaEditorCommandBus, TheSharedBusHasTheCommandsName) {
  EXPECT_EQ(DezuzaEditorCommandBus::name, "DezuzaEditorCommand");
  EXPECT_EQ(&DezuzaEditorCommandBus::shared(), &DezuzaEditorCommandBus::shared());
}

}  // namespace
}  // namespace dedava::dezuza
