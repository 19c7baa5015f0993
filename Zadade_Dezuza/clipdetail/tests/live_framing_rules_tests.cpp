// The live framing's pure rules: which clips get an analysis request, the
// requests ahead of the shown clip, the caption style on a reframed picture
// and the plan's memo.
#include "clipdetail/dezuza_live_framing_plan.h"

#include "clipdetail/tests/analyzer_stand_in.h"
#include "project/project.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

namespace fs = std::filesystem;
using Rules = DezuzaLiveFramingRules;
using Preset = ExportPreset::ID;
using Choice = DezuzaMomentFrameChoice;

// Recordings are 60 s long, which the clamping cases below count on. Only video gets picture
// properties, so an audio recording has no size to reframe from.
SourceAsset recording(const std::string& name, MediaFile::Kind kind = MediaFile::Kind::video) {
  SourceAsset made;
  made.id = Uuid::random();
  made.url = fs::path("/recordings") / (name + ".mp4");
  made.displayName = name;
  made.kind = kind;
  made.duration = 60;
  if (kind == MediaFile::Kind::video) made.videoProperties = MediaFile::VideoProperties::make(1920, 1080, 30);
  return made;
}

// The defaults are vertical and the source frame, a combination that is reframed, so a bare
// edit(1, 4) is a clip that gets a request.
DezuzaMomentEdit edit(double start, double end, Preset preset = Preset::vertical, Choice choice = Choice::source) {
  return DezuzaMomentEdit::make(start, end, {}, preset, choice, true, CaptionStyle::ID::electricBlue, {});
}

// Each clip gets a fresh random id, because saved edits and the shown clip are looked up by id.
// Two clips with equal bounds stay distinct.
DezuzaMoment clipOn(const SourceAsset& on, double start, double end) {
  ClipCandidate candidate;
  candidate.id = Uuid::random();
  candidate.start = start;
  candidate.end = end;
  return DezuzaMoment(on.id, on.displayName, on.duration, candidate);
}

TEST(LiveFramingRules, OnlyReframedExportableVideoClipsGetARequest) {
  const SourceAsset video = recording("Talk");
  // Any path other than the recording's own marks the playback file as a copy.
  const fs::path copy = "/cache/Talk-preview.mp4";
  struct Case {
    const char* what;
    DezuzaMomentEdit edit;
    MediaFile::Kind kind;
    std::optional<fs::path> playback;
    bool requested;
  };
  // The x preset is reframed only when a shape is chosen, whereas the source preset ignores the
  // square choice. The range 59.5–70 looks long enough but is cut at the recording's end, which
  // leaves 0.5 s.
  const std::vector<Case> cases{
      {"vertical", edit(1, 4), MediaFile::Kind::video, video.url, true},
      {"x square", edit(1, 4, Preset::x, Choice::square11), MediaFile::Kind::video, video.url, true},
      {"x in the recording's shape", edit(1, 4, Preset::x), MediaFile::Kind::video, video.url, false},
      {"youtube", edit(1, 4, Preset::youtube), MediaFile::Kind::video, video.url, false},
      {"source", edit(1, 4, Preset::source, Choice::square11), MediaFile::Kind::video, video.url, false},
      {"audio", edit(1, 4), MediaFile::Kind::audio, video.url, false},
      {"no playback file", edit(1, 4), MediaFile::Kind::video, std::nullopt, false},
      {"under a second", edit(1, 1.9), MediaFile::Kind::video, video.url, false},
      {"under a second inside the recording", edit(59.5, 70), MediaFile::Kind::video, video.url, false},
      {"a preview copy", edit(1, 4), MediaFile::Kind::video, copy, true},
  };
  for (const Case& c : cases) {
    // The asset is copied and only its kind changed, so the audio row still has picture properties
    // and is refused for its kind alone.
    SourceAsset on = video;
    on.kind = c.kind;
    const auto made = Rules::request(c.edit, on, c.playback, 60);
    EXPECT_EQ(made.has_value(), c.requested) << c.what;
  }
  // The range -2–4 is clamped to 0–4, so the duration is 4 and not 6. The recording played
  // directly needs no separate original, so those two fields stay empty.
  const auto own = *Rules::request(edit(-2, 4), video, video.url, 60);
  EXPECT_EQ(own.start, 0);
  EXPECT_EQ(own.duration, 4);
  EXPECT_EQ(own.recordingDuration, 60);
  EXPECT_FALSE(own.originalURL);
  EXPECT_FALSE(own.originalSize);
  // With a copy the request reads the copy but still names the recording, and it carries the
  // original's file and size, so the result isn't tied to the copy's own dimensions.
  const auto copied = *Rules::request(edit(1, 4), video, copy, 60);
  EXPECT_EQ(copied.url, copy);
  EXPECT_EQ(copied.recording, video.url);
  EXPECT_EQ(copied.originalURL, video.url);
  EXPECT_EQ(copied.originalSize, (FrameSize{1920, 1080}));
}

