// Which exported files are still there, the missing-file texts, and the
// hand-off to a posting site over a recording stand-in desktop.

#include "exportscreens/dezuza_finder.h"
#include "testsupport/scratch_folder.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace dedava::dezuza {
namespace {

namespace fs = std::filesystem;

TEST(DezuzaFinder, ExistingURLsStandardizeDropRepeatsAndNonFileURLsAndKeepFolders) {
  dedava::testing::ScratchFolder folder("finder");
  fs::create_directories(folder.path() / "a");
  const fs::path a = folder.write("a/b.mp4", "movie");
  const fs::path gone = folder.path() / "a" / "gone.srt";
  const std::string dotted = (folder.path() / "a" / "." / "b.mp4").string();
  const std::vector<fs::path> found = DezuzaFinder::existingURLs(
      std::vector<std::string>{dotted, a.string(), "file://" + a.string(), "https://example.com" + a.string(),
                               gone.string(), (folder.path() / "a").string(), "relative/b.mp4"});
  EXPECT_EQ(found, (std::vector<fs::path>{a, folder.path() / "a"}));
  EXPECT_EQ(
      DezuzaFinder::existingURLs(std::vector<std::string>{"file://" + (folder.path() / "a" / "b%2Emp4").string()}),
      std::vector<fs::path>{a});
}

TEST(DezuzaFinder, MissingTextsAndThePlanOfAReveal) {
  dedava::testing::ScratchFolder folder("finder");
  const fs::path kept = folder.write("kept.mp4", "movie");
  const fs::path gone = folder.path() / "clips" / "Talk 0m02s.mp4";
  EXPECT_EQ(DezuzaFinder::missingMessage(gone), "Talk 0m02s.mp4 is no longer at " + (folder.path() / "clips").string() +
                                                    ". It may have been moved, renamed or deleted.");
  // One of two gone: the other is selected without a word.
  auto plan = DezuzaFinder::planReveal({gone, kept}, std::nullopt);
  EXPECT_EQ(plan.select, std::vector<fs::path>{kept});
  EXPECT_FALSE(plan.alertText);
  EXPECT_EQ(DezuzaFinder::planReveal({gone}, std::nullopt).alertText, DezuzaFinder::missingMessage(gone));
  EXPECT_EQ(DezuzaFinder::planReveal({gone}, "The recording moved.").alertText, "The recording moved.");
  EXPECT_FALSE(DezuzaFinder::planReveal({}, std::nullopt).alertText);
  EXPECT_EQ(DezuzaFinder::planReveal({}, "text").alertText, "text");
  EXPECT_EQ(DezuzaShare::missingFailure({}), DezuzaHandoffFailure::missing(""));
  EXPECT_EQ(DezuzaShare::missingFailure({gone, kept}), std::nullopt);
  EXPECT_EQ(DezuzaHandoffFailure::missing("/x/y.mp4").message(),
            "The exported file is no longer at /x/y.mp4. Put it back, or export the clip again.");
}

// The desktop as the hand-off uses it, writing down each step.
struct StandInDesktop {
  std::vector<std::string> steps;
  bool browserOpens = true;
  bool fileManagerShows = true;
  // The file manager's answer is held back until the browser has answered.
  bool fileManagerAnswersLast = false;
  DezuzaPostHandoff::Desktop desktop() {
    DezuzaPostHandoff::Desktop d;
    d.isMovie = [](const fs::path& file) { return file.extension() == ".mp4" || file.extension() == ".mov"; };
    d.copyText = [this](const std::string& text) { steps.push_back("copy " + text); };
    d.reveal = [this](const fs::path& file, const DezuzaPostHandoff::Desktop::Answered& answered) {
      steps.push_back("reveal " + file.filename().string());
      if (fileManagerAnswersLast) {
        heldAnswer = [answered, shows = fileManagerShows] { answered(shows); };
      } else {
        answered(fileManagerShows);
      }
    };
    d.openURL = [this](const std::string& url, const DezuzaPostHandoff::Desktop::Answered& answered) {
      steps.push_back("open " + url);
      answered(browserOpens);
      if (heldAnswer) std::exchange(heldAnswer, {})();
    };
    d.alert = [this](std::string_view title, const std::string& text) {
      steps.push_back(std::string(title) + ": " + text);
    };
    return d;
  }
  std::function<void()> heldAnswer;
};

TEST(DezuzaPostHandoff, PrepareAcceptsMoviesOnly) {
  dedava::testing::ScratchFolder folder("post");
  struct Case {
    std::string name;
    bool exists;
    std::optional<DezuzaHandoffFailure> failure;
  };
  const std::vector<Case> cases{
      {"clip.mp4", true, std::nullopt},
      {"clip.mov", true, std::nullopt},
      {"clip.m4a", true, DezuzaHandoffFailure::notVideo()},
      {"clip.wav", true, DezuzaHandoffFailure::notVideo()},
      {"clip.srt", true, DezuzaHandoffFailure::notVideo()},
      {"clip", true, DezuzaHandoffFailure::notVideo()},
      {"gone.mp4", false, DezuzaHandoffFailure::missing((folder.path() / "." / "gone.mp4").string())},
  };
  StandInDesktop desktop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exists) folder.write(c.name, "bytes");
    const fs::path passed = folder.path() / "." / c.name;
    const auto prepared =
        DezuzaPostHandoff::prepare(DezuzaPostTarget::tikTok, passed, "  Big idea\n", desktop.desktop());
    if (c.failure) {
      ASSERT_TRUE(std::holds_alternative<DezuzaHandoffFailure>(prepared));
      EXPECT_EQ(std::get<DezuzaHandoffFailure>(prepared), *c.failure);
    } else {
      ASSERT_TRUE(std::holds_alternative<DezuzaPostHandoff>(prepared));
      EXPECT_EQ(std::get<DezuzaPostHandoff>(prepared).media, folder.path() / c.name);
      EXPECT_EQ(std::get<DezuzaPostHandoff>(prepared).caption, "Big idea");
    }
  }
  EXPECT_TRUE(desktop.steps.empty());  // preparing does nothing
  EXPECT_EQ(DezuzaHandoffFailure::notVideo().message(),
            "This export is audio only. Export the clip with a video preset to post it.");
}

