/*
 * Searches a generated two-minute clip for text that keeps coming back and checks which lines are
 * reported, once with the default reader and then with scripted readers that throw, stall or
 * request a stop. The scripted readers ignore the picture and count their calls, so the expected
 * result follows from the call number alone. The fixture points TMPDIR at a fresh folder before
 * each test, which lets workingFolders show whether a search has removed its own folder, also when
 * it ends in an exception.
 */
#include "reframing/recurring_text.h"

#include "foundation/cancellation.h"
#include "foundation/locations.h"
#include "foundation/uuid.h"
#include "reframing/analyzer_time_limit.h"
#include "testsupport/test_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

namespace dedava {
namespace {

namespace fs = std::filesystem;
using namespace ReframeAnalyzer;
using Line = ReframeAnalysis::TextLine;

// Two minutes in 16 slices of 7.5 s: a watermark throughout, one name in
// slices 0, 1, 5, 9 and 13 and another, elsewhere, in slices 2, 6, 10 and 14.
fs::path newsClip() {
  // The terms are added, so the expression is non-zero while the time lies in one of the slices.
  // Slice 5 gives between(t,38,44.5): half a second is left free at either end, which keeps the
  // name away from the borders between slices.
  auto shownIn = [](std::vector<int> slices) {
    std::string expression;
    for (int slice : slices) {
      if (!expression.empty()) expression += "+";
      expression += "between(t," + std::to_string(slice * 7.5 + 0.5) + "," + std::to_string(slice * 7.5 + 7) + ")";
    }
    return expression;
  };
  std::string font = "fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::string filters = "drawtext=" + font + ":text='NEWS 24':x=60:y=40:fontsize=48:fontcolor=white,"
                        "drawtext=" + font + ":text='Maria Lopez':x=80:y=560:fontsize=56:fontcolor=white:enable='" +
                        shownIn({0, 1, 5, 9, 13}) + "',drawtext=" + font +
                        ":text='Jonas Berg':x=760:y=380:fontsize=56:fontcolor=white:enable='" +
                        shownIn({2, 6, 10, 14}) + "'";
  return testing::testMedia("news-short-gop.mp4", {"-f", "lavfi", "-i", "color=c=0x203050:size=1280x720:rate=2:duration=120",
                                         "-vf", filters, "-c:v", "libx264", "-g", "4", "-pix_fmt", "yuv420p"});
}

// Tests of other programs search at the same time; each test gets its own
// temporary directory so that the folders it looks at are its own.
class RecurringText : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("TMPDIR");
    previous_ = previous ? std::optional<std::string>(previous) : std::nullopt;
    // temp_directory_path reads TMPDIR, so it has to run before setenv replaces the value. The
    // previous value was copied into a string because setenv may invalidate the pointer from
    // getenv.
    own_ = fs::temp_directory_path() / ("recurring-text-test-" + Uuid::random().text());
    fs::create_directories(own_);
    setenv("TMPDIR", own_.c_str(), 1);
  }
  void TearDown() override {
    if (previous_) {
      setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ignored;
    fs::remove_all(own_, ignored);
  }

 private:
  std::optional<std::string> previous_;
  fs::path own_;
};

std::vector<fs::path> workingFolders() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(Locations::privateTemporary())) {
    if (entry.path().filename().string().starts_with("dedava-recurring-")) found.push_back(entry.path());
  }
  return found;
}

const Line watermark{FrameRect(0.05, 0.05, 0.1, 0.05), "NEWS 24", 0.9};

TEST_F(RecurringText, Similarity) {
  struct Case {
    std::string first, second;
    double value;
  };
  // The values equal one minus the edits over the longer length: "title" to "tile" takes one edit
  // in five letters, so 0.8. Two empty texts, where that would divide by zero, count as equal.
  for (const Case& c : {Case{"Breaking News", "BREAKING NEWS", 1}, Case{"title", "tile", 0.8},
                        Case{"abcde", "abxye", 0.6}, Case{"cat", "dog", 0}, Case{"", "abc", 0}, Case{"", "", 1},
                        Case{"Café", "CAFÉ", 1}}) {
    EXPECT_NEAR(similarity(c.first, c.second), c.value, 1e-12) << c.first << " / " << c.second;
  }
  Line moved = watermark;
  moved.bounds = FrameRect(0.5, 0.5, 0.1, 0.05);
  Line flat = watermark;
  flat.bounds = FrameRect(0.05, 0.05, 0, 0.05);
  Line reworded = watermark;
  reworded.text = "NEWS 42";
  EXPECT_TRUE(sameLine(watermark, watermark));
  EXPECT_TRUE(sameLine(watermark, reworded));
  EXPECT_FALSE(sameLine(watermark, moved));
  // A box without area overlaps nothing, so this line does not even match itself.
  EXPECT_FALSE(sameLine(flat, flat));
}

