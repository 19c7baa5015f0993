// The app-model-probe program on a settings folder of its own.
#include "foundation/process.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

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

TEST_F(AppModelProbe, AnUnknownCommandPrintsTheUsage) {
  auto result = run({"nothing-here"});
  EXPECT_EQ(result.exit.exitCode, 2);
  EXPECT_NE(result.standardErrorTail.find("usage: app-model-probe settings"), std::string::npos);
}

}  // namespace
}  // namespace dedava
