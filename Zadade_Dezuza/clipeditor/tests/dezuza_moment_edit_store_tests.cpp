// The clip edit store on real session folders: "moment-edits.json" read and
// rewritten whole, its refusals, and saves from two processes at once.
#include "clipeditor/dezuza_moment_edit_store.h"
#include "foundation/json_codec.h"

#include "foundation/format.h"
#include "moment_edit_files.h"
#include "runtime/package_folder.h"
#include "testsupport/bounded_child.h"
#include "testsupport/fifo_reads.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using testing::defaultEdit;
using testing::detailedEdit;
using testing::freshSessionFolder;
using testing::looseFiles;
using testing::storedBytes;
using testing::writeEditsFile;

// One starts with 0 and the other with F, so their order in the file is known, and both hold
// letters, so upper and lower case can be told apart.
const Uuid kFirst = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const Uuid kSecond = *Uuid::parse("F0E1D2C3-B4A5-4968-8776-655443322110");

// The error text of a call, or "" when it succeeds.
std::string failureOf(const std::function<void()>& call) {
  // Turns an error into plain text, which can be compared and also handed back from a child
  // process. What is not a std::exception passes through and fails the test.
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class DezuzaMomentEditStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The writer is set for the whole process, so a failing one left in place would break the
    // saves of the tests after it.
    DezuzaMomentEditStore::setWriterForTesting({});
    std::error_code ignored;
    // Removes the folder around the session too. The error code keeps a folder that is already
    // gone, as one test leaves it, from throwing.
    fs::remove_all(session_.parent_path(), ignored);
  }
  // Each test has its own fixture object and so begins with a new session folder.
  fs::path session_ = freshSessionFolder("moment-edit-store");
};

TEST_F(DezuzaMomentEditStoreTest, SavesOneClipAtATimeIntoOneSortedUpperCaseFile) {
  EXPECT_TRUE(DezuzaMomentEditStore::load(session_).empty()) << "no file loads empty";
  EXPECT_EQ(DezuzaMomentEditStore::url(session_), session_ / "moment-edits.json");

  // The later of the two keys is saved first, so the order found in the file below cannot be the
  // order of saving.
  DezuzaMomentEditStore::save(detailedEdit(12, 30), kSecond, session_);
  EXPECT_EQ(DezuzaMomentEditStore::load(session_), (std::map<Uuid, DezuzaMomentEdit>{{kSecond, detailedEdit(12, 30)}}));

  DezuzaMomentEditStore::save(defaultEdit(40, 55.5), kFirst, session_);
  // The same clip twice: 41 must replace 40 without adding an entry.
  DezuzaMomentEditStore::save(defaultEdit(41, 55.5), kFirst, session_);
  const std::map<Uuid, DezuzaMomentEdit> expected{{kFirst, defaultEdit(41, 55.5)}, {kSecond, detailedEdit(12, 30)}};
  EXPECT_EQ(DezuzaMomentEditStore::load(session_), expected) << "the other clip survives; the same clip is replaced";

  const std::string bytes = storedBytes(session_);
  // Both searches give a position in the text, so the smaller one comes first in the file; a
  // missing key would give npos, the largest value.
  EXPECT_LT(bytes.find("\"" + kFirst.text() + "\""), bytes.find("\"" + kSecond.text() + "\""));
  EXPECT_EQ(bytes.find(asciiLowercased(kFirst.text())), std::string::npos);
  EXPECT_LT(bytes.find("\"burnCaptions\""), bytes.find("\"trimStart\"")) << "members in sorted key order";
  EXPECT_NE(bytes.find("\n  \""), std::string::npos) << "indented";
  DezuzaMomentEditStore::save(defaultEdit(41, 55.5), kFirst, session_);
  // Saving what is already there must not change a byte, so the output may depend on nothing but
  // the map.
  EXPECT_EQ(storedBytes(session_), bytes) << "the same map gives the same bytes";
  EXPECT_EQ(looseFiles(session_), std::vector<std::string>{"moment-edits.json"}) << "no temporary file is left";
}

