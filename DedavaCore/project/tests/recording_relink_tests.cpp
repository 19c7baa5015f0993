/*
 * Searches scratch folders for recordings whose files have gone missing, through locate and the
 * folder walk filesNamed. A search takes the wanted recordings, the chosen files and folders, an
 * item budget and a function that measures duration; candidates are then checked by duration and,
 * where the recording has them, by hash and full digest. The outcome sorts the result into found,
 * still missing and refused, and tells whether the search was cut short or cancelled. Most tests
 * replace the measuring function with a table, so a file of a few bytes can stand for a recording;
 * the first uses real audio.
 */
#include "project/recording_relink.h"

#include "media/media_cache.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace RecordingRelink;

class Tree : public testing::ScratchFolder {
 public:
  fs::path file(const std::string& relative, const std::string& bytes) const {
    const fs::path target = path() / relative;
    fs::create_directories(target.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before its path is returned.
    std::ofstream(target, std::ios::binary) << bytes;
    return target;
  }
};

// Durations by file name; other files cannot be probed.
DurationProbe durations(std::map<std::string, double> table) {
  // The lookup uses the exact bytes of the name on disk, without its folder, so files of the same
  // name in different folders share one duration. A name not in the table fails as a real probe
  // would on a file that is not media.
  return [table = std::move(table)](const fs::path& url, const std::stop_token&) {
    auto found = table.find(url.filename().string());
    if (found == table.end()) throw std::runtime_error("not media");
    return found->second;
  };
}

Wanted wanted(const std::string& name, double duration, std::optional<std::string> hash = std::nullopt,
              std::optional<std::string> digest = std::nullopt) {
  return Wanted{Uuid::random(), name, std::move(hash), std::move(digest), duration};
}

TEST(RecordingRelinkRealMedia, FindsMovedFileAndRefusesWrongDurationAndContent) {
  // The second file is 0.2 s longer, beyond the tolerance of a tenth. The third has the same
  // length and another tone, so only its content can tell it apart.
  const auto original = testing::testMedia("relink-talk.wav", {"-f", "lavfi", "-i", "sine=f=440:r=16000:d=2"});
  const auto longer = testing::testMedia("relink-talk-long.wav", {"-f", "lavfi", "-i", "sine=f=440:r=16000:d=2.2"});
  const auto other = testing::testMedia("relink-other.wav", {"-f", "lavfi", "-i", "sine=f=660:r=16000:d=2"});
  const std::string hash = MediaContentHash::compute(original);
  const std::string digest = MediaContentHash::fullDigest(original);
  const double seconds = inspectedDuration(original, {});

  Tree tree;
  fs::create_directories(tree.path() / "drive/archive/2024");
  fs::copy_file(original, tree.path() / "drive/archive/2024/Talk.WAV");
  fs::create_directories(tree.path() / "picked");
  fs::copy_file(other, tree.path() / "picked/renamed.wav");
  fs::create_directories(tree.path() / "wrong/long");
  fs::copy_file(longer, tree.path() / "wrong/long/interview.wav");
  fs::create_directories(tree.path() / "wrong/other");
  fs::copy_file(other, tree.path() / "wrong/other/panel.wav");

  const Wanted moved = wanted("talk.wav", seconds, hash, digest);
  // The file on disk has another name. It is accepted because it was picked directly and its
  // content matches.
  const Wanted renamed =
      wanted("keynote.wav", seconds, MediaContentHash::compute(other), MediaContentHash::fullDigest(other));
  // With no hash to compare, this one can only be refused by duration; the next has the right
  // duration and is refused by content.
  const Wanted tooLong = wanted("interview.wav", seconds);
  const Wanted otherContent = wanted("panel.wav", seconds, hash);
  std::vector<Verifying> reports;
  const Outcome outcome = locate({moved, renamed, tooLong, otherContent},
                                 {tree.path() / "drive", tree.path() / "picked/renamed.wav", tree.path() / "wrong"}, 50000,
                                 inspectedDuration, [&](const Verifying& report) { reports.push_back(report); });

  EXPECT_EQ(outcome.found.at(moved.id), tree.path() / "drive/archive/2024/Talk.WAV");
  EXPECT_EQ(outcome.found.at(renamed.id), tree.path() / "picked/renamed.wav");
  EXPECT_EQ(outcome.stillMissing, (std::vector<Uuid>{tooLong.id, otherContent.id}));
  ASSERT_EQ(outcome.refused.size(), 2u);
  EXPECT_EQ(outcome.refused[0].url, tree.path() / "wrong/long/interview.wav");
  EXPECT_EQ(outcome.refused[0].recordingName, "interview.wav");
  EXPECT_EQ(outcome.refused[0].reason.kind, Reason::Kind::differentDuration);
  EXPECT_NEAR(outcome.refused[0].reason.found - outcome.refused[0].reason.expected, 0.2, 0.01);
  EXPECT_EQ(outcome.refused[1], (Refusal{tree.path() / "wrong/other/panel.wav", "panel.wav", Reason::differentContent()}));
  EXPECT_FALSE(outcome.searchIncomplete);
  EXPECT_FALSE(outcome.cancelled);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), (Verifying{"Talk.WAV", 0}));
}

