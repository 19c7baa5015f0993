// Launch configuration resolution and the child's command line: install-folder
// scans, settings precedence, overrides and their refusals, argument vectors
// and environments.

#include "llmserving/llama_server_client.h"
#include "llmserving/llama_server_launch_command.h"
#include "llmserving/llama_server_launch_config.h"
#include "llmserving/tests/test_files.h"
#include "testsupport/test_cores.h"
#include "foundation/core_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Config = LlamaServerLaunchConfig;
using Kind = Config::ModelResolution::Kind;
using testing::GgufBytes;
using testing::ScratchFolder;

// The smallest header that lets a model resolve fully: the architecture is what selects the launch
// profile, and the name is left out.
std::string ggufWithArchitecture(const std::string& architecture) {
  return GgufBytes().header(1).stringEntry("general.architecture", architecture).bytes();
}

// The temporary stream is closed at the end of its statement, so the file exists and is complete
// before its mode is changed.
void makeExecutable(const fs::path& file) {
  std::ofstream(file) << "#!/bin/sh\n";
  ::chmod(file.c_str(), 0755);
}

// Gives each test its own model folder, server program, environment, settings and captured log. A
// test changes these members and calls surroundings() again, so resolution sees the new state
// without touching the real machine's configuration.
class LaunchConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    models_ = scratch_.path() / "Models";
    fs::create_directories(models_);
    binary_ = scratch_.path() / "bin" / "llama-server";
    fs::create_directories(binary_.parent_path());
    makeExecutable(binary_);
    // The sink keeps a pointer to this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    CoreLog::setSinkForTesting([this](const std::string& line) { lines_.push_back(line); });
  }
  void TearDown() override { CoreLog::setSinkForTesting({}); }

  // Built anew on each call from the current members. The first binary location does not exist, so
  // the search must go on to the second, and 14 processors lead to the 7 threads expected below.
  Config::Surroundings surroundings() const {
    return Config::Surroundings{
        .environment = environment_,
        .settings = [this](const std::string& key) -> std::optional<std::string> {
          // Uses find so that a setting that is absent stays distinct from one that is present but
          // empty; the tests expect an empty value to count as configured.
          auto found = settings_.find(key);
          if (found == settings_.end()) return std::nullopt;
          return found->second;
        },
        .resourceFolder = std::nullopt,
        .modelInstallFolder = models_,
        .serverBinaryLocations = {scratch_.path() / "missing" / "llama-server", binary_},
        .processorCount = 14,
        .productionPackDirectoryName = std::string("ProductionPack"),
    };
  }

  // Writes a genuine GGUF header, since resolve reads the architecture from the file and does not
  // rely on the name alone.
  fs::path model(const std::string& name, const std::string& architecture = "qwen2") {
    return scratch_.write("Models/" + name, ggufWithArchitecture(architecture));
  }
  // The raver_runtime.json file is what makes a folder a pack; the same folder without it is not a
  // candidate, as the "folder" case below shows.
  fs::path pack(const std::string& name) {
    fs::create_directories(models_ / name);
    std::ofstream(models_ / name / "raver_runtime.json") << "{}";
    return models_ / name;
  }

  // Declared first and therefore destroyed last; the paths below are derived from it in SetUp.
  ScratchFolder scratch_{"launch-config"};
  fs::path models_;
  fs::path binary_;
  // Environment variables the resolution sees; they take precedence over settings_.
  LaunchEnvironment environment_;
  // Stored user settings by key, consulted where no environment variable decides.
  std::map<std::string, std::string> settings_;
  // Log lines caught by the sink, for tests that expect a warning or none.
  std::vector<std::string> lines_;
};

TEST_F(LaunchConfigTest, EmptyModelVariableIsAMissingExplicitPathAndNothingIsScanned) {
  model("only.gguf");
  // A variable that is set but empty still counts as an explicit choice. Although only.gguf would
  // be the single candidate, it must not be picked silently.
  environment_["DEDAVA_LLAMA_MODEL"] = "";
  auto resolution = Config::resolveModel(surroundings());
  EXPECT_EQ(resolution, Config::ModelResolution::explicitPathMissing("", "DEDAVA_LLAMA_MODEL"));
  EXPECT_EQ(resolution.problemMessage(),
            "The model configured via DEDAVA_LLAMA_MODEL does not exist at . Fix or clear that setting.");
  // An unusable model choice makes resolve return nothing; the reason is available from
  // resolveModel, not from an exception.
  EXPECT_EQ(Config::resolve(surroundings()), std::nullopt);
}

