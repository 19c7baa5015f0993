// The per-user settings file: texts and Booleans round-trip, other values read as absent,
// a broken file is reported and never overwritten.

#include "runtime/settings_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zareve-settings-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(SettingsStoreTest, TextsRoundTripAndOtherValuesReadAsAbsent) {
  SettingsStore store(folder_ / "config" / "settings.json");
  EXPECT_EQ(store.string("LlamaServerModelPath"), std::nullopt);
  store.setString("LlamaServerModelPath", "/models/a b.gguf");
  store.setString("Other", "x");
  EXPECT_EQ(SettingsStore(store.file()).string("LlamaServerModelPath"), "/models/a b.gguf");
  EXPECT_EQ(fs::status(store.file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  store.remove("Other");
  EXPECT_EQ(store.string("Other"), std::nullopt);
  std::ofstream(store.file()) << R"({"LlamaServerModelPath": 5})";
  EXPECT_EQ(store.string("LlamaServerModelPath"), std::nullopt);
}

TEST_F(SettingsStoreTest, BooleansRoundTripAndOtherValuesReadAsAbsent) {
  SettingsStore store(folder_ / "settings.json");
  EXPECT_EQ(store.boolean("dezuza.runBelowMemoryFloor"), std::nullopt);
  store.setBoolean("dezuza.runBelowMemoryFloor", true);
  store.setString("text", "true");
  EXPECT_EQ(SettingsStore(store.file()).boolean("dezuza.runBelowMemoryFloor"), true);
  store.setBoolean("dezuza.runBelowMemoryFloor", false);
  EXPECT_EQ(store.boolean("dezuza.runBelowMemoryFloor"), false);
  EXPECT_EQ(store.boolean("text"), std::nullopt);
  EXPECT_EQ(store.string("dezuza.runBelowMemoryFloor"), std::nullopt);
  std::ofstream(store.file()) << R"({"dezuza.runBelowMemoryFloor": 1})";
  EXPECT_EQ(store.boolean("dezuza.runBelowMemoryFloor"), std::nullopt);
}

TEST_F(SettingsStoreTest, ABrokenFileIsReportedAndKept) {
  fs::create_directories(folder_);
  SettingsStore store(folder_ / "settings.json");
  for (const std::string& content : {std::string("{not json"), std::string("[1,2]")}) {
    std::ofstream(store.file(), std::ios::trunc) << content;
    EXPECT_EQ(store.string("k"), std::nullopt);
    EXPECT_THROW(store.setString("k", "v"), SettingsStoreError);
    std::ifstream in(store.file());
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), content);
  }
  EXPECT_EQ(SettingsStore::defaultFile().filename(), "settings.json");
  EXPECT_EQ(SettingsStore::defaultFile().parent_path().filename(), "zareve-veduri");
}

}  // namespace
}  // namespace dedava