TEST_F(DezuzaMomentEditStoreTest, ReadsKeysInEitherCaseAndRewritesThemUpperCase) {
  Json json = Json::object();
  // kFirst appears only in lower case and kSecond in both cases. The two records of kSecond
  // differ, 1–2 against 3–4, so the result shows which one was taken.
  json[asciiLowercased(kFirst.text())] = defaultEdit(5, 9).toJson();
  json[asciiLowercased(kSecond.text())] = defaultEdit(1, 2).toJson();
  json[kSecond.text()] = detailedEdit(3, 4).toJson();
  writeEditsFile(session_, json);

  const std::map<Uuid, DezuzaMomentEdit> loaded = DezuzaMomentEditStore::load(session_);
  EXPECT_EQ(loaded, (std::map<Uuid, DezuzaMomentEdit>{{kFirst, defaultEdit(5, 9)}, {kSecond, detailedEdit(3, 4)}}))
      << "of two keys naming one clip, the upper-case one wins";

  DezuzaMomentEditStore::save(defaultEdit(6, 9), kFirst, session_);
  const Json saved = parseJson(storedBytes(session_));
  // Three keys went in and two come out: the rewritten file holds one entry for each clip, and the
  // lower-case copies are gone.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_TRUE(saved.contains(kFirst.text()));
  EXPECT_TRUE(saved.contains(kSecond.text()));
  EXPECT_EQ(saved[kSecond.text()], detailedEdit(3, 4).toJson());
}

TEST_F(DezuzaMomentEditStoreTest, ReadsARecordWithoutFramingAndAReversedTrim) {
  // The trim runs backwards, from 20 to 10, and the record lacks a member: two things a load must
  // accept.
  Json record = detailedEdit(20, 10).toJson();
  record.erase("framing");
  writeEditsFile(session_, Json{{kFirst.text(), record}});

  const std::map<Uuid, DezuzaMomentEdit> loaded = DezuzaMomentEditStore::load(session_);
  ASSERT_EQ(loaded.count(kFirst), 1u);
  EXPECT_TRUE(loaded.at(kFirst).framing.empty());
  EXPECT_EQ(loaded.at(kFirst).trimStart, 20) << "a reversed trim loads; the edit session deals with it";

  // Saving another clip rewrites this record as well. Its reversed trim does not stop the save,
  // since only the edit being saved is checked, and the missing member comes back as an empty
  // array.
  DezuzaMomentEditStore::save(defaultEdit(1, 2), kSecond, session_);
  EXPECT_EQ(parseJson(storedBytes(session_))[kFirst.text()]["framing"], Json::array());
}