TEST_F(LaunchConfigTest, TheEnvironmentWinsOverTheSettingAndTheSettingNamesItsSource) {
  auto chosen = model("a.gguf");
  // The missing file makes the origin visible in the error, since a path that resolves reports no
  // source.
  settings_["LlamaServerModelPath"] = (scratch_.path() / "gone.gguf").string();
  auto fromSetting = Config::resolveModel(surroundings());
  EXPECT_EQ(fromSetting.kind, Kind::explicitPathMissing);
  EXPECT_EQ(fromSetting.source, "the LlamaServerModelPath default");
  environment_["DEDAVA_LLAMA_MODEL"] = chosen.string();
  // The setting still points at the missing file, so success here proves that it is not consulted
  // once the variable is set.
  EXPECT_EQ(Config::resolveModel(surroundings()), Config::ModelResolution::resolved(chosen));
}

TEST_F(LaunchConfigTest, InstallFolderCandidates) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> packs;
    std::vector<std::string> plainFolders;
    Kind kind;
    std::string resolvedName;
    std::vector<std::string> candidates;
  };
  // The cases show that the extension matches in any letter case, that mmproj files and hidden
  // files are no candidates, and that a single candidate is chosen. The production pack wins even
  // beside two GGUF files. Without it two files are ambiguous, and they are listed in name order
  // although b.gguf was written first.
  const std::vector<Case> cases{
      {{"model.GGUF", "mmproj-model.gguf"}, {}, {}, Kind::resolved, "model.GGUF", {}},
      {{".hidden.gguf", "notes.txt"}, {}, {}, Kind::none, "", {}},
      {{}, {}, {"folder"}, Kind::none, "", {}},
      {{}, {"SomePack"}, {}, Kind::resolved, "SomePack", {}},
      {{"b.gguf", "a.gguf"}, {"ProductionPack"}, {}, Kind::resolved, "ProductionPack", {}},
      {{"b.gguf", "a.gguf"}, {}, {}, Kind::ambiguous, "", {"a.gguf", "b.gguf"}},
  };
  for (const auto& testCase : cases) {
    // Starts each case with an empty folder; models left from an earlier case would turn a single
    // candidate into an ambiguous one.
    fs::remove_all(models_);
    fs::create_directories(models_);
    for (const auto& file : testCase.files) model(file);
    for (const auto& name : testCase.packs) pack(name);
    for (const auto& name : testCase.plainFolders) fs::create_directories(models_ / name);
    auto resolution = Config::resolveModel(surroundings());
    EXPECT_EQ(resolution.kind, testCase.kind) << testCase.files.size();
    if (testCase.kind == Kind::resolved) {
      EXPECT_EQ(resolution.url.filename(), testCase.resolvedName);
    }
    if (testCase.kind == Kind::ambiguous) {
      EXPECT_EQ(resolution.candidates, testCase.candidates);
      EXPECT_EQ(resolution.problemMessage(),
                "Multiple models are installed in " + models_.string() +
                    ": a.gguf, b.gguf. Choose one by setting DEDAVA_LLAMA_MODEL or the LlamaServerModelPath default "
                    "(or remove the extras).");
    }
  }
}

TEST_F(LaunchConfigTest, AMissingInstallFolderCountsAsEmpty) {
  // A folder that is not there gives the same result as one without models, and no file system
  // exception escapes.
  fs::remove_all(models_);
  EXPECT_EQ(Config::resolveModel(surroundings()).kind, Kind::none);
}

