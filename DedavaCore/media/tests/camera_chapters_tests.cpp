/*
 * Tests how GoPro chapter files are recognised by name, grouped into sets and joined into one MP4
 * in the media cache. Planning replaces a run of chapters with the path of a joined file that
 * doesn't exist yet, and prepare writes the chapter list beside that path. The join itself runs
 * when the path is first inspected or restored, reading that list back from disk. So the order is
 * plan, prepare, restore, and the join tests change the chapters or the list between the last two.
 * One gate lets joins run one at a time.
 */
#include "media/camera_chapters.h"

#include "foundation/cancellation.h"
#include "media/media_inspection.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Chapter = SpannedRecording::Chapter;
using Outcome = SpannedRecording::RestoreOutcome;

// Size and frequency are both part of the file name, so two different fixtures can't share a file.
// Chapters with different tones differ in content even when their format is the same, which lets
// them join.
fs::path chapterFixture(int frequency, const std::string& size = "160x120") {
  return testing::testMedia("chapter-" + size + "-" + std::to_string(frequency) + ".mp4",
                            {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=1", "-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(frequency) + ":duration=1", "-c:v", "libx264", "-c:a",
                             "aac", "-shortest"});
}

// Chapter files of one recording in the scratch folder, each with its own content.
std::vector<fs::path> placeChapters(const fs::path& folder, const std::vector<std::string>& names,
                                    const std::string& oddSizeName = "") {
  std::vector<fs::path> placed;
  // The frequency is raised before use, so the chapters get 400, 500, 600 Hz and so on.
  int frequency = 300;
  for (const auto& name : names) {
    // The chapter named by oddSizeName gets another picture size, which makes its format differ
    // from the rest.
    fs::path source = chapterFixture(frequency += 100, name == oddSizeName ? "176x144" : "160x120");
    fs::copy_file(source, folder / name, fs::copy_options::overwrite_existing);
    placed.push_back(folder / name);
  }
  return placed;
}

// Returns the message so that callers can compare its text. If the join succeeds the test fails
// and the text is empty; an exception of another type is not caught here and passes to the caller.
std::string expectJoinFailure(const fs::path& joined, SpannedRecordingError::Kind kind) {
  try {
    SpannedRecording::restoreIfMissing(joined);
  } catch (const SpannedRecordingError& error) {
    EXPECT_EQ(error.kind(), kind) << error.what();
    return error.what();
  }
  ADD_FAILURE() << "the join was not refused";
  return {};
}

