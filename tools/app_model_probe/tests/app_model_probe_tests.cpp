// The app-model-probe program on a settings folder of its own.
#include "foundation/process.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace dedava {
namespace {

class AppModelProbe : public ::testing::Test {
 protected:
  ProcessResult run(std::vector<std::string> arguments) {
    ProcessSpec spec;
    spec.executable = ZAREVE_APP_MODEL_PROBE;
    spec.arguments = std::move(arguments);
    spec.environment["XDG_CONFIG_HOME"] = config.string();
    spec.removedEnvironment = {"DEDAVA_LLM_PORT", "DEDAVA_QUIT_AFTER_SECONDS", "DEDAVA_LLM_SEED",
                               "DEDAVA_LLM_BACKEND", "DEDAVA_USE_MOCKS"};
    return runProcess(spec);
  }

  testing::ScratchFolder scratch{"probe-config"};
  std::filesystem::path config = scratch.path();
};

TEST_F(AppModelProbe, PrintsTheRecordAndTheRefusedValuesInEvaluationOrder) {
  auto result = run({"settings", "--dedava-llm-port", "abc", "--dedava-quit-after-seconds", "-5"});
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  const std::string& out = result.standardOutput;
  EXPECT_NE(out.find("quitAfterSeconds=none\n"), std::string::npos) << out;
  EXPECT_NE(out.find("llmPort=none\n"), std::string::npos) << out;
  EXPECT_NE(out.find("llmBackend=local\n"), std::string::npos) << out;
  const std::string quit =
      "refused: DEDAVA_QUIT_AFTER_SECONDS=-5 is not valid; it must be a number of seconds in 0...1000000000.\n";
  const std::string port = "refused: DEDAVA_LLM_PORT=abc is not valid; it must be a port in 1...65535.\n";
  const auto quitAt = out.find(quit);
  const auto portAt = out.find(port);
  ASSERT_NE(quitAt, std::string::npos) << out;
  ASSERT_NE(portAt, std::string::npos) << out;
  EXPECT_LT(quitAt, portAt);
  EXPECT_EQ(out.substr(portAt + port.size()), "");
}

TEST_F(AppModelProbe, ReadsTheBackendFromTheUsersSettingsFile) {
  std::filesystem::create_directories(config / "zareve-veduri");
  scratch.write("zareve-veduri/settings.json", "{\"Dedava.llmBackend\": \"openrouter\"}");
  auto result = run({"settings", "--dedava-use-mocks"});
  EXPECT_TRUE(result.exit.succeeded());
  EXPECT_NE(result.standardOutput.find("llmBackend=openrouter\n"), std::string::npos) << result.standardOutput;
  EXPECT_NE(result.standardOutput.find("useEphemeralStore=true\n"), std::string::npos);
  EXPECT_EQ(result.standardOutput.find("refused:"), std::string::npos);
}

TEST_F(AppModelProbe, StartReportsRefusedLaunchValuesAsConfigurationProblemsInOrder) {
  auto result = run({"start", "--dedava-use-mocks", "--dedava-quit-after-seconds", "-5", "--dedava-llm-port", "abc"});
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  EXPECT_EQ(result.standardOutput,
            "configuration: Launch setting refused: DEDAVA_QUIT_AFTER_SECONDS=-5 is not valid; it must be a number of "
            "seconds in 0...1000000000. No scripted quit is scheduled.\n"
            "configuration: Launch setting refused: DEDAVA_LLM_PORT=abc is not valid; it must be a port in "
            "1...65535. LLM work is refused until the app is relaunched with a valid value or without the key.\n");
  std::size_t lines = 0;
  for (std::size_t at = 0; at < result.standardErrorTail.size();) {
    const auto end = result.standardErrorTail.find('\n', at);
    const auto line = result.standardErrorTail.substr(at, end - at);
    EXPECT_EQ(line.rfind("ERROR: AppModel: Launch setting refused: ", 0), 0u) << line;
    ++lines;
    if (end == std::string::npos) break;
    at = end + 1;
    if (at == result.standardErrorTail.size()) break;
  }
  EXPECT_EQ(lines, 2u);
}

TEST_F(AppModelProbe, StartEndsThroughTheHostAfterTheScriptedQuit) {
  const auto started = std::chrono::steady_clock::now();
  auto result = run({"start", "--dedava-use-mocks", "--dedava-quit-after-seconds", "1"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  EXPECT_NE(result.standardOutput.find("terminated by the scripted quit after 1."), std::string::npos)
      << result.standardOutput;
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST_F(AppModelProbe, AnUnknownCommandPrintsTheUsage) {
  auto result = run({"nothing-here"});
  EXPECT_EQ(result.exit.exitCode, 2);
  EXPECT_NE(result.standardErrorTail.find("usage: app-model-probe settings|start"), std::string::npos);
}

}  // namespace
}  // namespace dedava
