// The reader pack check: a small pack pinned by the test (a pin may claim far
// more bytes than the file holds), checked through the pack override, and the
// launches in which no check runs.
#include "appmodel/tests/llm_lease_support.h"

#include "foundation/digest.h"
#include "testsupport/fake_model_hub.h"
#include "testsupport/scoped_environment.h"

#include <gtest/gtest.h>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ModelFixture;
using testing::ScratchFolder;

constexpr std::int64_t kGigabyte = 1'000'000'000;

// The digest comes from the contents and the size from the caller, and the two need not agree.
// "weights a" has 9 bytes and is pinned with 1'000'000'000, which lets a test speak of gigabytes
// without writing them.
LLMModelBootstrap::PinnedModel pin(const std::string& filename, const std::string& contents, std::int64_t bytes) {
  return {"Test pack: " + filename, "test/pack", std::string(40, 'a'), filename, bytes,
          hexString(Sha256::of(contents))};
}

// A pack of a.gguf, b.gguf and c.json installed intact in a scratch folder.
struct TestPack {
  // The order matters: write() asks the owner for the directory name, so the owner must exist
  // before the files are written, and the destination folder is made in between.
  TestPack() {
    const LLMPackBootstrap::PinnedPack pinned{"Test pack",
                                              "test/pack",
                                              std::string(40, 'a'),
                                              "test-pack",
                                              {pin("a.gguf", "weights a", kGigabyte), pin("b.gguf", "weights b", 2'500'000),
                                               pin("c.json", "{}", 2)}};
    owner = std::make_shared<LLMPackBootstrap>(pinned, folder.path(), ResumableDownloader{},
                                               [](const fs::path&) { return std::optional<std::int64_t>(); });
    fs::create_directories(owner->destinationURL());
    write("a.gguf", "weights a");
    write("b.gguf", "weights b");
    write("c.json", "{}");
  }
  // Goes through the scratch folder with a relative path, while file() goes through the owner's
  // destination. The tests rely on both naming the same file, since they write with one and delete
  // or look with the other.
  void write(const std::string& name, const std::string& contents) const {
    folder.write((fs::path(owner->pack().directoryName) / name).string(), contents);
  }
  fs::path file(const std::string& name) const { return owner->destinationURL() / name; }
  // The config shares the owner with the test, so the model checks the very files the test
  // damages.
  AppLaunchConfig launch() const {
    AppLaunchConfig config;
    config.readerPackOverride = owner;
    return config;
  }

  // Declared before the owner, because the constructor hands its path to the owner. It is also
  // destroyed after the owner's pointer.
  ScratchFolder folder{"reader-pack"};
  std::shared_ptr<LLMPackBootstrap> owner;
};

// Services whose launcher serves the model at `model`, its log and pid files in the folder.
AppServices servicesServing(const ScratchFolder& folder, const fs::path& model) {
  LlamaServerLaunchConfig launch;
  launch.modelURL = model;
  launch.logFileURL = folder.path() / "dedava-llama-server.log";
  launch.pidFileURL = folder.path() / "dedava-llama-server.pid";
  AppServices services;
  services.llamaServerLauncher = std::make_shared<LlamaServerLauncher>(launch);
  return services;
}

// Runs the model's coroutine on the fixture's main executor until it ends. A second call in the
// same launch gives the same answer, even after the files have changed.
std::optional<ReaderPackDamage> damageOf(ModelFixture& fixture) {
  return fixture.finish(spawn(fixture.main, fixture.model->readerPackDamage()));
}

TEST(ReaderPack, AnIntactPackGivesNoDamage) {
  TestPack pack;
  ModelFixture fixture(pack.launch());
  // Asked separately, because an empty damage result alone could also mean that no check ran. The
  // intact a.gguf is far shorter than its pinned size, so it passes by its digest.
  EXPECT_TRUE(fixture.model->checksReaderPack());
  EXPECT_EQ(damageOf(fixture), std::nullopt);
}