TEST_F(LaunchConfigTest, ResolvesAGGUFModelWithItsProfileAndDefaults) {
  // The upper-case extension, the dot inside the name and the architecture qwen35 each matter
  // below: the model is found, only the last extension is dropped from the served name, and the
  // profile becomes hybridMamba.
  auto path = model("Qwen.Q4.GGUF", "qwen35");
  auto config = Config::resolve(surroundings());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->engine, LLMServingEngine::llamaServer);
  EXPECT_EQ(config->binaryURL, binary_);
  // The script belongs to the RAVER engine; llama-server is started directly.
  EXPECT_EQ(config->serverScriptURL, std::nullopt);
  EXPECT_EQ(config->modelURL, path);
  EXPECT_EQ(config->port, 18142);
  EXPECT_EQ(config->contextSize, 131072);
  // Half of the 14 processors given by the fixture.
  EXPECT_EQ(config->threads, 7);
  EXPECT_EQ(config->kvCacheType, "q8_0");
  EXPECT_EQ(config->launchProfile, Config::LaunchProfile::hybridMamba);
  EXPECT_EQ(config->servedModelName(), "Qwen.Q4");
  EXPECT_EQ(config->logFileURL.filename(), "dedava-llama-server.log");
  EXPECT_EQ(config->pidFileURL.filename(), "dedava-llama-server.pid");
  // A configuration made wholly of defaults must not log a warning.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(LaunchConfigTest, NoServerProgramGivesNoConfiguration) {
  model("m.gguf");
  // No binary was configured explicitly, so finding none is an ordinary empty result. The next
  // test shows that a configured one that is missing throws instead.
  fs::remove(binary_);
  EXPECT_EQ(Config::resolve(surroundings()), std::nullopt);
}

TEST_F(LaunchConfigTest, AConfiguredBinaryMustBeAnExecutableFile) {
  model("m.gguf");
  // Three ways to be wrong: a path with nothing there, a folder, and an empty setting. A folder
  // usually carries the execute permission, so testing that permission alone would accept it.
  for (const auto& [where, value] : std::vector<std::pair<std::string, std::string>>{
           {"env", (scratch_.path() / "nothing").string()}, {"env", scratch_.path().string()}, {"setting", ""}}) {
    // Both sources are cleared each round, because a variable left from the round before would
    // hide the setting.
    environment_.erase("DEDAVA_LLAMA_SERVER_BINARY");
    settings_.clear();
    if (where == "env") environment_["DEDAVA_LLAMA_SERVER_BINARY"] = value;
    else settings_["LlamaServerBinaryPath"] = value;
    try {
      Config::resolve(surroundings());
      ADD_FAILURE() << "accepted " << value;
    } catch (const ExplicitBinaryMissing& error) {
      EXPECT_EQ(error.path, value);
      // The error names the source that supplied the value, so the user knows which of the two to
      // correct.
      EXPECT_EQ(error.source, where == "env" ? "DEDAVA_LLAMA_SERVER_BINARY" : "the LlamaServerBinaryPath default");
      EXPECT_EQ(std::string(error.what()), "The llama-server binary configured via " + error.source +
                                               " is not an executable file at " + value +
                                               ". Fix or clear that setting.");
    }
  }
}

TEST_F(LaunchConfigTest, ContextOverrideValues) {
  // One leading plus sign is accepted. Zero, negative numbers, suffixes, spaces and doubled signs
  // are refused, and so is the number of twenty nines, which exceeds the 64-bit range of about 9.2
  // * 10^18.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"65536", 65536}, {"+65536", 65536}, {"0", std::nullopt}, {"-5", std::nullopt}, {"64k", std::nullopt},
      {" 65536", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt}, {"+-5", std::nullopt},
      {"++5", std::nullopt}};
  for (const auto& [raw, expected] : cases) {
    LaunchEnvironment environment{{"DEDAVA_LLAMA_CONTEXT_TOKENS", raw}};
    if (expected) {
      EXPECT_EQ(Config::contextTokensOverride(environment), expected) << raw;
    } else {
      try {
        Config::contextTokensOverride(environment);
        ADD_FAILURE() << "accepted '" << raw << "'";
      } catch (const ContextTokensOverrideError& error) {
        // The raw text is kept exactly, including a leading space, so the message shows what was
        // really set.
        EXPECT_EQ(error.rawValue, raw);
        EXPECT_EQ(std::string(error.what()),
                  "DEDAVA_LLAMA_CONTEXT_TOKENS=\"" + raw +
                      "\" is not a valid context override. Expected a positive integer number of tokens. Nothing is "
                      "clamped or rounded — fix or unset the variable.");
      }
    }
  }
  // An absent variable means no override, whereas the empty string in the table above is an error.
  EXPECT_EQ(Config::contextTokensOverride({}), std::nullopt);
}

