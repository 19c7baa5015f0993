// The per-user settings file: texts and Booleans round-trip, other values read as absent,
// a broken file is reported and never overwritten, and a refused value held for the run
// is what every store of the file reads until its key is saved or the file is edited.

#include "runtime/settings_store.h"

#include "testsupport/bounded_child.h"
#include "testsupport/fifo_reads.h"
#include "testsupport/file_size_limit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace dedava {
namespace {

namespace fs = std::filesystem;

// Gives each test a path of its own process, since the process id is part of the folder's name, so
// test programs running side by side do not share a settings file. SetUp clears the folder but
// does not create it: a test that writes the file by hand creates the folder first, while the
// round-trip tests leave that to the store's first write.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zareve-settings-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(SettingsStoreTest, TextsRoundTripAndOtherValuesReadAsAbsent) {
  // Neither "config" nor its parent exists yet, so the read below meets a missing file and the
  // first write has to create both folders.
  SettingsStore store(folder_ / "config" / "settings.json");
  EXPECT_EQ(store.string("LlamaServerModelPath"), std::nullopt);
  store.setString("LlamaServerModelPath", "/models/a b.gguf");
  store.setString("Other", "x");
  // A second store object reads the text, so the answer cannot come from a member of the first
  // one.
  EXPECT_EQ(SettingsStore(store.file()).string("LlamaServerModelPath"), "/models/a b.gguf");
  // The mask leaves out the set-id and sticky bits, which a new folder can inherit from its
  // parent; what remains must be 0700, access for the owner alone.
  EXPECT_EQ(fs::status(store.file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  store.remove("Other");
  EXPECT_EQ(store.string("Other"), std::nullopt);
  // The stream is a temporary: it truncates the file, and is flushed and closed at the end of this
  // statement, so the read below sees the whole new content. The number is valid JSON but no text,
  // hence absent rather than an error.
  std::ofstream(store.file()) << R"({"LlamaServerModelPath": 5})";
  EXPECT_EQ(store.string("LlamaServerModelPath"), std::nullopt);
}

TEST_F(SettingsStoreTest, BooleansRoundTripAndOtherValuesReadAsAbsent) {
  SettingsStore store(folder_ / "settings.json");
  EXPECT_EQ(store.boolean("dezuza.runBelowMemoryFloor"), std::nullopt);
  store.setBoolean("dezuza.runBelowMemoryFloor", true);
  // The text "true" is stored to show that the two kinds stay apart: it must not read as a
  // Boolean, nor the Boolean as a text.
  store.setString("text", "true");
  EXPECT_EQ(SettingsStore(store.file()).boolean("dezuza.runBelowMemoryFloor"), true);
  store.setBoolean("dezuza.runBelowMemoryFloor", false);
  // A stored false must come back as a value that is false, not as an absent one; a caller that
  // falls back to a default depends on the difference.
  EXPECT_EQ(store.boolean("dezuza.runBelowMemoryFloor"), false);
  EXPECT_EQ(store.boolean("text"), std::nullopt);
  EXPECT_EQ(store.string("dezuza.runBelowMemoryFloor"), std::nullopt);
  // The number 1 is not converted to true.
  std::ofstream(store.file()) << R"({"dezuza.runBelowMemoryFloor": 1})";
  EXPECT_EQ(store.boolean("dezuza.runBelowMemoryFloor"), std::nullopt);
}

TEST_F(SettingsStoreTest, ABrokenFileIsReportedAndKept) {
  fs::create_directories(folder_);
  SettingsStore store(folder_ / "settings.json");
  // The first content cannot be parsed; the second is valid JSON but a list, so it has no place
  // for a key. Both must be refused alike.
  for (const std::string& content : {std::string("{not json"), std::string("[1,2]")}) {
    std::ofstream(store.file(), std::ios::trunc) << content;
    // A read of a broken file gives an absent value without throwing; only the write below reports
    // it.
    EXPECT_EQ(store.string("k"), std::nullopt);
    EXPECT_THROW(store.setString("k", "v"), SettingsStoreError);
    std::ifstream in(store.file());
    std::stringstream kept;
    kept << in.rdbuf();
    // The comparison is byte for byte, so a refused write may neither truncate the file nor write
    // it back in another layout.
    EXPECT_EQ(kept.str(), content);
  }
  // Only the last two parts of the default path are checked; what comes before them is left open.
  EXPECT_EQ(SettingsStore::defaultFile().filename(), "settings.json");
  EXPECT_EQ(SettingsStore::defaultFile().parent_path().filename(), "zareve-veduri");
}

// What keeps the file from being read, as a table: nothing for a missing
// file or one of settings, else the cause, which names the file.
TEST_F(SettingsStoreTest, WhatKeepsTheFileFromBeingReadIsSaid) {
  fs::create_directories(folder_);
  SettingsStore store(folder_ / "settings.json");
  EXPECT_EQ(store.problem(), std::nullopt) << "a missing file";
  // An absent cause means that the file can be read as settings. An empty object is such a file,
  // although it names nothing.
  const std::pair<std::string, std::optional<SettingsStoreError::Cause>> cases[] = {
      {"{}", std::nullopt},
      {R"({"dezuza.appearance": "dark"})", std::nullopt},
      {"{", SettingsStoreError::Cause::notJson},
      {"{\n  \"dezuza.appearance\": \"dark\"\n", SettingsStoreError::Cause::notJson},
      {"[1,2]", SettingsStoreError::Cause::notAnObject},
  };
  for (const auto& [content, cause] : cases) {
    SCOPED_TRACE(content);
    std::ofstream(store.file(), std::ios::trunc) << content;
    const auto problem = store.problem();
    // This has to be an ASSERT: the lines below dereference both optionals, which is only valid
    // once they are known to agree.
    ASSERT_EQ(problem.has_value(), cause.has_value());
    if (!problem) continue;
    EXPECT_EQ(problem->cause(), *cause);
    EXPECT_NE(problem->problem().find(store.file().string()), std::string::npos) << problem->problem();
  }
}

// Something other than a plain settings file in the file's place: a FIFO, a
// link (to a device, to another settings file, to a system file), a folder
// or a file far larger than settings. The read neither waits nor follows the
// link nor reads the large file; the store reads as defaults, a write is
// refused with a message that names the file and says what to do, and the
// entry is kept.
// Each store reads and writes in a child process of its own.
TEST_F(SettingsStoreTest, WhatIsNoPlainSettingsFileIsRefusedWithoutWaitingAndKept) {
  fs::create_directories(folder_ / "elsewhere");
  // The target of the "outside" link. It holds a value for the very key that is read and written
  // below, so following the link would show either in the text read or in this file's content at
  // the end.
  const fs::path outside = folder_ / "elsewhere" / "settings.json";
  std::ofstream(outside) << "{\"k\": \"outside\"}";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> place;
    std::string reason;
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& file) { dedava::testing::makeFifo(file); }, "it is a FIFO, not a file"},
      {"zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, "it is a link, not a file"},
      {"outside", [&](const fs::path& file) { fs::create_symlink(outside, file); }, "it is a link, not a file"},
      {"passwd", [](const fs::path& file) { fs::create_symlink("/etc/passwd", file); }, "it is a link, not a file"},
      {"folder", [](const fs::path& file) { fs::create_directory(file); }, "it is a folder, not a file"},
      {"large",
       [](const fs::path& file) {
         std::ofstream(file) << "{\"k\": \"large\"}";
         // 64 << 20 is 67108864 bytes, 64 times the 1048576 named in the expected message. The
         // file starts with valid settings and is padded with zero bytes, so its size is the
         // reason that must be reported, not its content.
         fs::resize_file(file, std::size_t{64} << 20);
       },
       "it holds more than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a folder of its own, because the entry is kept after the refusal and would be
    // in the way of the next one.
    fs::create_directories(folder_ / c.name);
    SettingsStore store(folder_ / c.name / "settings.json");
    c.place(store.file());
    // In a child process of its own, stopped when it waits or grows.
    const auto run = dedava::testing::runInBoundedChild([&]() -> std::string {
      // The child can hand back only text, so the read and the outcome of the write are joined
      // into one string. Had the read followed the "outside" link, the string would begin with
      // "outside" instead of "(none)".
      const std::string read = store.string("k").value_or("(none)");
      try {
        store.setString("k", "v");
        return read + "; written";
      } catch (const SettingsStoreError& error) {
        return read + "; " + error.what();
      }
    });
    // Nothing was printed when the child was stopped, so there is no text to compare. The loop
    // goes on, and the remaining cases are still tried.
    if (!run.printed) {
      ADD_FAILURE() << "stopped: " << run.stopped;
      continue;
    }
    EXPECT_EQ(*run.printed, "(none); The settings file " + store.file().string() + " was not read: " + c.reason +
                                ". Remove it, or put a plain settings file in its place, to start from defaults.");
    // symlink_status looks at the entry itself. fs::status would follow the link and report its
    // target, such as a character device for /dev/zero, and a link replaced by a file could go
    // unnoticed.
    const auto kept = fs::symlink_status(store.file()).type();
    // The names not listed here, "zero", "outside" and "passwd", are the links.
    EXPECT_EQ(kept, c.name == "fifo"     ? fs::file_type::fifo
                    : c.name == "large"  ? fs::file_type::regular
                    : c.name == "folder" ? fs::file_type::directory
                                         : fs::file_type::symlink);
  }
  // A write that went through the link would have changed "k" to "v" here, even with the link
  // itself still in place.
  std::ifstream in(outside);
  std::stringstream still;
  still << in.rdbuf();
  EXPECT_EQ(still.str(), "{\"k\": \"outside\"}");
}

// Each step acts through one store and reads the settings through it, through
// a store that names the same file by another path, and through a store of
// another file.
TEST_F(SettingsStoreTest, ARefusedValueHeldForTheRunIsWhatEveryStoreOfTheFileReadsUntilItsKeyIsSaved) {
  fs::create_directories(folder_ / "held");
  SettingsStore writer(folder_ / "held" / "settings.json");
  // The same file under another spelling: "held/../held" is "held" again. A hold has to be found
  // by the file it belongs to, not by the store object that made it or by the text of the path.
  const SettingsStore sameFile(folder_ / "held" / ".." / "held" / "settings.json");
  // This file is not created in the test, so any value read from it could only be a hold that
  // leaked from the other file.
  const SettingsStore otherFile(folder_ / "other.json");
  const auto fileHolds = [&](const std::string& content) { std::ofstream(writer.file(), std::ios::trunc) << content; };
  const auto fileText = [&] {
    std::ifstream in(writer.file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // A failed expectation in here is recorded but does not end the test, so the later steps still
  // run.
  const auto refused = [](const std::function<void()>& write) { EXPECT_THROW(write(), SettingsStoreError); };
  constexpr auto hold = SettingsStore::Refusal::holdForTheRun;
  // The steps share the file and the holds, and each starts from what the one before it left.
  // Moving, removing or adding a step changes what the later ones must read.
  struct Step {
    const char* name;
    std::function<void()> act;
    // What "view" (a text), "playAll" (a Boolean) and "scope" (a text) read afterwards.
    std::optional<std::string> view;
    std::optional<bool> playAll;
    std::optional<std::string> scope;
  };
  const Step steps[] = {
      {"a file of no valid settings refuses a text, which is held",
       [&] {
         // An object that is opened but not closed cannot be parsed, so each write is refused
         // until a later step repairs the file.
         fileHolds("{");
         refused([&] { writer.setString("view", "exportedOnly", hold); });
       },
       "exportedOnly", std::nullopt, std::nullopt},
      {"and a Boolean", [&] { refused([&] { writer.setBoolean("playAll", true, hold); }); }, "exportedOnly", true,
       std::nullopt},
      {"a refused write that forgets holds nothing", [&] { refused([&] { writer.setString("scope", "true"); }); },
       "exportedOnly", true, std::nullopt},
      {"a later refusal of a held key holds the later value",
       [&] { refused([&] { writer.setString("view", "fullFrame", hold); }); }, "fullFrame", true, std::nullopt},
      {"the file repaired without the held keys: a save of another key writes the holds with it",
       [&] {
         // The repaired file names neither held key, so it does not contradict the holds. "scope"
         // was refused earlier without a hold and is saved here for the first time.
         fileHolds(R"({"kept": false})");
         writer.setString("scope", "true");
         EXPECT_NE(fileText().find("\"fullFrame\""), std::string::npos) << fileText();
         EXPECT_NE(fileText().find("\"playAll\": true"), std::string::npos) << fileText();
         // Only "kept" can supply this false, as "playAll" is held as true at this point. It shows
         // that the save preserves the entries it did not set.
         EXPECT_NE(fileText().find("false"), std::string::npos) << fileText();
       },
       "fullFrame", true, "true"},
      {"a saved write of a held key ends its hold", [&] { writer.setBoolean("playAll", false); }, "fullFrame", false,
       "true"},
      {"a refused removal leaves the hold",
       [&] {
         // A list is refused too. It also makes "playAll" and "scope" absent: their values were in
         // the file that is overwritten here, and no hold stands behind them any more.
         fileHolds("[1]");
         // The earlier hold on "view" ended when it was written with "scope", so a new one is made
         // before the removal is tried.
         refused([&] { writer.setString("view", "fullFrame", hold); });
         refused([&] { writer.remove("view"); });
       },
       "fullFrame", std::nullopt, std::nullopt},
      {"a saved removal ends the hold",
       [&] {
         // Now the file can be written, so the removal is saved. "view" must then be absent:
         // neither the file's "exportedOnly" nor the held "fullFrame" may come back.
         fileHolds(R"({"view": "exportedOnly"})");
         writer.remove("view");
       },
       std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // The braces need one common pointer type, and &writer points to a non-const store while
    // &sameFile points to a const one; the cast settles it.
    for (const SettingsStore* store : {static_cast<const SettingsStore*>(&writer), &sameFile}) {
      EXPECT_EQ(store->string("view"), step.view);
      EXPECT_EQ(store->boolean("playAll"), step.playAll);
      EXPECT_EQ(store->string("playAll"), std::nullopt) << "a held Boolean read as a text";
      EXPECT_EQ(store->string("scope"), step.scope);
    }
    // Checked after every step, so a hold may not reach a store of another file at any point.
    EXPECT_EQ(otherFile.string("view"), std::nullopt);
    EXPECT_EQ(otherFile.boolean("playAll"), std::nullopt);
  }
}

// A hold answers while the file says of its key what it said when the write
// was refused, and gives way to an edit of the file that says anything else.
TEST_F(SettingsStoreTest, AHeldValueStaysWhileTheFileSaysWhatItSaidAndGivesWayToAnEditOfTheFile) {
  fs::create_directories(folder_);
  SettingsStore store(folder_ / "settings.json");
  const SettingsStore another(folder_ / "." / "settings.json");
  const auto fileHolds = [&](const std::string& content) { std::ofstream(store.file(), std::ios::trunc) << content; };
  constexpr auto hold = SettingsStore::Refusal::holdForTheRun;
  // A file that reads but takes no write, even for root: a save fails part-way.
  const auto refusedAsItReads = [&](const std::function<void()>& write) {
    // The limit is shorter than the JSON text a save has to write, so the save fails although the
    // file can be read and parsed. The steps put the file's content in place before they call
    // this, because fileHolds would be cut short by the same limit.
    dedava::testing::underFileSizeLimit(4, [&] { EXPECT_THROW(write(), SettingsStoreError); });
  };
  const auto refused = [](const std::function<void()>& write) { EXPECT_THROW(write(), SettingsStoreError); };
  // The steps build on one another: each takes over the file and the hold as the step before it
  // left them.
  struct Step {
    const char* name;
    std::function<void()> act;
    // What "look" reads afterwards, through either store, twice.
    std::optional<std::string> look;
  };
  const Step steps[] = {
      {"a file that names the key and refuses the write: the choice holds, the old value does not win back",
       [&] {
         // The file says "light" when the write is refused, and that is what later reads compare
         // it with. While it still says "light", the held "dark" answers.
         fileHolds(R"({"look": "light"})");
         refusedAsItReads([&] { store.setString("look", "dark", hold); });
       },
       "dark"},
      {"a save of another key writes the held choice with it", [&] { store.setString("other", "x"); }, "dark"},
      {"an edit of the file to another value wins", [&] { fileHolds(R"({"look": "system"})"); }, "system"},
      {"and the hold is over: the file's first value reads as it is", [&] { fileHolds(R"({"look": "light"})"); },
       "light"},
      {"a broken file refuses the choice, which holds",
       [&] {
         // Here the hold starts from a file that says nothing of "look". The next two contents, a
         // list and an object without the key, say nothing of it either, so "dark" stays until a
         // step names the key again.
         fileHolds("{");
         refused([&] { store.setString("look", "dark", hold); });
       },
       "dark"},
      {"a file broken in another way still says nothing of the key", [&] { fileHolds("[1, 2]"); }, "dark"},
      {"the file mended without the key", [&] { fileHolds(R"({"other": "y"})"); }, "dark"},
      {"an edit that names the key wins", [&] { fileHolds(R"({"look": "light"})"); }, "light"},
      {"a file without the key refuses the choice, which holds",
       [&] {
         // The file can be parsed but lacks the key, so absence is what the hold is compared with,
         // and the unchanged file leaves "dark" in force.
         fileHolds(R"({"other": "y"})");
         refusedAsItReads([&] { store.setString("look", "dark", hold); });
       },
       "dark"},
      {"the key taken out of a file that names it and refuses the write is the same edit",
       [&] {
         fileHolds(R"({"look": "light"})");
         refusedAsItReads([&] { store.setString("look", "dark", hold); });
         // The same content as in the step before, with the opposite result. There the key was
         // absent when the write was refused; here the file said "light", so its absence is a
         // change, the hold gives way and nothing is left to read.
         fileHolds(R"({"other": "y"})");
       },
       std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // The second pass shows that a read does not alter the answer of the next one, whichever of
    // the two stores asks.
    for (int read = 0; read < 2; ++read) {
      EXPECT_EQ(store.string("look"), step.look);
      EXPECT_EQ(another.string("look"), step.look);
    }
  }
}

// A choice held for the run is written with the next write of the file that
// is saved, unless the file names its key with another value by then (an edit
// by hand, which wins); a read of a file that cannot be parsed, holds no
// object or is missing says nothing of any key, so it ends no hold.
TEST_F(SettingsStoreTest, AHeldChoiceIsWrittenWithTheNextSavedWriteAndOnlyAnEditOfItsKeyEndsIt) {
  fs::create_directories(folder_);
  SettingsStore store(folder_ / "settings.json");
  const SettingsStore another(folder_ / "." / "settings.json");
  const auto fileHolds = [&](const std::string& content) { std::ofstream(store.file(), std::ios::trunc) << content; };
  const auto fileText = [&] {
    std::ifstream in(store.file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  constexpr auto hold = SettingsStore::Refusal::holdForTheRun;
  const auto refused = [](const std::function<void()>& write) { EXPECT_THROW(write(), SettingsStoreError); };
  const auto refusedAsItReads = [&](const std::function<void()>& write) {
    dedava::testing::underFileSizeLimit(4, [&] { EXPECT_THROW(write(), SettingsStoreError); });
  };
  using Reads = std::map<std::string, std::optional<std::string>>;
  // The steps run in order on one file and one set of holds. Only the keys listed in "reads" are
  // checked, so a key left out is not thereby expected to be absent; an absent one is listed with
  // std::nullopt.
  struct Step {
    const char* name;
    std::function<void()> act;
    // What each key reads afterwards, through either store.
    Reads reads;
    // The file's text afterwards, or none to leave it unchecked.
    std::optional<std::string> file;
  };
  const Step steps[] = {
      {"a file of no valid settings refuses the framing view, the timeline scope and the inspector section",
       [&] {
         // Three keys are refused against the same file, so their holds must exist side by side,
         // and a later one may not replace an earlier one.
         fileHolds("{");
         refused([&] { store.setString("view", "fullFrame", hold); });
         refused([&] { store.setString("scope", "true", hold); });
         refused([&] { store.setString("section", "captions", hold); });
       },
       {{"view", "fullFrame"}, {"scope", "true"}, {"section", "captions"}}, "{"},
      {"the file mended by hand without them: they still hold, and no read writes the file",
       [&] { fileHolds(R"({"kept": "yes"})"); }, {{"view", "fullFrame"}, {"scope", "true"}, {"section", "captions"}},
       R"({"kept": "yes"})"},
      {"the next saved write of another key writes every held choice",
       [&] { store.setString("other", "x"); },
       {{"view", "fullFrame"}, {"scope", "true"}, {"section", "captions"}, {"other", "x"}},
       "{\n  \"kept\": \"yes\",\n  \"other\": \"x\",\n  \"scope\": \"true\",\n  \"section\": \"captions\",\n"
       "  \"view\": \"fullFrame\"\n}\n"},
      {"written, they are the file's own: an edit of the file is read as it is",
       [&] { fileHolds(R"({"view": "exportedOnly"})"); }, {{"view", "exportedOnly"}, {"scope", std::nullopt}},
       std::nullopt},
      {"refused again, two choices hold",
       [&] {
         // Both keys are missing from the file by now and their earlier holds were written out, so
         // these are new holds. The "false" is a text, not a Boolean.
         fileHolds("{");
         refused([&] { store.setString("scope", "false", hold); });
         refused([&] { store.setString("section", "captions", hold); });
       },
       {{"scope", "false"}, {"section", "captions"}}, "{"},
      {"the file mended by hand naming the section otherwise: the edit wins, the scope still holds",
       [&] { fileHolds(R"({"section": "format"})"); }, {{"scope", "false"}, {"section", "format"}}, std::nullopt},
      {"a saved write keeps the edited section and writes the held scope",
       [&] { store.setString("other", "y"); }, {{"scope", "false"}, {"section", "format"}, {"other", "y"}},
       "{\n  \"other\": \"y\",\n  \"scope\": \"false\",\n  \"section\": \"format\"\n}\n"},
      {"a file that names the appearance and takes no write holds Dark",
       [&] {
         fileHolds(R"({"look": "light"})");
         // The hold is compared with "light" from here on. The steps that follow pass through a
         // file with a stray comma, a list and a missing file, and none of these may count as a
         // change from "light".
         refusedAsItReads([&] { store.setString("look", "dark", hold); });
       },
       {{"look", "dark"}}, R"({"look": "light"})"},
      {"a hand edit saved with a typo says nothing of the appearance: Dark holds",
       [&] { fileHolds(R"({"look": "light", "other": "z",})"); }, {{"look", "dark"}}, std::nullopt},
      {"the typo fixed, the file says of it what it said: Dark holds", [&] { fileHolds(R"({"look": "light"})"); },
       {{"look", "dark"}}, std::nullopt},
      {"a file that holds no object says nothing either", [&] { fileHolds("[1, 2]"); }, {{"look", "dark"}},
       std::nullopt},
      {"nor does a missing file", [&] { fs::remove(store.file()); }, {{"look", "dark"}}, std::nullopt},
      {"a removal that is saved writes the held choice too",
       [&] {
         // The file is back and says "light" again, as it did at the refusal, so "dark" still
         // holds. Saving the removal of "other" then replaces "light" with "dark", and "look" is
         // the only entry left.
         fileHolds(R"({"look": "light", "other": "z"})");
         store.remove("other");
       },
       {{"look", "dark"}, {"other", std::nullopt}}, "{\n  \"look\": \"dark\"\n}\n"},
      {"a refused write of a key held by an earlier refusal keeps what the file said of it then",
       [&] {
         fileHolds(R"({"look": "light"})");
         refusedAsItReads([&] { store.setString("look", "dark", hold); });
         fileHolds("{");
         // The second refusal meets a file that says nothing. The held value becomes "system", but
         // the hold must go on being compared with the "light" seen at the first refusal. If it
         // took "nothing" instead, the "light" restored on the next line would pass for an edit
         // and win over "system".
         refused([&] { store.setString("look", "system", hold); });
         fileHolds(R"({"look": "light"})");
       },
       {{"look", "system"}}, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    for (int read = 0; read < 2; ++read) {
      for (const auto& [key, value] : step.reads) {
        EXPECT_EQ(store.string(key), value) << key;
        EXPECT_EQ(another.string(key), value) << key;
      }
    }
    if (step.file) {
      // Checked after the reads, so a read that wrote the file would be caught as well. The whole
      // text is compared: after a save, the sorted keys, the indentation by two spaces and the
      // final line break are part of what is expected.
      EXPECT_EQ(fileText(), *step.file);
    }
  }
}

// A refusal says in words what is wrong with the file and what to do, and
// never carries the parser's own message.
TEST_F(SettingsStoreTest, ARefusalSaysInWordsWhatIsWrongWithTheFileAndWhatToDo) {
  fs::create_directories(folder_);
  SettingsStore store(folder_ / "settings.json");
  const std::string file = store.file().string();
  using Cause = SettingsStoreError::Cause;
  // Each row gives the file's content, whether the write runs under a size limit, and the
  // refusal's cause and two sentences. The sentences are compared in full, so a change of wording
  // in the store has to be made here too.
  struct Case {
    const char* content;  // none: the file as it is left by the case before
    bool underSizeLimit;
    Cause cause;
    std::string problem;
    std::string remedy;
  };
  // Shared by the rows whose content is at fault; the unwritable file has a remedy of its own,
  // which names the folder.
  const std::string mend = "Fix it or remove it to start from defaults.";
  // Lines and columns count from 1. A lone "{" ends at column 2, just past its one character. In
  // the second line of the "tru" row, two spaces, the six characters of the quoted key, the colon
  // and a space fill columns 1 to 10, so the bad word starts at column 11. A key named twice is
  // refused rather than settled in favour of one of its values.
  const Case cases[] = {
      {"{", false, Cause::notJson,
       "The settings file " + file + " is not valid JSON: it ends at line 1, column 2 before it is complete.", mend},
      {"", false, Cause::notJson, "The settings file " + file + " is not valid JSON: it is empty.", mend},
      {"{\n  \"look\": tru\n}", false, Cause::notJson,
       "The settings file " + file +
           " is not valid JSON: line 2, column 11 holds \u201Ctru\u201D, which JSON does not allow there.",
       mend},
      {R"({"look": "dark", "look": "light"})", false, Cause::notJson,
       "The settings file " + file + " is not valid JSON: it names \u201Clook\u201D twice in one object.", mend},
      {"[1, 2]", false, Cause::notAnObject,
       "The settings file " + file + " holds a list where it should hold an object of named settings, such as {}.",
       mend},
      {"{}", true, Cause::unwritable,
       "The settings file " + file +
           " could not be written: the system's limit on the size of files refused it (File too large).",
       "Make sure its folder, " + folder_.string() + ", can be written to and has free space."},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.content);
    // Written before any limit applies, so that even the last row starts from a complete file.
    std::ofstream(store.file(), std::ios::trunc) << row.content;
    std::optional<SettingsStoreError> refusal;
    const auto write = [&] {
      try {
        store.setString("look", "dark");
      } catch (const SettingsStoreError& error) {
        // Copied out of the handler so that the checks can run after the write, outside the size
        // limit.
        refusal = error;
      }
    };
    if (row.underSizeLimit) {
      // The file "{}" can be read and parsed, so only the saving can fail, and the cause must be
      // "unwritable" rather than one about the content.
      dedava::testing::underFileSizeLimit(1, write);
    } else {
      write();
    }
    // The checks below dereference the refusal, so the test has to stop here without one.
    ASSERT_TRUE(refusal.has_value()) << "the write was not refused";
    EXPECT_EQ(refusal->cause(), row.cause);
    EXPECT_EQ(refusal->file(), store.file());
    EXPECT_EQ(refusal->problem(), row.problem);
    EXPECT_EQ(refusal->remedy(), row.remedy);
    // The full message is the problem, one space and the remedy, so a caller can show the two
    // parts separately or together without different wording.
    EXPECT_EQ(std::string(refusal->what()), row.problem + " " + row.remedy);
    for (const char* raw : {"json.exception", "parse_error", "syntax error", "last read"}) {
      EXPECT_EQ(std::string(refusal->what()).find(raw), std::string::npos) << raw;
    }
  }
}

}  // namespace
}  // namespace dedava