TEST(CameraChapters, RecognisesChapterNames) {
  struct Case {
    fs::path url;
    std::optional<Chapter> chapter;
  };
  // A GOPR name is chapter 0, and GPccnnnn is chapter cc of the same recording, so GP010012 maps
  // to GOPR0012 and both fall into one group. GX and GH names keep their own prefix: GX020003 is
  // chapter 2 of GX0003. Letter case doesn't matter, but the ending must be mp4 and the digits
  // must be complete: GP01007 has only five.
  std::vector<Case> cases = {
      {"/d/GOPR0012.MP4", Chapter{"GOPR0012", 0}}, {"/d/GP010012.MP4", Chapter{"GOPR0012", 1}},
      {"/d/gp010007.mp4", Chapter{"GOPR0007", 1}}, {"/d/GX020003.MP4", Chapter{"GX0003", 2}},
      {"/d/GH120003.mp4", Chapter{"GH0003", 12}},  {"/d/GP010007.MOV", std::nullopt},
      {"/d/GP01007.MP4", std::nullopt},            {"/d/GPA10007.MP4", std::nullopt},
      {"/d/GL010007.MP4", std::nullopt},           {"/d/GOPRABCD.MP4", std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(SpannedRecording::goProChapter(test.url), test.chapter) << test.url;
  }
}

TEST(CameraChapters, Planning) {
  testing::ScratchFolder scratch;
  fs::create_directories(scratch.path() / "a");
  fs::create_directories(scratch.path() / "b");
  auto file = [&](const std::string& relative) {
    // The path is written into the file, so files with the same name in a and b still differ in
    // content.
    return scratch.write(relative, "chapter bytes of " + relative);
  };
  MediaCache cache = MediaCache::fixed(scratch.path() / "cache");
  fs::path g0 = file("a/GOPR0007.MP4"), g1 = file("a/GP010007.MP4"), g2 = file("a/GP020007.MP4");
  fs::path x1 = file("a/GX010003.MP4"), x2 = file("a/GX020003.MP4"), x4 = file("a/GX040003.MP4");
  fs::path other = file("a/talk.mov"), b0 = file("b/GOPR0007.MP4"), b1 = file("b/GP010007.MP4");
  // Another spelling of the path of g1, which gives two inputs with the same chapter number.
  fs::path dupe = scratch.path() / "a/../a/GP010007.MP4";

  // A lone chapter is no set and no gap, and the list comes back in its given order.
  auto none = SpannedRecording::plan({other, g0}, cache);
  EXPECT_EQ(none.urls, (std::vector<fs::path>{other, g0}));
  EXPECT_TRUE(none.sets.empty());
  EXPECT_TRUE(none.gaps.empty());

  // Chapters are sorted by number whatever order they were given in, and the joined file takes
  // their place in the list after the other file.
  auto shuffled = SpannedRecording::plan({other, g2, g0, g1}, cache);
  ASSERT_EQ(shuffled.sets.size(), 1u);
  EXPECT_EQ(shuffled.sets[0].chapters, (std::vector<fs::path>{g0, g1, g2}));
  EXPECT_EQ(shuffled.sets[0].joinedURL.filename(), "GOPR0007 (3 chapters).mp4");
  EXPECT_EQ(shuffled.sets[0].joinedURL, SpannedRecording::joinedURL({g0, g1, g2}, cache));
  // A joined file lies in a folder of its own under joined, which leaves room for its chapter list
  // beside it.
  EXPECT_EQ(shuffled.sets[0].joinedURL.parent_path().parent_path(), scratch.path() / "cache" / "joined");
  EXPECT_EQ(shuffled.urls, (std::vector<fs::path>{other, shuffled.sets[0].joinedURL}));

  auto hole = SpannedRecording::plan({g0, g2}, cache);
  EXPECT_TRUE(hole.sets.empty());
  EXPECT_EQ(hole.urls, (std::vector<fs::path>{g0, g2}));
  // A gap names the two chapters on either side of the hole: 0 and 2 are there, 1 is not. With no
  // two neighbours left, nothing is joined.
  EXPECT_EQ(hole.gaps, (std::vector<SpannedRecording::Gap>{{g0, g2}}));

  auto partial = SpannedRecording::plan({x1, x2, x4}, cache);
  ASSERT_EQ(partial.sets.size(), 1u);
  // Chapters 1 and 2 follow each other and form a set; 4 stays a single file, and the gap runs
  // from 2 to 4. A GX recording starts at chapter 1, so the lack of a chapter 0 is no gap.
  EXPECT_EQ(partial.sets[0].chapters, (std::vector<fs::path>{x1, x2}));
  EXPECT_EQ(partial.urls, (std::vector<fs::path>{partial.sets[0].joinedURL, x4}));
  EXPECT_EQ(partial.gaps, (std::vector<SpannedRecording::Gap>{{x2, x4}}));

  // The first file with a chapter number wins; the other is imported as it is.
  auto twice = SpannedRecording::plan({g0, dupe, g1}, cache);
  ASSERT_EQ(twice.sets.size(), 1u);
  EXPECT_EQ(twice.sets[0].chapters, (std::vector<fs::path>{g0, dupe}));
  EXPECT_EQ(twice.urls, (std::vector<fs::path>{twice.sets[0].joinedURL, g1}));

  // Chapters are grouped by folder as well as by name, even when the two recordings are mixed in
  // the list. Both joined files have the same file name, so only the folder above them keeps them
  // apart.
  auto folders = SpannedRecording::plan({g0, b0, g1, b1}, cache);
  ASSERT_EQ(folders.sets.size(), 2u);
  EXPECT_EQ(folders.sets[0].chapters, (std::vector<fs::path>{g0, g1}));
  EXPECT_EQ(folders.sets[1].chapters, (std::vector<fs::path>{b0, b1}));
  EXPECT_NE(folders.sets[0].joinedURL, folders.sets[1].joinedURL);

  // A chapter that cannot be hashed leaves its run to be imported file by file.
  fs::path missing = scratch.path() / "a/GP030007.MP4";
  // Chapters 2 and 3 are neighbours and would form a set, but the joined path can't be worked out
  // while one of them doesn't exist.
  auto unhashable = SpannedRecording::plan({g2, missing}, cache);
  EXPECT_TRUE(unhashable.sets.empty());
  EXPECT_EQ(unhashable.urls, (std::vector<fs::path>{g2, missing}));
}

TEST(CameraChapters, ManifestRoundTrip) {
  std::vector<fs::path> chapters = {"/Volumes/Card's/GOPR0001.MP4", "/Volumes/Card's/GP010001.MP4"};
  std::string text = SpannedRecording::manifest(chapters);
  // A quote inside a path closes the quoted text, adds an escaped quote and opens it again, so
  // Card's is written as Card'\''s.
  EXPECT_EQ(text, "ffconcat version 1.0\nfile '/Volumes/Card'\\''s/GOPR0001.MP4'\nfile '/Volumes/Card'\\''s/GP010001.MP4'\n");
  EXPECT_EQ(SpannedRecording::chapters(text), chapters);
  // Only a complete file line counts. The first entry ends in a carriage return after its quote
  // and is dropped, as are the lone opening quote and the option line. The last entry is read
  // though no newline follows it.
  EXPECT_EQ(SpannedRecording::chapters("ffconcat version 1.0\n\nfile '/a/b.mp4'\r\nfile '\noption x\nfile '/c.mp4'"),
            (std::vector<fs::path>{"/c.mp4"}));
}

TEST(CameraChapters, JoinCommand) {
  auto plain = SpannedRecording::joinCommand("/usr/bin/ffmpeg", "/c/chapters.ffconcat", "/c/out.mp4", "h264");
  EXPECT_EQ(plain.executable, "/usr/bin/ffmpeg");
  // The list holds absolute paths, which the concat demuxer takes only with -safe 0; the protocol
  // whitelist keeps its entries to local files. The capital V leaves out cover pictures, and the
  // question marks let a recording without picture or sound pass. Streams are copied, not encoded
  // again.
  EXPECT_EQ(plain.arguments,
            (std::vector<std::string>{"-nostdin", "-hide_banner", "-y", "-loglevel", "error", "-f", "concat", "-safe",
                                      "0", "-protocol_whitelist", "file", "-i", "/c/chapters.ffconcat", "-map",
                                      "0:V:0?", "-map", "0:a?", "-c", "copy", "-f", "mp4", "/c/out.mp4"}));
  // HEVC gets the hvc1 tag, which Apple's players expect in an MP4. The two extra arguments come
  // right before the output format.
  auto hevc = SpannedRecording::joinCommand("/usr/bin/ffmpeg", "/c/chapters.ffconcat", "/c/out.mp4", "hevc");
  std::vector<std::string> tail(hevc.arguments.end() - 5, hevc.arguments.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"-tag:v", "hvc1", "-f", "mp4", "/c/out.mp4"}));
  // An unknown codec gives the plain command of 22 arguments, without the tag.
  EXPECT_EQ(SpannedRecording::joinCommand("ffmpeg", "/m", "/o", std::nullopt).arguments.size(), 22u);
}

