// The window's writes of its settings that the file refuses: each holds for
// the run, and the person is told once per file and cause, the refusals that
// came while no one listened first; a file that cannot be read is told the
// same way as a setting read from it falls back to its default.
#include "look/dezuza_setting_writes.h"

#include "testsupport/fifo_reads.h"
#include "testsupport/file_size_limit.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dedava::dezuza {
namespace {

TEST(DezuzaSettingWrites, TellsEachCauseOfEachFileOnceAndWhatCameBeforeATellerFirst) {
  dedava::testing::ScratchFolder folder;
  for (const char* place : {"broken", "other", "full"}) std::filesystem::create_directories(folder.path() / place);
  SettingsStore broken(folder.write("broken/settings.json", "{"));
  SettingsStore other(folder.write("other/settings.json", "[1]"));
  SettingsStore full(folder.write("full/settings.json", "{}"));
  const auto writeOf = [](SettingsStore& store, const std::string& key, const std::string& value) {
    return [&store, key, value](SettingsStore::Refusal refusal) { store.setString(key, value, refusal); };
  };
  std::vector<std::string> told;
  struct Quiet {
    ~Quiet() { DezuzaSettingWrites::tellThrough({}); }
  } quiet;

  // Before anyone listens: two refusals of one cause wait as one.
  EXPECT_FALSE(DezuzaSettingWrites::keep(broken, "view", writeOf(broken, "view", "fullFrame")));
  EXPECT_FALSE(DezuzaSettingWrites::keep(broken, "scope", writeOf(broken, "scope", "true")));
  EXPECT_EQ(broken.string("view"), "fullFrame");
  DezuzaSettingWrites::tellThrough([&](const std::string& note) { told.push_back(note); });
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "Your choices could not be saved. The settings file " + broken.file().string() +
                         " is not valid JSON: it ends at line 1, column 2 before it is complete. They hold until "
                         "Zareve Veduri quits. Fix it or remove it to start from defaults. The next choice you make "
                         "after that saves them too.");

  // Listened to: the same cause of the same file again says nothing; another
  // cause, or another file, is told.
  struct Step {
    const char* name;
    std::function<bool()> write;
    std::size_t toldSince;
  };
  const Step steps[] = {
      {"the same file and cause",
       [&] { return DezuzaSettingWrites::keep(broken, "section", writeOf(broken, "section", "captions")); }, 0},
      {"another file, which holds no object",
       [&] { return DezuzaSettingWrites::keep(other, "view", writeOf(other, "view", "fullFrame")); }, 1},
      {"a file that cannot be written",
       [&] {
         bool kept = true;
         dedava::testing::underFileSizeLimit(
             1, [&] { kept = DezuzaSettingWrites::keep(full, "view", writeOf(full, "view", "fullFrame")); });
         return kept;
       },
       1},
      {"that file broken as well: a cause of its own",
       [&] {
         folder.write("full/settings.json", "{");
         return DezuzaSettingWrites::keep(full, "scope", writeOf(full, "scope", "true"));
       },
       1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t before = told.size();
    EXPECT_FALSE(step.write());
    EXPECT_EQ(told.size() - before, step.toldSince);
  }
  EXPECT_NE(told[2].find(" could not be written: the system's limit on the size of files refused it"),
            std::string::npos)
      << told[2];
  EXPECT_NE(told[2].find("Make sure its folder, " + full.file().parent_path().string() + ", can be written to"),
            std::string::npos)
      << told[2];

  // A new teller (a new session of the program) hears each cause afresh.
  told.clear();
  DezuzaSettingWrites::tellThrough([&](const std::string& note) { told.push_back(note); });
  EXPECT_FALSE(DezuzaSettingWrites::keep(broken, "view", writeOf(broken, "view", "exportedOnly")));
  EXPECT_EQ(told.size(), 1u);
  // A write that is saved tells nothing.
  folder.write("broken/settings.json", "{}");
  EXPECT_TRUE(DezuzaSettingWrites::keep(broken, "view", writeOf(broken, "view", "fullFrame")));
  EXPECT_EQ(told.size(), 1u);
}

// A saved write of a file writes what was held for it: each note told of
// that file is taken back (not another file's), the listeners of saves hear
// of it, a later refusal of the same cause is told again, and a refusal
// that waited for a teller is dropped.
TEST(DezuzaSettingWrites, ASavedWriteTakesBackWhatWasToldOfItsFile) {
  dedava::testing::ScratchFolder folder;
  for (const char* place : {"broken", "other"}) std::filesystem::create_directories(folder.path() / place);
  SettingsStore broken(folder.write("broken/settings.json", "{"));
  SettingsStore other(folder.write("other/settings.json", "[1]"));
  const auto writeOf = [](SettingsStore& store, const std::string& key, const std::string& value) {
    return [&store, key, value](SettingsStore::Refusal refusal) { store.setString(key, value, refusal); };
  };
  std::vector<std::string> told, takenBack;
  std::vector<std::filesystem::path> saves;
  struct Quiet {
    ~Quiet() { DezuzaSettingWrites::tellThrough({}); }
  } quiet;
  const auto listen = [&] {
    DezuzaSettingWrites::tellThrough([&](const std::string& note) { told.push_back(note); },
                                     [&](const std::string& note) { takenBack.push_back(note); });
  };
  listen();
  const ObservationToken watch =
      DezuzaSettingWrites::observeSaves([&](const std::filesystem::path& file) { saves.push_back(file); });

  EXPECT_FALSE(DezuzaSettingWrites::keep(broken, "view", writeOf(broken, "view", "fullFrame")));
  EXPECT_FALSE(DezuzaSettingWrites::keep(other, "view", writeOf(other, "view", "fullFrame")));
  ASSERT_EQ(told.size(), 2u);
  folder.write("broken/settings.json", "{}");
  EXPECT_TRUE(DezuzaSettingWrites::keep(broken, "scope", writeOf(broken, "scope", "true")));
  EXPECT_EQ(takenBack, std::vector<std::string>{told[0]});
  EXPECT_EQ(saves, std::vector<std::filesystem::path>{broken.file()});
  EXPECT_EQ(broken.string("view"), "fullFrame");

  // Broken again the same way: told again, as the note was taken back.
  folder.write("broken/settings.json", "{");
  EXPECT_FALSE(DezuzaSettingWrites::keep(broken, "view", writeOf(broken, "view", "exportedOnly")));
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2], told[0]);

  // While none listens: a refusal waits, and a saved write drops it.
  DezuzaSettingWrites::tellThrough({});
  EXPECT_FALSE(DezuzaSettingWrites::keep(broken, "section", writeOf(broken, "section", "captions")));
  folder.write("broken/settings.json", "{}");
  broken.setString("scope", "false");
  DezuzaSettingWrites::saved(broken);
  told.clear();
  listen();
  EXPECT_TRUE(told.empty()) << told.front();
}