TEST_F(DezuzaMomentEditStoreTest, ABadFileFailsLoadAndEverySaveAndIsLeftAsItWas) {
  Json badSchema = defaultEdit(1, 2).toJson();
  badSchema["schemaVersion"] = 2;
  struct Case {
    const char* name;
    std::function<void()> makeFile;
    std::string message;  // the whole text, or its start when `prefixOnly`
    bool prefixOnly = false;
  };
  const fs::path file = DezuzaMomentEditStore::url(session_);
  // In the first case a good record stands beside the bad key: one bad entry fails the whole file
  // instead of being skipped, as a save would otherwise drop it from the file for good.
  const std::vector<Case> cases{
      {"a key that is no UUID",
       [&] {
         writeEditsFile(session_,
                        Json{{"intro", defaultEdit(1, 2).toJson()}, {kFirst.text(), defaultEdit(3, 4).toJson()}});
       },
       "moment-edits.json has a non-UUID moment key: intro"},
      {"another schema version",
       [&] {
         writeEditsFile(session_, Json{{kFirst.text(), badSchema}});
       },
       "Unsupported moment edit schema version 2."},
      {"a folder in the file's place", [&] { fs::create_directory(file); }, "Could not read " + file.string() + ": ",
       true},
      {"not an object", [&] { writeEditsFile(session_, Json::array()); }, "The value at \"moment-edits.json\" ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all and not remove, because one case puts a folder in the file's place.
    fs::remove_all(file);
    c.makeFile();
    // Stays empty for the folder, which has no bytes to compare; the check at the end of the loop
    // is then skipped.
    const std::string before = fs::is_regular_file(file) ? storedBytes(session_) : "";
    // The load and then the save both run while this list is built, before the first comparison.
    // The bytes read afterwards therefore cover both.
    for (const std::string& failure : {failureOf([&] { DezuzaMomentEditStore::load(session_); }), failureOf([&] {
                                         DezuzaMomentEditStore::save(defaultEdit(5, 6), kSecond, session_);
                                       })}) {
      if (c.prefixOnly) {
        // Here the rest of the text comes from elsewhere, such as the system's reason for a failed
        // read, so only the start is fixed.
        EXPECT_TRUE(failure.starts_with(c.message)) << failure;
      } else {
        EXPECT_EQ(failure, c.message);
      }
    }
    if (!before.empty()) {
      EXPECT_EQ(storedBytes(session_), before);
    }
  }
}

// What this program never puts there in place of "moment-edits.json": a FIFO,
// a link to /dev/zero or to a system file, a file of 2 GB. A load and a save
// neither wait, nor grow, nor read through the link: each is refused with the
// session's refusal, which names the file and what to do, and the entry is
// left as it was. Each runs in a child process of its own that is stopped
// when it waits or its memory grows.
TEST_F(DezuzaMomentEditStoreTest, WhatIsNoPlainEditsFileIsRefusedWithoutWaitingGrowingOrFollowingALink) {
  const fs::path file = DezuzaMomentEditStore::url(session_);
  // `left` is the kind of entry that must still be there after the load and the save.
  struct Case {
    std::string name;
    std::function<void()> place;
    std::string reason;
    fs::file_type left;
  };
  const std::string link = "it is a link, and only what lies inside " + session_.string() + " is read";
  const std::vector<Case> cases{
      {"a FIFO", [&] { dedava::testing::makeFifo(file); }, "it is a FIFO, not a file", fs::file_type::fifo},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, link, fs::file_type::symlink},
      {"a link to /etc/passwd", [&] { fs::create_symlink("/etc/passwd", file); }, link, fs::file_type::symlink},
      {"a file of 2 GB",
       [&] {
         // One byte is written and the file is then grown to 2147483648 bytes without writing
         // them, which is 128 times the limit of 16777216.
         std::ofstream(file) << "{";
         fs::resize_file(file, std::size_t{2} << 30);
       },
       "it holds more than 16777216 bytes", fs::file_type::regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file);
    c.place();
    // The expected text is built with the error class itself, so the test pins the path and the
    // reason, not the wording around them.
    const std::string refusal = PackageRecordRefusedError(file, c.reason).what();
    // The child hands the error text back through `printed`, which stays empty when it was
    // stopped. An empty text would mean that the load succeeded.
    const auto loaded =
        dedava::testing::runInBoundedChild([&] { return failureOf([&] { DezuzaMomentEditStore::load(session_); }); });
    const auto saved = dedava::testing::runInBoundedChild(
        [&] { return failureOf([&] { DezuzaMomentEditStore::save(defaultEdit(5, 6), kSecond, session_); }); });
    for (const auto& run : {loaded, saved}) {
      EXPECT_TRUE(run.printed) << "stopped: " << run.stopped;
      // Guarded, since a stopped child leaves nothing to read; the line above has reported that
      // already.
      if (run.printed) EXPECT_EQ(*run.printed, refusal);
    }
    // symlink_status looks at the entry itself. status would follow the link and report what it
    // points to, so a link replaced by a file could go unnoticed.
    EXPECT_EQ(fs::symlink_status(file).type(), c.left);
  }
  EXPECT_EQ(looseFiles(session_), std::vector<std::string>{"moment-edits.json"});
}

TEST_F(DezuzaMomentEditStoreTest, RefusesATrimWithoutLengthBeforeTouchingAnything) {
  // A good file comes first, so that "left as it was" has bytes to compare.
  DezuzaMomentEditStore::save(defaultEdit(1, 2), kFirst, session_);
  const std::string before = storedBytes(session_);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string tail = " s is empty or reversed, so it was not saved. Undo, or set the trim again.";
  // No length, no number and reversed. NaN needs its own case because each ordered comparison with
  // it is false: a test for end <= start alone would let it pass. The message rounds to two
  // decimals, so 12.345 is shown as 12.35.
  const std::vector<std::pair<DezuzaMomentEdit, std::string>> cases{
      {defaultEdit(12.5, 12.5), "The trim 12.50–12.50" + tail},
      {defaultEdit(12.5, nan), "The trim 12.50–nan" + tail},
      {defaultEdit(30, 12.345), "The trim 30.00–12.35" + tail},
  };
  for (const auto& [edit, message] : cases) {
    // Caught by its own type here, because failureOf would keep the text but lose the kind.
    try {
      DezuzaMomentEditStore::save(edit, kSecond, session_);
      // Reached only if the save did not throw.
      ADD_FAILURE() << message;
    } catch (const DezuzaMomentEditStoreError& error) {
      EXPECT_EQ(error.kind(), DezuzaMomentEditStoreError::Kind::emptyOrReversedTrim);
      EXPECT_EQ(std::string(error.what()), message);
    }
    EXPECT_EQ(storedBytes(session_), before);
  }
}

