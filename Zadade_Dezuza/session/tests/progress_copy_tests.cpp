// The progress texts and fractions, with the phase labels of the pipeline,
// including numbers that are not finite.
#include "session/model.h"
#include "session/progress_copy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dedava::dezuza {

namespace {

using Copy = DezuzaProgressCopy;
using Step = DezuzaReaderActivity::Step;
using PipelinePhase = DedavaMiningPipeline::Phase;
// Inside this namespace the name hides the C library function nan.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(ProgressCopy, PhaseLabelsOfEveryPipelinePhase) {
  // Percentages are cut, not rounded: 0.456 gives 45%. Speaker identification shows none at 0,
  // unlike audio extraction, and not-a-number counts as 0, so its label drops the percentage too.
  const std::pair<PipelinePhase, std::string> rows[] = {
      {PipelinePhase::downloadingModel({}), "downloading speech model"},
      {PipelinePhase::extractingAudio(0), "extracting audio 0%"},
      {PipelinePhase::transcribing(0.456), "transcribing 45%"},
      {PipelinePhase::diarizing(0), "identifying speakers"},
      {PipelinePhase::diarizing(0.5), "identifying speakers 50%"},
      {PipelinePhase::warning("low volume"), "warning: low volume"},
      {PipelinePhase::failed("no audio"), "failed: no audio"},
      {PipelinePhase::idle(), "idle"},
      {PipelinePhase::inspecting(), "inspecting"},
      {PipelinePhase::loadingModel(), "loading speech model"},
      {PipelinePhase::detectingSpeech(), "checking for missed speech"},
      {PipelinePhase::selectingAudioSource(), "selecting audio source"},
      {PipelinePhase::done(), "done"},
      // Chosen for numbers the pipeline should never send: no percentage below 0 or above 100.
      {PipelinePhase::transcribing(nan), "transcribing 0%"},
      {PipelinePhase::transcribing(infinity), "transcribing 100%"},
      {PipelinePhase::extractingAudio(-infinity), "extracting audio 0%"},
      {PipelinePhase::diarizing(nan), "identifying speakers"},
  };
  for (const auto& [phase, label] : rows) EXPECT_EQ(DezuzaModel::phaseLabel(phase), label);
}

TEST(ProgressCopy, AnalysisAndReaderDetails) {
  // With one recording its name goes in front of the phase; with several the name is left out and
  // the phase starts with a capital. Without a phase the third argument is shown, and without
  // either a general text that depends on the count.
  EXPECT_EQ(Copy::analysisDetail("Talk.mp4", "transcribing 45%", std::nullopt, 1), "Talk.mp4 · transcribing 45%");
  EXPECT_EQ(Copy::analysisDetail("Talk.mp4", "transcribing 45%", std::nullopt, 3), "Transcribing 45%");
  EXPECT_EQ(Copy::analysisDetail("Talk.mp4", std::nullopt, "2 speakers", 2), "2 speakers");
  EXPECT_EQ(Copy::analysisDetail(std::nullopt, std::nullopt, std::nullopt, 1), "Reading the recording…");
  EXPECT_EQ(Copy::analysisDetail("Talk.mp4", std::nullopt, std::nullopt, 3), "Reading the recordings…");

  DezuzaReaderActivity activity;
  activity.sections = 1;
  EXPECT_EQ(Copy::readerDetail(activity), "Preparing the transcript");
  activity.sections = 5;
  activity.section = 2;
  activity.step = Step::openingCheck(3);
  EXPECT_EQ(Copy::readerDetail(activity), "Section 2 of 5 · Checking where 3 clips start");
  // A known source name comes first, and the section part then loses its capital.
  activity.sourceName = "talk.mov";
  activity.step = Step::endingCheck(1);
  EXPECT_EQ(Copy::readerDetail(activity), "talk.mov · section 2 of 5 · Checking where 1 clip ends");
  const std::pair<Step, std::string> steps[] = {
      {Step::discovery(), "Reading the transcript for moments"},
      {Step::formatRetry(), "Asking again for a readable answer"},
      {Step::correction(), "Fixing proposed clips that didn't fit the transcript"},
      {Step::openingCheck(1), "Checking where 1 clip starts"},
      {Step::endingCheck(2), "Checking where 2 clips end"},
  };
  // With one section and no source name there is no prefix, so the rows check the step text alone.
  // The section number left at 2 does not matter.
  activity.sourceName.reset();
  activity.sections = 1;
  for (const auto& [step, text] : steps) {
    activity.step = step;
    EXPECT_EQ(Copy::readerDetail(activity), text);
  }
}

