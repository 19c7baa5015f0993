// Files opened from outside wait for the session model and reach it in one
// navigation, in order; later ones go at once, the window coming forward.
#include "app/dezuza_app_delegate.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

using Destination = DezuzaModel::NavigationDestination;

TEST(AppDelegate, FilesOpenedBeforeTheGateArriveInOneNavigationInOrder) {
  DezuzaAppDelegate delegate;
  std::vector<std::string> events;
  delegate.setShowMainWindow([&] { events.push_back("show"); });
  delegate.open({"/r/a.mov", "/r/b.mov"});
  delegate.open({"/r/c.wav"});
  EXPECT_EQ(delegate.openedRecordings().size(), 3u);

  std::vector<Destination> navigations;
  events.clear();
  delegate.setNavigate([&](const Destination& destination) {
    events.push_back("navigate");
    navigations.push_back(destination);
  });
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations.front(), Destination::recordings({"/r/a.mov", "/r/b.mov", "/r/c.wav"}));
  EXPECT_EQ(events, (std::vector<std::string>{"show", "navigate"})) << "the window comes forward first";
  EXPECT_TRUE(delegate.openedRecordings().empty());

  events.clear();
  delegate.open({"/r/d.mp4"});
  EXPECT_EQ(events, (std::vector<std::string>{"show", "navigate"}));
  ASSERT_EQ(navigations.size(), 2u);
  EXPECT_EQ(navigations.back(), Destination::recordings({"/r/d.mp4"}));
  delegate.open({});
  EXPECT_EQ(navigations.size(), 2u) << "nothing to open: no navigation";
}

}  // namespace
}  // namespace dedava::dezuza
