/*
 * Runs the resumable downloader against a local fake hub and checks what it leaves on disk, which
 * ranges it asks for, what it reports and how long it waits. A test scripts the hub's faults, may
 * plant a partial, lock or finished file, then calls fetch and compares the results. Bytes gather
 * in a partial file beside the destination, under a lock file, and both are gone once the file is
 * installed. Waits are recorded through the fixture's downloader, so backoff is compared as a list
 * of seconds. Tests that loop over cases must remove the destination between rounds, because a
 * complete one ends the call without a request.
 */
#include "download_fixture.h"

#include "foundation/cancellation.h"
#include "testsupport/special_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using testing::FakeModelHub;
using testing::MiB;
using Fault = FakeModelHub::Fault;
using Progress = ResumableDownloader::Progress;

constexpr const char* repo = "owner/weights";
constexpr const char* revision = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* fileName = "model.gguf";

class Download : public ::testing::Test {
 protected:
  void SetUp() override { hub.addFile(repo, revision, fileName, content); }

  std::string url() const { return hub.url() + "/" + repo + "/resolve/" + revision + "/" + fileName; }
  fs::path destination() const { return scratch.path() / "models" / fileName; }
  fs::path partial() const { return ResumableDownloader::partialURL(destination()); }
  std::vector<std::string> ranges() { return hub.ranges(repo, revision, fileName); }
  void script(std::vector<Fault> faults) { hub.script(repo, revision, fileName, std::move(faults)); }

  // An empty digest, the default, stands for the true hash of content, while nullopt turns the
  // digest check off. A missing size becomes the content's size, so a download without an expected
  // size has to call the downloader directly. The size parameter hides the member of the same
  // name.
  std::int64_t fetch(std::optional<std::string> digest = std::string(), std::optional<std::int64_t> size = {}) {
    if (digest && digest->empty()) digest = testing::sha256Of(content);
    if (!size) size = static_cast<std::int64_t>(content.size());
    return downloader.download(url(), destination(), size, digest, [this](const Progress& p) { reports.push_back(p); },
                               stop.get_token());
  }
  // Returns a copy of the expected error so the caller can inspect it. An exception of another
  // type passes through and fails the test, and a download that succeeds ends in the runtime_error
  // below, which is thrown outside the try block and so cannot be caught here by mistake.
  template <typename Error = DownloadError>
  Error fetchFailure(std::optional<std::string> digest = std::string(), std::optional<std::int64_t> size = {}) {
    try {
      fetch(digest, size);
    } catch (const Error& error) {
      return error;
    }
    throw std::runtime_error("the download did not fail as expected");
  }
  void expectInstalled() {
    EXPECT_EQ(testing::fileContents(destination()), content);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(ResumableDownloader::lockURL(destination())));
  }
  // Plants the first bytes of the real content, as an interrupted download would leave them, so a
  // resumed file can still match the digest.
  void writePartial(std::int64_t bytes) {
    fs::create_directories(destination().parent_path());
    std::ofstream(partial(), std::ios::binary) << content.substr(0, static_cast<std::size_t>(bytes));
  }

  const std::string content = FakeModelHub::generated(2 * MiB + 512 * 1024);
  // Members are initialised in the order they are declared, so content must stay above size, and
  // sleeps above the downloader built from it.
  const std::int64_t size = static_cast<std::int64_t>(content.size());
  FakeModelHub hub;
  testing::ScratchFolder scratch{"download"};
  testing::RecordedSleeps sleeps;
  ResumableDownloader downloader = testing::recordingDownloader(sleeps);
  std::vector<Progress> reports;
  std::stop_source stop;
};

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(Download, FetchesWholeVerifiesUpperCaseDigestAndReportsEachMiB) {
  EXPECT_EQ(fetch(upper(testing::sha256Of(content))), size);
  expectInstalled();
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
  // The content is 2.5 MiB, so after the opening report and two full slices the last report covers
  // the remaining 512 KiB.
  EXPECT_EQ(reports, (std::vector<Progress>{{0, size, {}}, {MiB, size, {}}, {2 * MiB, size, {}}, {size, size, {}}}));
}

TEST_F(Download, CompleteDestinationIsTakenWithoutRequestLockOrHash) {
  fs::create_directories(destination().parent_path());
  // The file has the right size but the wrong bytes, and fetch passes the real digest. Success
  // therefore shows that a destination is judged by its size alone.
  std::ofstream(destination(), std::ios::binary) << std::string(static_cast<std::size_t>(size), 'x');
  EXPECT_EQ(fetch(), size);
  EXPECT_EQ(hub.requestCount(), 0u);
  EXPECT_EQ(reports, (std::vector<Progress>{{size, size, {}}}));
}