TEST(ReaderPack, DamagedFilesAreNamedWithTheSizeTheRepairDownloads) {
  struct Case {
    std::string name;
    std::vector<std::string> damaged;  // written over with other bytes
    std::vector<std::string> missing;  // deleted
    ReaderPackDamage expected;
    std::string message;
  };
  // The byte counts are sums of pinned sizes: a.gguf and c.json give 1'000'000'000 + 2, which the
  // message rounds to 1 GB, and b.gguf alone gives 2'500'000, shown as 2.5 MB. The names come in
  // the order of the pack, and the wording changes between one file and several.
  const std::vector<Case> cases{
      {"one file",
       {"a.gguf"},
       {},
       {{"a.gguf"}, kGigabyte},
       "The AI model's file a.gguf is damaged: the contents no longer match the download. Repair deletes it and "
       "reopens the app to download it again (1 GB). Nothing was transcribed or generated."},
      {"two files",
       {"a.gguf", "c.json"},
       {},
       {{"a.gguf", "c.json"}, kGigabyte + 2},
       "The AI model's files a.gguf, c.json are damaged: the contents no longer match the download. Repair deletes "
       "them and reopens the app to download them again (1 GB). Nothing was transcribed or generated."},
      {"a missing file counts with its full pinned size",
       {},
       {"b.gguf"},
       {{"b.gguf"}, 2'500'000},
       "The AI model's file b.gguf is damaged: the contents no longer match the download. Repair deletes it and "
       "reopens the app to download it again (2.5 MB). Nothing was transcribed or generated."},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    TestPack pack;
    // These 11 bytes match none of the pinned digests. A damaged file counts with its pinned size
    // and not with what is on disk, so c.json adds 2 and not 11.
    for (const auto& name : testCase.damaged) pack.write(name, "other bytes");
    for (const auto& name : testCase.missing) fs::remove(pack.file(name));
    // Made after the files are changed, so the check finds the damage at whatever point of the
    // launch it reads them.
    ModelFixture fixture(pack.launch());
    const auto damage = damageOf(fixture);
    // Stops this test when there is no damage, as the next lines dereference the optional.
    ASSERT_TRUE(damage.has_value());
    EXPECT_EQ(*damage, testCase.expected);
    EXPECT_EQ(damage->message(), testCase.message);
  }
}

TEST(ReaderPack, RepairRemovesTheDamagedFilesAndSkipsOneAlreadyGone) {
  TestPack pack;
  pack.write("a.gguf", "other bytes");
  pack.write("b.gguf", "other bytes");
  ModelFixture fixture(pack.launch());
  // The check runs while both damaged files exist, so its answer names b.gguf. The repair then
  // meets a name whose file is gone and must carry on past it.
  ASSERT_TRUE(damageOf(fixture).has_value());
  fs::remove(pack.file("b.gguf"));  // deleted meanwhile

  fixture.finish(spawn(fixture.main, fixture.model->removeDamagedReaderPackFiles()));
  EXPECT_FALSE(fs::exists(pack.file("a.gguf")));
  EXPECT_FALSE(fs::exists(pack.file("b.gguf")));
  // c.json matched its digest, so the repair leaves it and the next download can do without it.
  EXPECT_TRUE(fs::exists(pack.file("c.json")));
  // The answer of this launch stays as it was.
  EXPECT_EQ(damageOf(fixture), (ReaderPackDamage{{"a.gguf", "b.gguf"}, kGigabyte + 2'500'000}));
}

TEST(ReaderPack, NoCheckRunsWhereTheLocalServerDoesNotServeTheProductionPack) {
  ScratchFolder folder("reader-pack-none");
  const auto program = testing::standInProgram(folder, "llama-server", "exit 0");
  const auto launcher = testing::standInLauncher(folder, program, 0);
  ASSERT_TRUE(launcher);
  struct Case {
    std::string name;
    bool useMocks;
    LLMBackend backend;
    std::shared_ptr<LlamaServerLauncher> launcher;
  };
  // The first three cases differ from a checked launch in mocks, backend or launcher. The last has
  // mocks off, the local backend and a launcher, so the model being served is the one thing left
  // that can turn the check off.
  const std::vector<Case> cases{
      {"mocks", true, LLMBackend::local, launcher},
      {"remote backend", false, LLMBackend::openRouter, launcher},
      {"no launcher", false, LLMBackend::local, nullptr},
      {"a model outside the pack", false, LLMBackend::local, launcher},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    AppLaunchConfig config;
    config.useMocks = testCase.useMocks;
    config.llmBackend = testCase.backend;
    AppServices services;
    services.llamaServerLauncher = testCase.launcher;
    ModelFixture fixture(config, services);
    EXPECT_FALSE(fixture.model->checksReaderPack());
    EXPECT_EQ(damageOf(fixture), std::nullopt);
    // With no check there is no list of files, and the repair must still come to its end.
    fixture.finish(spawn(fixture.main, fixture.model->removeDamagedReaderPackFiles()));
  }
}