TEST(DezuzaPostHandoff, PerformCopiesThenRevealsThenOpensAndTellsARefusedPage) {
  dedava::testing::ScratchFolder folder("post");
  const fs::path movie = folder.write("clip.mp4", "bytes");
  StandInDesktop desktop;
  desktop.browserOpens = false;
  DezuzaPostHandoff::post(DezuzaPostTarget::youTube, movie, "Big idea", desktop.desktop());
  EXPECT_EQ(desktop.steps, (std::vector<std::string>{
                               "copy Big idea", "reveal clip.mp4", "open https://www.youtube.com/upload",
                               "Couldn't hand over the clip: Your browser didn't open https://www.youtube.com/upload. "
                               "Open it yourself; the clip is selected in the file manager and its title is copied."}));
  StandInDesktop blank;
  DezuzaPostHandoff::post(DezuzaPostTarget::x, movie, "   ", blank.desktop());
  EXPECT_EQ(blank.steps, (std::vector<std::string>{"reveal clip.mp4", "open https://x.com/compose/post"}));
  StandInDesktop blankRefused;
  blankRefused.browserOpens = false;
  DezuzaPostHandoff::post(DezuzaPostTarget::x, movie, "   ", blankRefused.desktop());
  EXPECT_EQ(blankRefused.steps.back(),
            "Couldn't hand over the clip: Your browser didn't open https://x.com/compose/post. Open it yourself; the "
            "clip is selected in the file manager.");
  StandInDesktop audio;
  DezuzaPostHandoff::post(DezuzaPostTarget::x, folder.write("clip.m4a", "a"), "Big idea", audio.desktop());
  EXPECT_EQ(audio.steps, (std::vector<std::string>{"Couldn't hand over the clip: This export is audio only. Export "
                                                   "the clip with a video preset to post it."}));
}

// Neither the browser nor a file manager took what they were given: one
// alert, which says where the clip is instead of that it is selected, in
// whichever order the two answered; a file manager that alone showed
// nothing is said in the reveal's own alert.
TEST(DezuzaPostHandoff, ARefusedPageAndAnUnshownClipAreToldInOneAlert) {
  dedava::testing::ScratchFolder folder("post");
  const fs::path movie = folder.write("clip.mp4", "bytes");
  const std::string nowhere =
      "Couldn't hand over the clip: Your browser didn't open https://www.youtube.com/upload, and no file manager "
      "showed the clip. Open the page yourself; clip.mp4 is in " +
      folder.path().string() + " and its title is copied.";
  const struct {
    const char* name;
    bool browserOpens;
    bool fileManagerAnswersLast;
    std::vector<std::string> steps;
  } cases[] = {
      {"file manager first",
       false,
       false,
       {"copy Big idea", "reveal clip.mp4", "open https://www.youtube.com/upload", nowhere}},
      {"browser first",
       false,
       true,
       {"copy Big idea", "reveal clip.mp4", "open https://www.youtube.com/upload", nowhere}},
      {"the page opened",
       true,
       false,
       {"copy Big idea", "reveal clip.mp4", "open https://www.youtube.com/upload",
        "Couldn't show it in the file manager: " + DezuzaFinder::fileManagerRefused(movie)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInDesktop desktop;
    desktop.fileManagerShows = false;
    desktop.browserOpens = c.browserOpens;
    desktop.fileManagerAnswersLast = c.fileManagerAnswersLast;
    DezuzaPostHandoff::post(DezuzaPostTarget::youTube, movie, "Big idea", desktop.desktop());
    EXPECT_EQ(desktop.steps, c.steps);
  }
}

TEST(DezuzaPostTargets, RawValuesTitlesAndPagesInMenuOrder) {
  std::vector<std::string> rows;
  for (DezuzaPostTarget target : DezuzaPostTargets::all) {
    EXPECT_EQ(DezuzaPostTargets::fromRawValue(DezuzaPostTargets::rawValue(target)), target);
    rows.push_back(std::string(DezuzaPostTargets::menuTitle(target)) + " " + DezuzaPostTargets::uploadPage(target));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"YouTube https://www.youtube.com/upload",
                                            "TikTok https://www.tiktok.com/tiktokstudio/upload",
                                            "Instagram https://www.instagram.com/", "X https://x.com/compose/post"}));
  EXPECT_EQ(DezuzaPostTargets::fromRawValue("YouTube"), std::nullopt);
}

}  // namespace
}  // namespace dedava::dezuza
