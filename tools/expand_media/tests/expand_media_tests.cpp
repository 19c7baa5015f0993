// The expand-media program over a generated camera card and loose drops, and
// the path order it sorts folder contents in.
#include "appmodel/app_model.h"
#include "foundation/json_codec.h"
#include "foundation/process.h"
#include "testsupport/scratch_folder.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Builds a tree of files in a scratch folder, runs the expand-media program on it as a child
// process, and checks the JSON, error text and exit status that come back. Data goes from `file`
// or `makeCard` through `run` to `relative`, which cuts the scratch root off so expected lists can
// be short fixed names. The tree has to exist before the run, since the program refuses a missing
// path. Two checks call AppModel directly instead: one for a path missing from the drop, one for
// the sort order, which needs no files.
class ExpandMedia : public ::testing::Test {
 protected:
  // The default bytes are not playable, yet names such as card/a.mp4 written this way are expected
  // among the media, so those entries do not depend on valid content.
  void file(const std::string& relative, std::string_view bytes = "not media") {
    fs::create_directories((root() / relative).parent_path());
    scratch.write(relative, bytes);
  }
  const fs::path& root() const { return scratch.path(); }

  // The card: camera folders with proxies and thumbnails, a stream folder in
  // unusual letter case, the application's own cache folder, a session
  // package, hidden files and links.
  void makeCard() {
    // The odd spellings matter: "bdmv/Stream" must still be recognised, while "zareve veduri
    // cache" must not be taken for the cache folder "Zareve Veduri Cache", so kept.mp4 is listed
    // and cached.mp4 is not.
    for (const char* clip : {"card/M4ROOT/CLIP/C0001.MP4", "card/M4ROOT/SUB/C0001S03.MP4", "card/XDROOT/Clip/X1.MXF",
                             "card/XDROOT/THMBNL/X1.MP4", "card/XDROOT/THMBNL/X1.JPG", "card/CONTENTS/CLIPS001/A.MXF",
                             "card/CONTENTS/ICON/A.MP4", "card/CONTENTS/VOICE/A.WAV", "card/Proxy Media/p.mov",
                             "card/PROXY/q.mp4", "card/PROXY/q.jpg", "card/DCIM/GX010042.MP4",
                             "card/DCIM/GX010042.LRV", "card/DCIM/GX010042.THM", "card/PRIVATE/AVCHD/other.mp4",
                             "card/PRIVATE/AVCHD/bdmv/Stream/00001.ts", "card/PRIVATE/AVCHD/bdmv/Stream/readme.txt",
                             "card/PRIVATE/AVCHD/bdmv/CLIPINF/00000.MTS", "card/Zareve Veduri Cache/cached.mp4",
                             "card/zareve veduri cache/kept.mp4", "card/nested/x.dedavaproj/inside.mp4",
                             "card/clip.MP4", "card/CLIP.wav", "card/.hidden.mp4", "card/.cache/h.mp4",
                             "card/readme.txt", "card/B.mp4", "card/a.mp4", "outside/target.mp4",
                             "outside/notes.txt", "session.dedavaproj/project.json"}) {
      file(clip);
    }
    // Half a second at 10 frames a second, so five small frames of real MPEG-TS.
    const fs::path stream = testing::testMedia(
        "card-stream.ts", {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=0.5", "-f", "mpegts"});
    // Has to follow the loop: writing 00001.ts there is what creates the Stream folder, and
    // copy_file creates no folders.
    fs::copy_file(stream, root() / "card/PRIVATE/AVCHD/bdmv/Stream/00000.MTS");
    fs::create_symlink(root() / "outside/target.mp4", root() / "card/link-to-file.mp4");
    fs::create_directory_symlink(root() / "outside", root() / "card/linkdir");
    // Points back at its own ancestor, so a walk that followed folder links would go round through
    // card/nested/loop/nested/loop.
    fs::create_directory_symlink(root() / "card", root() / "card/nested/loop");
  }

  // Runs the program on the dropped paths; every printed path relative to the root.
  Json run(const std::vector<fs::path>& dropped) {
    ProcessSpec spec;
    spec.executable = ZAREVE_EXPAND_MEDIA;
    for (const auto& path : dropped) spec.arguments.push_back(path.string());
    auto result = runProcess(spec);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns Json.
    EXPECT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
    return parseJson(result.standardOutput);
  }
  Paths relative(const Json& list) const {
    Paths result;
    // Works on the text of the path alone, so a link keeps its own name: card/link-to-file.mp4
    // does not turn into outside/target.mp4.
    for (const auto& item : list) result.push_back(fs::path(item.get<std::string>()).lexically_relative(root()).string());
    return result;
  }

  testing::ScratchFolder scratch{"expand-media"};
};

TEST_F(ExpandMedia, ACardAndLooseDropsGiveExactlyTheExpectedLists) {
  makeCard();
  // The program refuses a path that is not there (see MissingPathsAreRefused);
  // the expansion itself leaves one out, as a drop that raced a deletion.
  const std::vector<fs::path> dropped = {root() / "card", root() / "outside/notes.txt", root() / "card/.hidden.mp4",
                                         root() / "card/DCIM/GX010042.MP4", root() / "session.dedavaproj"};
  std::vector<fs::path> withMissing = dropped;
  // Index 4 puts the missing path between GX010042.MP4 and session.dedavaproj, so entries on both
  // sides of it must survive.
  withMissing.insert(withMissing.begin() + 4, root() / "missing.mp4");
  const Json out = run(dropped);
  EXPECT_EQ(AppModel::expandMedia(withMissing).urls, AppModel::expandMedia(dropped).urls);
  // The card's files come first in path order, then the paths dropped by themselves. GX010042.MP4
  // is dropped twice, within the card and alone, but appears once, at its first place. A direct
  // drop also admits what the folder walk leaves out: notes.txt and .hidden.mp4 are listed,
  // card/readme.txt is not.
  EXPECT_EQ(relative(out["urls"]), (Paths{"card/B.mp4", "card/CONTENTS/CLIPS001/A.MXF", "card/DCIM/GX010042.MP4",
                                          "card/M4ROOT/CLIP/C0001.MP4", "card/PRIVATE/AVCHD/bdmv/Stream/00000.MTS",
                                          "card/XDROOT/Clip/X1.MXF", "card/a.mp4", "card/clip.MP4",
                                          "card/link-to-file.mp4", "card/zareve veduri cache/kept.mp4",
                                          "outside/notes.txt", "card/.hidden.mp4"}));
  // Pictures and thumbnails beside the proxies (X1.JPG, q.jpg, GX010042.THM) appear in neither
  // list.
  EXPECT_EQ(relative(out["cardProxies"]),
            (Paths{"card/CONTENTS/ICON/A.MP4", "card/CONTENTS/VOICE/A.WAV", "card/DCIM/GX010042.LRV",
                   "card/M4ROOT/SUB/C0001S03.MP4", "card/PROXY/q.mp4", "card/Proxy Media/p.mov",
                   "card/XDROOT/THMBNL/X1.MP4"}));
  // Stops here on a wrong count, so that element 0 is there to be read below.
  ASSERT_EQ(out["audioSidecars"].size(), 1u);
  // CLIP.wav pairs with clip.MP4 although the letter case differs.
  EXPECT_EQ(relative(Json::array({out["audioSidecars"][0]["audio"], out["audioSidecars"][0]["video"]})),
            (Paths{"card/CLIP.wav", "card/clip.MP4"}));
}

TEST_F(ExpandMedia, RelativePathsAreTakenFromTheCurrentFolderAndPrintedWhole) {
  file("drop/a.mp4");
  file("drop/b.wav");
  ProcessSpec spec;
  spec.executable = ZAREVE_EXPAND_MEDIA;
  // Both arguments reach b.wav, the second through a "." step, and it must be listed once. It
  // stays in "urls" because a.mp4 has a different stem and so does not claim it as a sidecar.
  spec.arguments = {"drop", "drop/./b.wav"};
  spec.workingDirectory = root();
  auto result = runProcess(spec);
  ASSERT_TRUE(result.exit.succeeded()) << result.standardErrorTail;
  const Json out = parseJson(result.standardOutput);
  EXPECT_EQ(out["urls"], Json::array({(root() / "drop/a.mp4").string(), (root() / "drop/b.wav").string()}));
}

TEST_F(ExpandMedia, NothingDroppedIsAUsageError) {
  ProcessSpec spec;
  spec.executable = ZAREVE_EXPAND_MEDIA;
  EXPECT_EQ(runProcess(spec).exit.exitCode, 2);
}

// A path that is not there, an empty one, or --help give no expansion: the
// first two are refused naming the argument, exit 2 and no JSON; --help
// prints the usage and exits 0 (before, each printed "urls": [] and exit 0).
TEST_F(ExpandMedia, MissingPathsAreRefused) {
  file("drop/a.mp4");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string error;
  };
  const std::string missing = (root() / "missing.mp4").string();
  const std::vector<Case> cases = {
      {{missing}, 2, "expand-media: <path> \"" + missing + "\" does not exist; give a file or folder of the drop.\n"},
      {{(root() / "drop").string(), missing}, 2, "expand-media: <path> \"" + missing + "\" does not exist"},
      {{""}, 2, "expand-media: <path> \"\" is an empty path; give a file or folder of the drop.\n"},
      {{"--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    ProcessSpec spec;
    spec.executable = ZAREVE_EXPAND_MEDIA;
    spec.arguments = c.arguments;
    auto result = runProcess(spec);
    EXPECT_EQ(result.exit.exitCode, c.status);
    // Compared as a prefix, so the usage text may follow; the empty string of the --help case
    // matches whatever was printed.
    EXPECT_TRUE(result.standardErrorTail.starts_with(c.error)) << result.standardErrorTail;
    if (c.status == 0) {
      EXPECT_TRUE(result.standardOutput.starts_with("usage: expand-media <path>...\n")) << result.standardOutput;
    } else {
      EXPECT_TRUE(result.standardOutput.empty()) << result.standardOutput;
    }
  }
}

// Sorting must compare characters, not raw bytes, and must be stable. By bytes, the "e" (0x65) of
// the decomposed spelling would come before the 0xC3 of the composed one, whatever followed.
TEST(MediaPathOrder, UpperCaseFirstAndComposedAndDecomposedSpellingsEqual) {
  const std::string composed = "/drop/caf\xC3\xA9";     // é as one scalar
  const std::string decomposed = "/drop/cafe\xCC\x81";  // e + combining acute
  struct Case {
    std::vector<fs::path> input;
    std::vector<fs::path> sorted;
  };
  // The third case shows the spellings compare equal: only the trailing "a" and "b" decide. The
  // next two hold just the two spellings, and each keeps its input order. Names with the invalid
  // byte 0xFF go after "z" and are still ordered among themselves. Their literals are split
  // because "\xFFb" would be read as one longer hex escape.
  const std::vector<Case> cases = {
      {{"/drop/a.mp4", "/drop/B.mp4"}, {"/drop/B.mp4", "/drop/a.mp4"}},
      {{composed + "-2", decomposed + "-1"}, {decomposed + "-1", composed + "-2"}},
      {{decomposed + "b", composed + "a"}, {composed + "a", decomposed + "b"}},
      {{composed, decomposed}, {composed, decomposed}},
      {{decomposed, composed}, {decomposed, composed}},
      {{"/drop/\xFF" "b", "/drop/z", "/drop/\xFF" "a"}, {"/drop/z", "/drop/\xFF" "a", "/drop/\xFF" "b"}},
  };
  for (const auto& c : cases) {
    // A copy, since sortByPath reorders its argument in place and the cases are const.
    auto paths = c.input;
    AppModel::sortByPath(paths);
    // Path equality here is by exact bytes, so swapping the two spellings would fail the check.
    EXPECT_EQ(paths, c.sorted) << c.input.front();
  }
}

}  // namespace
}  // namespace dedava
