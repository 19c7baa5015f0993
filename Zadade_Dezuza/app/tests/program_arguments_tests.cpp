// The program's command line after the developer commands: launch settings
// with their values, existing paths as recordings, anything else refused;
// and the display check.
#include "app/dezuza_program_arguments.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {
namespace {

TEST(ProgramArguments, SortsSettingsRecordingsAndRefusals) {
  auto exists = [](const std::filesystem::path& path) { return path == "/talks/a.mov" || path == "/talks"; };
  const auto read = DezuzaProgramArguments::read(
      {"--dedava-use-mocks", "--dedava-quit-after-seconds=20", "--dedava-LLM-Port", "8080", "/talks/a.mov",
       "--dedava-library-root", "--dedava-use-mocks", "/talks", "frobnicate", "--verbose", "--DEDAVA-USE-MOCKS"},
      exists);
  EXPECT_EQ(read.launchSettings,
            (std::vector<std::string>{"--dedava-use-mocks", "--dedava-quit-after-seconds=20", "--dedava-LLM-Port",
                                      "8080", "--dedava-library-root", "--dedava-use-mocks"}));
  EXPECT_EQ(read.recordings, (std::vector<std::filesystem::path>{"/talks/a.mov", "/talks"}));
  EXPECT_EQ(read.refused, (std::vector<std::string>{"frobnicate", "--verbose", "--DEDAVA-USE-MOCKS"}));
  EXPECT_NE(DezuzaProgramArguments::usage().find("detect-speech <recording>"), std::string::npos);
}

TEST(ProgramArguments, AWindowNeedsADisplayOrAPlatform) {
  EXPECT_EQ(DezuzaProgramArguments::missingDisplay({{"DISPLAY", ":3"}}), std::nullopt);
  EXPECT_EQ(DezuzaProgramArguments::missingDisplay({{"WAYLAND_DISPLAY", "wayland-0"}}), std::nullopt);
  EXPECT_EQ(DezuzaProgramArguments::missingDisplay({{"QT_QPA_PLATFORM", "offscreen"}}), std::nullopt);
  const auto missing = DezuzaProgramArguments::missingDisplay({{"DISPLAY", ""}, {"HOME", "/home/x"}});
  ASSERT_TRUE(missing);
  EXPECT_NE(missing->find("xvfb-run"), std::string::npos);
  EXPECT_NE(missing->find("QT_QPA_PLATFORM=offscreen"), std::string::npos);
}

}  // namespace
}  // namespace dedava::dezuza