TEST_F(Download, WithoutExpectedSizeAnExistingDestinationIsReplaced) {
  fs::create_directories(destination().parent_path());
  std::ofstream(destination(), std::ios::binary) << "old";
  // With no size to compare, the old file cannot be recognised as complete, so it is downloaded
  // again. The empty callback shows that progress reporting is optional.
  EXPECT_EQ(downloader.download(url(), destination(), std::nullopt, std::nullopt, {}), size);
  expectInstalled();
}

TEST_F(Download, ResumesAPartialFileWithARangeAndRebuildsItsDigest) {
  writePartial(MiB + 7);
  EXPECT_EQ(fetch(), size);
  expectInstalled();
  // 1 MiB + 7 is 1048583, the first byte still missing. The digest covers the whole file, so the
  // bytes already on disk must be hashed as well as the new ones.
  EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=1048583-"});
  EXPECT_EQ(reports.front(), (Progress{MiB + 7, size, {}}));
}

TEST_F(Download, ServerIgnoringTheRangeRestartsTheFile) {
  writePartial(1000);
  script({Fault::ignoringRange()});
  EXPECT_EQ(fetch(), size);
  expectInstalled();
  // The hub sends the file from byte 0, and appending that to the 1000 bytes on disk would corrupt
  // it. The first report is back at 0 and carries no retry reason, so the restart happens within
  // the same attempt.
  EXPECT_EQ(reports.front(), (Progress{0, size, {}}));
}

TEST_F(Download, ResumeAtAnotherByteDeletesThePartialAndRetriesFromZero) {
  writePartial(1000);
  // The hub claims to start at byte 5 although 1000 was asked for. Writing that body at the end of
  // the partial would misplace it, so the attempt is dropped and the next one starts over after a
  // 1 second wait.
  script({Fault::withContentRange("bytes 5-2621439/2621440")});
  EXPECT_EQ(fetch(), size);
  expectInstalled();
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=1000-", ""}));
  EXPECT_EQ(reports.front(), (Progress{0, size, "server resumed at byte 5, expected 1000"}));
  EXPECT_EQ(sleeps.taken(), std::vector<double>{1});
}

TEST_F(Download, MissingOrUnreadableContentRangeIsAccepted) {
  for (std::string header : {"", "bytes */2621440"}) {
    reports.clear();
    // The previous round installed the file, and leaving it there would end this fetch before the
    // hub sees a request.
    fs::remove(destination());
    writePartial(2000);
    script({Fault::withContentRange(header)});
    EXPECT_EQ(fetch(), size) << header;
    expectInstalled();
  }
}

TEST_F(Download, RangeNotSatisfiableInstallsACompletePartialOrRestarts) {
  // The partial already holds every byte, so nothing is left to ask for. It is installed without a
  // single progress report.
  writePartial(size);
  EXPECT_EQ(fetch(), size);
  expectInstalled();
  EXPECT_EQ(reports, std::vector<Progress>{});

  fs::remove(destination());
  fs::create_directories(destination().parent_path());
  std::ofstream(partial(), std::ios::binary) << content << "extra";
  EXPECT_EQ(fetch(), size);
  expectInstalled();
  // Five extra bytes make the partial 2621445 long, too long to be the file, so it is thrown away
  // and fetched again from 0.
  EXPECT_EQ(reports.front(), (Progress{0, size, "HTTP 416 with an incomplete partial (2621445 bytes)"}));
}