// A settings file that cannot be read (a FIFO, a folder in its place) is
// told once as a read of it falls back to the default: before anyone
// listens it waits, then once; a later read, or a write it refuses for the
// same cause, tells nothing more; a read a hold answers and a missing file
// tell nothing; one that is not JSON is told only as it refuses a write.
// Once a write of the file is saved the note is taken back.
TEST(DezuzaSettingWrites, AFileThatCannotBeReadIsToldOnceAsItsSettingsFallBackToTheirDefaults) {
  dedava::testing::ScratchFolder folder;
  for (const char* place : {"fifo", "folder", "missing", "notJson"}) {
    std::filesystem::create_directories(folder.path() / place);
  }
  SettingsStore fifo(dedava::testing::makeFifo(folder.path() / "fifo" / "settings.json"));
  SettingsStore inFolder(folder.path() / "folder" / "settings.json");
  std::filesystem::create_directory(inFolder.file());
  const SettingsStore missing(folder.path() / "missing" / "settings.json");
  const SettingsStore notJson(folder.write("notJson/settings.json", "{"));
  std::vector<std::string> told, takenBack;
  struct Quiet {
    ~Quiet() {
      DezuzaSettingWrites::tellThrough({});
      SettingsStore::readProblemsTo({});
    }
  } quiet;
  DezuzaSettingWrites::tellUnreadSettings();

  EXPECT_EQ(fifo.string("view"), std::nullopt);
  EXPECT_TRUE(told.empty());
  DezuzaSettingWrites::tellThrough([&](const std::string& note) { told.push_back(note); },
                                   [&](const std::string& note) { takenBack.push_back(note); });
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "Your settings could not be read. The settings file " + fifo.file().string() +
                         " was not read: it is a FIFO, not a file. Zareve Veduri goes on with its defaults, and each "
                         "choice you make holds until it quits. Remove it, or put a plain settings file in its "
                         "place, to start from defaults.");
  struct Step {
    const char* name;
    std::function<void()> act;
    std::size_t toldSince;
  };
  const Step steps[] = {
      {"the file read again", [&] { EXPECT_EQ(fifo.boolean("playAll"), std::nullopt); }, 0},
      {"a write it refuses",
       [&] {
         EXPECT_FALSE(DezuzaSettingWrites::keep(
             fifo, "view", [&](SettingsStore::Refusal refusal) { fifo.setString("view", "fullFrame", refusal); }));
       },
       0},
      {"the held value read", [&] { EXPECT_EQ(fifo.string("view"), "fullFrame"); }, 0},
      {"a missing file read", [&] { EXPECT_EQ(missing.string("view"), std::nullopt); }, 0},
      {"a file that is not JSON read", [&] { EXPECT_EQ(notJson.string("view"), std::nullopt); }, 0},
      {"a folder in the file's place read", [&] { EXPECT_EQ(inFolder.string("view"), std::nullopt); }, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t before = told.size();
    step.act();
    EXPECT_EQ(told.size() - before, step.toldSince);
  }
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[1].find(inFolder.file().string() + " was not read: it is a folder, not a file."), std::string::npos)
      << told[1];

  // Mended, a saved write takes the FIFO's note back and writes the held value.
  std::filesystem::remove(fifo.file());
  EXPECT_TRUE(DezuzaSettingWrites::keep(
      fifo, "scope", [&](SettingsStore::Refusal refusal) { fifo.setString("scope", "true", refusal); }));
  EXPECT_EQ(takenBack, std::vector<std::string>{told[0]});
  EXPECT_EQ(SettingsStore(fifo.file()).string("view"), "fullFrame");
}

}  // namespace
}  // namespace dedava::dezuza