TEST(ProgressCopy, ReaderAndReadingFractions) {
  DezuzaReaderActivity activity;
  activity.sections = 4;
  activity.section = 2;
  activity.step = Step::openingCheck(2);
  // A section counts as four parts, and discovery takes the first two. Section 2 at the opening
  // check has the 4 parts of section 1 and 2 of its own behind it: 6 of 4 * 4 = 16.
  EXPECT_DOUBLE_EQ(Copy::readerFraction(activity, std::nullopt), 6.0 / 16);
  activity.sections = 1;
  activity.section = 1;
  activity.step = Step::discovery();
  activity.expectedAnswerTokens = 1000;
  // The answer's share is scaled to discovery's two of four parts. 400 of 1000 expected tokens
  // count straight as 0.4 and give 0.2; 1000 of 1000 count as about 0.926, not 1, and give about
  // 0.463.
  EXPECT_NEAR(Copy::readerFraction(activity, 1000), 2 * (0.8 + 0.2 * (1 - std::exp(-1.0))) / 4, 1e-12);
  EXPECT_NEAR(0.8 + 0.2 * (1 - std::exp(-1.0)), 0.9264, 1e-4);
  EXPECT_DOUBLE_EQ(Copy::readerFraction(activity, 400), 2 * 0.4 / 4);
  // Without sections the result is 0 instead of a division by zero.
  activity.sections = 0;
  EXPECT_EQ(Copy::readerFraction(activity, 400), 0);

  const Uuid settled = Uuid::random();
  const Uuid reading = Uuid::random();
  const std::vector<Copy::ReadingSource> sources{{settled, 3600, true}, {reading, 1800, false}};
  // The settled recording weighs 1510 and the other 785, together 2295. Half of 785 is 392.5, and
  // 1510 + 392.5 = 1902.5. Weights do not grow in step with duration: 3600 s is twice 1800 s, but
  // 1510 is less than twice 785.
  EXPECT_NEAR(*Copy::readingFraction(sources, reading, 0.5), 1902.5 / 2295, 1e-12);
  EXPECT_NEAR(*Copy::readingFraction(sources, reading, 0.5), 0.829, 1e-3);
  EXPECT_NEAR(*Copy::readingFraction(sources, reading, nan), 1510.0 / 2295, 1e-12) << "not-a-number counts as 0";
  EXPECT_NEAR(*Copy::readingFraction(sources, reading, 7), 1.0, 1e-12);
  EXPECT_EQ(Copy::readingFraction({}, std::nullopt, 0), std::nullopt);
  // One unusable duration makes the whole fraction unknown, even with the other recording settled.
  for (double duration : {0.0, -5.0, nan, infinity}) {
    EXPECT_EQ(Copy::readingFraction({{settled, 3600, true}, {reading, duration, false}}, reading, 0.5), std::nullopt);
  }
}

TEST(ProgressCopy, TimesAndNotices) {
  // Parts of a second are cut, and from one hour on the seconds are left out: 3725 s is 1 h 2 min
  // 5 s and shows as "1 h 2 min".
  const std::pair<double, std::string> elapsed[] = {
      {59.9, "59 s"}, {61, "1 min 1 s"},  {3600, "1 h 0 min"},           {3725, "1 h 2 min"}, {-3, "0 s"},
      {nan, "0 s"},   {-infinity, "0 s"}, {infinity, "1000000 h 0 min"},  // clamped to a million hours
  };
  for (const auto& [seconds, text] : elapsed) EXPECT_EQ(Copy::elapsed(seconds), text) << seconds;

  EXPECT_EQ(Copy::modelLoadingDetail(59), "Loading the AI model…");
  EXPECT_EQ(Copy::modelLoadingDetail(150), "Loading the AI model… still loading after 2 min");
  EXPECT_EQ(Copy::modelLoadingDetail(nan), "Loading the AI model…");
  // The clamp to a million hours shows here as well: that is 60000000 minutes.
  EXPECT_EQ(Copy::modelLoadingDetail(infinity), "Loading the AI model… still loading after 60000000 min");

  EXPECT_EQ(Copy::connectionNotice(OpenRouterConnectionNotice::resending("server busy", 2, 5, 8)),
            "Server busy; trying again in 8 s (2 of 5)…");
  EXPECT_EQ(Copy::connectionNotice(OpenRouterConnectionNotice::waitingForConnection()),
            "Waiting for the internet connection to reach OpenRouter…");
}

}  // namespace
}  // namespace dedava::dezuza
