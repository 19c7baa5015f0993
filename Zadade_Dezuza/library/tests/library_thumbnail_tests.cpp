#include "library/dezuza_library_thumbnail.h"

#include "async/thread_census.h"
#include "testsupport/captured_log.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>

namespace dedava::dezuza {
namespace {

namespace fs = std::filesystem;
using Source = DezuzaLibraryEntry::ThumbnailSource;

// A phone video: stored 640x360, shown upright (turned a quarter) as 360x640.
fs::path phoneVideo() {
  const fs::path stored = dedava::testing::testMedia(
      "library-phone-stored.mp4",
      {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=10:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
  return dedava::testing::testMedia("library-phone.mp4",
                                    {"-i", stored.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

// A video only ffmpeg reads here.
fs::path matroskaVideo() {
  return dedava::testing::testMedia(
      "library-clip.mkv",
      {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
}

std::vector<std::string> partials(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().extension() == ".partial") names.push_back(item.path().filename().string());
  }
  return names;
}

class LibraryThumbnailTests : public ::testing::Test {
 protected:
  dedava::testing::ScratchFolder scratch{"thumbnails"};
  fs::path container(const std::string& name) const {
    fs::create_directories(scratch.path() / name);
    return scratch.path() / name;
  }
};

TEST_F(LibraryThumbnailTests, MakesAnUprightPictureOnceAndServesItAfterwards) {
  DezuzaLibraryThumbnailQueue queue;
  const auto session = container("Phone");
  auto first = queue.generate(Source{phoneVideo(), 1.0}, session);
  // The second request names a recording that is not there: only the file the first wrote can answer it.
  auto second = queue.generate(Source{scratch.path() / "gone.mp4", 1.0}, session);
  const auto made = first.wait();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->width, 270);
  EXPECT_EQ(made->height, 480);
  EXPECT_EQ(second.wait(), made);
  EXPECT_EQ(DezuzaLibraryThumbnail::read(session), made);
  EXPECT_TRUE(partials(session).empty());
}

TEST_F(LibraryThumbnailTests, ReplacesADamagedThumbnailAndTakesANegativeTimeAsTheStart) {
  const auto session = container("Damaged");
  std::ofstream(session / "library-thumbnail.jpg") << "not a picture";
  EXPECT_EQ(DezuzaLibraryThumbnail::read(session), std::nullopt);
  EXPECT_EQ(DezuzaLibraryThumbnail::generate(Source{std::nullopt, 1.0}, session), std::nullopt);

  DezuzaLibraryThumbnailQueue queue;
  const auto picture = queue.generate(Source{phoneVideo(), -5.0}, session).wait();
  ASSERT_TRUE(picture);
  EXPECT_EQ(DezuzaLibraryThumbnail::read(session), picture);
  // Without a usable recording only an existing, readable file answers.
  EXPECT_EQ(queue.generate(Source{std::nullopt, 1.0}, session).wait(), picture);
}

// A poster whose tail was lost still shows (the missing rows grey), as a
// picture viewer would show it; one cut inside its header, or a stranger's
// bytes under the poster's name, is no picture and is made again.
TEST_F(LibraryThumbnailTests, APosterCutShortStillShowsAndOneWithoutItsHeaderIsMadeAgain) {
  const auto session = container("Cut");
  const auto made = DezuzaLibraryThumbnail::generate(Source{phoneVideo(), 1.0}, session);
  ASSERT_TRUE(made);
  const fs::path file = session / "library-thumbnail.jpg";
  const std::string whole = made->jpeg;
  ASSERT_GT(whole.size(), 1000u);
  struct Case {
    const char* what;
    std::string bytes;
    bool shows;
  };
  const Case cases[] = {
      {"the first two thirds", whole.substr(0, whole.size() * 2 / 3), true},
      {"the first 100 bytes", whole.substr(0, 100), false},
      {"the start of the file only", whole.substr(0, 2), false},
      {"text", std::string(1000, 'x'), false},
  };
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    const auto read = DezuzaLibraryThumbnail::read(session);
    EXPECT_EQ(read.has_value(), c.shows) << c.what;
    if (read && c.shows) {
      EXPECT_EQ(read->width, 270) << c.what;
      EXPECT_EQ(read->height, 480) << c.what;
    }
  }
  // Not readable, it is made again whole.
  EXPECT_EQ(DezuzaLibraryThumbnail::generate(Source{phoneVideo(), 1.0}, session)->jpeg.size(), whole.size());
}

// A poster that is a FIFO, or far larger than any poster, is neither waited
// on nor read whole: it is no picture, the log says why, and it is made again.
TEST_F(LibraryThumbnailTests, APosterThatIsAFifoOrOversizedIsNotReadAndIsMadeAgain) {
  const auto session = container("Refused");
  const auto made = DezuzaLibraryThumbnail::generate(Source{phoneVideo(), 1.0}, session);
  ASSERT_TRUE(made);
  const fs::path file = session / "library-thumbnail.jpg";
  struct Case {
    std::string what;
    std::function<void()> place;
    std::string reason;
  };
  const Case cases[] = {
      {"a FIFO", [&] { dedava::testing::makeFifo(file); }, "it is a FIFO, not a file"},
      // The poster itself, then zeros: a picture, were it read whole.
      {"a poster past 2 MiB", [&] { dedava::testing::writeOversized(file, (2 << 20) + 1, made->jpeg, '\0'); },
       "it holds more than 2097152 bytes"},
  };
  DezuzaLibraryThumbnailQueue queue;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    c.place();
    dedava::testing::CapturedLog log;
    EXPECT_EQ(dedava::testing::readsWithoutWaiting(file, [&] { return DezuzaLibraryThumbnail::read(session); }),
              std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: Library thumbnail: the poster " + file.string() +
                                                    " was not read: " + c.reason + "; it is made again\n"});
    EXPECT_EQ(dedava::testing::readsWithoutWaiting(file,
                                                   [&] {
                                                     return queue.generate(Source{phoneVideo(), 1.0}, session).wait();
                                                   }),
              made);
    EXPECT_EQ(fs::file_size(file), made->jpeg.size());
  }
}

TEST_F(LibraryThumbnailTests, ACancelledRequestWritesNothingAndLaterOnesStillRunInOrder) {
  DezuzaLibraryThumbnailQueue queue;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::mutex lock;
  std::vector<std::string> finished;
  auto note = [&](std::string name, bool wait) {
    return [&, name, wait](std::optional<DezuzaLibraryThumbnailImage>) {
      if (wait) opened.wait();  // holds the queue until the test lets it go
      std::lock_guard guard(lock);
      finished.push_back(name);
    };
  };
  auto first = queue.generate(Source{phoneVideo(), 0.5}, container("First"), note("first", true));
  auto cancelled = queue.generate(Source{phoneVideo(), 0.5}, container("Cancelled"), note("cancelled", false));
  auto last = queue.generate(Source{phoneVideo(), 0.5}, container("Last"), note("last", false));
  cancelled.cancel();
  gate.set_value();

  EXPECT_TRUE(last.wait());
  EXPECT_EQ(cancelled.wait(), std::nullopt);
  EXPECT_TRUE(first.wait());
  EXPECT_FALSE(fs::exists(scratch.path() / "Cancelled" / "library-thumbnail.jpg"));
  std::lock_guard guard(lock);
  EXPECT_EQ(finished, (std::vector<std::string>{"first", "last"}));
}

// At exit the queue does not make the posters still queued: the running one
// stops, the others end at once, and none of them writes a file.
TEST_F(LibraryThumbnailTests, AQueueThatGoesEndsItsRequestsWithoutMakingThem) {
  auto queue = std::make_unique<DezuzaLibraryThumbnailQueue>();
  std::vector<DezuzaLibraryThumbnailQueue::Request> requests;
  std::atomic<int> told = 0;
  constexpr int sessions = 12;
  for (int i = 0; i < sessions; ++i) {
    requests.push_back(queue->generate(Source{phoneVideo(), 1.0}, container("Session " + std::to_string(i)),
                                       [&](std::optional<DezuzaLibraryThumbnailImage>) { ++told; }));
  }
  queue.reset();
  int made = 0;
  int written = 0;
  for (int i = 0; i < sessions; ++i) {
    made += requests[i].wait() ? 1 : 0;
    written += fs::exists(scratch.path() / ("Session " + std::to_string(i)) / "library-thumbnail.jpg") ? 1 : 0;
  }
  // The first may have finished before the queue was told to go.
  EXPECT_LE(written, 1);
  EXPECT_LE(made, 1);
  EXPECT_LE(told.load(), 1);
}

// The program closes the shared queue as it ends: its thread is joined then,
// not left to the end of the process, and a request after that still runs.
TEST_F(LibraryThumbnailTests, ClosingJoinsTheQueuesThreadAndALaterRequestStartsItAgain) {
  const auto before = ThreadCensus::take();
  DezuzaLibraryThumbnailQueue queue;
  EXPECT_TRUE(queue.generate(Source{phoneVideo(), 1.0}, container("First")).wait());
  EXPECT_FALSE(ThreadCensus::take().startedSince(before).empty());
  queue.close();
  EXPECT_TRUE(ThreadCensus::stillRunningSince(before, std::chrono::seconds(2)).empty());
  EXPECT_TRUE(queue.generate(Source{phoneVideo(), 1.0}, container("Second")).wait());
  EXPECT_TRUE(fs::exists(scratch.path() / "Second" / "library-thumbnail.jpg"));
  queue.close();
  EXPECT_TRUE(ThreadCensus::stillRunningSince(before, std::chrono::seconds(2)).empty());
}

TEST_F(LibraryThumbnailTests, RecordingsOnlyFFmpegReadsGoThroughIt) {
  const auto session = container("Matroska");
  const auto picture = DezuzaLibraryThumbnail::generate(Source{matroskaVideo(), 0.5}, session);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 320);
  EXPECT_EQ(DezuzaLibraryThumbnail::read(session), picture);
  EXPECT_TRUE(partials(session).empty());

  const auto noFrame = container("No frame");
  dedava::testing::CapturedLog log;
  EXPECT_EQ(DezuzaLibraryThumbnail::generate(Source{matroskaVideo(), 60.0}, noFrame), std::nullopt);
  EXPECT_TRUE(partials(noFrame).empty());
  EXPECT_FALSE(fs::exists(noFrame / "library-thumbnail.jpg"));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("ERROR: Library thumbnail: ffmpeg could not decode a frame from library-clip.mkv: "))
      << lines[0];
}

}  // namespace
}  // namespace dedava::dezuza
