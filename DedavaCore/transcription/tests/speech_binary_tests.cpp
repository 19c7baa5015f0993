/*
 * Checks where the speech helper program is looked for, and what is reported when none is usable.
 * A scratch tree holds several program layouts, and resolve() gets its environment and
 * installation as arguments, so the table does not depend on the real environment. A row expects
 * either the helper's path or a Missing error listing the paths tried, in order. The last test
 * asks the running program for its own installation.
 */
#include "transcription/nemotron_speech_binary.h"

#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <variant>

namespace dedava {
namespace {

namespace fs = std::filesystem;

fs::path makeFile(const fs::path& file, bool executable) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before its mode is set.
  std::ofstream(file) << "#!/bin/sh\n";
  ::chmod(file.c_str(), executable ? 0755 : 0644);
  return file;
}

TEST(SpeechBinary, ResolveTable) {
  testing::ScratchFolder scratch("speech-binary");
  const fs::path root = scratch.path();
  // An installed program with its helper in its private helper folder.
  const fs::path installed = makeFile(root / "usr/bin/zareve-veduri", true);
  // The private folder is found from the program's own: usr/bin leads to
  // usr/libexec/zareve-veduri.
  const fs::path auxiliary = makeFile(root / "usr/libexec/zareve-veduri/murmo-speech", true);
  // A program in a build folder with the helper beside it, one without, one with a plain file there.
  const fs::path built = makeFile(root / "build/zareve-veduri", true);
  const fs::path beside = makeFile(root / "build/murmo-speech", true);
  const fs::path lonely = makeFile(root / "lonely/zareve-veduri", true);
  const fs::path plainProgram = makeFile(root / "plain/bin/zareve-veduri", true);
  const fs::path plainAuxiliary = makeFile(root / "plain/libexec/zareve-veduri/murmo-speech", false);
  const fs::path override = makeFile(root / "dev/murmo-speech", true);
  // Mode 0644 has no execute bit, so the file exists but cannot be chosen as the helper.
  const fs::path notExecutable = makeFile(root / "dev/murmo-speech.txt", false);

  using Environment = NemotronSpeechBinary::Environment;
  using Installation = NemotronSpeechBinary::Installation;
  struct Case {
    const char* name;
    Environment environment;
    Installation installation;
    // The alternative held picks the check: a path means resolve() must return it, a list means it
    // must throw.
    std::variant<fs::path, std::vector<fs::path>> expected;  // the helper, or the paths tried
  };
  const std::vector<Case> cases{
      {"installed helper", {}, {installed}, auxiliary},
      {"empty override ignored", {{"DEDAVA_SPEECH_BINARY", ""}}, {installed}, auxiliary},
      {"override first", {{"DEDAVA_SPEECH_BINARY", override.string()}}, {installed}, override},
      {"override not executable", {{"DEDAVA_SPEECH_BINARY", notExecutable.string()}}, {installed}, auxiliary},
      {"beside the program", {}, {built}, beside},
      {"nothing executable",
       {{"DEDAVA_SPEECH_BINARY", notExecutable.string()}},
       {lonely},
       std::vector<fs::path>{notExecutable, root / "lonely/murmo-speech"}},
      {"installed helper not executable", {}, {plainProgram}, std::vector<fs::path>{plainAuxiliary}},
      {"no program known", {}, {}, std::vector<fs::path>{}},
  };
  for (const auto& c : cases) {
    if (const auto* helper = std::get_if<fs::path>(&c.expected)) {
      EXPECT_EQ(NemotronSpeechBinary::resolve(c.environment, c.installation), *helper) << c.name;
      continue;
    }
    // The order counts: an override that cannot be run is listed before the path beside the
    // program. With an empty list no path at all was tried.
    const auto& searched = std::get<std::vector<fs::path>>(c.expected);
    try {
      NemotronSpeechBinary::resolve(c.environment, c.installation);
      ADD_FAILURE() << c.name << ": a helper was found";
    } catch (const NemotronSpeechBinary::Missing& missing) {
      EXPECT_EQ(missing.searched(), searched) << c.name;
      std::string list;
      for (const auto& path : searched) list += (list.empty() ? "" : ", ") + path.string();
      EXPECT_EQ(missing.what(), "The speech recognizer's helper program is missing (looked in " + list +
                                    "). Reinstall the app; nothing was saved.");
    }
  }
}

TEST(SpeechBinary, ThisProgramIsItsOwnInstallation) {
  // The running program is this test binary, so renaming its build target means changing the name
  // expected here.
  const auto current = NemotronSpeechBinary::Installation::current();
  ASSERT_TRUE(current.mainExecutable);
  EXPECT_EQ(current.mainExecutable->filename(), "transcription_helper_tests");
}

}  // namespace
}  // namespace dedava