TEST(CameraChapters, JoinChecksAndTexts) {
  constexpr std::int64_t chapters = 5'000'000'000;
  // Exactly the needed amount is accepted and one byte less is refused. Both amounts round to 7.15
  // GB, so the message shows the same figure twice.
  const std::int64_t needed = chapters + SpannedRecording::workingMarginBytes;
  EXPECT_NO_THROW(SpannedRecording::requireFreeSpace("G.mp4", chapters, needed, "/cache"));
  try {
    SpannedRecording::requireFreeSpace("GOPR0001 (2 chapters).mp4", chapters, needed - 1, "/cache/joined");
    FAIL() << "one byte short was accepted";
  } catch (const SpannedRecordingError& error) {
    EXPECT_EQ(error.kind(), SpannedRecordingError::Kind::insufficientSpace);
    EXPECT_EQ(std::string(error.what()),
              "Joining the chapters of GOPR0001 (2 chapters).mp4 needs 7.15 GB free (the chapters plus a working "
              "margin) in /cache/joined, but only 7.15 GB is free. Free up space and click Retry.");
  }
  // With three chapters a difference of 0.39 s passes in either direction and 0.41 s doesn't.
  EXPECT_TRUE(SpannedRecording::durationWithinTolerance(3.39, 3.0, 3));
  EXPECT_TRUE(SpannedRecording::durationWithinTolerance(2.61, 3.0, 3));
  EXPECT_FALSE(SpannedRecording::durationWithinTolerance(3.41, 3.0, 3));

  EXPECT_EQ(std::string(SpannedRecordingError::chapterMissing("/card/DCIM/GP010001.MP4").what()),
            "Chapter GP010001.MP4 of this GoPro recording is missing from /card/DCIM. Put it back and click Retry.");
  EXPECT_EQ(std::string(SpannedRecordingError::joinFailed("J.mp4", "").what()),
            "ffmpeg could not join the chapters of J.mp4.");
  EXPECT_EQ(std::string(SpannedRecordingError::durationMismatch("J.mp4", 2.04, 3.96).what()),
            "Joining the chapters of J.mp4 gave 2.0 s of the chapters' 4.0 s, so the chapters don't continue one "
            "another. Open the chapters one at a time to import them as separate recordings.");
}