TEST_F(DezuzaMomentEditStoreTest, ADeletedSessionFolderFailsTheSaveAndIsNotBroughtBack) {
  fs::remove_all(session_);
  // A missing folder loads as empty, like a missing file; only the save treats it as an error.
  EXPECT_TRUE(DezuzaMomentEditStore::load(session_).empty());
  EXPECT_THROW(DezuzaMomentEditStore::save(defaultEdit(1, 2), kFirst, session_), DedavaPackageMissingError);
  // A second save, since the first check sees only the type of the error. It must fail the same
  // way, which also shows that the first one did not create the folder.
  EXPECT_EQ(failureOf([&] { DezuzaMomentEditStore::save(defaultEdit(1, 2), kFirst, session_); }),
            "The session folder " + session_.string() + " was moved or deleted, so nothing can be saved into it.");
  EXPECT_FALSE(fs::exists(session_));
}

TEST_F(DezuzaMomentEditStoreTest, AFailingWriteLeavesTheFileAsItWas) {
  DezuzaMomentEditStore::save(defaultEdit(1, 2), kFirst, session_);
  const std::string before = storedBytes(session_);
  // Stands in for a full disk: it throws before writing anything, and TearDown takes it out again.
  DezuzaMomentEditStore::setWriterForTesting([](std::string_view, const fs::path& target) {
    throw DurableFileError(ENOSPC, "write", target.parent_path() / ".moment-edits.json.tmp");
  });
  const std::string failure = failureOf([&] { DezuzaMomentEditStore::save(defaultEdit(3, 4), kSecond, session_); });
  // Only the start is compared; the path and the system's reason follow it.
  EXPECT_TRUE(failure.starts_with("Could not write ")) << failure;
  EXPECT_EQ(storedBytes(session_), before);
  EXPECT_EQ(looseFiles(session_), std::vector<std::string>{"moment-edits.json"});
}

// Two running copies of the program on one session: each save reads, changes
// and rewrites the whole file, so without a lock held across that they lose
// each other's clips.
TEST_F(DezuzaMomentEditStoreTest, TwoProcessesSavingAtOnceKeepEveryClip) {
  constexpr int kClipsPerProcess = 100;
  // A pipe used as a starting gate: nothing is ever written to it, and a read returns only when
  // the last writing end is closed.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = ::fork();
    // Checked in the parent and the child alike; only a failed fork gives a negative number.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      // The child has just closed its own copy of the writing end. If it kept it, the pipe would
      // never reach its end and the read would wait for ever.
      char byte;
      // The closed gate makes read return 0, which ends the loop; only a read interrupted by a
      // signal is tried again.
      while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      int status = 0;
      try {
        for (int clip = 0; clip < kClipsPerProcess; ++clip) {
          // Each save uses a new random ID, so a clip lost by either process is missing from the
          // final count. Each trim is 5 s long, for instance 1007–1012 for clip 7 of the second
          // child, so none is refused as empty.
          DezuzaMomentEditStore::save(defaultEdit(child * 1000 + clip, child * 1000 + clip + 5), Uuid::random(),
                                      session_);
        }
      } catch (...) {
        // An error becomes the exit status, because an exception must not carry the child back
        // into the test runner. It leaves with _exit for the same reason: running TearDown here
        // would delete the session folder under the other process.
        status = 1;
      }
      ::_exit(status);
    }
    // Only the parent gets here.
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // both start now
  // Both children must have finished before the file is read, or the count would be taken too
  // early.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child's save failed";
  }
  // Two processes with 100 clips each make 200; each save that overwrote the other process's work
  // would lower the number.
  EXPECT_EQ(DezuzaMomentEditStore::load(session_).size(), 2u * kClipsPerProcess);
  EXPECT_EQ(looseFiles(session_), std::vector<std::string>{"moment-edits.json"});
}

}  // namespace
}  // namespace dedava::dezuza
