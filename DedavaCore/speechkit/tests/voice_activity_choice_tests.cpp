// Which detector the product runs: the user's installed Silero weights, a
// clear refusal without them, the energy detector only when a developer asks.
#include "speechkit/silero_voice_activity.h"
#include "speechkit/voice_activity.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Sets or removes environment variables for one test and puts them back after.
class EnvironmentOverride {
 public:
  // The old value is copied into a string before the variable changes, since the pointer from
  // getenv may not outlive setenv or unsetenv. Each call adds an entry, so a name set five times
  // has five saved values.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Undoes the changes newest first, so when a name was set several times the value from before
  // its first change is written last and stays.
  ~EnvironmentOverride() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every test starts with the real weights' path remembered but hidden from the product, and with
// an empty data folder. environment_ is declared after data_, so it is destroyed first and the
// variables are back before the scratch folder goes.
class VoiceActivityChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    // This pointer belongs to the environment, so the path is copied into weights_ before the
    // variable is removed below. A failed assertion here also keeps the test body from running.
    const char* weights = std::getenv("DEDAVA_SILERO_VAD_MODEL");
    ASSERT_TRUE(weights && fs::is_regular_file(weights))
        << "The Silero VAD weights are not installed; run scripts/setup.sh (or scripts/setup.sh --silero).";
    weights_ = weights;
    environment_.set("DEDAVA_SILERO_VAD_MODEL", std::nullopt);
    environment_.set(voiceActivityDetectorVariable, std::nullopt);
    // The user's data folder becomes the scratch folder, so weights really installed on this
    // computer cannot satisfy a test.
    environment_.set("XDG_DATA_HOME", data_.path().string());
  }

  fs::path weights_;
  testing::ScratchFolder data_;
  EnvironmentOverride environment_;
};

TEST_F(VoiceActivityChoice, FindsTheWeightsInstalledForThisUser) {
  const fs::path installed = data_.path() / "zareve-veduri" / "silero-vad" / "silero_vad_16k_op15.onnx";
  EXPECT_EQ(SileroVoiceActivityDetector::userModelPath(), installed);
  // copy_file does not create missing folders, so the parent has to exist first.
  fs::create_directories(installed.parent_path());
  fs::copy_file(weights_, installed);

  EXPECT_EQ(SileroVoiceActivityDetector::installedModel(), installed);
  EXPECT_EQ(makeDefaultVoiceActivityDetector()->identity(), "silero-vad");
}

TEST_F(VoiceActivityChoice, RefusesWithoutWeightsAndSaysHowToInstallThem) {
  EXPECT_EQ(SileroVoiceActivityDetector::installedModel(), std::nullopt);
  try {
    makeDefaultVoiceActivityDetector();
    // Reached if a detector was returned. An exception of another type is not caught here and
    // fails the test as well.
    FAIL() << "speech detection ran without its model";
  } catch (const VoiceActivityModelMissingError& error) {
    EXPECT_EQ(error.expected(), SileroVoiceActivityDetector::userModelPath());
    const std::string text = error.what();
    EXPECT_NE(text.find("isn't installed"), std::string::npos) << text;
    EXPECT_NE(text.find(SileroVoiceActivityDetector::userModelPath().string()), std::string::npos) << text;
    EXPECT_NE(text.find("scripts/setup.sh --silero"), std::string::npos) << text;
  }
}

TEST_F(VoiceActivityChoice, EnergyDetectorOnlyWhenAskedFor) {
  struct Case {
    const char* choice;
    bool energy;
  };
  // The match is exact and case-sensitive: "Energy" and an empty value both lead to Silero, which
  // shows as the missing-model error because the scratch folder holds no weights.
  for (const Case& c : {Case{"energy", true}, Case{"", false}, Case{"silero", false}, Case{"Energy", false}}) {
    SCOPED_TRACE(c.choice);
    environment_.set(voiceActivityDetectorVariable, std::string(c.choice));
    if (c.energy) {
      EXPECT_EQ(makeDefaultVoiceActivityDetector()->identity(), "dedava-energy-vad");
    } else {
      EXPECT_THROW(makeDefaultVoiceActivityDetector(), VoiceActivityModelMissingError);
    }
  }
  // The developer's own weights win over everything.
  environment_.set(voiceActivityDetectorVariable, std::nullopt);
  // The scratch folder is still empty, so a Silero detector here must come from the configured
  // path.
  environment_.set("DEDAVA_SILERO_VAD_MODEL", weights_.string());
  EXPECT_EQ(makeDefaultVoiceActivityDetector()->identity(), "silero-vad");
}

}  // namespace
}  // namespace dedava
