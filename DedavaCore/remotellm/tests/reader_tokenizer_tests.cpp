/*
 * Checks ReaderTokenizer and the choice of token counter against small packs whose pins are
 * computed from known bytes. The verify tests write a pack to a scratch folder, damage the files
 * or the pins, and compare the reason that verify throws with the exact expected text. The
 * bootstrap test inspects the installer's settings without installing, and the last test follows
 * makeReaderTokenCounter through an injected counter, a runtime problem and a found runtime. Since
 * the texts are compared whole, a change of wording in the tokenizer code has to be repeated in
 * the two text helpers.
 */
#include "remotellm/reader_tokenizer.h"
#include "remotellm/reader_tokenizer_runtime.h"

#include "foundation/digest.h"
#include "llmserving/llama_server_launch_config.h"
#include "remotellm/audited_remote_model.h"
#include "remotellm/openrouter_error.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// The order counts: verify names the first bad file in pack order, and the upper-case pin case
// relies on the chat template being at index 0.
const std::vector<std::pair<std::string, std::string>> kFiles{
    {"chat_template.jinja", "{{ messages[0]['content'] }}"},
    {"tokenizer.json", "{\"model\": {\"type\": \"BPE\"}}"},
    {"tokenizer_config.json", "{\"eos_token\": \"</s>\"}"},
};

// Sizes and digests are computed from the same kFiles bytes that writePack puts on disk, so an
// undamaged folder matches its pins. Each call returns a fresh pack that a test may alter.
LLMPackBootstrap::PinnedPack pinnedPack() {
  LLMPackBootstrap::PinnedPack pack{.displayName = "Test tokenizer", .repo = "test/tokenizer",
                                    .revision = std::string(40, 'a'), .directoryName = "Test-tokenizer", .files = {}};
  for (const auto& [name, bytes] : kFiles) {
    pack.files.push_back({.displayName = "Test tokenizer: " + name, .repo = pack.repo, .revision = pack.revision,
                          .filename = name, .expectedBytes = static_cast<std::int64_t>(bytes.size()),
                          .sha256 = hexString(Sha256::of(bytes))});
  }
  return pack;
}

void writePack(const ScratchFolder& folder) {
  for (const auto& [name, bytes] : kFiles) folder.write(name, bytes);
}

// The reason of the counterUnavailable error that verify throws; empty when it passes.
std::string verifyReason(const fs::path& folder, const LLMPackBootstrap::PinnedPack& pack) {
  // Only OpenRouterError is turned into a reason; another exception type escapes and fails the
  // test. The kind is checked with EXPECT, so a wrong kind is reported and the text is still
  // returned for comparison.
  try {
    ReaderTokenizer::verify(folder, pack);
    return {};
  } catch (const OpenRouterError& error) {
    EXPECT_EQ(error.kind(), OpenRouterError::Kind::counterUnavailable);
    return error.payload().detail;
  }
}

// This text gives the bare file name and then the folder, while the mismatch text gives the file's
// full path, so the two are not interchangeable.
std::string missingText(const std::string& name, const fs::path& folder) {
  return "the tokenizer file " + name + " is missing from " + folder.string() +
         ". Relaunch the app to download it again";
}

std::string mismatchText(const std::string& name, const fs::path& folder) {
  return "the tokenizer file " + (folder / name).string() + " doesn't match its pinned SHA-256. Move " +
         folder.string() + " to the Trash and relaunch the app to download it again";
}

