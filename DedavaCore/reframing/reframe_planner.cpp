// The planner's walk over the shots: override or automatic framing, joining
// of alike neighbours, speaker turns, caption obstacles and picture cuts;
// and the treatment of a picture between black bars.
#include "reframing/reframe_planner.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace {

// The switch has no default, so compilers can warn when a new kind lacks a text; the last return
// serves values outside the enumeration.
const char* planErrorText(ReframePlanner::PlanError::Kind kind) {
  switch (kind) {
    case ReframePlanner::PlanError::Kind::unusableSource:
      return "The recording's picture size can't be reframed.";
    case ReframePlanner::PlanError::Kind::noShots:
      return "The clip has no frames to frame.";
  }
  return "The clip can't be reframed.";
}

// Shots shorter than this may run on in the framing before them.
constexpr double kShortShot = 1.5;
// Splitting two people needs a shot at least this long.
constexpr double kShortestSplit = 2;
// Splits are sized for a full-height portrait output.
constexpr double kSplitOutputHeight = 1920;

// The state of one call of framed, handed from shot to shot. It holds the analysis by reference,
// which must outlive it, and is filled by position, so the order of the fields matters.
struct Walk {
  const ReframeAnalysis& analysis;
  FrameSize source;
  double aspect = 0;
  std::vector<ReframePlan::Shot> shots;
  std::vector<double> speakerCuts;

  // The pointer goes stale once a shot is appended, so it is fetched anew after each change to
  // shots.
  ReframePlan::Shot* previous() { return shots.empty() ? nullptr : &shots.back(); }
};

// An override with a time inside the shot beats one for the whole clip, and within either group
// the last in the list wins. Times must be on the same clock as the shots.
const ReframeOverride* chosenOverride(const std::vector<ReframeOverride>& overrides, const ReframeAnalysis::Shot& shot,
                                      bool isLast) {
  for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
    if (!it->time) continue;
    double time = *it->time;
    // The end is exclusive, so a time on a cut belongs to the later shot. The last shot has no
    // successor and includes its end; otherwise a time at the very end of the clip would match
    // nothing.
    if (shot.start <= time && (time < shot.end || (time == shot.end && isLast))) return &*it;
  }
  for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
    if (!it->time) return &*it;
  }
  return nullptr;
}

// Extending the previous shot avoids a needless change of framing at a cut. The earlier layout is
// kept and the new one dropped, so alike decides how much difference is lost. Manual and automatic
// shots never join here, even with equal framing.
void appendOrJoin(Walk& walk, const ReframeAnalysis::Shot& shot, const ReframePlanner::Framing& framing, bool manual) {
  auto* previous = walk.previous();
  if (previous != nullptr && previous->manual == manual && previous->kind == framing.second &&
      ReframePlanner::alike(previous->layout, framing.first, walk.source)) {
    previous->end = shot.end;
    return;
  }
  walk.shots.push_back(ReframePlan::Shot{shot.start, shot.end, framing.first, framing.second, manual});
}

// A short shot whose subjects the framing before it already shows runs on
// in that framing, unless that framing is a fit of some other region.
bool continuesPrevious(Walk& walk, const ReframeAnalysis::Shot& shot) {
  auto* previous = walk.previous();
  // A manual framing was meant for its own shot and must not spread. The length limit is
  // exclusive: a shot of 1.2 s qualifies, one of exactly 1.5 s does not.
  if (previous == nullptr || previous->manual || !(shot.end - shot.start < kShortShot)) return false;
  if (const auto* rect = previous->layout.fitRect()) {
    // A fit may run on if it shows the whole even frame, which fitRegion returns for no boxes, or
    // this shot's whole picture.
    if (*rect != ReframeGeometry::fitRegion({}, walk.source) &&
        *rect != ReframePlanner::wholePicture(shot, walk.source, walk.analysis.pictures)) {
      return false;
    }
  }
  auto required = ReframePlanner::mustKeep(shot);
  // A shot with nothing to keep gives no evidence that the old framing suits it, so it is framed
  // on its own.
  bool anyBox = std::any_of(required.begin(), required.end(), [](const auto& entry) { return !entry.boxes.empty(); });
  if (!anyBox || !ReframePlanner::covers(*previous, required, walk.source)) return false;
  // Changes the walk on success, so the caller must not add this shot again.
  previous->end = shot.end;
  return true;
}