TEST(RecordingRelink, DurationWithinATenthOfASecond) {
  Tree tree;
  tree.file("a/clip.mp4", "a");
  tree.file("b/clip2.mp4", "b");
  const struct {
    double found;
    bool accepted;
  } cases[] = {{60.1, true}, {59.9, true}, {60.2, false}, {59.8, false}, {60.0, true}};
  // A difference of a tenth is still accepted. In binary floating point both 60.1 - 60.0 and 60.0
  // - 59.9 come out slightly above 0.1, so a bare comparison with 0.1 would refuse the first two
  // cases.
  for (const auto& entry : cases) {
    const Wanted recording = wanted("CLIP.mp4", 60.0);
    const Outcome outcome = locate({recording}, {tree.path()}, 100, durations({{"clip.mp4", entry.found}}));
    EXPECT_EQ(outcome.found.contains(recording.id), entry.accepted) << entry.found;
    if (!entry.accepted) {
      ASSERT_EQ(outcome.refused.size(), 1u);
      EXPECT_EQ(outcome.refused[0].reason, Reason::differentDuration(entry.found, 60.0));
    }
  }
}

TEST(RecordingRelink, NamesIgnoreCaseAndAccentForm) {
  Tree tree;
  // Here the accent is a separate combining character after a plain e, while the wanted name holds
  // one composed character. The bytes differ, so the names match only if both forms are brought
  // together before comparing.
  tree.file("x/Cafe\xCC\x81 Interview.MOV", "decomposed");
  const Wanted recording = wanted("caf\xC3\xA9 interview.mov", 10);
  const Outcome outcome = locate({recording}, {tree.path()}, 100, durations({{"Cafe\xCC\x81 Interview.MOV", 10}}));
  EXPECT_TRUE(outcome.found.contains(recording.id));
  EXPECT_TRUE(namesEqual("clip.MP4", "CLIP.mp4"));
  EXPECT_FALSE(namesEqual("clip.mp4", "clip.mp"));
  // Neither byte can occur in UTF-8. Replacing both with the same substitute character before
  // comparing would make two different names equal.
  EXPECT_FALSE(namesEqual("clip\xFF.mp4", "clip\xFE.mp4"));
}

TEST(RecordingRelink, SameNameInTwoFoldersGoesInPathOrder) {
  Tree tree;
  // Plain text order would put take 10 first, since 1 sorts before 2. The order compares the
  // numbers instead, and each file serves one recording, so the first wanted gets take 2 and the
  // second take 10.
  tree.file("take 10/clip.mp4", "ten");
  tree.file("take 2/clip.mp4", "two");
  const Wanted first = wanted("clip.mp4", 5);
  const Wanted second = wanted("clip.mp4", 5);
  const Outcome outcome = locate({first, second}, {tree.path()}, 100, durations({{"clip.mp4", 5}}));
  EXPECT_EQ(outcome.found.at(first.id), tree.path() / "take 2/clip.mp4");
  EXPECT_EQ(outcome.found.at(second.id), tree.path() / "take 10/clip.mp4");
  EXPECT_TRUE(standardPathOrder("/a/take 2/x", "/a/take 10/x"));
}