TEST_F(LaunchConfigTest, AnInvalidContextOverrideFailsBeforeTheProgramIsLookedFor) {
  model("m.gguf");
  // Both the program and the override are bad here. A search for the program first would return
  // nothing and hide the mistake in the variable, so the exception proves the order.
  fs::remove(binary_);
  environment_["DEDAVA_LLAMA_CONTEXT_TOKENS"] = "64k";
  EXPECT_THROW(Config::resolve(surroundings()), ContextTokensOverrideError);
  environment_["DEDAVA_LLAMA_CONTEXT_TOKENS"] = "65536";
  makeExecutable(binary_);
  // With both repaired the override replaces the default context of 131072.
  EXPECT_EQ(Config::resolve(surroundings())->contextSize, 65536);
}

TEST_F(LaunchConfigTest, BeyondProvenanceWarning) {
  // The bound itself is still covered; the warning begins one token above it.
  EXPECT_EQ(Config::contextTokensOverrideBeyondProvenanceWarning(262144), std::nullopt);
  EXPECT_EQ(Config::contextTokensOverrideBeyondProvenanceWarning(262145),
            "⚠️ 262145 EXCEEDS the largest trained window with provenance on this stack (262144) — behavior out there "
            "is unmeasured; llama-server will refuse at load if the model's own header can't serve it.");
}

TEST_F(LaunchConfigTest, KVCacheOverride) {
  model("m.gguf");
  // Surrounding spaces are trimmed before the value is used, so the command line and the warning
  // both get "f16".
  environment_["DEDAVA_LLAMA_KV_CACHE_TYPE"] = "  f16 ";
  EXPECT_EQ(Config::resolve(surroundings())->kvCacheType, "f16");
  // Resolving once logs exactly one line for a type that differs from the audited default.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0],
            "⚠️ DEDAVA_LLAMA_KV_CACHE_TYPE=f16 ACTIVE — OFF-AUDIT KV cache type (audited default q8_0). Launcher-bound "
            "serving identities record it and every artifact digest folds it.\n");
  lines_.clear();
  // Naming the default explicitly changes nothing, so no warning is due.
  environment_["DEDAVA_LLAMA_KV_CACHE_TYPE"] = "q8_0";
  EXPECT_EQ(Config::resolve(surroundings())->kvCacheType, "q8_0");
  EXPECT_TRUE(lines_.empty());
  // Only spaces trim to nothing, which is refused instead of being taken as the default. The error
  // keeps the text as it was before trimming.
  environment_["DEDAVA_LLAMA_KV_CACHE_TYPE"] = "   ";
  try {
    Config::resolve(surroundings());
    ADD_FAILURE();
  } catch (const KVCacheTypeOverrideError& error) {
    EXPECT_EQ(error.rawValue, "   ");
  }
}