// Tries the closest framing first: a crop on the subjects, then a split, and in the end a fit of
// the whole picture, which always yields a result. Without samples or when the shot is to be shown
// whole, it goes straight to the fit.
ReframePlanner::Framing automaticFraming(const Walk& walk, const ReframeAnalysis::Shot& shot,
                                         const ReframePlanner::Subjects& subjects, bool shownWhole) {
  FrameRect picture = ReframePlanner::wholePicture(shot, walk.source, walk.analysis.pictures);
  if (!shot.samples.empty() && !shownWhole) {
    bool anySubject = std::any_of(subjects.begin(), subjects.end(), [](const auto& list) { return !list.empty(); });
    if (anySubject) {
      if (auto window = ReframePlanner::subjectWindow(shot, subjects, walk.source, walk.aspect)) {
        return {ReframePlan::Layout::fill(*window), ReframePlan::Kind::fill};
      }
    }
    // Splits are for outputs taller than wide and for shots of at least 2 s.
    if (walk.aspect < 1 && shot.end - shot.start >= kShortestSplit) {
      if (auto rows = ReframePlanner::split(shot, subjects, walk.source, walk.aspect, walk.analysis.dividers,
                                            kSplitOutputHeight)) {
        // A split is stored as a stack layout; the kind is what tells it from a facecam stack.
        return {ReframePlan::Layout::stack(*rows), ReframePlan::Kind::split};
      }
    }
  }
  return {ReframePlan::Layout::fit(picture), ReframePlan::Kind::fit};
}

// Whether the speaker turns should replace the chosen framing: always for a
// framing that is not a crop, and for a crop that misses some speaker.
bool turnsReplace(const Walk& walk, const ReframePlanner::Framing& framing,
                  const std::vector<ReframePlanner::SpeakerTurn>& turns) {
  if (framing.second != ReframePlan::Kind::fill) return true;
  for (const auto& turn : turns) {
    // A shot of no length carries the framing into covers; the speaker's samples bring the times
    // that are checked.
    ReframePlan::Shot held{turn.start, turn.start, framing.first, ReframePlan::Kind::fill, false};
    if (!ReframePlanner::covers(held, turn.speaker, walk.source)) return true;
  }
  return false;
}

void expandTurns(Walk& walk, const std::vector<ReframePlanner::SpeakerTurn>& turns) {
  // 2 % of the source width, 38.4 pixels for 1920, applied to horizontal and vertical offsets
  // alike.
  const double tolerance = 0.02 * walk.source.width;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const auto& turn = turns[i];
    // Recorded even when the two windows join below, so a change of speaker still counts as a
    // picture cut. The first turn is left out, as it does not follow another turn.
    if (i > 0) walk.speakerCuts.push_back(turn.start);
    // Fetched in every round, because the push below may move the shots in memory. The first turn
    // can also join the shot before this one.
    auto* previous = walk.previous();
    const ReframePlan::Window* window = previous != nullptr ? previous->layout.fillWindow() : nullptr;
    bool joins = previous != nullptr && !previous->manual && previous->kind == ReframePlan::Kind::fill &&
                 window != nullptr && window->width == turn.window.width && window->height == turn.window.height &&
                 window->keyframes.size() == 1 && turn.window.keyframes.size() == 1 &&
                 std::abs(window->keyframes[0].x - turn.window.keyframes[0].x) <= tolerance &&
                 std::abs(window->keyframes[0].y - turn.window.keyframes[0].y) <= tolerance;
    if (joins) {
      // The earlier window stays in place, so later turns are measured against it and small
      // offsets can't add up to a drift.
      previous->end = turn.end;
    } else {
      walk.shots.push_back(ReframePlan::Shot{turn.start, turn.end, ReframePlan::Layout::fill(turn.window),
                                             ReframePlan::Kind::fill, false});
    }
  }
}

