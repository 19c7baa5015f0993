// The software updates against a stand-in feed on 127.0.0.1: which launches
// get an updater, the schedule, a newer signed release offered and its file
// verified, and every refusal leaving nothing behind. The release key is a
// pair made with `openssl genpkey` for this run; feeds are signed with
// `openssl pkeyutl`.
#include "firstrun/dezuza_updater.h"

#include "appmodel/app_launch_config.h"
#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "foundation/base64.h"
#include "foundation/digest.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "testsupport/loopback_server.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace dedava::dezuza {

namespace {

using Kind = DezuzaUpdateNotice::Kind;

// An Ed25519 pair made by the openssl program, which also signs.
class ReleaseKey {
 public:
  // Makes the pair in two runs: the private key is written as PEM, then its public half is
  // exported as DER. The PEM stays on disk because sign() hands its path to openssl, so the folder
  // must outlive this object.
  explicit ReleaseKey(const std::filesystem::path& folder) : privateKey_(folder / "release-key.pem") {
    run({"genpkey", "-algorithm", "ed25519", "-out", privateKey_.string()});
    const std::filesystem::path der = folder / "release-key.der";
    run({"pkey", "-in", privateKey_.string(), "-pubout", "-outform", "DER", "-out", der.string()});
    // An Ed25519 public key in DER is a 12-byte header followed by the 32 raw key bytes, 44 in
    // all, so the tail is the key.
    const std::string bytes = dedava::testing::fileContents(der);
    // Without this check, end() - 32 would point before the start of a shorter string.
    if (bytes.size() < 32) throw std::runtime_error("openssl wrote no public key");
    std::copy(bytes.end() - 32, bytes.end(), publicKey_.begin());
  }

  const Ed25519PublicKey& publicKey() const { return publicKey_; }

  // The Base64 of the signature over exactly these bytes.
  std::string sign(const std::string& bytes) const {
    // Message and signature use fixed names beside the key and are overwritten by each call, so
    // calls on one key must not overlap.
    const std::filesystem::path folder = privateKey_.parent_path();
    const std::filesystem::path message = folder / "message";
    const std::filesystem::path signature = folder / "message.sig";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // openssl opens the file.
    std::ofstream(message, std::ios::binary) << bytes;
    // Ed25519 signs the message itself rather than a digest made beforehand, hence -rawin.
    run({"pkeyutl", "-sign", "-inkey", privateKey_.string(), "-rawin", "-in", message.string(), "-out",
         signature.string()});
    const std::string raw = dedava::testing::fileContents(signature);
    // The text ends in a line break, so each test with a good signature also needs the verifier to
    // accept one.
    return base64Encode(std::vector<std::uint8_t>(raw.begin(), raw.end())) + "\n";
  }

 private:
  // Throws on any unsuccessful exit, so a missing or failing openssl stops the suite with its
  // error text instead of leaving an all-zero key in use.
  static void run(std::vector<std::string> arguments) {
    ProcessSpec spec;
    spec.executable = "openssl";
    spec.arguments = std::move(arguments);
    const ProcessResult result = runProcess(spec);
    if (!result.exit.succeeded()) {
      throw std::runtime_error("openssl failed (install Debian's openssl package): " + result.standardErrorTail);
    }
  }

  // Only the path is held; the key's bytes stay in the file.
  std::filesystem::path privateKey_;
  Ed25519PublicKey publicKey_{};
};

// The stand-in feed: a feed, its signature and a file, each answer changeable.
class StandInFeed {
 public:
  StandInFeed() {
    // One route takes all paths. The handler runs on the server's threads while a test changes the
    // answers on its own, so both sides lock the mutex.
    server_.server().Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so a request that ends in 404 counts too. That lets a count of
      // 0 prove that a path was never asked for.
      ++requests_[request.path];
      const auto found = answers_.find(request.path);
      if (found == answers_.end()) {
        response.status = 404;
        return;
      }
      // Still under the lock, as answer() could otherwise replace the string while it is being
      // read.
      response.set_content(found->second, "application/octet-stream");
    });
    // Started after the route is registered, so no request can arrive before there is a handler.
    server_.start();
  }
  void answer(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(body);
  }
  // From here on the path answers 404, while its request count stays.
  void forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    answers_.erase(path);
  }
  // Looks up with find, since operator[] would add an entry and can't be used in a const method. A
  // path never asked for gives 0.
  int requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = requests_.find(path);
    return found == requests_.end() ? 0 : found->second;
  }
  std::string url(const std::string& path) const { return server_.url(path); }

 private:
  dedava::testing::LoopbackServer server_;
  // Mutable so that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, std::string> answers_;
  std::map<std::string, int> requests_;
};

