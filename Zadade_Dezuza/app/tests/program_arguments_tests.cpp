// The program's command line after the developer commands: launch settings
// with their values, existing paths as recordings, anything else refused;
// and the display check.
#include "app/dezuza_program_arguments.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

TEST(ProgramArguments, SortsSettingsRecordingsAndRefusals) {
  dedava::testing::ScratchFolder folder("program-arguments");
  const std::string talks = (folder.path() / "talks").string();
  std::filesystem::create_directories(talks);
  // An empty file is enough here, since the test checks only how the path is sorted and never what
  // the recording holds.
  const std::string recording = folder.write("talks/a.mov", "").string();
  const CommandLine line = DezuzaProgramArguments::commandLine();
  // The port's value stands as its own argument and must not be refused as a missing path, while
  // the folder after the second --dedava-use-mocks must still count as a recording.
  const auto read =
      DezuzaProgramArguments::of(line.read({"--dedava-use-mocks", "--dedava-quit-after-seconds=20", "--dedava-LLM-Port",
                                            "8080", recording, "--dedava-library-root", "--dedava-use-mocks", talks}));
  // Order, the repeated setting and the separate "8080" are all kept as typed.
  EXPECT_EQ(read.launchSettings,
            (std::vector<std::string>{"--dedava-use-mocks", "--dedava-quit-after-seconds=20", "--dedava-LLM-Port",
                                      "8080", "--dedava-library-root", "--dedava-use-mocks"}));
  EXPECT_EQ(read.recordings, (std::vector<std::filesystem::path>{recording, talks}));
  // Each of these is refused, named in the refusal's line.
  for (const std::string refused : {"frobnicate", "--verbose", "--DEDAVA-USE-MOCKS"}) {
    try {
      // The refused word comes last, after arguments accepted above, so the throw can only be
      // about it; the third differs from an accepted setting in case alone.
      line.read({"--dedava-use-mocks", recording, refused});
      ADD_FAILURE() << refused << " was taken";
    } catch (const CommandLineRefusal& refusal) {
      EXPECT_NE(std::string(refusal.what()).find(refused), std::string::npos) << refusal.what();
    }
  }
  EXPECT_NE(line.usage().find("detect-speech <recording>"), std::string::npos);
}

TEST(ProgramArguments, AWindowNeedsADisplayOrAPlatform) {
  // The variables are passed in, so the result does not hang on the display of the machine running
  // the test.
  EXPECT_EQ(DezuzaProgramArguments::missingDisplay({{"DISPLAY", ":3"}}), std::nullopt);
  EXPECT_EQ(DezuzaProgramArguments::missingDisplay({{"WAYLAND_DISPLAY", "wayland-0"}}), std::nullopt);
  EXPECT_EQ(DezuzaProgramArguments::missingDisplay({{"QT_QPA_PLATFORM", "offscreen"}}), std::nullopt);
  // A DISPLAY that is set but empty counts as no display.
  const auto missing = DezuzaProgramArguments::missingDisplay({{"DISPLAY", ""}, {"HOME", "/home/x"}});
  // Stops the test here, as the next lines dereference the message.
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("xvfb-run"), std::string::npos);
  EXPECT_NE(missing->find("QT_QPA_PLATFORM=offscreen"), std::string::npos);
}

}  // namespace
}  // namespace dedava::dezuza
