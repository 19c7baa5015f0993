/*
 * Drives a poster model through appearing, hiding and entry changes, and checks which picture or
 * placeholder results and how many file reads and thumbnail requests that took. The fixture stands
 * in for the outside world through Services: reads come from a map, decoding parses text, and the
 * queue answers at once with what the test has stored. Both executors are manual, so a load
 * advances when settle() or the test itself runs them, which lets a test stop halfway through one.
 * The crop arithmetic is checked apart, without a model.
 */
#include "libraryscreen/dezuza_library_poster_model.h"
#include "libraryscreen/tests/library_fixtures.h"

#include "async/loop_executors.h"
#include "testsupport/bounded_child.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

namespace dedava::dezuza {

namespace {

using testing::sessionNamed;

// Pictures are "image:<w>x<h>" in these tests; anything else does not decode.
DezuzaLibraryPosterModel::Picture decodeText(const std::string& bytes) {
  int width = 0;
  int height = 0;
  // Both numbers must be read: "image:640x360" gives 2 and a picture, "not a picture" gives 0 and
  // the null that means it does not decode.
  if (std::sscanf(bytes.c_str(), "image:%dx%d", &width, &height) != 2) return nullptr;
  auto picture = std::make_shared<DezuzaPosterPicture>();
  picture->width = width;
  picture->height = height;
  return picture;
}

// A poster whose file reads and thumbnail requests are counted; files and
// the queue's answers are set by the test, and both run on the manual executors.
class PosterModelTest : public ::testing::Test {
 protected:
  // The functions capture the fixture, so a poster built from them must not outlive it; calls to
  // services() in one test share the same counters and files.
  DezuzaLibraryPosterModel::Services services() {
    DezuzaLibraryPosterModel::Services made;
    made.ui = &ui;
    made.background = &background;
    made.decode = decodeText;
    made.readFile = [this](const std::filesystem::path& file) -> std::optional<std::string> {
      // Counted before the lookup, so looking for a file that is not there is a read too.
      ++reads;
      const auto found = files.find(file);
      if (found == files.end()) return std::nullopt;
      return found->second;
    };
    made.generate = [this](const DezuzaLibraryEntry::ThumbnailSource&, const std::filesystem::path&,
                           DezuzaLibraryPosterModel::Generated done) -> std::shared_ptr<void> {
      ++requests;
      // The answer arrives before generate() has returned, and the null handle says that there is
      // nothing left to hold on to. The value is taken at this moment, so a test sets `generated`
      // before the request that should receive it.
      done(generated);
      return nullptr;
    };
    return made;
  }

  // A load hops between the two executors, and work posted to one while the other drains waits for
  // its turn. A chain of background, ui, background, ui takes two rounds; four leave room to spare
  // and still end if work keeps being posted.
  void settle() {
    for (int round = 0; round < 4; ++round) {
      background.runUntilIdle();
      ui.runUntilIdle();
    }
  }

  // The recording is not opened here, as the fixture's generate ignores its arguments; it only has
  // to be present for the model to have something to ask the queue for.
  static DezuzaLibraryEntry withSource(DezuzaLibraryEntry entry) {
    entry.thumbnailSource = DezuzaLibraryEntry::ThumbnailSource{std::filesystem::path("/recordings/talk.mov"), 3};
    return entry;
  }

