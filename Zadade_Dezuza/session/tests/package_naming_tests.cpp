// A new session's name and package stem, and the recordings that go on
// after later copies of picked content are dropped.
#include "session/model.h"

#include "foundation/unicode_text.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <random>

namespace dedava::dezuza {
namespace {

namespace fs = std::filesystem;

TEST(SessionNaming, NamesComeFromTheRecordingsAndStemsStayInsideTheSessionFolder) {
  // Underscores become spaces, a run of them a single one, but a name that already holds a space
  // keeps them, as "a_b c" does.
  EXPECT_EQ(DezuzaModel::projectName({"/r/my_talk_2024.mov"}), "my talk 2024");
  EXPECT_EQ(DezuzaModel::projectName({"/r/my_talk__2024.mov"}), "my talk 2024");
  EXPECT_EQ(DezuzaModel::projectName({"/r/a_b c.wav"}), "a_b c");
  EXPECT_EQ(DezuzaModel::projectName({"/r/Interview A.mp4", "/r/b.mov", "/r/c.wav"}), "Interview A + 2 more");

  struct Rename {
    std::vector<fs::path> picked;
    std::vector<fs::path> kept;
    std::optional<std::string> name;
  };
  // A name comes back when the drop changed what was picked: without b.mov it is "a 1" and not "a
  // 1 + 1 more". The same files in another order or spelled with "./" give none, and neither does
  // an empty kept list.
  const Rename renames[] = {
      {{"/r/a.mov", "/r/b.mov"}, {"/r/b.mov", "/r/./a.mov"}, std::nullopt},
      {{"/r/a_1.mov", "/r/b.mov"}, {"/r/a_1.mov"}, "a 1"},
      {{"/r/a.mov", "/r/b.mov"}, {}, std::nullopt},
  };
  for (const Rename& rename : renames) {
    EXPECT_EQ(DezuzaModel::projectName(rename.picked, rename.kept), rename.name);
  }

  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "\u00e9";  // 200 bytes, 300 decomposed
  // The limit counts decomposed bytes: an accented e takes three, so 180 / 3 = 60 fit, which are
  // 120 bytes as written here.
  const std::string bounded = DezuzaModel::packageStem(accented);
  EXPECT_LE(unicode_text::decomposedByteCount(bounded), 180u);
  EXPECT_EQ(bounded, accented.substr(0, 120)) << "sixty whole characters";

  struct Stem {
    std::string name;
    std::string stem;
  };
  // Slashes and control characters turn into underscores and leading dots go: "../.." becomes
  // ".._.." and then "_..". If nothing is left, the stem is "Session".
  const Stem stems[] = {
      {"my talk 2024", "my talk 2024"},
      {"...", "Session"},
      {".x", "x"},
      {"", "Session"},
      {"a/../../x", "a_.._.._x"},
      {"../..", "_.."},
      {"..", "Session"},
      {"tab\tnew\nline\u0085", "tab_new_line_"},
  };
  for (const Stem& row : stems) {
    SCOPED_TRACE(row.name);
    const std::string stem = DezuzaModel::packageStem(row.name);
    EXPECT_EQ(stem, row.stem);
    // lexically_normal resolves ".." from the text alone, so a stem that climbed out would show
    // another parent.
    EXPECT_EQ((fs::path("/Projects/ID") / (stem + ".dedavaproj")).lexically_normal().parent_path(),
              fs::path("/Projects/ID"));
  }
}

// Three MiB of noise; `flipped` changes one byte in the middle, which the
// quick hash (size, first and last MiB) does not see.
std::string recordingBytes(bool flipped = false) {
  // The fixed seed makes every call give the same noise, which the copies in the test below depend
  // on.
  std::mt19937 random(7);
  std::string bytes(3 * 1024 * 1024, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  if (flipped) bytes[bytes.size() / 2] ^= 0x5a;
  return bytes;
}

TEST(SessionNaming, OnlyLaterCopiesOfTheSameContentAreDropped) {
  dedava::testing::ScratchFolder folder("distinct-recordings");
  const fs::path talk = folder.write("talk.mov", recordingBytes());
  const fs::path copy = folder.write("copy of talk.mov", recordingBytes());
  const fs::path almost = folder.write("almost.mov", recordingBytes(true));
  const fs::path other = folder.write("other.mov", "a short recording");
  const fs::path gone = folder.path() / "gone.mov";
  // A hard link is the same file under a second name, so it has to be dropped like a copy.
  fs::create_hard_link(talk, folder.path() / "linked.mov");

  EXPECT_EQ(DezuzaModel::distinctRecordings({talk, copy, almost, talk, folder.path() / "linked.mov", other}),
            (std::vector<fs::path>{talk, almost, other}));
  EXPECT_EQ(DezuzaModel::distinctRecordings({copy, talk}), (std::vector<fs::path>{copy}))
      << "the copy listed first wins";
  // Even the same path twice stays, as there is no content to compare.
  EXPECT_EQ(DezuzaModel::distinctRecordings({gone, gone, talk}), (std::vector<fs::path>{gone, gone, talk}))
      << "a file that cannot be read goes on";
}

}  // namespace
}  // namespace dedava::dezuza
