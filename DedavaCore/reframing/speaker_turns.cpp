// Cuts a shot into turns of the one on-screen person who clearly speaks,
// rated second by second from the speaking tracks. Conservative: a lone
// second of one speaker, a close race or a small face gives no turn.
#include "reframing/reframe_planner.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace {

using Track = ReframeAnalysis::SpeakingTrack;

constexpr double kTick = Track::step;
constexpr double kSmallestFaceShare = 0.45;
constexpr double kSmallestFaceFloor = 0.04;
constexpr double kEndMargin = 0.001;
constexpr double kRatedShare = 0.8;
constexpr double kWinnerScore = 0.6;
constexpr double kWinnerLead = 0.3;
constexpr double kReplacingOverlap = 0.5;
// Ratings are means of many scores and carry their rounding: a rating or a
// lead within this of its limit counts as reaching it (0.9 over 0.6 wins).
constexpr double kRatingTolerance = 1e-9;

// The tick of a track at a time, when the track has one there. Both lists
// are checked, so a track whose lists differ in length is never read past
// either end.
std::optional<std::size_t> frameAt(const Track& track, double time) {
  double index = std::floor((time - track.start) / kTick);
  if (!(index >= 0)) return std::nullopt;
  std::size_t limit = std::min(track.boxes.size(), track.scores.size());
  if (index >= static_cast<double>(limit)) return std::nullopt;
  return static_cast<std::size_t>(index);
}

double smallestFaceHeight(const ReframeAnalysis::Shot& shot) {
  double tallest = 0;
  bool any = false;
  for (const auto& sample : shot.samples) {
    for (const auto& face : sample.faces) {
      tallest = std::max(tallest, face.height());
      any = true;
    }
  }
  return any ? std::max(kSmallestFaceShare * tallest, kSmallestFaceFloor) : kSmallestFaceFloor;
}

bool eligible(const Track& track, const ReframeAnalysis::Shot& shot, double smallest) {
  std::size_t frames = 0;
  std::size_t tall = 0;
  for (const auto& sample : shot.samples) {
    auto frame = frameAt(track, sample.time);
    if (!frame) continue;
    ++frames;
    if (track.boxes[*frame].height() >= smallest) ++tall;
  }
  return 2 * tall > frames;
}

struct Rating {
  std::size_t track = 0;
  double value = 0;
};

// The winner of one rating window: a clearly leading, eligible track.
std::optional<std::size_t> windowWinner(const std::vector<const Track*>& tracks, const std::vector<bool>& eligibility,
                                        double from, double to) {
  const double ticks = std::round((to - from) / kTick);
  if (ticks == 0) return std::nullopt;
  std::vector<Rating> ratings;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    double sum = 0;
    std::size_t scored = 0;
    for (int k = 0; k < static_cast<int>(ticks); ++k) {
      if (auto frame = frameAt(*tracks[t], from + (k + 0.5) * kTick)) {
        sum += tracks[t]->scores[*frame];
        ++scored;
      }
    }
    if (static_cast<double>(scored) >= kRatedShare * ticks && scored > 0) {
      ratings.push_back({t, sum / static_cast<double>(scored)});
    }
  }
  std::stable_sort(ratings.begin(), ratings.end(), [](const Rating& a, const Rating& b) { return a.value > b.value; });
  if (ratings.size() < 2) return std::nullopt;
  const auto& first = ratings[0];
  if (!eligibility[first.track] || first.value < kWinnerScore - kRatingTolerance ||
      first.value - ratings[1].value < kWinnerLead - kRatingTolerance) {
    return std::nullopt;
  }
  return first.track;
}

// Lone seconds lose their winner; the gaps then take the winner before them
// (the leading gap the first winner). Empty when no winner is left.
std::vector<std::size_t> settledWinners(const std::vector<std::optional<std::size_t>>& winners) {
  std::vector<std::optional<std::size_t>> kept = winners;
  for (std::size_t i = 0; i < winners.size();) {
    std::size_t runEnd = i;
    while (runEnd < winners.size() && winners[runEnd] == winners[i]) ++runEnd;
    if (winners[i] && runEnd - i == 1) kept[i].reset();
    i = runEnd;
  }
  auto first = std::find_if(kept.begin(), kept.end(), [](const auto& winner) { return winner.has_value(); });
  if (first == kept.end()) return {};
  std::vector<std::size_t> settled;
  std::size_t current = **first;
  for (const auto& winner : kept) {
    if (winner) current = *winner;
    settled.push_back(current);
  }
  return settled;
}