// Gives each test a card folder and a cache inside one scratch folder. The member scratch_ must
// stay declared before cache_, whose initializer already uses its path.
class CameraChapterJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    card_ = scratch_.path() / "DCIM";
    fs::create_directories(card_);
  }

  // Plans and prepares a single set without joining it. EXPECT doesn't stop the function, so an
  // empty plan returns early and sets[0] is never read from an empty list.
  SpannedRecording::ChapterSet prepared(const std::vector<fs::path>& chapters) {
    auto plan = SpannedRecording::plan(chapters, cache_);
    EXPECT_EQ(plan.sets.size(), 1u);
    if (plan.sets.empty()) return {};
    SpannedRecording::prepare(plan.sets[0]);
    return plan.sets[0];
  }

  testing::ScratchFolder scratch_;
  fs::path card_;
  MediaCache cache_ = MediaCache::fixed(scratch_.path() / "cache");
};

TEST_F(CameraChapterJoin, JoinsOnFirstInspectionAndRebuildsWhenDeleted) {
  auto chapters = placeChapters(card_, {"GOPR0042.MP4", "GP010042.MP4", "GP020042.MP4"});
  auto set = prepared(chapters);
  EXPECT_EQ(set.joinedURL.filename(), "GOPR0042 (3 chapters).mp4");
  EXPECT_TRUE(fs::exists(set.joinedURL.parent_path() / "chapters.ffconcat"));
  EXPECT_TRUE(fs::exists(scratch_.path() / "cache" / "CACHEDIR.TAG"));
  // Preparing writes the list but not the joined file; the inspection below makes it.
  EXPECT_FALSE(fs::exists(set.joinedURL));

  MediaFile joined = MediaFile::inspect(set.joinedURL);
  EXPECT_EQ(joined.kind, MediaFile::Kind::video);
  EXPECT_NEAR(joined.duration, 3.0, 0.2);
  EXPECT_EQ(joined.hasAudio, true);
  EXPECT_EQ(SpannedRecording::restoreIfMissing(set.joinedURL), Outcome::present);

  // Deleted, it is joined again; two inspections at once run one join.
  fs::remove(set.joinedURL);
  // Both threads count their outcome, so the counters must be atomic.
  std::atomic<int> joinedCount = 0, presentCount = 0;
  auto inspect = [&] {
    auto outcome = SpannedRecording::restoreIfMissing(set.joinedURL);
    (outcome == Outcome::joined ? joinedCount : presentCount)++;
    EXPECT_NEAR(MediaFile::inspect(set.joinedURL).duration, 3.0, 0.2);
  };
  std::thread first(inspect), second(inspect);
  first.join();
  second.join();
  // Whichever thread gets its turn first does the join, and the other then finds the file in
  // place. Two joins would mean that the second one didn't look again after waiting.
  EXPECT_EQ(joinedCount, 1);
  EXPECT_EQ(presentCount, 1);
  // Nothing is left of the staging.
  for (const auto& entry : fs::directory_iterator(set.joinedURL.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".dedava-render-")) << entry.path();
  }

  // A file that exists is reported as present even outside the cache. A missing path that isn't a
  // joined file is told apart, so nothing tries to build it.
  EXPECT_EQ(SpannedRecording::restoreIfMissing(card_ / "GOPR0042.MP4"), Outcome::present);
  EXPECT_EQ(SpannedRecording::restoreIfMissing(card_ / "elsewhere.mp4"), Outcome::notJoinedFile);
}