TEST_F(LaunchConfigTest, AnMLXPackIsServedByTheRAVERRuntimeAndRefusesKVOverrides) {
  auto folder = pack("SomePack");
  auto runtime = scratch_.path() / "raver-runtime";
  // A usable runtime folder holds both the Python program and the server script; the test later
  // removes the script to break it.
  fs::create_directories(runtime / "python/bin");
  makeExecutable(runtime / "python/bin/python3");
  std::ofstream(runtime / "dedava_raver_server.py") << "";
  environment_["DEDAVA_RAVER_RUNTIME"] = runtime.string();
  auto config = Config::resolve(surroundings());
  ASSERT_TRUE(config);
  // The pack's kind selects the engine. The llama-server program of the fixture still exists but
  // must not be used.
  EXPECT_EQ(config->engine, LLMServingEngine::raver);
  EXPECT_EQ(config->binaryURL, runtime / "python/bin/python3");
  EXPECT_EQ(config->serverScriptURL, runtime / "dedava_raver_server.py");
  // The engine has its own default context, smaller than the 131072 used for llama-server.
  EXPECT_EQ(config->contextSize, 77824);
  EXPECT_EQ(config->servedModelName(), "SomePack");
  // Even q8_0, the llama-server default, is refused: the option does not apply to this engine, so
  // accepting it would suggest an effect it cannot have.
  for (const char* value : {"q8_0", "f16"}) {
    environment_["DEDAVA_LLAMA_KV_CACHE_TYPE"] = value;
    EXPECT_THROW(Config::resolve(surroundings()), KVCacheTypeOverrideUnsupported);
  }
  environment_["DEDAVA_LLAMA_KV_CACHE_TYPE"] = "";
  // An empty value is reported as a bad value before the question whether the engine supports the
  // option.
  EXPECT_THROW(Config::resolve(surroundings()), KVCacheTypeOverrideError);
  // Must be removed first, or its error would come up in place of the one for the runtime folder.
  environment_.erase("DEDAVA_LLAMA_KV_CACHE_TYPE");
  // The runtime was named explicitly, so an incomplete folder throws instead of counting as not
  // installed.
  fs::remove(runtime / "dedava_raver_server.py");
  try {
    Config::resolve(surroundings());
    ADD_FAILURE();
  } catch (const ExplicitRAVERRuntimeMissing& error) {
    EXPECT_EQ(error.source, "DEDAVA_RAVER_RUNTIME");
    EXPECT_EQ(error.path, runtime.string());
    // It sends the user to nothing that does not exist.
    EXPECT_EQ(std::string(error.what()), "The RAVER runtime configured via DEDAVA_RAVER_RUNTIME at " +
                                             runtime.string() +
                                             " lacks python/bin/python3 or dedava_raver_server.py. Point that "
                                             "setting at a RAVER runtime folder that holds both, or clear it.");
  }
  environment_.erase("DEDAVA_RAVER_RUNTIME");
  EXPECT_EQ(Config::resolve(surroundings()), std::nullopt);  // no shipped runtime: not an error
  EXPECT_EQ(folder.filename(), "SomePack");
}

TEST_F(LaunchConfigTest, AGGUFWithoutArchitectureCannotChooseItsFlags) {
  // The header is valid but holds only a name. The launch flags depend on the architecture, so the
  // resolution throws instead of guessing a profile.
  auto path = scratch_.write("Models/m.gguf", GgufBytes().header(1).stringEntry("general.name", "x").bytes());
  try {
    Config::resolve(surroundings());
    ADD_FAILURE();
  } catch (const LaunchProfileUnreadable& error) {
    EXPECT_EQ(error.path, path.string());
    EXPECT_NE(std::string(error.what()).find("Cannot choose llama-server launch flags for " + path.string()),
              std::string::npos);
  }
}

// The name a model is served under is the one the client compares the
// server's answer with, whichever way the path was written.
TEST_F(LaunchConfigTest, TheServedNameIsTheNameTheClientComparesWith) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/m/Qwen.Q4.GGUF", "Qwen.Q4"}, {"/models/pack/", "pack"}, {"/models/pack//", "pack"},
      {"/models/tiny.gguf", "tiny"},  {"/models/pack-1.0", "pack-1.0"}};
  for (const auto& [path, name] : cases) {
    EXPECT_EQ(Config::servedModelName(path), name) << path;
    // If the two functions disagreed, the client would take its own server for one that serves a
    // different model.
    EXPECT_EQ(Config::servedModelName(path), LlamaServerClient::canonical(path)) << path;
  }
}