std::vector<std::size_t> turnSamples(const ReframeAnalysis::Shot& shot, double start, double end) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < shot.samples.size(); ++i) {
    if (shot.samples[i].time >= start && shot.samples[i].time < end) indices.push_back(i);
  }
  if (!indices.empty() || shot.samples.empty()) return indices;
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < shot.samples.size(); ++i) {
    if (std::abs(shot.samples[i].time - start) < std::abs(shot.samples[nearest].time - start)) nearest = i;
  }
  return {nearest};
}

// The speaker's box at a sample: the subject the track's box mostly lies in,
// else the track's own box.
std::vector<FrameRect> speakerBox(const Track& track, double time, const std::vector<FrameRect>& subjects) {
  auto frame = frameAt(track, time);
  if (!frame) return {};
  const FrameRect& box = track.boxes[*frame];
  // A box that lay wholly outside the picture between black bars has no
  // place in it; the window cannot be asked to show it.
  if (box.isNull()) return {};
  if (subjects.empty()) return {box};
  std::size_t best = 0;
  for (std::size_t i = 1; i < subjects.size(); ++i) {
    if (ReframePlanner::overlap(subjects[i], box) > ReframePlanner::overlap(subjects[best], box)) best = i;
  }
  if (ReframePlanner::overlap(subjects[best], box) > kReplacingOverlap) return {subjects[best]};
  return {box};
}

}  // namespace

std::optional<std::vector<ReframePlanner::SpeakerTurn>> ReframePlanner::speakerTurns(
    const ReframeAnalysis::Shot& shot, const std::vector<ReframeAnalysis::SpeakingTrack>& tracks, FrameSize source,
    double aspect) {
  std::vector<const Track*> overlapping;
  for (const auto& track : tracks) {
    double end = track.start + kTick * static_cast<double>(track.scores.size());
    if (track.start < shot.end && end > shot.start) overlapping.push_back(&track);
  }
  if (overlapping.size() < 2) return std::nullopt;
  const double smallest = smallestFaceHeight(shot);
  std::vector<bool> eligibility;
  for (const auto* track : overlapping) eligibility.push_back(eligible(*track, shot, smallest));
  if (std::none_of(eligibility.begin(), eligibility.end(), [](bool value) { return value; })) return std::nullopt;

  std::vector<std::pair<double, double>> windows;
  for (int k = 0; shot.start + k < shot.end - kEndMargin; ++k) {
    windows.emplace_back(shot.start + k, std::min(shot.start + k + 1, shot.end));
  }
  if (windows.empty()) return std::nullopt;
  std::vector<std::optional<std::size_t>> winners;
  for (const auto& [from, to] : windows) winners.push_back(windowWinner(overlapping, eligibility, from, to));
  const auto settled = settledWinners(winners);
  if (settled.empty()) return std::nullopt;

  const auto subjectLists = subjects(shot);
  std::vector<SpeakerTurn> turns;
  for (std::size_t i = 0; i < windows.size();) {
    std::size_t runEnd = i;
    while (runEnd < windows.size() && settled[runEnd] == settled[i]) ++runEnd;
    const Track& track = *overlapping[settled[i]];
    SpeakerTurn turn{windows[i].first, windows[runEnd - 1].second, {}, {}};
    ReframeAnalysis::Shot turnShot{turn.start, turn.end, {}};
    Subjects speakerLists;
    bool anyBox = false;
    for (std::size_t index : turnSamples(shot, turn.start, turn.end)) {
      const auto& sample = shot.samples[index];
      auto boxes = speakerBox(track, sample.time, subjectLists[index]);
      anyBox = anyBox || !boxes.empty();
      turnShot.samples.push_back(sample);
      speakerLists.push_back(boxes);
      turn.speaker.push_back({sample.time, boxes});
    }
    if (!anyBox) return std::nullopt;
    auto window = subjectWindow(turnShot, speakerLists, source, aspect);
    if (!window) return std::nullopt;
    turn.window = *window;
    turns.push_back(std::move(turn));
    i = runEnd;
  }
  return turns;
}

}  // namespace dedava