// Writes whatever it is given without checking it, so tests can state a wrong size or checksum.
// The notes are fixed, and the offer test compares them word for word.
std::string feedDocument(const std::string& version, std::int64_t build, const std::string& url, std::int64_t sizeBytes,
                         const std::string& sha256) {
  Json feed = {{"version", version}, {"build", build},    {"notes", "Faster clips.\nFewer crashes."},
               {"url", url},         {"size", sizeBytes}, {"sha256", sha256}};
  return dumpJsonPretty(feed);
}

// Each test gets a fresh fixture, with its own feed, folder, executor and list of notices; only
// the key pair is shared. The usual path is publish(), makeUpdater(), then checkNow() or
// waitFor(), and at last a look at the notices, the request counts and keptFiles().
class Updates : public ::testing::Test {
 protected:
  // One pair serves the whole suite, which saves two openssl runs per test. The folder comes first
  // because the key is written into it.
  static void SetUpTestSuite() {
    keyFolder = std::make_unique<dedava::testing::ScratchFolder>("update-key");
    key = std::make_unique<ReleaseKey>(keyFolder->path());
  }
  static void TearDownTestSuite() {
    // The reverse of the set-up order: the key refers to a file in the folder.
    key.reset();
    keyFolder.reset();
  }

  void SetUp() override {
    // 13 + 3000 = 3013 bytes, which the offer's message shows as 3 KB.
    file = "release file " + std::string(3000, 'z');
    feed.answer("/files/zareve-veduri-2.0.0.deb", file);
    // Size and checksum are taken from the file itself, so unless a test publishes something else,
    // the feed offers a sound build 2 to the running build 1.
    publish(feedDocument("2.0.0", 2, feed.url("/files/zareve-veduri-2.0.0.deb"), std::ssize(file),
                         hexString(Sha256::of(file))));
  }

  // Serves the feed with a good signature.
  void publish(const std::string& document) {
    // The signature covers exactly the string served. The two answers are set one after the other,
    // so publish only while no check is running: a check in between could pair the new feed with
    // the old signature.
    feed.answer("/feed.json", document);
    feed.answer("/feed.json.sig", key->sign(document));
  }

  // Options that make the updater available in a default launch; a test changes the one value it
  // is about.
  DezuzaUpdater::Options options() const {
    DezuzaUpdater::Options made;
    made.feedAddress = feed.url("/feed.json");
    made.publicKey = key->publicKey();
    made.runningVersion = "1.0.0";
    made.runningBuild = 1;
    made.downloadFolder = downloads();
    return made;
  }

