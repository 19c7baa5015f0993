// A drop's URLs and the open panel's choice become one delivery of local
// files, in order, never empty; the drop zone's card idle and targeted.
#include "intake/dezuza_drop_intake.h"
#include "intake/dezuza_drop_zone_look.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

using Dropped = DezuzaDropIntake::DroppedURL;
using Paths = std::vector<std::filesystem::path>;

// A drop can be taken without anything being delivered: in these rows the result follows the item
// count, while the delivery follows the local files. Two web addresses give true and no delivery;
// zero items give false.
TEST(DropIntake, OnlyLocalFilesAreDeliveredOnceInDropOrder) {
  struct Row {
    const char* what;
    std::vector<Dropped> urls;
    int items;
    bool taken;
    // One entry per call of the callback, so a single delivery of three files differs from three
    // deliveries of one, and an empty list means the callback did not run.
    std::vector<Paths> deliveries;
  };
  const Row rows[] = {
      {"three files",
       {Dropped::localFile("/r/b.mov"), Dropped::localFile("/r/a.wav"), Dropped::localFile("/r/Talks")},
       3,
       true,
       {{"/r/b.mov", "/r/a.wav", "/r/Talks"}}},
      {"web addresses among them",
       {Dropped::other(), Dropped::localFile("/r/a.mov"), Dropped::other()},
       3,
       true,
       {{"/r/a.mov"}}},
      {"only web addresses", {Dropped::other(), Dropped::other()}, 2, true, {}},
      {"plain text, no URL", {}, 1, true, {}},
      {"an empty drop", {}, 0, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Paths> deliveries;
    EXPECT_EQ(DezuzaDropIntake::collect(row.urls, row.items, [&](Paths paths) { deliveries.push_back(paths); }),
              row.taken);
    // Read straight after collect returns, so the callback has to run during the call.
    EXPECT_EQ(deliveries, row.deliveries);
  }
}

// The first function stands in for the open panel and returns the chosen paths; the second
// receives the delivery. An empty choice must not reach the second, yet the panel must still have
// opened exactly once.
TEST(DropIntake, ThePanelDeliversOnlyAChoice) {
  const std::pair<Paths, std::vector<Paths>> rows[] = {
      {{}, {}},  // cancelled, or confirmed with nothing chosen
      {{"/r/Talks", "/r/a.mov"}, {{"/r/Talks", "/r/a.mov"}}},
  };
  for (const auto& [chosen, expected] : rows) {
    std::vector<Paths> deliveries;
    int panels = 0;
    DezuzaDropIntake::chooseFiles(
        [&] {
          ++panels;
          return chosen;
        },
        [&](Paths paths) { deliveries.push_back(paths); });
    EXPECT_EQ(panels, 1);
    EXPECT_EQ(deliveries, expected);
  }
}

TEST(DropIntake, ThePanelShowsEveryImportedExtension) {
  const std::string filter = DezuzaDropIntake::panelNameFilter();
  // The extension is listed in lower and upper case, so a name such as CLIP.3G2 is matched even
  // where patterns are case-sensitive.
  EXPECT_TRUE(filter.starts_with("Audio and video (*.3g2 *.3G2 ")) << filter;
  // The space on both sides makes the whole pattern match, so a longer extension that merely
  // begins with "mov" would not satisfy " *.mov ".
  for (const char* pattern : {" *.mov ", " *.MOV ", " *.wav ", " *.m2ts ", " *.rf64 "}) {
    EXPECT_NE(filter.find(pattern), std::string::npos) << pattern;
  }
  EXPECT_EQ(filter.find("*.txt"), std::string::npos);
}

// Only the flag decides the look. Hovering swaps the symbol and title, turns the fill from opaque
// surface to a light accent tint, and raises the border's accent opacity from 0.3 to 0.8.
TEST(DropZoneLook, TheCardStrengthensWhileADragHovers) {
  const auto idle = DezuzaDropZoneLook::card(false);
  const auto targeted = DezuzaDropZoneLook::card(true);
  EXPECT_EQ(idle.symbol.text(), "film.stack");
  EXPECT_EQ(idle.title, "Drop a recording here");
  EXPECT_EQ(idle.fill, (ColorRef{ThemeColor::surface, 1.0}));
  EXPECT_EQ(idle.border, (ColorRef{ThemeColor::accent, 0.3}));
  EXPECT_EQ(targeted.symbol.text(), "arrow.down.circle.fill");
  EXPECT_EQ(targeted.title, "Drop to start your next project");
  EXPECT_EQ(targeted.fill, (ColorRef{ThemeColor::accent, 0.1}));
  EXPECT_EQ(targeted.border, (ColorRef{ThemeColor::accent, 0.8}));
  EXPECT_EQ(DezuzaDropZoneLook::hint, "Video or audio \u00b7 Choose files or a folder \u00b7 Ctrl+O");
}

}  // namespace
}  // namespace dedava::dezuza