TEST_F(CameraChapterJoin, RefusesChaptersOfAnotherFormat) {
  // Planning and preparing accept the odd chapter, so its format is first refused at the join. The
  // message names the first chapter that differs and the one it was compared with.
  auto chapters = placeChapters(card_, {"GX010005.MP4", "GX020005.MP4", "GX030005.MP4"}, "GX030005.MP4");
  auto set = prepared(chapters);
  std::string text = expectJoinFailure(set.joinedURL, SpannedRecordingError::Kind::mismatchedChapters);
  EXPECT_EQ(text, "The chapters of GX010005 (3 chapters).mp4 can't be joined: GX030005.MP4 isn't recorded in the same "
                  "format as GX010005.MP4. Open the chapters one at a time to import them as separate recordings.");
  EXPECT_FALSE(fs::exists(set.joinedURL));
}

TEST_F(CameraChapterJoin, ReportsAMissingChapter) {
  auto chapters = placeChapters(card_, {"GH010006.MP4", "GH020006.MP4"});
  auto set = prepared(chapters);
  // The chapter disappears after its path was written into the list, as when a card is taken out
  // before the join.
  fs::remove(chapters[1]);
  std::string text = expectJoinFailure(set.joinedURL, SpannedRecordingError::Kind::chapterMissing);
  EXPECT_EQ(text, "Chapter GH020006.MP4 of this GoPro recording is missing from " + card_.string() +
                      ". Put it back and click Retry.");
}

TEST_F(CameraChapterJoin, RefusesCraftedManifests) {
  auto chapters = placeChapters(card_, {"GOPR0009.MP4", "GP010009.MP4"});
  auto set = prepared(chapters);
  fs::path manifest = set.joinedURL.parent_path() / "chapters.ffconcat";
  fs::create_directories(scratch_.path() / "elsewhere");
  // Has the name of the real second chapter but lies in another folder.
  fs::path stranger = scratch_.path() / "elsewhere" / "GP010009.MP4";
  fs::copy_file(chapters[1], stranger);
  // Lies in the right folder, but its number makes it a chapter of recording 0019.
  fs::path lookalike = card_ / "GP010019.MP4";
  fs::copy_file(chapters[1], lookalike);
  fs::path other = card_ / "GP020009.MP4";
  // This is a valid next chapter of the same recording, with a tone the placed chapters don't use.
  // It wasn't in the set, so the list no longer fits the joined file it belongs to.
  fs::copy_file(chapterFixture(1000), other);
  // Each list breaks one rule: chapters must lie in one folder, belong to one recording, be in
  // order and be the ones the set was made from. The winding path leads to the right file, but it
  // is refused because it isn't spelled plainly. All of them must give the same message and leave
  // no joined file.
  std::vector<std::pair<std::string, std::string>> manifests = {
      {"a file in another folder", SpannedRecording::manifest({chapters[0], stranger})},
      {"a file of another recording", SpannedRecording::manifest({chapters[0], lookalike})},
      {"a file that is no chapter", SpannedRecording::manifest({chapters[0], "/etc/hostname"})},
      {"chapters out of order", SpannedRecording::manifest({chapters[1], chapters[0]})},
      {"a relative path", "ffconcat version 1.0\nfile 'GOPR0009.MP4'\nfile 'GP010009.MP4'\n"},
      {"a winding path", SpannedRecording::manifest({chapters[0], card_ / ".." / "DCIM" / "GP010009.MP4"})},
      {"chapters of other content", SpannedRecording::manifest({chapters[0], chapters[1], other})},
  };
  for (const auto& [label, text] : manifests) {
    SCOPED_TRACE(label);
    std::ofstream(manifest, std::ios::binary | std::ios::trunc) << text;
    std::string message = expectJoinFailure(set.joinedURL, SpannedRecordingError::Kind::joinFailed);
    EXPECT_EQ(message, "ffmpeg could not join the chapters of GOPR0009 (2 chapters).mp4: its chapter list names files "
                       "that aren't the chapters of this recording, so nothing was joined");
    EXPECT_FALSE(fs::exists(set.joinedURL));
  }

  // One chapter leaves nothing to join, and it gets the message of an empty list.
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << SpannedRecording::manifest({chapters[0]});
  EXPECT_EQ(expectJoinFailure(set.joinedURL, SpannedRecordingError::Kind::joinFailed),
            "ffmpeg could not join the chapters of GOPR0009 (2 chapters).mp4: its chapter list is empty");

  // The manifest as it was written still joins.
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << SpannedRecording::manifest(chapters);
  // Success here also shows that the refusals above left nothing behind that blocks a later join.
  EXPECT_EQ(SpannedRecording::restoreIfMissing(set.joinedURL), Outcome::joined);
}