// The order sets the priority: running on in the previous framing, then a facecam stack, then
// speaker turns, then the general framing. Every path either extends the previous shot or appends,
// so the shot's time is accounted for once.
void planAutomatically(Walk& walk, const ReframeAnalysis::Shot& shot) {
  if (continuesPrevious(walk, shot)) return;
  if (auto stack = ReframePlanner::stacked(shot, walk.analysis.facecams, walk.source, walk.aspect)) {
    appendOrJoin(walk, shot, *stack, false);
    return;
  }
  const auto subjects = ReframePlanner::subjects(shot);
  const bool whole = ReframePlanner::shownWhole(shot, subjects);
  auto framing = automaticFraming(walk, shot, subjects, whole);
  // When everything is to be shown whole, speaker turns are not considered, as they would replace
  // the fit with crops.
  if (!whole) {
    auto turns = ReframePlanner::speakerTurns(shot, walk.analysis.speakers, walk.source, walk.aspect);
    if (turns && turnsReplace(walk, framing, *turns)) {
      expandTurns(walk, *turns);
      return;
    }
  }
  appendOrJoin(walk, shot, framing, false);
}

bool usableLength(double value) { return value >= 2; }  // false for not-a-number too

}  // namespace

ReframePlanner::PlanError::PlanError(Kind kind) : std::runtime_error(planErrorText(kind)), kind_(kind) {}

// Goes through the shots in order, because each may extend the one before it, and then assembles
// the plan from the finished walk.
ReframePlan ReframePlanner::framed(const ReframeAnalysis& analysis, FrameSize outputSize,
                                   const std::vector<ReframeOverride>& overrides) {
  const FrameSize source = analysis.sourceSize;
  // Checked before the aspect is computed, so the division below has a usable height.
  if (!usableLength(source.width) || !usableLength(source.height) || !usableLength(outputSize.width) ||
      !usableLength(outputSize.height)) {
    throw PlanError(PlanError::Kind::unusableSource);
  }
  if (analysis.shots.empty()) throw PlanError(PlanError::Kind::noShots);

  Walk walk{analysis, source, outputSize.width / outputSize.height, {}, {}};
  for (std::size_t i = 0; i < analysis.shots.size(); ++i) {
    const auto& shot = analysis.shots[i];
    const ReframeOverride* override = chosenOverride(overrides, shot, i + 1 == analysis.shots.size());
    if (override != nullptr) {
      // An override that yields no framing for this shot is passed over, and the shot is framed
      // automatically.
      if (auto framing = manual(*override, shot, analysis, walk.aspect)) {
        appendOrJoin(walk, shot, *framing, true);
        continue;
      }
    }
    planAutomatically(walk, shot);
  }

  ReframePlan plan;
  plan.sourceSize = source;
  plan.outputSize = outputSize;
  plan.shots = std::move(walk.shots);
  // Taken from the analysis and not from plan.shots, where joined shots have lost their starts.
  // The first start is no cut.
  for (std::size_t i = 1; i < analysis.shots.size(); ++i) plan.pictureCuts.push_back(analysis.shots[i].start);
  plan.pictureCuts.insert(plan.pictureCuts.end(), walk.speakerCuts.begin(), walk.speakerCuts.end());
  // Speaker cuts were added behind the shot starts, so the list needs sorting. Repeats can remain
  // here; captionCuts removes them.
  std::sort(plan.pictureCuts.begin(), plan.pictureCuts.end());
  plan.sampledFrames = static_cast<int>(analysis.samples().size());
  plan.failedFrames = analysis.failedFrames;
  // Has to come after the sizes and shots are set, because it asks the plan for its regions at
  // each sample time.
  plan.captionObstacles = captionObstacles(plan, obstacleSamples(analysis));
  return plan;
}