TEST(ReaderPack, ALauncherServingTheProductionPackHasItChecked) {
  ScratchFolder folder("reader-pack-production");
  // Set before modelInstallDirectory is asked for, so that the production pack is looked for under
  // the scratch folder and not in the user's own data. The value lasts for the scope of the test.
  testing::ScopedEnvironmentValue data("XDG_DATA_HOME", (folder.path() / "data").string());
  const auto& production = LLMPackBootstrap::PinnedPack::production();
  // The folder as a directory URL: compared as the same folder.
  ModelFixture fixture(
      {}, servicesServing(folder,
                          (LlamaServerLaunchConfig::modelInstallDirectory() / production.directoryName).string() + "/"));
  ASSERT_TRUE(fixture.model->checksReaderPack());
  // Nothing is installed here: every pinned file counts as damaged.
  const auto damage = damageOf(fixture);
  ASSERT_TRUE(damage.has_value());
  // The count and the byte total are both compared with the pack's own figures, so the test holds
  // when the pinned list changes.
  EXPECT_EQ(damage->fileNames.size(), production.files.size());
  EXPECT_EQ(damage->bytes, production.expectedBytes());
}

// The production pack put in place by hand: this build carries no digests
// for it, so nothing tells its files' contents from the download's; they are
// neither reported damaged nor removed by a repair. A missing file still
// counts, with its full pinned size.
TEST(ReaderPack, HandPlacedFilesOfAPackWithoutDigestsAreNeitherDamagedNorRemoved) {
  ScratchFolder folder("reader-pack-by-hand");
  testing::ScopedEnvironmentValue data("XDG_DATA_HOME", (folder.path() / "data").string());
  const auto& production = LLMPackBootstrap::PinnedPack::production();
  const fs::path packFolder = LlamaServerLaunchConfig::modelInstallDirectory() / production.directoryName;
  std::vector<fs::path> placed;
  for (const auto& file : production.files) {
    // README.md is left out on purpose, as the one missing file the check has to find.
    if (file.filename == "README.md") continue;
    placed.push_back(packFolder / file.filename);
    // A sparse file has the full pinned length and hardly any disk use. With the sizes right and
    // the contents plainly not those of a model, the absence of a digest is what keeps these files
    // from being reported.
    testing::makeSparseFile(placed.back(), file.expectedBytes);
  }
  ModelFixture fixture({}, servicesServing(folder, packFolder));
  ASSERT_TRUE(fixture.model->checksReaderPack());

  const auto damage = damageOf(fixture);
  ASSERT_TRUE(damage.has_value());
  EXPECT_EQ(damage->fileNames, std::vector<std::string>{"README.md"});
  // The pinned size of README.md alone: the placed files add nothing.
  EXPECT_EQ(damage->bytes, 5366);
  // The repair gets a damage list that names just the missing file, so it has nothing to delete
  // and the placed files must all survive.
  fixture.finish(spawn(fixture.main, fixture.model->removeDamagedReaderPackFiles()));
  for (const auto& file : placed) EXPECT_TRUE(fs::exists(file)) << file;
}

TEST(ReaderPack, ThePackOverrideIsCheckedUnderMocksAndTheRemoteBackendToo) {
  // Both runs use the remote backend, which by itself turned the check off in the launch cases
  // above. The override therefore outranks the backend, with mocks as well as without.
  for (const bool useMocks : {true, false}) {
    TestPack pack;
    // As long as the pinned "{}", so the size cannot give the change away and the digest has to.
    pack.write("c.json", "[]");
    AppLaunchConfig config = pack.launch();
    config.useMocks = useMocks;
    config.llmBackend = LLMBackend::openRouter;
    ModelFixture fixture(config);
    EXPECT_TRUE(fixture.model->checksReaderPack());
    EXPECT_EQ(damageOf(fixture), (ReaderPackDamage{{"c.json"}, 2}));
  }
}

}  // namespace
}  // namespace dedava