TEST(RecordingRelink, FoundOnTheSecondCandidateListsNoRefusal) {
  Tree tree;
  const auto good = tree.file("b/clip.mp4", "right bytes");
  // Comes first in path order and passes the duration check, but its hash differs. The refusal is
  // dropped once the file in b is accepted, so the user is not told about a recording that was
  // found.
  tree.file("a/clip.mp4", "wrong bytes");
  const Wanted recording = wanted("clip.mp4", 5, MediaContentHash::compute(good));
  const Outcome outcome = locate({recording}, {tree.path()}, 100, durations({{"clip.mp4", 5}}));
  EXPECT_EQ(outcome.found.at(recording.id), good);
  EXPECT_TRUE(outcome.refused.empty());
}

TEST(RecordingRelink, PickedFilesThatMatchNothing) {
  Tree tree;
  const auto wrongContent = tree.file("picked/one.mp4", "one");
  const auto wrongDuration = tree.file("picked/two.mp4", "two");
  const auto unreadable = tree.path() / "picked/folder-like.mp4";
  fs::create_directories(tree.path() / "picked");
  { std::ofstream(unreadable) << "x"; }
  fs::permissions(unreadable, fs::perms::none);
  // Taking the permissions away does not stop root, so the expected reason for the third file
  // depends on whether it can still be opened.
  const bool canStillRead = std::ifstream(unreadable).good();  // root reads anything
  const Wanted hashed = wanted("missing.mp4", 5, std::string(64, 'a'));
  // The picked two.mp4 has this name but runs 9 s against 5. As a picked file that matches no
  // recording, it is expected to be refused for its content and without a recording name.
  const Wanted byName = wanted("two.mp4", 5);
  const Outcome outcome = locate({hashed, byName}, {wrongContent, wrongDuration, unreadable}, 100,
                                 durations({{"one.mp4", 5}, {"two.mp4", 9}}));
  EXPECT_EQ(outcome.stillMissing, (std::vector<Uuid>{hashed.id, byName.id}));
  ASSERT_EQ(outcome.refused.size(), 3u);
  EXPECT_EQ(outcome.refused[0], (Refusal{wrongContent, std::nullopt, Reason::differentContent()}));
  EXPECT_EQ(outcome.refused[1], (Refusal{wrongDuration, std::nullopt, Reason::differentContent()}));
  EXPECT_EQ(outcome.refused[2].reason.kind, canStillRead ? Reason::Kind::differentContent : Reason::Kind::unreadable);
}

TEST(RecordingRelink, PickedFileWithOtherNameAcceptedOnFingerprint) {
  Tree tree;
  const auto picked = tree.file("elsewhere/export final.mov", "the recording");
  // The names have nothing in common. The hash, the digest and a duration of 30.05 s, within a
  // tenth of 30, are enough for a picked file.
  const Wanted recording = wanted("A001.mov", 30, MediaContentHash::compute(picked), MediaContentHash::fullDigest(picked));
  const Outcome outcome = locate({recording}, {picked}, 100, durations({{"export final.mov", 30.05}}));
  EXPECT_EQ(outcome.found.at(recording.id), picked);
  EXPECT_TRUE(outcome.refused.empty());
}

TEST(RecordingRelink, WalkSkipsHiddenTrashPackagesAndLinkedFolders) {
  Tree tree;
  for (const char* relative : {".hidden/clip.mp4", "a/.clip.mp4", ".Trash/clip.mp4", "v/.Trashes/clip.mp4",
                               "v/.Trash-1000/files/clip.mp4", "home/.local/share/Trash/files/clip.mp4",
                               "Session.dedavaproj/sources/clip.mp4", "Tool.app/clip.mp4", "real/clip.mp4"})
    tree.file(relative, "bytes");
  fs::create_directory_symlink(tree.path() / "real", tree.path() / "linked");
  // Both names are asked for, so a/.clip.mp4 is passed over for being hidden and not for lack of a
  // match. Following the linked folder would list the real file a second time.
  const WalkResult walk = filesNamed({"clip.mp4", ".clip.mp4"}, tree.path(), 1000);
  EXPECT_EQ(walk.matches, (std::vector<fs::path>{tree.path() / "real/clip.mp4"}));
  EXPECT_FALSE(walk.stoppedAtBudget);

  // A folder chosen inside the trash yields nothing.
  EXPECT_TRUE(filesNamed({"clip.mp4"}, tree.path() / "home/.local/share/Trash/files", 1000).matches.empty());
  // A trash folder is known by its whole name and place: a plain folder called Trash under /media
  // is searched, and so is one whose name merely begins like .Trash.
  EXPECT_TRUE(isInTrash("/Volumes/x/.Trashes/501/clip.mp4"));
  EXPECT_FALSE(isInTrash("/media/Trash/clip.mp4"));
  EXPECT_FALSE(isInTrash("/media/.Trashy/clip.mp4"));
}