TEST(LiveFramingRules, TheRequestsAheadFollowTheClipListFromTheShownClip) {
  const SourceAsset talk = recording("Talk");
  const SourceAsset sound = recording("Sound", MediaFile::Kind::audio);
  const SourceAsset unknown = recording("Gone");
  Project project;
  // The third recording is left out of the project, so its clip can't be matched to an asset and
  // must be skipped without ending the list.
  project.sourceAssets = {talk, sound};
  const DezuzaMoment first = clipOn(talk, 1, 4), second = clipOn(talk, 10, 20), onSound = clipOn(sound, 1, 9),
                     gone = clipOn(unknown, 1, 9), youtube = clipOn(talk, 30, 40), last = clipOn(talk, 50, 55);
  const std::vector<DezuzaMoment> moments{first, second, onSound, gone, youtube, last};
  // The youtube clip is skipped only because of its saved edit, since an untouched clip would use
  // the vertical preset. The last clip's saved start of 51 differs from its own 50, which shows
  // which one was used.
  std::map<Uuid, DezuzaMomentEdit> saved{{youtube.id(), edit(30, 40, Preset::youtube)}, {last.id(), edit(51, 55)}};
  // Answers with the recording's own file, so playback is not what rules a clip out in this test.
  auto plays = [](const fs::path& url) { return std::optional<fs::path>(url); };
  const auto shown = Rules::request(edit(1, 4), talk, talk.url, 60);

  const auto ahead = Rules::requestsAhead(moments, first.id(), shown, &project, saved, plays);
  // Six clips give three requests: the shown one, the second and the last. The sound clip, the
  // clip without a recording and the youtube clip drop out in between.
  ASSERT_EQ(ahead.size(), 3u);
  EXPECT_EQ(ahead[0], *shown);
  EXPECT_EQ(ahead[1].start, 10) << "an untouched clip uses its own bounds in the vertical preset";
  EXPECT_EQ(ahead[2].start, 51) << "a saved edit wins";

  // Clips before the shown one are not requested, so the last clip gets only its own.
  const auto lastOwn = Rules::request(edit(51, 55), talk, talk.url, 60);
  EXPECT_EQ(Rules::requestsAhead(moments, last.id(), lastOwn, &project, saved, plays),
            std::vector<Rules::Request>{*lastOwn});
  EXPECT_TRUE(Rules::requestsAhead(moments, Uuid::random(), shown, &project, saved, plays).empty())
      << "a clip not in the list has none, not even its own";
  // Without a project no later clip can be matched to its recording. The shown clip's request was
  // already made by the caller, so it remains.
  EXPECT_EQ(Rules::requestsAhead(moments, first.id(), shown, nullptr, saved, plays).size(), 1u);
}

// A long clip list is looked ahead to its end: every later clip that can be
// analysed has its request, more than the analysis cache keeps; the cache's
// own limit and the prefetch's cancellation bound the work.
TEST(LiveFramingRules, TheRequestsAheadReachEveryLaterClip) {
  const SourceAsset talk = recording("Talk");
  const SourceAsset sound = recording("Sound", MediaFile::Kind::audio);
  Project project;
  project.sourceAssets = {talk, sound};
  std::vector<DezuzaMoment> moments;
  for (int i = 0; i < 200; ++i) {
    // Even places are video and odd places sound. The last video clip is at place 198 and runs
    // 49.5–51.5 s, inside the 60 s recording, so no clip is lost to clamping.
    moments.push_back(i % 2 == 1 ? clipOn(sound, 1, 9) : clipOn(talk, 0.25 * i, 0.25 * i + 2));
  }
  auto plays = [](const fs::path& url) { return std::optional<fs::path>(url); };
  const auto shown = Rules::request(edit(0, 2), talk, talk.url, 60);
  const auto ahead = Rules::requestsAhead(moments, moments.front().id(), shown, &project, {}, plays);
  ASSERT_EQ(ahead.size(), 100u) << "the shown clip and the 99 later video clips";
  EXPECT_EQ(ahead[0], *shown);
  // Place 1 is a sound clip, so the second request belongs to place 2, which starts at 0.25 * 2 =
  // 0.5.
  EXPECT_EQ(ahead[1].start, 0.5) << "clips without a request are skipped";
  EXPECT_EQ(ahead.back().start, 0.25 * 198);
  EXPECT_GT(ahead.size(), DezuzaReframeAnalysisCache::capacity);
}