// Formats a time as an HTTP date, which is given in GMT and whole seconds; the fraction of the
// second is lost.
std::string httpDate(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

TEST_F(Download, TransientStatusesWaitAsRetryAfterSaysOrBackOff) {
  struct Case {
    std::vector<Fault> faults;
    std::vector<double> waits;
    std::string reason;
  };
  // A usable Retry-After replaces the backoff but is capped, so 600 becomes 120. A past date, a
  // word or a negative number counts as no answer and leaves the normal first wait of 1 second.
  // Without the header, three failures in a row wait 1, 2 and 4 seconds.
  const std::vector<Case> cases{
      {{Fault::answering(503, "5")}, {5}, "HTTP 503"},
      {{Fault::answering(429, "600")}, {120}, "HTTP 429"},
      {{Fault::answering(500, "Wed, 21 Oct 2015 07:28:00 GMT")}, {1}, "HTTP 500"},
      {{Fault::answering(408, "soon")}, {1}, "HTTP 408"},
      {{Fault::answering(502, "-3")}, {1}, "HTTP 502"},
      {{Fault::answering(503), Fault::answering(503), Fault::answering(504)}, {1, 2, 4}, "HTTP 503"},
  };
  for (const auto& c : cases) {
    fs::remove(destination());
    reports.clear();
    sleeps.seconds.clear();
    script(c.faults);
    EXPECT_EQ(fetch(), size);
    expectInstalled();
    EXPECT_EQ(sleeps.taken(), c.waits) << c.reason;
    // The first report belongs to the first failure, so the last case expects 503 although its
    // final fault is 504.
    EXPECT_EQ(reports.front(), (Progress{0, size, c.reason}));
  }
}

TEST(RetryAfter, ReadsSecondsAndDates) {
  auto now = std::chrono::system_clock::now();
  EXPECT_EQ(ResumableDownloader::retryAfterSeconds(" 5 ", now), 5.0);
  EXPECT_EQ(ResumableDownloader::retryAfterSeconds(std::nullopt, now), std::nullopt);
  EXPECT_EQ(ResumableDownloader::retryAfterSeconds("-1", now), std::nullopt);
  EXPECT_EQ(ResumableDownloader::retryAfterSeconds("Thu, 32 Oct 2015 07:28:00 UTC", now), std::nullopt);
  auto ahead = ResumableDownloader::retryAfterSeconds(httpDate(now + std::chrono::seconds(30)), now);
  ASSERT_TRUE(ahead);
  // httpDate drops the fraction of a second, so the result may fall up to one second short of 30.
  EXPECT_NEAR(*ahead, 30, 1.01);
  EXPECT_EQ(ResumableDownloader::retryAfterSeconds(httpDate(now - std::chrono::seconds(30)), now), std::nullopt);
}

TEST(ContentRange, GivesTheFirstByte) {
  // Surrounding blanks and the case of the unit are ignored. A range without a first byte, or in a
  // unit other than bytes, gives nullopt.
  EXPECT_EQ(ResumableDownloader::contentRangeStart(" bytes 100-199/200\t"), 100);
  EXPECT_EQ(ResumableDownloader::contentRangeStart("Bytes 7-8/9"), 7);
  EXPECT_EQ(ResumableDownloader::contentRangeStart("bytes */200"), std::nullopt);
  EXPECT_EQ(ResumableDownloader::contentRangeStart("bytes -5/9"), std::nullopt);
  EXPECT_EQ(ResumableDownloader::contentRangeStart("items 1-2/3"), std::nullopt);
}

TEST_F(Download, RefusingStatusesFailAtOnce) {
  for (int status : {401, 403, 404, 301}) {
    script({Fault::answering(status)});
    auto error = fetchFailure();
    EXPECT_EQ(error.kind(), DownloadError::Kind::http);
    EXPECT_EQ(std::string(error.what()), "Download failed: HTTP " + std::to_string(status) + " for " + url());
  }
  // No wait was recorded, so none of these statuses, the bare 301 included, was tried a second
  // time.
  EXPECT_EQ(sleeps.taken(), std::vector<double>{});
}

TEST_F(Download, EightFailuresWithoutGrowthGiveUp) {
  script(std::vector<Fault>(8, Fault::answering(503)));
  auto error = fetchFailure();
  EXPECT_EQ(error, DownloadError::exhaustedRetries(8, "HTTP 503", url()));
  EXPECT_EQ(std::string(error.what()), "Download failed after 8 attempts in a row without progress for " + url() +
                                           ". Last error: HTTP 503. Check the internet connection, then retry; the "
                                           "download resumes where it left off.");
  // Eight attempts have seven waits between them; the eighth failure throws instead of waiting 120
  // seconds.
  EXPECT_EQ(sleeps.taken(), (std::vector<double>{1, 2, 4, 8, 16, 32, 64}));
  // No body byte ever arrived, so not even an empty partial may stay behind.
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(ResumableDownloader::lockURL(destination())));
}

TEST_F(Download, DropsMidBodyResumeAndProgressResetsTheCount) {
  // Every attempt adds bytes, so nine breaks in a row never exhaust the retries.
  script(std::vector<Fault>(9, Fault::droppingAfter(200 * 1024)));
  EXPECT_EQ(fetch(), size);
  expectInstalled();
  auto asked = ranges();
  ASSERT_EQ(asked.size(), 10u);
  EXPECT_EQ(asked[0], "");
  EXPECT_EQ(asked[1], "bytes=204800-");
  // Each attempt adds 204800 bytes, and nine of them make 1843200. That is less than a 1 MiB slice
  // per attempt, so bytes still in the buffer must reach the partial when the connection breaks.
  EXPECT_EQ(asked[9], "bytes=1843200-");
  // Growth resets the failure count, so each wait is the first step of the backoff again.
  EXPECT_EQ(sleeps.taken(), std::vector<double>(9, 1.0));
  EXPECT_TRUE(reports[1].retrying->starts_with("connection lost mid-download: ")) << *reports[1].retrying;
}

