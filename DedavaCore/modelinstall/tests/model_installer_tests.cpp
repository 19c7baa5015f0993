/*
 * Drives a single-file installer and a pack installer against a fake hub and a scratch folder,
 * then judges them by the path or error they return, by what lies on disk and by the requests the
 * hub recorded. A test first registers its files with the hub, which also keeps their bytes for
 * later comparison, and then builds an installer that points at the hub's address and the scratch
 * folder. Where timing matters, the hub is told to hold a response midway, so that a second caller
 * or a cancellation arrives while the transfer is running. One test leaves the installers out and
 * exercises the waiter count of the shared download directly.
 */
#include "download_fixture.h"

#include "foundation/cancellation.h"
#include "modelinstall/pinned_model.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelHub;
using testing::makeSparseFile;
using Fault = FakeModelHub::Fault;
using testing::MiB;
using InstallProgress = LLMModelBootstrap::Progress;
using Reports = testing::ProgressRecorder<InstallProgress>;
using PinnedModel = LLMModelBootstrap::PinnedModel;
using PinnedPack = LLMPackBootstrap::PinnedPack;

// The refusal text expected in the placeholder test spells this value out, so the two change
// together.
constexpr const char* packRepo = "owner/pack";
constexpr const char* packRevision = "89abcdef0123456789abcdef0123456789abcdef";

// GoogleTest builds this fixture anew for each test, so request counts, files on disk and
// remembered contents start empty every time.
class Installers : public ::testing::Test {
 protected:
  // A file of the pack served by the hub, pinned to its real size and digest.
  PinnedModel served(const std::string& name, std::int64_t size, std::uint32_t seed) {
    // The hub's copy, the pin and the remembered copy all come from this one string, so an
    // undamaged transfer passes both the size and the digest check.
    std::string bytes = FakeModelHub::generated(size, seed);
    hub.addFile(packRepo, packRevision, name, bytes);
    // Tests compare installed files with this copy, and also write it to disk themselves to stand
    // for a file that is already complete.
    contents[name] = bytes;
    return {"Test pack: " + name, packRepo, packRevision, name, size, testing::sha256Of(bytes)};
  }
  // Building the pack also registers its files with the hub, so a test calls this before it
  // installs. The order matters: tests take files[1] to be weights.bin and add up files[0] and
  // files[1] to find a progress mark. The 900 bytes of config.json also appear as a plain number
  // in the damaged-folder test.
  PinnedPack pack() {
    PinnedPack built{"Test pack", packRepo, packRevision, "TestPack", {}};
    built.files = {served("config.json", 900, 1), served("weights.bin", 2 * MiB + 77, 2),
                   served("tokenizer.json", 3000, 3)};
    return built;
  }
  // The disk space test passes its own function here to dictate the free space; the other tests
  // leave it empty.
  LLMModelBootstrap fileInstaller(const PinnedModel& model, FreeDiskBytes free = {}) {
    return LLMModelBootstrap(model, scratch.path(), downloader, std::move(free), hub.url());
  }
  // The scratch folder is the parent: the pack ends up in "TestPack" inside it, next to the
  // staging folder ".partial-TestPack".
  LLMPackBootstrap packInstaller(const PinnedPack& p) {
    return LLMPackBootstrap(p, scratch.path(), downloader, {}, hub.url());
  }
  // Holds one entry per request for the file, so the size counts transfers and an empty list means
  // the file was not asked for. An entry is the Range value that was sent, such as
  // "bytes=1048586-".
  std::vector<std::string> ranges(const std::string& name) { return hub.ranges(packRepo, packRevision, name); }

  FakeModelHub hub;
  testing::ScratchFolder scratch{"installers"};
  // Declared before the downloader, which is built from it; members are initialised in the order
  // of declaration.
  testing::RecordedSleeps sleeps;
  ResumableDownloader downloader = testing::recordingDownloader(sleeps);
  std::map<std::string, std::string> contents;
};

