// Tables of the preview copies' records: file identities and their receipt
// form, receipts, owner records, the sweep of scratch folders and the
// free-space rule.
#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "foundation/uuid.h"
#include "foundation/process.h"
#include "preview/preview_copy_receipt.h"
#include "preview/preview_scratch_hygiene.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Hygiene = DezuzaPreviewScratchHygiene;

TEST(PreviewFileIdentity, ChangesOnTouchAppendAndReplaceAndDropsItsInodeWhereTheVolumeSaysSo) {
  dedava::testing::ScratchFolder folder("preview-identity");
  auto file = folder.write("recording.mov", "some bytes");
  auto before = DezuzaFileIdentity::of(file);
  EXPECT_EQ(DezuzaFileIdentity::of(file), before);
  ASSERT_TRUE(before.inode);

  // The time is set two seconds ahead instead of waiting, so the change shows even where the
  // volume keeps coarse times.
  fs::last_write_time(file, fs::last_write_time(file) + 2s);
  EXPECT_NE(DezuzaFileIdentity::of(file), before) << "touched";
  auto touched = DezuzaFileIdentity::of(file);
  // The temporary stream closes at the end of the statement, so the byte is in the file before its
  // identity is read again.
  std::ofstream(file, std::ios::app) << "x";
  EXPECT_NE(DezuzaFileIdentity::of(file), touched) << "appended";
  auto appended = DezuzaFileIdentity::of(file);
  // These 11 bytes match the size of the file after the append, so size can't tell the two apart.
  // A rename keeps the inode of the moved file, and both files existed at once, so their inodes
  // differ.
  auto other = folder.write("other.mov", "some bytes!");
  fs::rename(other, file);
  EXPECT_NE(DezuzaFileIdentity::of(file).inode, appended.inode) << "replaced";

  // Builds a volume question with a fixed answer for any path: yes, no, or no answer when the
  // question fails.
  auto says = [](std::optional<bool> answer) { return [answer](const fs::path&) { return answer; }; };
  auto kept = receiptIdentity(appended, file, says(true));
  EXPECT_EQ(kept.inode, appended.inode);
  ASSERT_TRUE(appended.device);
  EXPECT_FALSE(kept.device) << "no receipt keeps the device: a drive may come back under another number";
  // With the device put back the two are equal, so nothing else was changed.
  kept.device = appended.device;
  EXPECT_EQ(kept, appended);
  auto dropped = receiptIdentity(appended, file, says(false));
  EXPECT_FALSE(dropped.inode);
  EXPECT_FALSE(receiptIdentity(appended, file, says(std::nullopt)).inode) << "a question that fails drops it too";
  // Two identities that differ in the inode alone must become equal once the volume's inodes don't
  // count.
  auto differentInode = appended;
  differentInode.inode = *appended.inode + 7;
  EXPECT_EQ(receiptIdentity(differentInode, file, says(false)), dropped)
      << "on such a volume only size and times count";
  EXPECT_FALSE(fileIdentityJson(dropped).contains("inode"));
}