  ManualMainExecutor ui;
  ManualMainExecutor background;
  // Keyed by the full path, so a test builds the key as the entry's containerURL /
  // DezuzaLibraryThumbnail::filename or the read finds nothing.
  std::map<std::filesystem::path, std::string> files;
  std::optional<DezuzaLibraryThumbnailImage> generated;
  int reads = 0;
  int requests = 0;
};

TEST_F(PosterModelTest, ALoadFailureReadsNothingAndShowsTheWarning) {
  // The entry has a source, so zero requests can only be due to the load failure.
  DezuzaLibraryEntry entry = withSource(sessionNamed("Team Talk"));
  entry.loadFailure = "The project file is damaged.";
  DezuzaLibraryPosterModel poster(entry, services());
  poster.appear();
  settle();
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(poster.placeholderSymbol().text(), "exclamationmark.triangle");
  EXPECT_TRUE(poster.placeholderIsMuted());
}

TEST_F(PosterModelTest, NoFileAndNoSourceShowsTheWaveformAndAsksNothing) {
  DezuzaLibraryPosterModel poster(sessionNamed("Team Talk"), services());
  poster.appear();
  settle();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(requests, 0);
  EXPECT_FALSE(poster.picture());
  EXPECT_EQ(poster.placeholderSymbol().text(), "waveform");
}

TEST_F(PosterModelTest, TheThumbnailFileIsShownWhenItDecodes) {
  const DezuzaLibraryEntry entry = withSource(sessionNamed("Team Talk"));
  // With a source also present, zero requests shows that a file that decodes is preferred to the
  // queue.
  files[entry.containerURL / DezuzaLibraryThumbnail::filename] = "image:640x360";
  DezuzaLibraryPosterModel poster(entry, services());
  poster.appear();
  settle();
  ASSERT_TRUE(poster.picture());
  EXPECT_EQ(poster.picture()->width, 640);
  EXPECT_EQ(requests, 0);
}

TEST_F(PosterModelTest, ACorruptFileAsksTheQueueOncePerKey) {
  const DezuzaLibraryEntry entry = withSource(sessionNamed("Team Talk"));
  files[entry.containerURL / DezuzaLibraryThumbnail::filename] = "not a picture";
  DezuzaLibraryPosterModel poster(entry, services());
  poster.appear();
  settle();
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(poster.picture()) << "the queue gave nothing";
  EXPECT_EQ(poster.placeholderSymbol().text(), "film");

  // The entry is unchanged here, so the second request comes from appearing again. It settles
  // before the rename, which keeps the two causes apart in the count.
  poster.disappear();
  poster.appear();
  settle();
  DezuzaLibraryEntry renamed = entry;
  renamed.name = "Team Talk, final";
  renamed.momentCount = 4;
  poster.setEntry(renamed);
  settle();
  EXPECT_EQ(requests, 2) << "shown again loads again; a rename or new counts do not";

  // The file is still corrupt, so the picture can only come from the queue; its bytes go through
  // decodeText as well, hence the height of 1080.
  generated = DezuzaLibraryThumbnailImage{"image:1920x1080"};
  DezuzaLibraryEntry moved = renamed;
  moved.thumbnailSource->time = 9;
  poster.setEntry(moved);
  settle();
  EXPECT_EQ(requests, 3) << "a new source loads again";
  ASSERT_TRUE(poster.picture());
  EXPECT_EQ(poster.picture()->height, 1080);

  DezuzaLibraryEntry broken = moved;
  broken.loadFailure = "The project file is damaged.";
  poster.setEntry(broken);
  settle();
  EXPECT_FALSE(poster.picture()) << "a session that could not be read shows no picture";
  // The source equals the one loaded before the failure, so the fourth request comes from the
  // failure going away, not from a new source.
  poster.setEntry(moved);
  settle();
  EXPECT_EQ(requests, 4) << "readable again loads again";
}

// The poster file read as the program reads it (the default reader), with
// what someone else put in its place: a FIFO, a link to /dev/zero or to a
// real poster elsewhere, a file far larger than a poster. None is waited on,
// read through or read whole; each is no poster, and the queue is asked for
// one. Each poster runs in a child process of its own that is stopped when
// it waits or its memory grows.
TEST_F(PosterModelTest, ThePosterFileIsNeitherWaitedOnNorReadThroughALinkNorReadWholeWhenHuge) {
  dedava::testing::ScratchFolder scratch("poster-file");
  const std::filesystem::path elsewhere = scratch.write("elsewhere.jpg", "image:640x360");
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> place;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::filesystem::path& file) { dedava::testing::makeFifo(file); }},
      {"a link to /dev/zero",
       [](const std::filesystem::path& file) { std::filesystem::create_symlink("/dev/zero", file); }},
      {"a link to a poster elsewhere",
       [&](const std::filesystem::path& file) { std::filesystem::create_symlink(elsewhere, file); }},
      {"a file of 1 GB",
       [](const std::filesystem::path& file) {
         // The text would decode to 640x360, so only the size can rule the file out. The temporary
         // stream closes at the end of this statement, before the file is stretched to 1 << 30 =
         // 1073741824 bytes.
         std::ofstream(file) << "image:640x360";
         std::filesystem::resize_file(file, std::size_t{1} << 30);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DezuzaLibraryEntry entry = withSource(sessionNamed("Team Talk"));
    entry.containerURL = scratch.path() / c.name;
    // The slash in "a link to /dev/zero" makes nested folders, so the whole chain has to be
    // created.
    std::filesystem::create_directories(entry.containerURL);
    c.place(entry.containerURL / DezuzaLibraryThumbnail::filename);
    // The counters changed in the child stay there, so each case starts from zero requests and can
    // expect "asked 1"; the returned text is what comes back.
    const auto run = dedava::testing::runInBoundedChild([&] {
      DezuzaLibraryPosterModel::Services real = services();
      real.readFile = nullptr;
      DezuzaLibraryPosterModel poster(entry, real);
      poster.appear();
      settle();
      return std::string(poster.picture() ? "shown" : "none") + ", asked " + std::to_string(requests);
    });
    EXPECT_TRUE(run.printed) << "stopped: " << run.stopped;
    // A child that was stopped has printed nothing, and there is then no text to compare.
    if (run.printed) EXPECT_EQ(*run.printed, "none, asked 1");
  }
}

TEST_F(PosterModelTest, AHiddenPosterDropsItsRunningLoad) {
  const DezuzaLibraryEntry entry = withSource(sessionNamed("Team Talk"));
  files[entry.containerURL / DezuzaLibraryThumbnail::filename] = "image:640x360";
  DezuzaLibraryPosterModel poster(entry, services());
  poster.appear();
  // Only the background part has run, so its result is still waiting on the ui executor when the
  // poster is hidden, and has to be dropped when it arrives.
  background.runUntilIdle();
  poster.disappear();
  ui.runUntilIdle();
  EXPECT_FALSE(poster.picture());
  EXPECT_FALSE(poster.isLoading());
}

TEST(DezuzaLibraryPosterCrop, APictureIsCutToFillTheBox) {
  using Crop = DezuzaLibraryPosterModel::Crop;
  const double aspect = DezuzaLibraryPosterModel::aspect;
  // The box is 16:9. A tall picture keeps its width: 1080 / (16 / 9) = 607.5 high, with the rest
  // cut equally above and below.
  EXPECT_EQ(DezuzaLibraryPosterModel::fillCrop(1080, 1920, aspect), (Crop{0, (1920 - 607.5) / 2, 1080, 607.5}));
  EXPECT_EQ(DezuzaLibraryPosterModel::fillCrop(1600, 900, aspect), (Crop{0, 0, 1600, 900}));
  // A wide picture keeps its height: 900 * 16 / 9 = 1600 wide, so (2000 - 1600) / 2 = 200 goes
  // from either side.
  EXPECT_EQ(DezuzaLibraryPosterModel::fillCrop(2000, 900, aspect), (Crop{200, 0, 1600, 900}));
}

}  // namespace
}  // namespace dedava::dezuza