TEST_F(LaunchConfigTest, SmallRules) {
  // Half the processors, rounded down and kept between 2 and 8: 5 gives 2, 15 gives 7, and 64
  // would give 32 but is capped at 8.
  for (auto [processors, threads] : std::vector<std::pair<int, int>>{
           {1, 2}, {3, 2}, {4, 2}, {5, 2}, {8, 4}, {14, 7}, {15, 7}, {16, 8}, {64, 8}}) {
    EXPECT_EQ(Config::defaultThreads(processors), threads) << processors;
  }
  EXPECT_EQ(Config::servedModelName("/m/Qwen.Q4.GGUF"), "Qwen.Q4");
  EXPECT_EQ(Config::servedModelName("/m/pack-1.0"), "pack-1.0");
  // Only the GGUF extension is removed; other endings, such as .bin or the .0 of a version, belong
  // to the name.
  EXPECT_EQ(Config::servedModelName("/m/model.bin"), "model.bin");
  EXPECT_EQ(Config::launchProfileForArchitecture("nemotron_h_moe"), Config::LaunchProfile::hybridMamba);
  EXPECT_EQ(Config::launchProfileForArchitecture("qwen35"), Config::LaunchProfile::hybridMamba);
  // The architecture is matched as spelled. With the underscore it is not one of the hybrid names
  // and gets the attention profile.
  EXPECT_EQ(Config::launchProfileForArchitecture("qwen3_5"), Config::LaunchProfile::attention);
  EXPECT_EQ(Config::defaultContextSizeFor(LLMServingEngine::raver), 77824);
  EXPECT_EQ(Config::defaultContextSizeFor(LLMServingEngine::llamaServer), 131072);
  EXPECT_EQ(rawValue(LLMServingEngine::llamaServer), "llama-server");
  EXPECT_EQ(rawValue(LLMServingEngine::raver), "raver");
}

// The processors the server is sized for are those this program may run
// on: a container or a taskset that leaves it one processor of many gets a
// server of two threads, not one that crowds that processor.
TEST(LaunchSurroundingsTest, CountTheProcessorsThisProgramMayRunOn) {
  // The count is taken while the program is confined to one processor, so a count of the machine's
  // processors would show up as a larger number.
  const int processors = testing::onOneProcessor([] { return Config::Surroundings::standard().processorCount; });
  EXPECT_EQ(processors, 1);
}

TEST_F(LaunchConfigTest, ProvisioningFollowsTheConfiguredModelOrTheProductionPack) {
  // Replaces the check that a pack is installed, so the test decides its answer.
  auto installed = [](const fs::path&) { return true; };
  // The check would say yes, but the folder holds no production pack yet, so nothing resolves.
  EXPECT_FALSE(Config::provisionedModelResolves(surroundings(), installed));
  pack("ProductionPack");
  EXPECT_TRUE(Config::provisionedModelResolves(surroundings(), installed));
  // The pack's folder alone does not suffice; the check has to agree.
  EXPECT_FALSE(Config::provisionedModelResolves(surroundings(), [](const fs::path&) { return false; }));
  environment_["DEDAVA_LLAMA_MODEL"] = model("other.gguf").string();
  // An explicitly configured model that exists is enough by itself, even when the check says no.
  EXPECT_TRUE(Config::provisionedModelResolves(surroundings(), [](const fs::path&) { return false; }));
}

// ---- command line and environment ------------------------------------------------

Config llamaConfig(Config::LaunchProfile profile) {
  // The port, context size, threads and cache type all differ from the values resolve gives in the
  // fixture, so an argument list that used those instead of this configuration would be noticed.
  Config config;
  config.engine = LLMServingEngine::llamaServer;
  config.binaryURL = "/opt/llama-server";
  config.modelURL = "/models/m.gguf";
  config.port = 40001;
  config.contextSize = 65536;
  config.threads = 6;
  config.kvCacheType = "f16";
  config.launchProfile = profile;
  return config;
}

TEST(LaunchCommandTest, LlamaServerArguments) {
  auto arguments = LlamaServerLaunchCommand::launchArguments(llamaConfig(Config::LaunchProfile::attention));
  // Compared as a whole, so order, spelling and number of arguments are all fixed. The one cache
  // type must appear twice, for keys and for values.
  const std::vector<std::string> expected{
      "-m", "/models/m.gguf", "--host", "127.0.0.1", "--port", "40001", "-c", "65536", "--ctx-checkpoints", "32",
      "--checkpoint-min-step", "8192", "-np", "1", "-ngl", "99", "--jinja", "--threads", "6", "--no-webui", "-cram",
      "0", "--fit", "off", "--flash-attn", "on", "--cache-type-k", "f16", "--cache-type-v", "f16"};
  EXPECT_EQ(arguments, expected);
  EXPECT_EQ(arguments.size(), 30u);
  auto hybrid = LlamaServerLaunchCommand::launchArguments(llamaConfig(Config::LaunchProfile::hybridMamba));
  // Guards the iterator arithmetic below: the 30 common arguments come first and the hybrid
  // profile appends five.
  ASSERT_EQ(hybrid.size(), 35u);
  EXPECT_EQ(std::vector<std::string>(hybrid.begin() + 30, hybrid.end()),
            (std::vector<std::string>{"--reasoning-format", "auto", "--no-context-shift", "--cache-reuse", "0"}));
  for (const auto& argument : hybrid) EXPECT_EQ(argument.find("api-key"), std::string::npos);
}