TEST_F(Download, WrongSizeOrDigestDeletesThePartial) {
  // The digest is switched off here so that only the size check can fail.
  auto wrongSize = fetchFailure(std::nullopt, size + 1);
  EXPECT_EQ(std::string(wrongSize.what()),
            "Downloaded file has the wrong size (2621440 bytes, expected 2621441) for " + url());
  EXPECT_FALSE(fs::exists(partial()));

  std::string expected(64, 'a');
  auto wrongDigest = fetchFailure(upper(expected));
  std::string actual = testing::sha256Of(content);
  // The digest was passed in upper case but the error holds it in lower case, so it is normalised
  // before it is compared and shown.
  EXPECT_EQ(wrongDigest, DownloadError::checksumMismatch(expected, actual, url()));
  EXPECT_EQ(std::string(wrongDigest.what()), "Downloaded file failed its integrity check (sha256 " +
                                                 actual.substr(0, 12) + "\u2026, expected aaaaaaaaaaaa\u2026) for " +
                                                 url() + ". The file was deleted; retry the download.");
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(destination()));
  EXPECT_EQ(fetch(), size);
  // One request per call: a wrong size or digest is not retried by itself, and since the partial
  // was deleted the next call starts from the beginning.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "", ""}));
}

TEST_F(Download, FullDiskKeepsWhatWasWrittenAndTheNextCallResumes) {
  for (int error : {ENOSPC, EDQUOT}) {
    fs::remove(destination());
    int writes = 0;
    downloader.writeChunk = [&](int fd, std::string_view bytes) {
      // The first slice of 1 MiB reaches the disk and the second write fails, which is why the
      // partial is exactly 1 MiB long below. A full disk and an exceeded quota must end in the
      // same error.
      if (++writes == 2) throw std::system_error(error, std::generic_category(), "write");
      ResumableDownloader::defaultWriteChunk(fd, bytes);
    };
    auto failure = fetchFailure();
    EXPECT_EQ(failure, DownloadError::diskFull(destination().string()));
    EXPECT_EQ(std::string(failure.what()),
              "The disk filled up while downloading model.gguf (into " + destination().parent_path().string() +
                  "). Free up space and retry; the part already downloaded is kept and the download resumes where "
                  "it left off.");
    EXPECT_EQ(ResumableDownloader::fileSize(partial()), MiB);
    // The replacement refers to this round's local counter, so it must be taken out before the
    // round ends.
    downloader.writeChunk = ResumableDownloader::defaultWriteChunk;
    EXPECT_EQ(fetch(), size);
    expectInstalled();
    EXPECT_EQ(ranges().back(), "bytes=1048576-");
  }
}

TEST_F(Download, OtherWriteFailuresAreNotRetried) {
  // An error that does not mean a full disk comes out as the original system_error, with its code
  // intact.
  downloader.writeChunk = [](int, std::string_view) { throw std::system_error(EIO, std::generic_category(), "write"); };
  auto failure = fetchFailure<std::system_error>();
  EXPECT_EQ(failure.code().value(), EIO);
  EXPECT_EQ(sleeps.taken(), std::vector<double>{});
}

TEST_F(Download, AHeldLockRefusesAtOnceAndAStaleOneDoesNotBlock) {
  fs::create_directories(destination().parent_path());
  auto lockPath = ResumableDownloader::lockURL(destination());
  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file description, so a lock taken here also blocks a second open in
  // the same process. That lets one test play both copies of the app.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto failure = fetchFailure();
  EXPECT_EQ(failure, DownloadError::inUseElsewhere(destination().string()));
  EXPECT_EQ(std::string(failure.what()),
            "model.gguf is already being downloaded by another copy of the app. Quit the other copy, then retry; the "
            "download resumes where it left off.");
  EXPECT_EQ(hub.requestCount(), 0u);
  ::close(fd);  // the holder ends; its lock file stays behind
  // The lock file still exists but nobody holds its lock. Only the lock counts, not the file, so
  // the next fetch goes ahead and cleans it up.
  EXPECT_TRUE(fs::exists(lockPath));
  EXPECT_EQ(fetch(), size);
  expectInstalled();
}