TEST(RecordingRelink, ItemBudgetStopsTheWalk) {
  Tree tree;
  for (int i = 0; i < 6; ++i) tree.file("first/file" + std::to_string(i) + ".mp4", "x");
  tree.file("second/clip.mp4", "x");
  const Wanted recording = wanted("clip.mp4", 5);
  // The first folder holds 6 items and uses up the budget of 4. The budget is shared by the chosen
  // folders; with 4 items for each, the clip in the second would be found.
  const Outcome outcome =
      locate({recording}, {tree.path() / "first", tree.path() / "second"}, 4, durations({{"clip.mp4", 5}}));
  EXPECT_TRUE(outcome.searchIncomplete);
  EXPECT_EQ(outcome.stillMissing, std::vector<Uuid>{recording.id});

  EXPECT_TRUE(filesNamed({"x"}, tree.path(), 0).stoppedAtBudget);
  // A budget that is exactly enough does not count as stopped: 6 items with a budget of 6 finish
  // the walk, and with 5 they do not.
  const WalkResult exact = filesNamed({"x"}, tree.path() / "first", 6);
  EXPECT_EQ(exact.visited, 6);
  EXPECT_FALSE(exact.stoppedAtBudget);
  EXPECT_TRUE(filesNamed({"x"}, tree.path() / "first", 5).stoppedAtBudget);
}

TEST(RecordingRelink, DigestProgressRunsFromZeroToOne) {
  Tree tree;
  // Large enough that the digest is read in several steps and reports progress between 0 and 1.
  const auto file = tree.file("big/clip.mp4", std::string(20 * 1024 * 1024, 'v'));
  const Wanted recording = wanted("clip.mp4", 5, std::nullopt, MediaContentHash::fullDigest(file));
  std::vector<Verifying> reports;
  const Outcome outcome = locate({recording}, {tree.path()}, 100, durations({{"clip.mp4", 5}}),
                                 [&](const Verifying& report) { reports.push_back(report); });
  EXPECT_TRUE(outcome.found.contains(recording.id));
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front(), (Verifying{"clip.mp4", 0}));
  EXPECT_EQ(reports.back(), (Verifying{"clip.mp4", 1.0}));
  // Reports come at least a hundredth apart, which limits a file of any size to about a hundred of
  // them.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].fraction, reports[i - 1].fraction + 0.01);
}

TEST(RecordingRelink, CancelledDuringTheFirstRecording) {
  Tree tree;
  tree.file("a/clip.mp4", "x");
  tree.file("a/other.mp4", "y");
  std::stop_source stop;
  // Asks for the stop while the first recording is being checked and still returns a matching
  // duration. That match must not be kept, and neither recording may be called missing, since the
  // search did not finish.
  const DurationProbe cancelling = [&](const fs::path&, const std::stop_token&) {
    stop.request_stop();
    return 5.0;
  };
  const Outcome outcome =
      locate({wanted("clip.mp4", 5), wanted("other.mp4", 5)}, {tree.path()}, 100, cancelling, {}, stop.get_token());
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_TRUE(outcome.found.empty());
  EXPECT_TRUE(outcome.stillMissing.empty());
  EXPECT_TRUE(outcome.refused.empty());
}