TEST_F(RecurringText, AWatermarkOnceAndANameInFiveOfSixteenSlices) {
  // Five of sixteen slices, 31 percent, are enough for Maria Lopez; the four of Jonas Berg, 25
  // percent, are not, which is why two lines are expected.
  auto found = recurringText(newsClip(), 120);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_GE(similarity(found[0].text, "NEWS 24"), 0.8) << found[0].text;
  EXPECT_GE(similarity(found[1].text, "Maria Lopez"), 0.8) << found[1].text;
  EXPECT_NEAR(found[1].bounds.minY(), 560.0 / 720, 0.03);
  EXPECT_TRUE(workingFolders().empty());
}

TEST_F(RecurringText, TheBarCountsReadFramesOnly) {
  // Six frames fail to read; of the ten read, three show the line.
  std::atomic<int> calls = 0;
  // Three of the ten frames read are 30 percent and pass. Counted against all sixteen they would
  // be 19 percent, less than the share that is not reported in the test above.
  TextReader reader = [&](const VideoFrame&, std::stop_token) -> std::vector<Line> {
    int call = calls++;
    if (call < 6) throw std::runtime_error("unreadable");
    if (call < 9) return {watermark};
    return {};
  };
  EXPECT_EQ(recurringText(newsClip(), 120, 60, reader), std::vector<Line>{watermark});

  // Posters past the end of the recording fail and only drop their frames.
  calls = 0;
  TextReader everywhere = [&](const VideoFrame&, std::stop_token) -> std::vector<Line> {
    ++calls;
    return {watermark};
  };
  // Sixteen slices of 240 s are 15 s long, and the clip ends at 120 s, so eight frames reach the
  // reader and all of them show the line.
  EXPECT_EQ(recurringText(newsClip(), 240, 60, everywhere), std::vector<Line>{watermark});
  EXPECT_EQ(calls.load(), 8);

  EXPECT_TRUE(recurringText(newsClip(), 0, 60, everywhere).empty());
  EXPECT_TRUE(recurringText(newsClip(), std::nan(""), 60, everywhere).empty());
  EXPECT_EQ(calls.load(), 8);
}

TEST_F(RecurringText, AStallOrACancellationEndsTheSearchAndLeavesNoFolder) {
  std::atomic<int> calls = 0;
  // The seventh call waits until its token is stopped, so it returns only if the search enforces
  // the limit of half a second.
  TextReader stallsOnTheSeventh = [&](const VideoFrame&, std::stop_token token) -> std::vector<Line> {
    if (++calls == 7) {
      while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {watermark};
  };
  try {
    recurringText(newsClip(), 120, 0.5, stallsOnTheSeventh);
    FAIL() << "no stall";
  } catch (const AnalyzeError& error) {
    EXPECT_EQ(error.kind(), AnalyzeError::Kind::stalled);
    EXPECT_EQ(error.limitSeconds(), 0.5);
  }
  EXPECT_EQ(calls.load(), 7);
  EXPECT_TRUE(workingFolders().empty());

  std::stop_source stop;
  calls = 0;
  TextReader cancelsOnTheThird = [&](const VideoFrame&, std::stop_token) -> std::vector<Line> {
    if (++calls == 3) stop.request_stop();
    return {watermark};
  };
  // The reader returns normally after requesting the stop, so the exception has to come from the
  // search noticing the caller's token.
  EXPECT_THROW(recurringText(newsClip(), 120, 60, cancelsOnTheThird, stop.get_token()), CancelledError);
  EXPECT_LE(calls.load(), 3);
  EXPECT_TRUE(workingFolders().empty());
}

}  // namespace
}  // namespace dedava