// What the downloader never makes at its partial or lock file's name: a link
// (to a file outside, or to nothing), a FIFO, a device. The call is refused
// before a byte is fetched, in words naming the file, nothing where a link
// leads is made or changed, and nothing waits.
TEST_F(Download, APartialOrLockFileThatIsNoPlainFileIsRefusedBeforeAnyByteIsFetched) {
  const fs::path outside = scratch.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "kept") << "kept";
  const fs::path models = destination().parent_path();
  fs::create_directories(models);
  const std::string linkReason = "it is a link, and only what lies inside " + models.string() + " is written";
  struct Case {
    fs::path at;
    std::function<void(const fs::path&)> place;
    std::string reason;
  };
  // One link points to an existing file and others to a name that does not exist, because
  // following them would do different harm: changing "kept" or creating "made".
  const std::vector<Case> cases = {
      {partial(), [&](const fs::path& at) { fs::create_symlink(outside / "kept", at); }, linkReason},
      {partial(), [&](const fs::path& at) { fs::create_symlink(outside / "made", at); }, linkReason},
      {partial(), [](const fs::path& at) { testing::makeFifoAt(at); }, "it is a FIFO, not a file"},
      {partial(), [](const fs::path& at) { testing::makeCharacterDevice(at); }, "it is a character device, not a file"},
      {ResumableDownloader::lockURL(destination()), [&](const fs::path& at) { fs::create_symlink(outside / "made", at); },
       linkReason},
      {ResumableDownloader::lockURL(destination()), [](const fs::path& at) { testing::makeFifoAt(at); },
       "it is a FIFO, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.filename().string() + ": " + c.reason);
    c.place(c.at);
    const std::string before = testing::folderState(outside);
    const auto failure = fetchFailure<DurableFileError>();
    EXPECT_EQ(std::string(failure.what()), "Could not open " + c.at.string() + ": " + c.reason);
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_EQ(testing::folderState(outside), before);
    EXPECT_FALSE(fs::exists(destination()));
    // Removing a link deletes the link itself and not its target, so the folder outside stays as
    // it was for the next case.
    fs::remove(c.at);
  }
  EXPECT_EQ(testing::fileContents(outside / "kept"), "kept");
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_EQ(fetch(), size);
  expectInstalled();
}

TEST_F(Download, CancellingMidBodyKeepsTheBytesReceived) {
  script({Fault::holdingAfter(2 * MiB + 4096)});
  std::thread canceller([&] {
    hub.waitUntilHeld();
    // Two slices are written; the last 4096 bytes wait in the write buffer.
    for (int i = 0; i < 500 && ResumableDownloader::fileSize(partial()).value_or(0) < 2 * MiB; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  EXPECT_THROW(fetch(), CancelledError);
  // The hub is still holding the response at this point, so fetch must have ended because of the
  // stop request and not because the body went on.
  canceller.join();
  hub.release();
  // Cancelling has to flush the write buffer: 2 MiB + 4096 is 2101248, the byte from which the
  // next call resumes.
  EXPECT_EQ(ResumableDownloader::fileSize(partial()), 2 * MiB + 4096);
  EXPECT_FALSE(fs::exists(ResumableDownloader::lockURL(destination())));
  // A stop request cannot be taken back, so the next fetch needs a new source.
  stop = std::stop_source();
  EXPECT_EQ(fetch(), size);
  expectInstalled();
  EXPECT_EQ(ranges().back(), "bytes=2101248-");
}

TEST_F(Download, PlainHttpOnlyToThisComputer) {
  EXPECT_THROW(downloader.download("http://example.com/x/resolve/r/f", destination(), 1, std::nullopt, {}),
               std::invalid_argument);
  // The address is refused before anything is prepared on disk; not even the folder is created.
  EXPECT_FALSE(fs::exists(destination().parent_path()));
}

TEST(RetryPolicy, DelaysDoubleUpToTheCap) {
  ResumableDownloader::RetryPolicy policy;
  std::vector<double> waits;
  for (int n = 0; n <= 9; ++n) waits.push_back(policy.delay(n, std::nullopt));
  // Counts 0 and 1 both give 1 second, then each step doubles. Count 8 would give 128 and is held
  // at 120.
  EXPECT_EQ(waits, (std::vector<double>{1, 1, 2, 4, 8, 16, 32, 64, 120, 120}));
  // A server's value wins over the backoff even when it is 0, but it is still subject to the cap.
  EXPECT_EQ(policy.delay(3, 0.0), 0.0);
  EXPECT_EQ(policy.delay(3, 500.0), 120.0);
}

}  // namespace
}  // namespace dedava