// Locate's Stop reaches the folder walk itself, which reads the stop before
// every item: a walk of a large folder never finishes first.
TEST(RecordingRelink, AStopEndsTheFolderWalk) {
  Tree tree;
  for (int i = 0; i < 200; ++i) tree.file("many/file" + std::to_string(i) + ".mp4", "x");
  tree.file("many/clip.mp4", "x");
  std::stop_source stop;
  // Stopped before the walk begins, so not even one item may be counted, although the budget of
  // 1000 would cover the whole tree.
  stop.request_stop();
  const WalkResult walk = filesNamed({"clip.mp4"}, tree.path(), 1000, stop.get_token());
  EXPECT_TRUE(walk.cancelled);
  EXPECT_EQ(walk.visited, 0);
  EXPECT_TRUE(walk.matches.empty());

  int probes = 0;
  const DurationProbe counting = [&](const fs::path&, const std::stop_token&) {
    ++probes;
    return 5.0;
  };
  const Outcome outcome = locate({wanted("clip.mp4", 5)}, {tree.path()}, 1000, counting, {}, stop.get_token());
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_TRUE(outcome.found.empty());
  EXPECT_EQ(probes, 0);
  EXPECT_FALSE(filesNamed({"clip.mp4"}, tree.path(), 1000).cancelled);
}

// The next `count` file descriptor numbers this process has free: a new
// file takes the lowest.
std::vector<int> freeDescriptors(int count) {
  std::vector<int> found;
  for (int fd = 0; static_cast<int>(found.size()) < count; ++fd) {
    // Asking for the flags of a number that is not open fails with EBADF. Nothing is opened or
    // closed here, so the numbers stay free for the caller.
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) found.push_back(fd);
  }
  return found;
}

// A folder the walk cannot open is told as not searched, and the walk goes
// on with the rest of the tree. The walk is left one file descriptor: the
// chosen folder takes it, so the first of its two folders cannot be opened;
// the second can, once the listing of the chosen folder has ended.
TEST(RecordingRelink, AFolderTheWalkCannotOpenIsToldAndTheRestIsSearched) {
  Tree tree;
  const fs::path chosen = tree.path() / "chosen";
  tree.file("chosen/one/clip.mp4", "x");
  tree.file("chosen/two/clip.mp4", "x");
  const Wanted recording = wanted("clip.mp4", 5);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit tight = before;
  // The limit is one above the highest number a new file may get. If 3 and 4 are the next free
  // ones, the limit becomes 4 and only 3 can still be opened; files already open are not affected.
  tight.rlim_cur = static_cast<rlim_t>(freeDescriptors(2).back());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0) << std::strerror(errno);
  const Outcome outcome = locate({recording}, {chosen}, 100, durations({{"clip.mp4", 5}}));
  // Put back before the expectations, so that a failed one cannot end the test with the limit
  // still lowered for those that follow.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

  EXPECT_TRUE(outcome.found.contains(recording.id)) << "the walk ended at the folder it could not open";
  EXPECT_FALSE(outcome.searchIncomplete);
  ASSERT_EQ(outcome.unreadFolders.size(), 1u);
  const fs::path unread = outcome.unreadFolders.front();
  // The order in which a directory lists its entries is not fixed, so either folder may be the one
  // that failed; the clip must then come from the other.
  EXPECT_TRUE(unread == chosen / "one" || unread == chosen / "two") << unread;
  if (outcome.found.contains(recording.id)) {
    EXPECT_EQ(outcome.found.at(recording.id), chosen / (unread.filename() == "one" ? "two" : "one") / "clip.mp4");
  }

  // A chosen folder that cannot be opened is told too.
  tight.rlim_cur = static_cast<rlim_t>(freeDescriptors(1).back());
  // Now the limit equals the lowest free number, so no new file can be opened, not even the chosen
  // folder.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const WalkResult walk = filesNamed({"clip.mp4"}, chosen, 100);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_TRUE(walk.matches.empty());
  EXPECT_EQ(walk.unreadFolders, std::vector<fs::path>{chosen});
}

TEST(RecordingRelink, MissingChosenPathsAreIgnored) {
  Tree tree;
  const Wanted recording = wanted("clip.mp4", 5);
  // The duration table is empty, so probing either path would throw. Paths that do not exist are
  // passed over without a refusal, and the search still counts as complete.
  const Outcome outcome = locate({recording}, {tree.path() / "gone", tree.path() / "gone.mp4"}, 100, durations({}));
  EXPECT_EQ(outcome.stillMissing, std::vector<Uuid>{recording.id});
  EXPECT_TRUE(outcome.refused.empty());
  EXPECT_FALSE(outcome.searchIncomplete);
}

}  // namespace
}  // namespace dedava