// Returns one entry per sample, including those without a box, so the times stay complete. It
// relies on subjects giving one list per sample in the same order.
std::vector<ReframeGeometry::Required> ReframePlanner::mustKeep(const ReframeAnalysis::Shot& shot) {
  const auto lists = subjects(shot);
  std::vector<ReframeGeometry::Required> required;
  for (std::size_t i = 0; i < shot.samples.size(); ++i) {
    ReframeGeometry::Required entry{shot.samples[i].time, {}};
    for (const auto& box : lists[i]) {
      if (auto kept = closeSubjectBox(box)) entry.boxes.push_back(*kept);
    }
    required.push_back(std::move(entry));
  }
  return required;
}

std::vector<ReframeGeometry::Required> ReframePlanner::obstacleSamples(const ReframeAnalysis& analysis) {
  std::vector<ReframeGeometry::Required> samples;
  for (const auto& sample : analysis.samples()) {
    ReframeGeometry::Required entry{sample.time, {}};
    for (const auto& face : sample.faces) {
      // Extends the face upwards by 0.35 of its height and downwards by 0.2. A face from 0.40 to
      // 0.60 becomes 0.33 to 0.64.
      entry.boxes.emplace_back(face.minX(), face.minY() - 0.35 * face.height(), face.width(), 1.55 * face.height());
    }
    for (const auto& person : sample.people) {
      // A person who overlaps a face is skipped, since the face box already stands for them.
      // Otherwise the middle 40 % of the width and the top quarter of the height are used.
      bool onAFace = std::any_of(sample.faces.begin(), sample.faces.end(),
                                 [&](const FrameRect& face) { return person.intersects(face); });
      if (onAFace) continue;
      entry.boxes.emplace_back(person.midX() - 0.2 * person.width(), person.minY(), 0.4 * person.width(),
                               0.25 * person.height());
    }
    for (const auto& line : sample.text) entry.boxes.push_back(line.bounds);
    // Recurring text belongs to the whole analysis and not to one sample, so it is repeated for
    // every sample.
    for (const auto& line : analysis.recurringText) entry.boxes.push_back(line.bounds);
    samples.push_back(std::move(entry));
  }
  return samples;
}

// Carries source boxes into output coordinates through the panels of the plan. A box visible in
// two panels gives two obstacles, and one outside all of them gives none.
std::vector<ReframePlan::CaptionObstacle> ReframePlanner::captionObstacles(
    const ReframePlan& plan, const std::vector<ReframeGeometry::Required>& samples) {
  std::vector<ReframePlan::CaptionObstacle> obstacles;
  for (const auto& sample : samples) {
    const double time = sample.time;
    const auto panels = plan.regions(time).panels;
    const ReframePlan::Shot* shot = plan.shot(time);
    // A fitted picture is an obstacle as a whole, marked as a picture, in addition to the boxes
    // inside it.
    if (shot != nullptr && shot->layout.fitRect() && !panels.empty()) {
      obstacles.push_back({time, panels.front().panel, true});
    }
    if (shot != nullptr && shot->layout.stackRows()) {
      const auto& rows = *shot->layout.stackRows();
      for (std::size_t i = 0; i < rows.size() && i < panels.size(); ++i) {
        if (rows[i].fitted) obstacles.push_back({time, panels[i].panel, true});
      }
    }
    // The names bind by position to the fields of Panel. Both are rectangles, so swapping those
    // fields would compile and exchange source and output here.
    for (const auto& [source, panel] : panels) {
      for (const auto& box : sample.boxes) {
        // First relative to the crop, then cut to what it shows, then scaled into the panel. With
        // a crop starting at 0.25 and 0.5 wide, a box at 0.5 with width 0.1 lands at 0.5 with
        // width 0.2; a panel of full width leaves that unchanged.
        FrameRect inSource((box.minX() - source.minX()) / source.width(), (box.minY() - source.minY()) / source.height(),
                           box.width() / source.width(), box.height() / source.height());
        FrameRect shown = inSource.intersection(FrameRect::unit());
        if (shown.isEmpty()) continue;
        obstacles.push_back({time,
                             FrameRect(panel.minX() + shown.minX() * panel.width(),
                                       panel.minY() + shown.minY() * panel.height(), shown.width() * panel.width(),
                                       shown.height() * panel.height()),
                             false});
      }
    }
  }
  return obstacles;
}

}  // namespace dedava