TEST_F(Installers, FileOfThePinnedSizeIsInstalledAndOtherSizesAreFetched) {
  auto model = served("weights.bin", 5000, 9);
  auto installer = fileInstaller(model);
  EXPECT_EQ(installer.remainingBytes(), 5000);
  // One byte either side of the pinned 5000. Neither copy counts as installed, and each is
  // replaced by the served bytes rather than extended or kept.
  for (std::int64_t size : {4999, 5001}) {
    std::ofstream(installer.destinationURL(), std::ios::binary) << std::string(static_cast<std::size_t>(size), 'x');
    EXPECT_EQ(installer.installedModelURL(), std::nullopt);
    Reports reports;
    EXPECT_EQ(installer.ensureAvailable(reports.callback()), installer.destinationURL());
    EXPECT_EQ(testing::fileContents(installer.destinationURL()), contents["weights.bin"]);
    EXPECT_EQ(reports.taken().back(), (InstallProgress{5000, 5000, false, std::nullopt}));
  }
  Reports reports;
  std::ofstream(installer.destinationURL(), std::ios::binary) << std::string(5000, 'y');  // the size alone decides
  EXPECT_EQ(installer.ensureAvailable(reports.callback()), installer.destinationURL());
  // A file that is already in place still yields one report, the completed one, so a caller's
  // progress display reaches its end.
  EXPECT_EQ(reports.taken(), (std::vector<InstallProgress>{{5000, 5000, false, std::nullopt}}));
  // One request for each of the two wrong sizes; the 5000-byte copy of 'y' added none.
  EXPECT_EQ(ranges("weights.bin").size(), 2u);
  EXPECT_EQ(installer.remainingBytes(), 0);
}

