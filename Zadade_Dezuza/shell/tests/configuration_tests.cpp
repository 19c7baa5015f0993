/*
 * Checks what DezuzaConfiguration::production() derives from the environment and the launch
 * settings, namely the library folder, the failure log beside it, the intervals and the default
 * actions. It also checks that keep-awake requests reach whatever is installed for the process,
 * and that a relaunch action given to the constructor is the one called.
 */
#include "shell/dezuza_configuration.h"

#include "testsupport/captured_log.h"
#include "testsupport/scoped_environment.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;

TEST(DezuzaConfiguration, ProductionKeepsTheLibraryInTheApplicationsDataFolderAndCreatesNothing) {
  dedava::testing::ScratchFolder folder("configuration");
  // Moves the data folder into the scratch folder, so the paths below are predictable and the
  // user's own data stays out of the test.
  dedava::testing::ScopedEnvironmentValue dataHome("XDG_DATA_HOME", (folder.path() / "data").string());

  const auto configuration = DezuzaConfiguration::production(AppLaunchConfig{});
  EXPECT_EQ(configuration.projectsRoot, folder.path() / "data" / "zareve-veduri" / "Projects");
  ASSERT_TRUE(configuration.failureLog);
  EXPECT_EQ(configuration.failureLog->url, folder.path() / "data" / "zareve-veduri" / "failures.log");
  EXPECT_EQ(configuration.projectNameOverride, std::nullopt);
  EXPECT_EQ(configuration.exportDestinationOverride, std::nullopt);
  EXPECT_EQ(configuration.progressPollInterval.count(), 0.5);
  EXPECT_EQ(configuration.recordingRecheckInterval.count(), 2.0);
  EXPECT_TRUE(configuration.relaunch);
  // Working out the paths must not create them; even the data folder itself is still missing.
  EXPECT_FALSE(fs::exists(folder.path() / "data"));
}

TEST(DezuzaConfiguration, ALibraryRootFromTheLaunchSettingsPutsTheLogBesideIt) {
  AppLaunchConfig launch;
  launch.libraryRoot = fs::path("/Volumes/Work/Sessions");
  const auto configuration = DezuzaConfiguration::production(launch);
  EXPECT_EQ(configuration.projectsRoot, fs::path("/Volumes/Work/Sessions"));
  ASSERT_TRUE(configuration.failureLog);
  // The log goes into the library root's parent: /Volumes/Work/Sessions gives
  // /Volumes/Work/failures.log.
  EXPECT_EQ(configuration.failureLog->url, fs::path("/Volumes/Work/failures.log"));
}

TEST(DezuzaConfiguration, ProductionKeepsAwakeThroughTheInstalledSystemKeepAwake) {
  dedava::testing::CapturedLog log;
  const auto configuration = DezuzaConfiguration::production(AppLaunchConfig{});

  DezuzaKeepAwakeRecorder recorder;
  // Installed after the configuration was made, so begin() reaches the recorder only if the
  // configuration looks up the system keep-awake at the time of the call.
  DezuzaKeepAwake::installSystem(recorder.keepAwake());
  auto token = configuration.keepAwake.begin("Exporting clips");
  EXPECT_EQ(recorder.activeReasons(), std::vector<std::string>{"Exporting clips"});
  configuration.keepAwake.end(token);
  EXPECT_TRUE(recorder.activeReasons().empty());
  EXPECT_EQ(recorder.unmatchedEnds(), 0);
  // Takes the recorder out of the process-wide place before it goes out of scope, so later tests
  // do not reach it.
  DezuzaKeepAwake::installSystem(std::nullopt);
  EXPECT_TRUE(log.lines().empty());
}

TEST(DezuzaConfiguration, AGivenRelaunchActionIsKept) {
  int relaunches = 0;
  DezuzaConfiguration configuration("/p", std::nullopt, std::nullopt, DezuzaConfiguration::Seconds(1),
                                    DezuzaConfiguration::Seconds(1), std::nullopt, DezuzaKeepAwake::none(),
                                    [&relaunches] { ++relaunches; });
  configuration.relaunch();
  EXPECT_EQ(relaunches, 1);
}

}  // namespace
}  // namespace dedava::dezuza