// A chapter list that is a FIFO or far longer than any list is refused
// without waiting on it or reading it whole; opening the chapters again
// writes the list anew and joins them.
TEST_F(CameraChapterJoin, AChapterListThatIsAFifoOrOversizedIsRefusedUntilTheChaptersAreOpenedAgain) {
  auto chapters = placeChapters(card_, {"GOPR0013.MP4", "GP010013.MP4"});
  auto set = prepared(chapters);
  const fs::path manifest = set.joinedURL.parent_path() / "chapters.ffconcat";
  const std::string failed = "ffmpeg could not join the chapters of GOPR0013 (2 chapters).mp4: its chapter list ";
  const std::string advice = "; open the chapters again to join them anew";
  struct Case {
    std::string what;
    std::function<void()> place;
    std::string message;
  };
  // The files are placed by functions because each must be made inside the loop, after the one
  // before it was removed. The long list is one byte over the limit of 1048576. It starts with the
  // valid chapters and is filled with newlines, so its size is the only reason to refuse it.
  const Case cases[] = {
      {"a FIFO", [&] { testing::makeFifo(manifest); }, failed + "can't be read (it is a FIFO, not a file)" + advice},
      {"a list past a mebibyte",
       [&] { testing::writeOversized(manifest, (1 << 20) + 1, SpannedRecording::manifest(chapters), '\n'); },
       failed + "can't be read (it holds more than 1048576 bytes)" + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A FIFO can't be made at a path that already exists, so the earlier list goes first.
    fs::remove(manifest);
    c.place();
    const std::string message = testing::readsWithoutWaiting(
        manifest, [&] { return expectJoinFailure(set.joinedURL, SpannedRecordingError::Kind::joinFailed); });
    EXPECT_EQ(message, c.message);
    EXPECT_FALSE(fs::exists(set.joinedURL));
  }
  // The oversized list is still in place here, so prepare has to replace it and not keep what it
  // finds.
  SpannedRecording::prepare(set);
  EXPECT_EQ(SpannedRecording::restoreIfMissing(set.joinedURL), Outcome::joined);
}

TEST_F(CameraChapterJoin, ACancelledWaiterStopsWhenItGetsItsTurn) {
  auto chapters = placeChapters(card_, {"GOPR0011.MP4", "GP010011.MP4"});
  auto set = prepared(chapters);
  std::stop_source stop;
  std::atomic<bool> cancelled = false;
  // The gate is taken before the thread starts, so the waiter can't begin its join whatever the
  // timing.
  SpannedRecording::gate().acquire();
  std::thread waiter([&] {
    try {
      SpannedRecording::restoreIfMissing(set.joinedURL, stop.get_token());
    } catch (const CancelledError&) {
      cancelled = true;
    }
  });
  stop.request_stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A stop request doesn't wake a waiter. It is noticed only once the gate is released and the
  // waiter gets its turn.
  EXPECT_FALSE(cancelled);  // still waiting for its turn
  SpannedRecording::gate().release();
  waiter.join();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(fs::exists(set.joinedURL));
  // The gate was handed on.
  EXPECT_EQ(SpannedRecording::restoreIfMissing(set.joinedURL), Outcome::joined);
}

}  // namespace
}  // namespace dedava