TEST(LiveFramingRules, CaptionStylesAreKeptInsideAReframedPicture) {
  using Aspect = ExportPreset::Aspect;
  CaptionStyle wide = CaptionStyle::tiktokPop();
  wide.verticalAnchor = 0.9;
  wide.horizontalMargin = 80;
  // This style already lies inside the limits, so it shows that the rule only caps the anchor and
  // raises the margin. It doesn't set them to fixed values.
  CaptionStyle inside = wide;
  inside.verticalAnchor = 0.7;
  inside.horizontalMargin = 130;
  struct Case {
    CaptionStyle style;
    std::optional<Aspect> aspect;
    double anchor, margin;
  };
  // The anchor is lowered to at most 0.8, and the margin raised to at least 120 in portrait or 110
  // in square. The source aspect and no aspect leave the style as it was, because the picture
  // isn't reframed.
  for (const Case& c : std::vector<Case>{{wide, Aspect::portrait916, 0.8, 120},
                                         {wide, Aspect::square11, 0.8, 110},
                                         {wide, Aspect::source, 0.9, 80},
                                         {wide, std::nullopt, 0.9, 80},
                                         {inside, Aspect::portrait916, 0.7, 130}}) {
    const CaptionStyle adjusted = Rules::adjustedStyle(c.style, c.aspect);
    EXPECT_EQ(adjusted.verticalAnchor, c.anchor);
    EXPECT_EQ(adjusted.horizontalMargin, c.margin);
  }
}

TEST(LiveFramingRules, ThePlanFollowsTheAnalysisAndEqualInputsGiveTheStoredPlan) {
  using Framing = DezuzaLiveFraming::Framing;
  using Shot = DezuzaLiveFraming::ShotAnalysis;
  // A complete set of inputs apart from the analysis. Each case below copies it and changes one
  // thing, so a different result has one cause.
  Rules::PlanInputs inputs;
  inputs.edit = edit(1, 4);
  inputs.sourceKind = MediaFile::Kind::video;
  inputs.videoSize = FrameSize{1920, 1080};
  inputs.sourceDuration = 60;

  struct Case {
    std::optional<Shot> analysis;
    Framing::Kind framing;
  };
  // No analysis yet and one in progress look the same to the viewer. The range, preset and caption
  // style are filled in for every state, so the rest of the view needn't wait for the analysis.
  for (const Case& c : std::vector<Case>{{std::nullopt, Framing::Kind::findingShots},
                                         {Shot::finding(), Framing::Kind::findingShots},
                                         {Shot::failed("No picture."), Framing::Kind::failed},
                                         {Shot::previewUnavailable(), Framing::Kind::previewUnavailable},
                                         {Shot::ready(testing::twoShotAnalysis()), Framing::Kind::framed}}) {
    Rules::PlanInputs with = inputs;
    with.analysis = c.analysis;
    const auto plan = Rules::plan(with);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->framing.kind, c.framing);
    EXPECT_EQ(plan->presetName, ExportPreset::preset(Preset::vertical).displayName);
    EXPECT_EQ(plan->aspect, ExportPreset::Aspect::portrait916);
    EXPECT_EQ(plan->rangeStart, 1);
    EXPECT_EQ(plan->rangeEnd, 4);
    ASSERT_TRUE(plan->captionStyle);
    // Bounded and not compared exactly, because the preset's own anchor may already be below the
    // limit.
    EXPECT_LE(plan->captionStyle->verticalAnchor, 0.8);
  }
  Rules::PlanInputs failed = inputs;
  failed.analysis = Shot::failed("No picture.");
  EXPECT_EQ(Rules::plan(failed)->framing.message, "No picture.");

  // The recording's shape: no analysis needed; youtube burns no captions.
  Rules::PlanInputs youtube = inputs;
  youtube.edit = edit(1, 4, Preset::youtube);
  const auto shaped = Rules::plan(youtube);
  EXPECT_EQ(shaped->framing, Framing::sourceShape({1920, 1080}));
  EXPECT_FALSE(shaped->captionStyle);

  // Each change breaks one condition for a plan: there is no edit, the recording is audio, the
  // picture size is unknown, or the trim is only 0.5 s long. Any one of them alone must give no
  // plan.
  for (auto change : std::vector<std::function<void(Rules::PlanInputs&)>>{
           [](Rules::PlanInputs& in) { in.edit.reset(); },
           [](Rules::PlanInputs& in) { in.sourceKind = MediaFile::Kind::audio; },
           [](Rules::PlanInputs& in) { in.videoSize.reset(); },
           [](Rules::PlanInputs& in) { in.edit = edit(1, 1.5); }}) {
    Rules::PlanInputs without = inputs;
    change(without);
    EXPECT_FALSE(Rules::plan(without));
  }

  DezuzaLivePlanMemo memo;
  // The addresses are compared because equal contents would also come from computing twice. The
  // same address and a count of one show that the stored plan was returned.
  const auto* first = &memo.plan(inputs);
  const auto* again = &memo.plan(inputs);
  EXPECT_EQ(first, again);
  EXPECT_EQ(memo.computations(), 1);
  Rules::PlanInputs overridden = inputs;
  // Only the framing list differs from the first inputs. If the memo's comparison left it out, a
  // layout chosen in the menu would keep showing the old plan.
  overridden.edit->framing = {ReframeOverride{std::nullopt, ReframeOverride::Layout::fit, {}}};
  memo.plan(overridden);
  EXPECT_EQ(memo.computations(), 2) << "a framing override recomputes";
}

}  // namespace
}  // namespace dedava::dezuza