TEST(LaunchCommandTest, RAVERArguments) {
  // Keeps the hybrid profile and the f16 cache type on purpose; neither may leave a trace in the
  // RAVER arguments.
  Config config = llamaConfig(Config::LaunchProfile::hybridMamba);
  config.engine = LLMServingEngine::raver;
  config.modelURL = "/models/pack";
  auto arguments = LlamaServerLaunchCommand::launchArguments(config);
  const std::vector<std::string> expected{
      "-P", "", "serve", "--model", "/models/pack", "--host", "127.0.0.1", "--port", "40001", "--context-window",
      "65536", "--chat-template-profile", "tokenizer", "--reasoning-parser", "qwen3", "--ssd-session-cache", "off",
      "--no-ngram-prewarm", "--no-auth", "--yes"};
  EXPECT_EQ(arguments, expected);
  config.serverScriptURL = fs::path("/rt/dedava_raver_server.py");
  // The script path takes the second place, directly after -P.
  EXPECT_EQ(LlamaServerLaunchCommand::launchArguments(config)[1], "/rt/dedava_raver_server.py");
}

TEST(LaunchCommandTest, Environments) {
  // Mixes variables the RAVER engine must replace, ones it must drop and one it must pass on.
  LaunchEnvironment inherited{{"RAVER_MEMORY_BUDGET", "8G"}, {"RAVER_FOO", "x"},    {"HOME", "/home/me"},
                              {"PATH", "/usr/bin"},        {"PYTHONPATH", "/p"}, {"VIRTUAL_ENV", "/v"}};
  Config llama = llamaConfig(Config::LaunchProfile::attention);
  // For llama-server the inherited environment is handed on unchanged, and the process number 77
  // is not added.
  EXPECT_EQ(LlamaServerLaunchCommand::launchEnvironment(llama, inherited, 77), inherited);
  EXPECT_TRUE(LlamaServerLaunchCommand::launchEnvironmentPaths(llama).empty());

  Config raver = llama;
  raver.engine = LLMServingEngine::raver;
  auto environment = LlamaServerLaunchCommand::launchEnvironment(raver, inherited, 77);
  // The engine's fixed value replaces the inherited 8G, so the user's shell cannot alter the
  // memory budget.
  EXPECT_EQ(environment["RAVER_MEMORY_BUDGET"], "32G");
  // An inherited RAVER_ variable that the launch does not set itself is removed, not passed
  // through.
  EXPECT_FALSE(environment.contains("RAVER_FOO"));
  // Inherited Python settings could make the runtime load modules from elsewhere, so they are
  // dropped.
  EXPECT_FALSE(environment.contains("PYTHONPATH"));
  EXPECT_FALSE(environment.contains("VIRTUAL_ENV"));
  // HOME points to a folder of its own, which keeps the engine's files apart from those in the
  // user's home.
  EXPECT_EQ(environment["HOME"], LlamaServerLaunchCommand::raverHomeDirectory().string());
  EXPECT_EQ(environment["PATH"], "/usr/bin");
  // The process number given to the call reaches the child as text.
  EXPECT_EQ(environment["DEDAVA_RAVER_PARENT_PID"], "77");
  EXPECT_EQ(environment["PYTHONNOUSERSITE"], "1");
  EXPECT_EQ(LlamaServerLaunchCommand::raverEnvironment().size(), 10u);
  auto paths = LlamaServerLaunchCommand::launchEnvironmentPaths(raver);
  // Ends the test on a wrong count, because both elements are then read by index.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].filename(), "dedava-raver-flight.jsonl");
  EXPECT_EQ(paths[1], LlamaServerLaunchCommand::raverHomeDirectory() / ".keep");
}

}  // namespace
}  // namespace dedava