TEST(ReaderTokenizerVerify, NamesTheFirstBadFileOfThePackOrder) {
  struct Case {
    const char* name;
    // Runs after the intact pack is written and may change the disk, the pins or both.
    std::function<void(const ScratchFolder&, LLMPackBootstrap::PinnedPack&)> damage;
    // A function rather than a string, because the scratch folder's path is known only once the
    // case runs.
    std::function<std::string(const fs::path&)> expected;
  };
  // The length cases turn on a tokenizer.json of 26 bytes. Changing BPE to BPF keeps 26, so only
  // the digest can tell; dropping the last brace gives 25 and adding a newline gives 27. All three
  // must give the mismatch text, not the missing one.
  const std::vector<Case> cases{
      {"intact", [](auto&, auto&) {}, [](auto&) { return std::string(); }},
      {"extra files are ignored",
       [](const ScratchFolder& f, auto&) {
         f.write("README.md", "x");
         fs::create_directory(f.path() / "extra");
       },
       [](auto&) { return std::string(); }},
      {"missing config", [](const ScratchFolder& f, auto&) { fs::remove(f.path() / "tokenizer_config.json"); },
       [](const fs::path& p) { return missingText("tokenizer_config.json", p); }},
      {"folder in the file's place",
       [](const ScratchFolder& f, auto&) {
         // The file has to go first, since create_directory fails where a regular file already has
         // the name. A folder there counts as a missing file.
         fs::remove(f.path() / "tokenizer.json");
         fs::create_directory(f.path() / "tokenizer.json");
       },
       [](const fs::path& p) { return missingText("tokenizer.json", p); }},
      {"one byte changed",
       [](const ScratchFolder& f, auto&) { f.write("tokenizer.json", "{\"model\": {\"type\": \"BPF\"}}"); },
       [](const fs::path& p) { return mismatchText("tokenizer.json", p); }},
      {"one byte short",
       [](const ScratchFolder& f, auto&) { f.write("tokenizer.json", "{\"model\": {\"type\": \"BPE\"}"); },
       [](const fs::path& p) { return mismatchText("tokenizer.json", p); }},
      {"several bad: the first in pack order",
       [](const ScratchFolder& f, auto&) {
         // The damage is done against the pack order: the third file is removed, then the second
         // is changed. The second must still be the one named.
         fs::remove(f.path() / "tokenizer_config.json");
         f.write("tokenizer.json", "changed");
       },
       [](const fs::path& p) { return mismatchText("tokenizer.json", p); }},
      // What is read is bounded by the pin, never waited on, and may be a link.
      {"a FIFO in the file's place",
       [](const ScratchFolder& f, auto&) {
         // Opening a FIFO for plain reading blocks until a writer comes, so verify must turn it
         // down without such a wait and report the file as missing.
         fs::remove(f.path() / "tokenizer.json");
         testing::makeFifo(f.path() / "tokenizer.json");
       },
       [](const fs::path& p) { return missingText("tokenizer.json", p); }},
      {"one byte more",
       [](const ScratchFolder& f, auto&) { f.write("tokenizer.json", "{\"model\": {\"type\": \"BPE\"}}\n"); },
       [](const fs::path& p) { return mismatchText("tokenizer.json", p); }},
      {"a link to the same bytes",
       [](const ScratchFolder& f, auto&) {
         // The bytes stay in the folder under another name, so following the link leads to a
         // regular file with the pinned size and digest.
         fs::rename(f.path() / "tokenizer.json", f.path() / "elsewhere.json");
         fs::create_symlink(f.path() / "elsewhere.json", f.path() / "tokenizer.json");
       },
       [](auto&) { return std::string(); }},
      {"upper-case pin",
       [](auto&, LLMPackBootstrap::PinnedPack& pack) {
         // The digest on disk is still right; only the letters of the pin change case, which shows
         // that the pin is compared case-sensitively. The cast keeps toupper within its defined
         // range, as a negative char would not be.
         for (char& c : pack.files[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       [](const fs::path& p) { return mismatchText("chat_template.jinja", p); }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Folder and pack are made anew for each case, so no damage carries over to the next.
    ScratchFolder folder("reader-tokenizer");
    writePack(folder);
    auto pack = pinnedPack();
    testCase.damage(folder, pack);
    // Every case runs inside readsWithoutWaiting, on the path where the FIFO case puts its pipe,
    // and the lambda's reason is what gets compared.
    EXPECT_EQ(testing::readsWithoutWaiting(folder.path() / "tokenizer.json",
                                           [&] { return verifyReason(folder.path(), pack); }),
              testCase.expected(folder.path()));
  }
}

TEST(ReaderTokenizerVerify, APackWithoutFilesPassesAndNothingOnDiskChanges) {
  ScratchFolder folder("reader-tokenizer");
  auto empty = pinnedPack();
  empty.files.clear();
  // With no files to check, even a folder that does not exist passes.
  EXPECT_EQ(verifyReason(folder.path() / "absent", empty), "");
  folder.write("tokenizer.json", "changed");
  // The folder now holds one wrong file and lacks the other two. Verify must only report this: the
  // wrong file keeps its bytes and the absent template is not created.
  EXPECT_NE(verifyReason(folder.path(), pinnedPack()), "");
  EXPECT_EQ(testing::fileContents(folder.path() / "tokenizer.json"), "changed");
  EXPECT_FALSE(fs::exists(folder.path() / "chat_template.jinja"));
}

TEST(ReaderTokenizerBootstrap, InstallsThePinnedPackWhereTheLaunchSettingSays) {
  EXPECT_EQ(ReaderTokenizer::installDirectoryEnvironmentKey, "DEDAVA_READER_TOKENIZER_ROOT");
  ScratchFolder root("reader-tokenizer-root");
  const auto installer = ReaderTokenizer::bootstrap(root.path(), LLMModelBootstrap::PinnedModel::huggingFace);
  EXPECT_EQ(installer->pack(), LLMPackBootstrap::PinnedPack::productionTokenizer());
  EXPECT_EQ(installer->destinationURL(), root.path() / "Qwen3.8-27B-tokenizer");
  EXPECT_EQ(installer->host(), "https://huggingface.co");
  EXPECT_EQ(installer->downloader().retryPolicy, (ResumableDownloader::RetryPolicy{8, 1, 120}));
  EXPECT_EQ(installer->downloader().requestTimeout, 60);
  // ASSERT rather than EXPECT, because the next line calls this function and an empty one must not
  // be called.
  ASSERT_TRUE(installer->freeDiskBytes());
  EXPECT_TRUE(installer->freeDiskBytes()(root.path()).has_value());

  // The texts name the folder the pack is in.
  const fs::path folder = installer->destinationURL();
  // Making the installer downloads nothing, so the first file of the pack is still missing from
  // the destination.
  EXPECT_EQ(verifyReason(folder, installer->pack()), missingText("chat_template.jinja", folder));

  // Without a root the pack goes beside the models in their install directory, and the host is
  // taken as given.
  const auto standard = ReaderTokenizer::bootstrap(std::nullopt, "https://hub.example");
  EXPECT_EQ(standard->destinationURL(),
            LlamaServerLaunchConfig::modelInstallDirectory() / "Qwen3.8-27B-tokenizer");
  EXPECT_EQ(standard->host(), "https://hub.example");
}

TEST(ReaderTokenCounterChoice, InjectedUnavailableAndRealCounters) {
  const std::vector<LlamaMessage> ready{{"user", "ready"}};
  ScratchFolder folder("reader-tokenizer-choice");

  auto injected = std::make_shared<UnavailableReaderTokenCounter>("injected");
  // The runtime here holds a problem text, yet no problem is reported: an injected counter wins
  // before the runtime matters.
  auto choice = makeReaderTokenCounter({.override = injected, .runtime = std::string("never read")});
  EXPECT_EQ(choice.counter, injected);
  EXPECT_FALSE(choice.problem);

  // The result holds either a runtime or, as here in an empty folder, the reason as a string.
  auto missing = ReaderTokenizerRuntime::find(folder.path() / "node", folder.path());
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  const std::string reason = std::get<std::string>(missing);
  EXPECT_NE(reason.find("Node.js"), std::string::npos) << reason;
  EXPECT_NE(reason.find((folder.path() / "node").string()), std::string::npos) << reason;
  EXPECT_TRUE(reason.ends_with("Reinstall the app.")) << reason;

  // A runtime problem still yields a counter, so callers need no null check; the reason comes both
  // in problem and in the error thrown by a count.
  choice = makeReaderTokenCounter({.runtime = missing});
  EXPECT_EQ(choice.problem, reason);
  EXPECT_EQ(choice.counter->counterIdentity(), "unavailable");
  try {
    choice.counter->countPromptTokens(ready, true, "medium", TaskContext{});
    ADD_FAILURE() << "counted without a runtime";
  } catch (const OpenRouterError& error) {
    EXPECT_EQ(error, OpenRouterError::counterUnavailable(reason));
  }

  // The shell stands in for Node.js as a program that exists, so the search gets past that check
  // and fails on the modules.
  auto noModules = ReaderTokenizerRuntime::find(fs::path("/bin/sh"), folder.path());
  ASSERT_TRUE(std::holds_alternative<std::string>(noModules));
  EXPECT_NE(std::get<std::string>(noModules).find("tokenizer modules are not in " + folder.path().string()),
            std::string::npos);

  // With a runtime, the real counter on the pinned pack in the chosen folder;
  // nothing starts until the first count.
  choice = makeReaderTokenCounter({.readerTokenizerRoot = folder.path(),
                                   .runtime = ReaderTokenizerRuntime{"/bin/sh", folder.path()},
                                   .logFile = folder.path() / "logs" / "dedava-reader-tokenizer.log"});
  EXPECT_FALSE(choice.problem);
  EXPECT_EQ(choice.counter->counterIdentity(),
            "pinned-tokenizer:" + AuditedRemoteModel::openRouterQwen38_27B().tokenizerManifestDigest());
  // The choice succeeded although the pack is absent; the gap shows only at the first count, which
  // reports the missing file before the shell could be of use as Node.js.
  try {
    choice.counter->countPromptTokens(ready, true, "medium", TaskContext{});
    ADD_FAILURE() << "counted without the pack";
  } catch (const OpenRouterError& error) {
    EXPECT_EQ(error.payload().detail,
              missingText("chat_template.jinja", folder.path() / "Qwen3.8-27B-tokenizer"));
  }
  // Neither making the counter nor the failed count created the log's folder.
  EXPECT_FALSE(fs::exists(folder.path() / "logs"));
  EXPECT_EQ(NodeReaderTokenCounter::standardLogFile().filename(), "dedava-reader-tokenizer.log");
}

}  // namespace
}  // namespace dedava