TEST(PreviewCopyReceipt, ReadsBoundedWellFormedReceiptsOnly) {
  dedava::testing::ScratchFolder folder("preview-receipt");
  // One identity has an inode and the other has none, so the round trip covers both forms.
  DezuzaFileIdentity source{11, 1000, 5, 6, 7, 8, std::nullopt},
      preview{std::nullopt, 2000, 9, 10, 11, 12, std::nullopt};
  DezuzaPreviewCacheProvenance provenance{source, preview};
  auto receipt = DezuzaPreviewCacheProvenance::receiptFile(folder.path() / "abc.mp4");
  EXPECT_EQ(receipt.filename(), "abc.receipt.json");
  provenance.write(receipt);
  EXPECT_EQ(DezuzaPreviewCacheProvenance::read(receipt), provenance);

  std::string written = dedava::testing::fileContents(receipt);
  std::string body = written.substr(0, written.size() - 1);  // without the final brace
  auto padded = [&](std::size_t total) {
    // Makes valid JSON of exactly the asked size: the last 2 bytes close the string and the
    // object. With a body of 300 bytes the text is 312 long, and 16,070 letters plus 2 make
    // 16,384. The total must be at least the text's size plus 2, or the unsigned subtraction
    // wraps.
    std::string text = body + ",\"padding\":\"";
    text += std::string(total - text.size() - 2, 'p');
    return text + "\"}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  auto edited = [&](const std::function<void(Json&)>& edit) {
    // Parsed afresh for each case, so edits don't add up.
    Json json = parseJson(written);
    edit(json);
    return json.dump();
  };
  // The two padded receipts differ by one byte, so size alone decides between them. Unknown keys
  // are ignored, and a null inode reads as none, while a missing time, a missing identity or a
  // wrong type refuses the whole receipt. The size in the last case is 2^64 − 1, too large for a
  // signed 64-bit number.
  const Case cases[] = {
      {"16,384 bytes", padded(16384), true},
      {"16,385 bytes", padded(16385), false},
      {"an extra key", edited([](Json& json) { json["made by"] = "a newer version"; }), true},
      {"an identity without createdNanoseconds", edited([](Json& json) { json["source"].erase("createdNanoseconds"); }),
       false},
      {"a null inode", edited([](Json& json) { json["source"]["inode"] = nullptr; }), true},
      {"not JSON", "receipt", false},
      {"no preview", edited([](Json& json) { json.erase("preview"); }), false},
      {"an inode that is text", edited([](Json& json) { json["source"]["inode"] = "11"; }), false},
      {"a size past 64 bits", edited([](Json& json) { json["source"]["size"] = 18446744073709551615ull; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = folder.write("case.receipt.json", c.text);
    EXPECT_EQ(DezuzaPreviewCacheProvenance::read(file).has_value(), c.read) << c.text.substr(0, 200);
  }
  EXPECT_FALSE(DezuzaPreviewCacheProvenance::read(folder.path() / "missing.receipt.json"));

  // The store's own file: a good receipt reached through a link is none.
  const auto linked = folder.path() / "linked.receipt.json";
  fs::create_symlink(receipt, linked);
  EXPECT_FALSE(DezuzaPreviewCacheProvenance::read(linked));
  // The target still reads well, so it was the link that was refused.
  EXPECT_EQ(DezuzaPreviewCacheProvenance::read(receipt), provenance);
}

TEST(PreviewScratchOwner, RecordsParseExactly) {
  struct Case {
    const char* record;
    std::optional<Hygiene::ScratchOwner> owner;
  };
  // A record is a process id, one tab and a start time. Line ends around it are allowed, but
  // spaces and a third field are not. The id must be positive and fit 32 bits, which 99999999999
  // doesn't; the start time may be negative.
  const Case cases[] = {
      {"", std::nullopt},
      {"4242", std::nullopt},
      {"4242\t17\t3\n", std::nullopt},
      {"\t17\n", std::nullopt},
      {"4242\t\n", std::nullopt},
      {"0\t17\n", std::nullopt},
      {"-5\t17\n", std::nullopt},
      {"4242 \t17\n", std::nullopt},
      {"4242\t17 \n", std::nullopt},
      {"99999999999\t17\n", std::nullopt},
      {"4242\t1700000000123456\n", Hygiene::ScratchOwner{4242, 1700000000123456}},
      {"\n4242\t-3\r\n", Hygiene::ScratchOwner{4242, -3}},
  };
  for (const auto& c : cases) EXPECT_EQ(Hygiene::ScratchOwner::fromRecord(c.record), c.owner) << "“" << c.record << "”";
  EXPECT_EQ((Hygiene::ScratchOwner{4242, 17}).record(), "4242\t17\n");
  auto self = Hygiene::ScratchOwner::of(static_cast<std::int32_t>(::getpid()));
  ASSERT_TRUE(self);
  // Owners are matched by start time as well as id, so a start time that varied between reads
  // would make a live owner look gone.
  EXPECT_EQ(Hygiene::ScratchOwner::of(self->pid), self) << "the same start time on every read";
}

TEST(PreviewScratchSweep, RemovesWhatItsOwnersLeftAndKeepsTheRest) {
  dedava::testing::ScratchFolder preview("preview-sweep");
  ProcessSpec sleeping;
  sleeping.executable = "sleep";
  sleeping.arguments = {"60"};
  // Sleeps far longer than the sweep takes, so its id belongs to a live process throughout.
  ChildProcess live(sleeping);
  ProcessSpec quick;
  quick.executable = "true";
  ChildProcess ended(quick);
  // Waiting reaps the child; until then its id would still belong to a process.
  ended.wait();
  auto liveOwner = Hygiene::ScratchOwner::of(live.pid());
  ASSERT_TRUE(liveOwner);
  auto self = Hygiene::ScratchOwner::of(static_cast<std::int32_t>(::getpid()));
  ASSERT_TRUE(self);

  // Process lookups stay real; just the clock and the file times are replaced below.
  Hygiene::System system = Hygiene::System::real();
  auto now = FileTimes::Clock::now();
  std::map<std::string, FileTimes::Clock::time_point> ages;  // injected times per folder name
  system.now = [now] { return now; };
  auto realTimes = system.fileTimes;
  system.fileTimes = [&](const fs::path& entry) {
    auto times = realTimes(entry);
    // The name is looked for anywhere in the path, so the entries inside a scratch folder get its
    // injected time too. The map is captured by reference and filled later, while the folders are
    // made.
    for (const auto& [name, when] : ages) {
      if (times && entry.string().find(name) != std::string::npos) times->modified = times->created = when;
    }
    return times;
  };

  struct Case {
    std::string owner;  // the owner file's text, or "-" for none
    std::optional<FileTimes::Clock::time_point> touched;
    bool kept;
    std::string why;
  };
  auto record = [](Hygiene::ScratchOwner owner) { return owner.record(); };
  // A dead owner, or a live id with another start time, loses its folder even when it was touched
  // just now. A live owner keeps it only while something changed within the hour, and a folder
  // without a readable owner is judged by age as well. This process's own folder stays at any age.
  const std::vector<Case> cases = {
      {record(*liveOwner), now - 10min, true, "a live owner, changed within the hour"},
      {record(*liveOwner), now - 2h, false, "a live owner, nothing changed for two hours"},
      {record(Hygiene::ScratchOwner{ended.pid(), liveOwner->startMicroseconds}), now, false, "a reaped owner"},
      {record(Hygiene::ScratchOwner{live.pid(), liveOwner->startMicroseconds + 5}), now, false,
       "a live id with another start time"},
      {"-", now - 30min, true, "no owner file, fresh"},
      {"not a record", now - 3h, false, "an unreadable owner, stale"},
      {record(*self), now - 48h, true, "this process's own folder"},
  };
  std::vector<fs::path> folders;
  for (const auto& c : cases) {
    std::string name = std::string(Hygiene::scratchPrefix) + Uuid::random().text();
    fs::create_directories(preview.path() / name / "inner");
    if (c.owner != "-") std::ofstream(preview.path() / name / "owner") << c.owner;
    if (c.touched) ages[name] = *c.touched;
    folders.push_back(preview.path() / name);
  }
  // From here on come entries that the sweep must leave alone: a name that doesn't end in a UUID,
  // a finished copy and an ordinary folder.
  fs::create_directories(preview.path() / ".preview-build-not-a-uuid");
  preview.write("0123.mp4", "copy");
  fs::create_directories(preview.path() / "elsewhere");
  preview.write("elsewhere/keep.txt", "x");
  // One link bears a scratch folder's name, and the other lies inside the stale folder that is
  // removed. Following either would delete keep.txt.
  fs::create_directory_symlink(preview.path() / "elsewhere",
                               preview.path() / (std::string(Hygiene::scratchPrefix) + Uuid::random().text()));
  fs::create_directory_symlink(preview.path() / "elsewhere", folders[1] / "link");

  Hygiene::sweepOrphanedScratch(preview.path(), system);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(fs::exists(folders[i]), cases[i].kept) << cases[i].why;
  EXPECT_TRUE(fs::exists(preview.path() / ".preview-build-not-a-uuid"));
  EXPECT_TRUE(fs::exists(preview.path() / "0123.mp4"));
  EXPECT_TRUE(fs::exists(preview.path() / "elsewhere" / "keep.txt")) << "links are removed, never followed";
  live.terminate();
}

TEST(PreviewScratchSweep, FreeSpaceMustCoverThePlanAndTheMargin) {
  const std::int64_t plan = 500'000'000;
  // Free space equal to plan plus margin is enough; one byte less gives the message.
  EXPECT_EQ(Hygiene::capacityShortfall(plan, plan + Hygiene::workingMarginBytes, "the disk that holds this recording"),
            std::nullopt);
  EXPECT_EQ(Hygiene::capacityShortfall(plan, plan + Hygiene::workingMarginBytes - 1, "this computer’s disk"),
            "Making a preview copy needs " + formatFileSize(plan + Hygiene::workingMarginBytes) +
                " free on this computer’s disk (" + formatFileSize(plan) + " of video plus a " +
                formatFileSize(Hygiene::workingMarginBytes) + " working margin) but only " +
                formatFileSize(plan + Hygiene::workingMarginBytes - 1) +
                " is free. Free up space and click Try Again.");
  // A wrapped sum would be negative and look covered. Held at INT64_MAX, it is still one byte more
  // than the free space.
  EXPECT_TRUE(Hygiene::capacityShortfall(INT64_MAX, INT64_MAX - 1, "d")) << "the sum saturates instead of wrapping";
}

}  // namespace
}  // namespace dedava::dezuza