  // A test's updater is gone by now: ending, it cancelled its schedule,
  // whose sleep then posted its wake-up here. Served, the schedule ends;
  // left queued, its frame would outlive the executor.
  void TearDown() override { main.runUntilIdle(); }
  std::filesystem::path downloads() const { return scratch.path() / "updates"; }
  std::vector<std::string> keptFiles() const {
    std::vector<std::string> names;
    // The folder may not exist when nothing was downloaded, and directory_iterator would throw on
    // it. A missing folder therefore counts as empty.
    if (!std::filesystem::exists(downloads())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(downloads())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Set the launch member before calling this, as it is handed to the updater here. The presenter
  // captures the fixture and appends to notices, which so becomes a record of what the user would
  // have seen, in order.
  std::unique_ptr<DezuzaUpdater> makeUpdater(DezuzaUpdater::Options chosen) {
    auto updater = std::make_unique<DezuzaUpdater>(main, pool, launch, std::move(chosen));
    updater->setPresenter([this](const DezuzaUpdateNotice& notice) { notices.push_back(notice); });
    return updater;
  }
  // Runs the main executor until the condition holds (the checks run on the pool).
  bool waitFor(const std::function<bool()>& condition) {
    // This limit is real time and apart from the executor's own clock, which the tests move with
    // advance(). A condition that never holds gives false after 20 seconds instead of a hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      // Runs before the condition is tested, so results the pool has already posted are taken into
      // account. The short sleep below gives the pool time to post more.
      main.runUntilIdle();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // A check by the user, to its notice.
  const DezuzaUpdateNotice& checkNow(DezuzaUpdater& updater) {
    // Remembered so that a notice from an earlier check can't end the wait.
    const std::size_t before = notices.size();
    updater.checkForUpdates();
    // Must be false at once, before the executor has run anything: a second check can't begin
    // while one is under way.
    EXPECT_FALSE(updater.canCheckForUpdates());
    // Waits for the notice and for the updater to be free again, so the caller can start the next
    // check or download straight away.
    EXPECT_TRUE(waitFor([&] { return notices.size() > before && updater.canCheckForUpdates(); }));
    // The reference points into the vector and may dangle after the next notice is added, so
    // callers that carry on take a copy.
    return notices.back();
  }

  static inline std::unique_ptr<dedava::testing::ScratchFolder> keyFolder;
  static inline std::unique_ptr<ReleaseKey> key;
  // Apart from the key's folder, so the key files never show up in keptFiles().
  dedava::testing::ScratchFolder scratch{"updates"};
  StandInFeed feed;
  std::string file;
  AppLaunchConfig launch;
  // Its timers move only through advance(), so a day's wait takes no real time.
  ManualMainExecutor main;
  BackgroundPool pool{2};
  std::vector<DezuzaUpdateNotice> notices;
};

TEST_F(Updates, OnlyASafeFeedInARealLaunchWithAReleaseKeyGetsAnUpdater) {
  struct Row {
    std::string address;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"https://updates.example.org/feed.json", true},
      {"https://updates.example.org:8443/a/b/feed.json?channel=beta", true},
      {"http://127.0.0.1/feed.json", true},
      {"http://127.0.0.1:54321/any/path", true},
      {"http://localhost:8080/feed.json", true},
      {"http://localhost", true},
      {"http://user@localhost/feed.json", true},
      {"http://127.0.0.2/feed.json", false},
      {"http://updates.example.org/feed.json", false},
      {"http://[::1]/feed.json", false},
      {"http://LOCALHOST/feed.json", false},
      {"HTTPS://updates.example.org/feed.json", false},
      {"http://localhost@evil.example/feed.json", false},
      {"http://127.0.0.1.evil.example/feed.json", false},
      {"http://127.0.0.1:0/feed.json", false},
      {"http://127.0.0.1:99999/feed.json", false},
      {"http://127.0.0.1 /feed.json", false},
      {"http://127.0.0.1\\@evil.example/", false},
      {"ftp://127.0.0.1/feed.json", false},
      {"https:///feed.json", false},
      {"updates.example.org/feed.json", false},
      {"127.0.0.1/feed.json", false},
      {"", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    // The rule is tested directly and then through an updater, so the two can't drift apart. That
    // updater is never started and is gone at the end of its statement.
    EXPECT_EQ(DezuzaUpdateFeed::isAcceptableAddress(row.address), row.accepted);
    auto chosen = options();
    chosen.feedAddress = row.address;
    EXPECT_EQ(makeUpdater(chosen)->isAvailable(), row.accepted);
  }

  struct Launch {
    const char* name;
    bool useMocks;
    bool useEphemeralStore;
  };
  // Each flag is set alone, with a good address and key, to show that either one is enough to
  // leave the launch without an updater.
  for (const Launch& kind : {Launch{"mock services", true, false}, Launch{"a throw-away store", false, true}}) {
    SCOPED_TRACE(kind.name);
    launch.useMocks = kind.useMocks;
    launch.useEphemeralStore = kind.useEphemeralStore;
    auto updater = makeUpdater(options());
    EXPECT_FALSE(updater->isAvailable());
    EXPECT_FALSE(updater->canCheckForUpdates());
    // Both calls must do nothing here: no timer is left below, and the feed's request count is
    // still 0 further down.
    updater->start();
    updater->checkForUpdates();
    main.runUntilIdle();
    EXPECT_EQ(main.pendingTimerCount(), 0u);
  }
  // Back to an ordinary launch, so the missing key is the only reason left for a refusal.
  launch = AppLaunchConfig{};
  auto keyless = options();
  keyless.publicKey.reset();
  EXPECT_FALSE(makeUpdater(keyless)->isAvailable());
  EXPECT_FALSE(DezuzaUpdater::builtInPublicKey()) << "this build carries no release key";
  EXPECT_EQ(feed.requests("/feed.json"), 0);

  // Declared before the settings that use it, so the folder is removed after they are gone.
  dedava::testing::ScratchFolder settingsFolder("update-settings");
  SettingsStore settings(settingsFolder.path() / "settings.json");
  EXPECT_EQ(DezuzaUpdater::feedAddress(settings), "");
  settings.setString("dezuza.updateFeedURL", "https://updates.example.org/feed.json");
  EXPECT_EQ(DezuzaUpdater::Options::production(settings).feedAddress, "https://updates.example.org/feed.json");
}

// Follows the schedule on the manual clock: first check after 30 seconds, then one every 24 hours,
// with one pending timer at a time.
TEST_F(Updates, StartingTwiceSchedulesOnceSoonThenDaily) {
  auto updater = makeUpdater(options());
  ASSERT_TRUE(updater->isAvailable());
  EXPECT_TRUE(updater->canCheckForUpdates());
  updater->start();
  // A second start must not add a second schedule; the single pending timer below shows it.
  updater->start();
  main.runUntilIdle();
  EXPECT_EQ(main.pendingTimerCount(), 1u);
  // 29 seconds bring no request and the 30th brings the first, which pins the delay from both
  // sides.
  main.advance(std::chrono::seconds(29));
  EXPECT_EQ(feed.requests("/feed.json"), 0);
  main.advance(std::chrono::seconds(1));
  // The signature's count shows that this check has begun, and canCheckForUpdates() that it has
  // also ended. Looking at the notices after only one of the two could be too early.
  ASSERT_TRUE(waitFor([&] { return feed.requests("/feed.json.sig") == 1 && updater->canCheckForUpdates(); }));
  // A scheduled check shows only an offer.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, Kind::available);
  // The manual clock stood still during the wait, so the day counts from the first check: nothing
  // at 23:59:59, the second check one second later.
  main.advance(std::chrono::hours(24) - std::chrono::seconds(1));
  EXPECT_EQ(feed.requests("/feed.json"), 1);
  main.advance(std::chrono::seconds(1));
  ASSERT_TRUE(waitFor([&] { return feed.requests("/feed.json.sig") == 2 && updater->canCheckForUpdates(); }));
  EXPECT_EQ(feed.requests("/feed.json"), 2);
  EXPECT_EQ(main.pendingTimerCount(), 1u);

  // The running version again. The size of 1 and the checksum are well formed but don't fit the
  // file, which doesn't matter as nothing is downloaded.
  publish(feedDocument("1.0.0", 1, feed.url("/files/zareve-veduri-2.0.0.deb"), 1, std::string(64, 'a')));
  main.advance(std::chrono::hours(24));
  ASSERT_TRUE(waitFor([&] { return feed.requests("/feed.json.sig") == 3 && updater->canCheckForUpdates(); }));
  // The two are the offers of the first and second check: the same release is offered again each
  // day.
  EXPECT_EQ(notices.size(), 2u);  // up to date: nothing shown
}

TEST_F(Updates, ANewerSignedReleaseIsOfferedAndItsFileVerified) {
  auto updater = makeUpdater(options());
  int canCheckChanges = 0;
  auto token = updater->observe([&] { ++canCheckChanges; });
  // A copy, because the download below adds another notice to the vector.
  const DezuzaUpdateNotice offer = checkNow(*updater);
  // One change when the check begins and one when it ends.
  EXPECT_EQ(canCheckChanges, 2);
  ASSERT_EQ(offer.kind, Kind::available);
  EXPECT_EQ(offer.title, "Zareve Veduri 2.0.0 is available");
  EXPECT_EQ(offer.message,
            "You have 1.0.0 (build 1). Download 2.0.0 (build 2) (3 KB)? Its file is checked against the signed "
            "release information, and nothing is installed until you open it.");
  ASSERT_TRUE(offer.release);
  EXPECT_EQ(offer.release->notes, "Faster clips.\nFewer crashes.");
  EXPECT_EQ(feed.requests("/files/zareve-veduri-2.0.0.deb"), 0);  // nothing fetched before the user agrees

  updater->download(*offer.release);
  // A download takes the same busy state as a check, so neither can start during the other.
  EXPECT_FALSE(updater->canCheckForUpdates());
  ASSERT_TRUE(waitFor([&] { return notices.size() == 2 && updater->canCheckForUpdates(); }));
  const DezuzaUpdateNotice& downloaded = notices.back();
  ASSERT_EQ(downloaded.kind, Kind::downloaded) << downloaded.message;
  // The file is kept under the last part of its address.
  EXPECT_EQ(downloaded.file, downloads() / "zareve-veduri-2.0.0.deb");
  EXPECT_EQ(dedava::testing::fileContents(downloaded.file), file);
  // Exactly one entry: no partial or temporary file stays beside the finished one.
  EXPECT_EQ(keptFiles(), std::vector<std::string>{"zareve-veduri-2.0.0.deb"});
  EXPECT_EQ(downloaded.title, "Zareve Veduri 2.0.0 is downloaded");
}

TEST_F(Updates, TheSameVersionReadsUpToDate) {
  // Size and checksum fit the file, so version and build alone decide the outcome.
  publish(feedDocument("1.0.0", 1, feed.url("/files/zareve-veduri-2.0.0.deb"), std::ssize(file),
                       hexString(Sha256::of(file))));
  auto updater = makeUpdater(options());
  const DezuzaUpdateNotice notice = checkNow(*updater);
  EXPECT_EQ(notice.kind, Kind::upToDate);
  EXPECT_EQ(notice.title, "You're up to date");
  EXPECT_EQ(notice.message, "Zareve Veduri 1.0.0 (build 1) is the newest version.");
}

TEST_F(Updates, AFeedThatIsNotSignedWithTheReleaseKeyIsIgnoredWhole) {
  const std::string document = feedDocument("2.0.0", 2, feed.url("/files/zareve-veduri-2.0.0.deb"), std::ssize(file),
                                            hexString(Sha256::of(file)));
  struct Row {
    const char* name;
    std::function<void()> serve;
  };
  // The rows run in order against one feed and build on each other: the last one sets only a
  // signature and relies on the document the row before it served.
  const std::vector<Row> rows = {
      {"a signature over other bytes",
       [&] {
         feed.answer("/feed.json", document);
         // One added blank is enough to make the signature one over other bytes.
         feed.answer("/feed.json.sig", key->sign(document + " "));
       }},
      {"the feed changed after signing",
       [&] {
         feed.answer("/feed.json.sig", key->sign(document));
         // A line break leaves the JSON's meaning as it was, but the signature covers bytes, not
         // meaning.
         feed.answer("/feed.json", document + "\n");
       }},
      {"no signature",
       [&] {
         feed.answer("/feed.json", document);
         // The signature now answers 404, which must read like a wrong signature and not like an
         // unreachable feed.
         feed.forget("/feed.json.sig");
       }},
      {"a signature that is no Base64", [&] { feed.answer("/feed.json.sig", "not a signature"); }},
  };
  auto updater = makeUpdater(options());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.serve();
    const DezuzaUpdateNotice notice = checkNow(*updater);
    EXPECT_EQ(notice.kind, Kind::failed);
    EXPECT_EQ(notice.title, "Couldn't check for updates");
    EXPECT_EQ(notice.message,
              "The update information isn't signed with the release key, so it was ignored. Nothing was "
              "downloaded.");
  }
  // Another key's signature of the very same bytes.
  dedava::testing::ScratchFolder otherFolder("other-key");
  // Needs a folder of its own: the key's file name is fixed, so in the shared folder it would
  // overwrite the suite's key.
  const ReleaseKey other(otherFolder.path());
  feed.answer("/feed.json", document);
  feed.answer("/feed.json.sig", other.sign(document));
  EXPECT_EQ(checkNow(*updater).kind, Kind::failed);
  EXPECT_EQ(feed.requests("/files/zareve-veduri-2.0.0.deb"), 0);
  EXPECT_TRUE(keptFiles().empty());
}

TEST_F(Updates, AFileThatIsNotTheSignedOneIsDeletedAndNothingOpened) {
  const std::string sha = hexString(Sha256::of(file));
  const std::int64_t size = std::ssize(file);
  const std::string address = feed.url("/files/zareve-veduri-2.0.0.deb");
  struct Row {
    const char* name;
    std::int64_t size;
    std::string sha256;
    std::string message;
  };
  // Each row changes one signed value while the served file stays at 3013 bytes: signed as 3014 it
  // is too short, signed as 3012 too long.
  const std::vector<Row> rows = {
      {"another checksum", size, std::string(64, '0'),
       "The update's file doesn't match the checksum in the signed release information, so it was deleted. "
       "Nothing was opened."},
      {"shorter than signed", size + 1, sha,
       "The update's file has " + formatInteger(size) + " bytes, but the signed release information says " +
           formatInteger(size + 1) + " bytes, so it was deleted. Nothing was opened."},
      {"longer than signed", size - 1, sha,
       "The update's file is larger than the signed release information says (" + formatInteger(size - 1) +
           " bytes), so it was deleted. Nothing was opened."},
  };
  // One updater goes through all rows, so a failed download must leave it able to check and
  // download again.
  auto updater = makeUpdater(options());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Signed afresh for each row, so the feed is accepted and offered, and only the file can be
    // refused.
    publish(feedDocument("2.0.0", 2, address, row.size, row.sha256));
    const DezuzaUpdateNotice offer = checkNow(*updater);
    ASSERT_EQ(offer.kind, Kind::available);
    // Taken after the offer, so the wait below ends on the download's own notice.
    const std::size_t before = notices.size();
    updater->download(*offer.release);
    ASSERT_TRUE(waitFor([&] { return notices.size() > before && updater->canCheckForUpdates(); }));
    EXPECT_EQ(notices.back().kind, Kind::failed);
    EXPECT_EQ(notices.back().title, "Couldn't download the update");
    EXPECT_EQ(notices.back().message, row.message);
    EXPECT_TRUE(keptFiles().empty());
  }
  for (const auto& notice : notices) EXPECT_NE(notice.kind, Kind::downloaded);
}

TEST_F(Updates, AFileOnAForeignPlainHttpHostIsNeverFetched) {
  const std::string foreign = "http://downloads.example.org/zareve-veduri-2.0.0.deb";
  // Signature, size and checksum are all good, so the address is the only thing to refuse. It is
  // refused during the check, before anything is offered.
  publish(feedDocument("2.0.0", 2, foreign, std::ssize(file), hexString(Sha256::of(file))));
  auto updater = makeUpdater(options());
  const DezuzaUpdateNotice notice = checkNow(*updater);
  EXPECT_EQ(notice.kind, Kind::failed);
  EXPECT_EQ(notice.message,
            "The update's file isn't offered over a secure (https) address, so it wasn't downloaded. Nothing was "
            "kept or opened.");
  // The download step refuses such an address on its own too.
  UpdateRelease release{"2.0.0", 2, "", foreign, std::ssize(file), hexString(Sha256::of(file))};
  DezuzaUpdateController::Settings settings = updater->controller()->settings();
  try {
    // Called directly, past the check that has already refused this address. ADD_FAILURE records a
    // failure without throwing, so the catch below can't swallow it.
    DezuzaUpdateController::fetchFile(settings, release, {});
    ADD_FAILURE() << "a foreign plain-http file was fetched";
  } catch (const UpdateError& error) {
    EXPECT_EQ(error.kind(), UpdateErrorKind::refusedAddress);
  }
  EXPECT_TRUE(keptFiles().empty());
}

TEST_F(Updates, ASignedFeedThatIsNoReleaseNamesTheField) {
  struct Row {
    const char* name;
    Json change;
    std::string problem;
  };
  // Parsed back into JSON so that each row can alter one field of an otherwise valid release.
  Json good = parseJson(feedDocument("2.0.0", 2, feed.url("/f.deb"), 10, std::string(64, 'a')));
  // Both helpers change a copy, so no row sees another row's change.
  auto without = [&](const char* field) {
    Json changed = good;
    changed.erase(field);
    return changed;
  };
  auto with = [&](const char* field, Json value) {
    Json changed = good;
    changed[field] = std::move(value);
    return changed;
  };
  const std::vector<Row> rows = {
      {"no build", without("build"), "(The value at \"feed.build\" is missing). "},
      {"a text for a size", with("size", "10"), "\"feed.size\""},
      {"a version with a blank", with("version", "2.0 beta"), "\"feed.version\" is not a version"},
      {"an upper-case checksum", with("sha256", std::string(64, 'A')),
       "\"feed.sha256\" is not 64 lower-case hexadecimal digits"},
      {"no size", with("size", 0), "\"feed.size\" is out of range"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Signed after the change, so the signature holds and the refusal must come from the field. No
    // server is involved.
    const std::string document = dumpJsonCompact(row.change);
    try {
      DezuzaUpdateFeed::verifiedRelease(document, key->sign(document), key->publicKey());
      ADD_FAILURE() << "read as a release";
    } catch (const UpdateError& error) {
      EXPECT_EQ(error.kind(), UpdateErrorKind::badFeed);
      // Looks for a part of the text, so the words around the named field may change freely.
      EXPECT_NE(std::string(error.what()).find(row.problem), std::string::npos) << error.what();
    }
  }
  // A field the reader doesn't know is passed over, so a feed may carry more than this build
  // reads.
  const std::string extra = dumpJsonCompact(with("channel", "beta"));
  EXPECT_EQ(DezuzaUpdateFeed::verifiedRelease(extra, key->sign(extra), key->publicKey()).build, 2);
}

TEST_F(Updates, AFeedThatCannotBeReachedSaysSo) {
  auto chosen = options();
  {
    // Started only to be given a real port. It is gone at the closing brace, so the address is
    // well formed but nobody listens there.
    dedava::testing::LoopbackServer closed;
    closed.start();
    chosen.feedAddress = closed.url("/feed.json");
  }
  auto updater = makeUpdater(chosen);
  const DezuzaUpdateNotice notice = checkNow(*updater);
  EXPECT_EQ(notice.kind, Kind::failed);
  // The reason in the middle comes from the failed connection and may differ between systems, so
  // only the start and the end are compared.
  EXPECT_TRUE(notice.message.starts_with("Couldn't reach the update information at 127.0.0.1: ")) << notice.message;
  EXPECT_TRUE(notice.message.ends_with(" Check the internet connection, then try again.")) << notice.message;
}

}  // namespace
}  // namespace dedava::dezuza