TEST_F(Installers, RemainingBytesCountThePartialFile) {
  auto installer = fileInstaller({"w", packRepo, packRevision, "w.bin", 10'000, std::string(64, '0')});
  auto partial = ResumableDownloader::partialURL(installer.destinationURL());
  // The remainder is the pinned size less the partial file's size, held at zero: 10,000 − 2,500
  // leaves 7,500, while a partial file of 12,000 bytes gives 0 and not −2,000.
  for (auto [partialBytes, remaining] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, 10'000}, {2'500, 7'500}, {10'000, 0}, {12'000, 0}}) {
    testing::makeSparseFile(partial, partialBytes);
    EXPECT_EQ(installer.remainingBytes(), remaining) << partialBytes;
  }
}

TEST_F(Installers, DiskCheckNeedsTheRestPlusTwoGigabytes) {
  PinnedModel large{"Large", packRepo, packRevision, "absent.bin", 1'500'000'000, std::string(64, 'a')};
  // Returns the error text, which tells how far the install got: a disk space message means it
  // stopped before the transfer, and HTTP 404 means the disk check let it through.
  auto check = [&](std::optional<std::int64_t> free) {
    auto installer = fileInstaller(large, [free](const fs::path&) { return free; });
    try {
      installer.ensureAvailable({});
    } catch (const LLMModelBootstrap::BootstrapError& error) {
      return std::string(error.what());
    } catch (const DownloadError& error) {
      return std::string(error.what());  // it went to the hub, which has no such file
    }
    return std::string("installed");
  };
  // 1.5 GB for the file plus 2 GB of reserve is 3,500,000,000 bytes, and exactly that much is
  // enough. Free space that cannot be determined does not block the install either.
  EXPECT_TRUE(check(3'500'000'000).starts_with("Download failed: HTTP 404"));
  EXPECT_TRUE(check(std::nullopt).starts_with("Download failed: HTTP 404"));
  // One byte short is refused. Both figures read 3.5 GB because 3,499,999,999 rounds up at one
  // decimal, so the message can look contradictory at the boundary.
  EXPECT_EQ(check(3'499'999'999), "Not enough free disk space to download the AI model: 3.5 GB needed, 3.5 GB free on " +
                                      scratch.path().string() +
                                      ". Free up space and retry \u2014 the download resumes where it left off.");
}

TEST_F(Installers, ConcurrentCallersShareOneTransferAndOnlyTheFirstSeesProgress) {
  auto model = served("weights.bin", 2 * MiB, 4);
  // The hub stops partway through the 2 MiB body, which keeps the transfer in flight until
  // release().
  hub.script(packRepo, packRevision, "weights.bin", {Fault::holdingAfter(MiB + 10)});
  auto installer = fileInstaller(model);
  Reports first, second;
  auto a = std::async(std::launch::async, [&] { return installer.ensureAvailable(first.callback()); });
  // The first caller must be known to own the transfer before the second starts; otherwise either
  // could become the one that receives progress.
  ASSERT_TRUE(hub.waitUntilHeld());
  auto b = std::async(std::launch::async, [&] { return installer.ensureAvailable(second.callback()); });
  // A caller arriving after the transfer had ended would find the file installed and get one
  // completed report, which would break the check that the second list is empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the second caller join
  hub.release();
  EXPECT_EQ(a.get(), installer.destinationURL());
  EXPECT_EQ(b.get(), installer.destinationURL());
  EXPECT_EQ(ranges("weights.bin").size(), 1u);
  EXPECT_FALSE(first.taken().empty());
  EXPECT_TRUE(second.taken().empty());
}

TEST_F(Installers, CancellingEveryCallerStopsTheTransferAndALaterCallStartsAfresh) {
  auto model = served("weights.bin", 2 * MiB, 5);
  hub.script(packRepo, packRevision, "weights.bin", {Fault::holdingAfter(MiB + 10)});
  auto installer = fileInstaller(model);
  // Each caller has its own stop source, so one can be cancelled without the other.
  std::stop_source stopFirst, stopSecond;
  auto a = std::async(std::launch::async, [&] { return installer.ensureAvailable({}, stopFirst.get_token()); });
  ASSERT_TRUE(hub.waitUntilHeld());
  auto b = std::async(std::launch::async, [&] { return installer.ensureAvailable({}, stopSecond.get_token()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stopFirst.request_stop();  // one waiter is left: the transfer goes on
  // A cancelled caller stops counting as a waiter but still waits for the shared outcome. The
  // timeout therefore shows both that the transfer survived and that the first caller has not
  // returned early.
  EXPECT_EQ(a.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  stopSecond.request_stop();
  // Both callers read the same shared outcome, so both see the cancellation once the count of
  // waiters has gone from 2 to 1 to 0.
  EXPECT_THROW(a.get(), CancelledError);
  EXPECT_THROW(b.get(), CancelledError);
  // Released only after both calls have thrown, which shows that cancelling ends a transfer even
  // while the hub is sending nothing.
  hub.release();
  EXPECT_EQ(installer.ensureAvailable({}), installer.destinationURL());
  auto asked = ranges("weights.bin");
  ASSERT_EQ(asked.size(), 2u);
  // The cancelled transfer left its 1,048,576 + 10 bytes in the partial file, so the later call
  // asks for the rest from offset 1,048,586.
  EXPECT_EQ(asked[1], "bytes=" + std::to_string(MiB + 10) + "-");
}

// The caller that starts a download counts as its waiter from the start: a
// caller who joins and is cancelled before the starter waits does not stop
// the starter's download.
TEST(SharedDownloads, AJoinerCancelledBeforeTheStarterWaitsLeavesTheDownloadRunning) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The work polls every 10 ms and has two ways out: 42 once released, or CancelledError once its
  // stop token is stopped. The result therefore tells whether the download was cancelled.
  auto download = SharedDownload<int>::start([released](const std::stop_token& token) {
    while (released.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      if (token.stop_requested()) throw CancelledError();
    }
    return 42;
  });
  std::stop_source cancelled;
  // The token is stopped before the joiner calls value(), so the stop callback runs as soon as it
  // is constructed. The count goes from the starter's 1 to 2 and back to 1; had start() not
  // counted the starter, it would go from 1 to 0 and cancel the work.
  cancelled.request_stop();
  auto joiner = std::async(std::launch::async, [&] { return download->value(cancelled.get_token()); });
  EXPECT_EQ(joiner.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the joiner's cancellation stopped the starter's download";
  // Must come before the joiner's get(), since the work would otherwise keep looping and get()
  // would block.
  release.set_value();
  EXPECT_EQ(joiner.get(), 42);
  EXPECT_FALSE(download->isCancelled());
}

TEST_F(Installers, PackAssemblesInStagingAndMovesIntoPlace) {
  auto p = pack();
  auto installer = packInstaller(p);
  EXPECT_EQ(installer.remainingBytes(), p.expectedBytes());
  Reports reports;
  EXPECT_EQ(installer.ensureAvailable(reports.callback()), scratch.path() / "TestPack");
  EXPECT_FALSE(fs::exists(scratch.path() / ".partial-TestPack"));
  for (const auto& file : p.files) EXPECT_EQ(testing::fileContents(installer.destinationURL() / file.filename), contents[file.filename]);
  auto list = reports.taken();
  EXPECT_EQ(list.back(), (InstallProgress{p.expectedBytes(), p.expectedBytes(), false, std::nullopt}));
  // 900 + 2,097,229 = 2,098,129 bytes, the point where the second file is complete. A report with
  // this count and the pack's total shows that progress adds up across files.
  std::int64_t firstTwo = p.files[0].expectedBytes + p.files[1].expectedBytes;
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const InstallProgress& r) {
    return r.completedBytes == firstTwo && r.totalBytes == p.expectedBytes();
  }));
  // The count may repeat but must not fall, as it would if each file began again at zero.
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                             [](const InstallProgress& x, const InstallProgress& y) { return x.completedBytes < y.completedBytes; }));
  EXPECT_EQ(installer.remainingBytes(), 0);
}

TEST_F(Installers, DamagedPackFolderIsReclaimedWithoutRefetchingCompleteFiles) {
  auto p = pack();
  auto folder = scratch.path() / "TestPack";
  fs::create_directories(folder);
  std::ofstream(folder / "config.json", std::ios::binary) << contents["config.json"];
  std::ofstream(folder / "weights.bin", std::ios::binary) << "short";
  std::ofstream(folder / ".hidden", std::ios::binary) << "x";
  auto installer = packInstaller(p);
  // Just the complete config.json is deducted. The five bytes of weights.bin earn no credit,
  // because a file of the wrong size has to be fetched whole.
  EXPECT_EQ(installer.remainingBytes(), p.expectedBytes() - 900);
  installer.ensureAvailable({});
  // The complete file is reused from the damaged folder, so it costs no request.
  EXPECT_TRUE(ranges("config.json").empty());
  EXPECT_EQ(ranges("weights.bin").size(), 1u);
  EXPECT_TRUE(p.isInstalled(folder));
  EXPECT_FALSE(fs::exists(folder / ".hidden"));
}

TEST_F(Installers, ForeignEntryInThePackFolderRefusesTheInstall) {
  auto p = pack();
  auto folder = scratch.path() / "TestPack";
  // A folder that is not among the pack's files. The hidden file in the previous test was cleared
  // away; this entry makes the installer refuse instead.
  fs::create_directories(folder / "notes");
  std::ofstream(folder / "config.json", std::ios::binary) << contents["config.json"];
  auto installer = packInstaller(p);
  try {
    installer.ensureAvailable({});
    FAIL() << "installed over a foreign entry";
  } catch (const LLMPackBootstrap::BootstrapError& error) {
    EXPECT_EQ(error, LLMPackBootstrap::BootstrapError::incompleteInstall(folder.string()));
    EXPECT_EQ(std::string(error.what()), "An incomplete copy of the AI model is in the way at " + folder.string() +
                                             ". Move it to the Trash and retry; the download resumes where it left off.");
  }
  // The refusal leaves the foreign entry untouched but has already moved the pack's own complete
  // file into staging, where a retry finds it once the folder is out of the way.
  EXPECT_TRUE(fs::exists(folder / "notes"));
  EXPECT_FALSE(fs::exists(folder / "config.json"));
  EXPECT_EQ(testing::fileContents(installer.stagingURL() / "config.json"), contents["config.json"]);
  EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(Installers, StrayStagedEntriesRefuseAndStaleLocksGo) {
  auto p = pack();
  auto installer = packInstaller(p);
  fs::create_directories(installer.stagingURL());
  // Named as lockURL names the lock of tokenizer.json, with nobody holding it, like one left
  // behind by an earlier run.
  std::ofstream(installer.stagingURL() / "tokenizer.json.lock") << "";
  std::ofstream(installer.stagingURL() / "stray.txt") << "x";
  try {
    installer.ensureAvailable({});
    FAIL() << "moved a stray file into place";
  } catch (const LLMPackBootstrap::BootstrapError& error) {
    EXPECT_EQ(std::string(error.what()), "A file that isn't part of the AI model is in its download at " +
                                             (installer.stagingURL() / "stray.txt").string() +
                                             ". Move it to the Trash and retry.");
  }
  EXPECT_FALSE(fs::exists(installer.destinationURL()));
  // With the stray file gone the same installer object succeeds, so a refusal leaves no state
  // behind that blocks a retry.
  fs::remove(installer.stagingURL() / "stray.txt");
  installer.ensureAvailable({});
  EXPECT_TRUE(p.isInstalled(installer.destinationURL()));
  EXPECT_FALSE(fs::exists(installer.destinationURL() / "tokenizer.json.lock"));
}

TEST_F(Installers, IntegrityCheckFindsAFlippedByteAndRepairRefetchesOnlyThatFile) {
  auto p = pack();
  auto installer = packInstaller(p);
  installer.ensureAvailable({});
  EXPECT_TRUE(p.damagedFiles(installer.destinationURL()).empty());
  auto weights = installer.destinationURL() / "weights.bin";
  std::string bytes = testing::fileContents(weights);
  // Flipping one bit keeps the length, so a size comparison passes and only the digest reveals the
  // change.
  bytes[12345] = static_cast<char>(bytes[12345] ^ 0x01);
  std::ofstream(weights, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_TRUE(p.isInstalled(installer.destinationURL()));  // the size alone does not see it
  auto damaged = p.damagedFiles(installer.destinationURL());
  // An assertion that ends the test, because the files in this list are deleted next.
  ASSERT_EQ(damaged, std::vector<PinnedModel>{p.files[1]});
  installer.removeDamaged(damaged);
  installer.removeDamaged(damaged);  // already gone: fine
  installer.ensureAvailable({});
  EXPECT_TRUE(p.damagedFiles(installer.destinationURL()).empty());
  // The counts cover both installs: config.json was fetched once, weights.bin once at first and
  // once for the repair.
  EXPECT_EQ(ranges("config.json").size(), 1u);
  EXPECT_EQ(ranges("weights.bin").size(), 2u);
  // A folder that does not exist reports every file as damaged, in the pack's own order.
  EXPECT_EQ(p.damagedFiles(scratch.path() / "elsewhere"), p.files);
}

// A build without real pins refuses at once: no request reaches the hub, no
// folder is made, and the text says where to put the file by hand; a file
// put there by hand is taken.
TEST_F(Installers, PlaceholderPinsAreRefusedBeforeAnyTransfer) {
  // Each of the two models has one placeholder and is otherwise properly pinned, which shows that
  // either one alone is enough for a refusal.
  PinnedModel unpinned = served("weights.bin", 4000, 9);
  unpinned.revision = std::string(40, '0');
  PinnedModel undigested = served("config.json", 900, 1);
  undigested.sha256 = std::string(64, '0');
  for (const PinnedModel& model : {unpinned, undigested}) {
    SCOPED_TRACE(model.filename);
    // A folder for each model, not yet created, so that the check below can tell whether the
    // refusal made it.
    const fs::path folder = scratch.path() / ("by-hand-" + model.filename);
    LLMModelBootstrap installer(model, folder, downloader, {}, hub.url());
    try {
      installer.ensureAvailable({});
      ADD_FAILURE() << "a download started";
    } catch (const LLMModelBootstrap::UnpinnedError& error) {
      EXPECT_EQ(std::string(error.what()),
                "This build carries no pin for " + model.displayName + " (owner/pack, " + model.filename +
                    "): its revision or digest is a placeholder, so no download could be checked and none was "
                    "started. To install it by hand, put the file " + model.filename + " (" +
                    std::to_string(model.expectedBytes) + " bytes) into " + folder.string() +
                    "; the installer takes a file of exactly that size.");
    }
    EXPECT_FALSE(fs::exists(folder));
    fs::create_directories(folder);
    // The helper is given a path relative to the scratch folder, hence the conversion.
    scratch.write((folder / model.filename).lexically_relative(scratch.path()).string(), contents[model.filename]);
    EXPECT_EQ(installer.ensureAvailable({}), folder / model.filename);
  }
  PinnedPack production = PinnedPack::production();
  LLMPackBootstrap packInstaller(production, scratch.path(), downloader, {}, hub.url());
  // A pack is refused with the single-file installer's error type, so one handler covers both.
  EXPECT_THROW(packInstaller.ensureAvailable({}), LLMModelBootstrap::UnpinnedError);
  EXPECT_FALSE(fs::exists(packInstaller.stagingURL()));
  EXPECT_EQ(hub.requestCount(), 0u) << "nothing was asked of the hub";
}

// The shipped pack, which carries no pins: the refusal names every file still
// missing with its size, and each file put in place by hand is taken; with
// all of them the pack is installed, and the hub was never asked.
TEST_F(Installers, APackWithoutPinsNamesEveryFileStillMissingAndTakesEachPutInPlace) {
  const PinnedPack& production = PinnedPack::production();
  LLMPackBootstrap installer(production, scratch.path(), downloader, {}, hub.url());
  const fs::path folder = installer.destinationURL();
  const auto refusal = [&] {
    try {
      installer.ensureAvailable({});
    } catch (const LLMModelBootstrap::UnpinnedError& error) {
      return std::string(error.what());
    }
    return std::string("(no refusal)");
  };
  const auto named = [](const PinnedModel& file) {
    return file.filename + " (" + std::to_string(file.expectedBytes) + " bytes)";
  };
  // At the start of a pass the first `placed` files are in the folder at their exact size. The
  // pass checks the refusal, then puts the next file in place for the following pass.
  for (std::size_t placed = 0; placed < production.files.size(); ++placed) {
    SCOPED_TRACE(std::to_string(placed) + " files in place");
    const std::string text = refusal();
    const std::size_t missing = production.files.size() - placed;
    // The wording changes with the count: the last pass has one file missing and names it in the
    // sentence itself, while earlier passes give the number of files.
    EXPECT_NE(text.find(missing == 1 ? "put the file " + named(production.files.back()) + " into " + folder.string()
                                     : "put these " + std::to_string(missing) + " files into " + folder.string()),
              std::string::npos)
        << text;
    for (std::size_t index = 0; index < production.files.size(); ++index) {
      // Checks both directions: with one file placed, the file at index 0 must not be named and
      // those from index 1 on must be.
      EXPECT_EQ(text.find(named(production.files[index])) != std::string::npos, index >= placed)
          << production.files[index].filename << " in " << text;
    }
    // A copy of another size is not taken; one of exactly its size is.
    makeSparseFile(folder / production.files[placed].filename, production.files[placed].expectedBytes + 1);
    EXPECT_NE(refusal().find(named(production.files[placed])), std::string::npos);
    // Sparse files give the pack's very large files their exact size without writing the data,
    // which is enough because a file put in place by hand is accepted by size.
    makeSparseFile(folder / production.files[placed].filename, production.files[placed].expectedBytes);
  }
  EXPECT_EQ(installer.ensureAvailable({}), folder);
  EXPECT_FALSE(fs::exists(installer.stagingURL()));
  EXPECT_EQ(hub.everyRequestCount(), 0u) << "the hub was asked";
}

TEST_F(Installers, ProductionPackRemainingBytesCountItsPartialFiles) {
  LLMPackBootstrap installer(PinnedPack::production(), scratch.path(), downloader, {}, hub.url());
  // The sum of the pack's file sizes with nothing on disk yet, written out as a number, so a
  // change to any pinned size has to be carried over here. Asking for it does not raise the
  // refusal that an install of this pack does.
  EXPECT_EQ(installer.remainingBytes(), 15'392'202'076);
  // Partial files of a pack lie in its staging folder, and their bytes are deducted: 1,000 bytes
  // here lower the figure from 15,392,202,076 to 15,392,201,076.
  testing::makeSparseFile(ResumableDownloader::partialURL(installer.stagingURL() / "model-00001-of-00003.safetensors"),
                          1000);
  EXPECT_EQ(installer.remainingBytes(), 15'392'201'076);
}

}  // namespace
}  // namespace dedava
