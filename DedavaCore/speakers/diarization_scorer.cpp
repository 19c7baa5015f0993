/*
 * Scores a set of speaker turns against a reference by cutting the timeline into cells within
 * which nobody starts or stops. Each speaker's turns are first merged, and the time around
 * reference boundaries or in overlaps can be taken out. The remaining cells are used twice: once
 * to sum the time that each pair of speakers shares, from which the best one-to-one mapping is
 * chosen, and once to add up missed, false and confused speech under that mapping. Speakers are
 * known by their index in the ordered speaker lists, so cells, matrix and mapping must all use the
 * same lists.
 */
#include "speakers/diarization_scorer.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"
#include "speakers/hungarian_maximum.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <limits>
#include <optional>
#include <unordered_map>

namespace dedava {

namespace {

using Interval = DiarizationScorer::Interval;

// With no reference speech the rate is 0, even if there is false alarm: 3 s against 0 s gives 0
// and not infinity.
double rate(double part, double whole) { return whole > 0 ? part / whole : 0; }

// Who is active during one elementary stretch of time.
struct Cell {
  double duration = 0;
  std::vector<bool> ref;
  std::vector<bool> hyp;
};

// A forward-only scanner of one speaker set; `active` must be asked for
// times that never decrease.
class Sweep {
 public:
  // Each turn's speaker must be in the list, or index.at throws. The events are sorted by start
  // because the turns come grouped by speaker, not in time order.
  Sweep(const std::vector<SpeakerTurn>& turns, const std::vector<std::string>& speakers) : speakerCount_(speakers.size()) {
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < speakers.size(); ++i) index.emplace(speakers[i], i);
    for (const auto& turn : turns) events_.push_back(Event{turn.start, turn.end, index.at(turn.speakerId)});
    std::stable_sort(events_.begin(), events_.end(), [](const Event& a, const Event& b) { return a.start < b.start; });
  }

  // Active means start <= t < end.
  std::vector<bool> active(double t) {
    // Turns that have started move to the open list and next_ never goes back, which is why the
    // times may not decrease. A turn from 2 to 5 is active at 2 and at 4.9 but no longer at 5.
    while (next_ < events_.size() && events_[next_].start <= t) {
      open_.emplace_back(events_[next_].end, events_[next_].speaker);
      ++next_;
    }
    std::erase_if(open_, [t](const auto& entry) { return entry.first <= t; });
    std::vector<bool> result(speakerCount_, false);
    for (const auto& entry : open_) result[entry.second] = true;
    return result;
  }

 private:
  struct Event {
    double start;
    double end;
    std::size_t speaker;
  };
  std::size_t speakerCount_;
  std::vector<Event> events_;
  std::size_t next_ = 0;
  std::vector<std::pair<double, std::size_t>> open_;
};

// Gathers the stretches that are not to be scored, from the reference alone. A collar is the full
// width around a boundary: with 0.5, a turn from 2 to 5 takes out 1.75–2.25 and 4.75–5.25. The
// final merge gives the ascending order that subtract needs.
std::vector<Interval> excludedZones(const std::vector<SpeakerTurn>& referenceTurns, double collar, bool skipOverlap) {
  std::vector<Interval> zones;
  if (collar > 0) {
    const double half = collar / 2;
    for (const auto& turn : referenceTurns) {
      zones.push_back({turn.start - half, turn.start + half});
      zones.push_back({turn.end - half, turn.end + half});
    }
  }
  if (skipOverlap) {
    for (const auto& region : DiarizationScorer::overlapRegions(referenceTurns)) zones.push_back(region);
  }
  return DiarizationScorer::support(std::move(zones));
}

// Lists every time at which something can change, in ascending order without repeats. The edges of
// the scored regions belong to it, so that no stretch between two neighbouring times lies partly
// inside a region.
std::vector<double> boundaries(const std::vector<SpeakerTurn>& ref, const std::vector<SpeakerTurn>& hyp,
                               const std::vector<Interval>& scored) {
  std::vector<double> times;
  for (const auto* turns : {&ref, &hyp}) {
    for (const auto& turn : *turns) {
      times.push_back(turn.start);
      times.push_back(turn.end);
    }
  }
  for (const auto& region : scored) {
    times.push_back(region.start);
    times.push_back(region.end);
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

std::size_t countTrue(const std::vector<bool>& flags) {
  return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
}

}  // namespace

// The three parts share one denominator, so their rates add up to this one. It can exceed 1 when
// there is much false alarm.
double DiarizationScorer::Report::der() const { return rate(missed + falseAlarm + confusion, referenceSpeech); }
double DiarizationScorer::Report::missedRate() const { return rate(missed, referenceSpeech); }
double DiarizationScorer::Report::falseAlarmRate() const { return rate(falseAlarm, referenceSpeech); }
double DiarizationScorer::Report::confusionRate() const { return rate(confusion, referenceSpeech); }

std::string DiarizationScorer::Report::summary() const {
  auto percent = [](double value) { return formatFixed(value * 100, 2) + "%"; };
  return "DER " + percent(der()) + " (missed " + percent(missedRate()) + ", false alarm " + percent(falseAlarmRate()) +
         ", confusion " + percent(confusionRate()) + ")";
}

// Adds seconds, not rates, so longer recordings weigh more: 1 s missed of 10 and 0 s of 90 give 1
// %, not the 5 % average of both rates. The mapping of the sum stays empty.
DiarizationScorer::Report DiarizationScorer::Report::operator+(const Report& other) const {
  Report sum;
  sum.referenceSpeech = referenceSpeech + other.referenceSpeech;
  sum.missed = missed + other.missed;
  sum.falseAlarm = falseAlarm + other.falseAlarm;
  sum.confusion = confusion + other.confusion;
  sum.referenceSpeakerCount = referenceSpeakerCount + other.referenceSpeakerCount;
  sum.hypothesisSpeakerCount = hypothesisSpeakerCount + other.hypothesisSpeakerCount;
  return sum;
}

Json DiarizationScorer::Report::toJson() const {
  return JsonObjectWriter()
      .set("referenceSpeech", referenceSpeech)
      .set("missed", missed)
      .set("falseAlarm", falseAlarm)
      .set("confusion", confusion)
      .set("mapping", mapping)
      .set("referenceSpeakerCount", referenceSpeakerCount)
      .set("hypothesisSpeakerCount", hypothesisSpeakerCount)
      .take();
}

// Every key is required, and the names must stay the same as those in toJson for a report to
// survive the round trip.
DiarizationScorer::Report DiarizationScorer::Report::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  Report report;
  report.referenceSpeech = reader.required<double>("referenceSpeech");
  report.missed = reader.required<double>("missed");
  report.falseAlarm = reader.required<double>("falseAlarm");
  report.confusion = reader.required<double>("confusion");
  report.mapping = reader.required<std::map<std::string, std::string>>("mapping");
  report.referenceSpeakerCount = reader.required<std::int64_t>("referenceSpeakerCount");
  report.hypothesisSpeakerCount = reader.required<std::int64_t>("hypothesisSpeakerCount");
  return report;
}

DiarizationScorer::DiarizationScorer(double collarSeconds, bool skipOverlap)
    : collar_(collarSeconds), skipOverlap_(skipOverlap) {
  // The test for a finite value is needed for NaN, which would pass the comparison with zero.
  if (!std::isfinite(collarSeconds) || collarSeconds < 0) {
    throw std::invalid_argument("The scoring collar must be a finite number of seconds, zero or more (got " +
                                formatShortest(collarSeconds) + ").");
  }
}

// Keeps the order of first appearance, which fixes the index a speaker has throughout the scoring.
std::vector<std::string> DiarizationScorer::orderedSpeakers(const std::vector<SpeakerTurn>& turns) {
  std::vector<std::string> speakers;
  for (const auto& turn : turns) {
    if (std::find(speakers.begin(), speakers.end(), turn.speakerId) == speakers.end()) {
      speakers.push_back(turn.speakerId);
    }
  }
  return speakers;
}

// Turns intervals into an ascending list without overlaps. Touching intervals are joined and empty
// or reversed ones dropped: {3, 4}, {1, 3} and {6, 6} become {1, 4}.
std::vector<Interval> DiarizationScorer::support(std::vector<Interval> intervals) {
  std::erase_if(intervals, [](const Interval& interval) { return !(interval.start < interval.end); });
  std::stable_sort(intervals.begin(), intervals.end(),
                   [](const Interval& a, const Interval& b) { return a.start < b.start; });
  std::vector<Interval> merged;
  for (const auto& interval : intervals) {
    if (!merged.empty() && interval.start <= merged.back().end) {
      // The maximum matters when an interval lies inside the one before it: {1, 8} followed by {2,
      // 3} must still end at 8.
      merged.back().end = std::max(merged.back().end, interval.end);
    } else {
      merged.push_back(interval);
    }
  }
  return merged;
}

// Merges each speaker's own turns, so that nobody counts twice at one moment. The result is
// grouped by speaker, and a speaker with only empty turns vanishes from it.
std::vector<SpeakerTurn> DiarizationScorer::perSpeakerSupport(const std::vector<SpeakerTurn>& turns) {
  std::vector<SpeakerTurn> result;
  for (const auto& speaker : orderedSpeakers(turns)) {
    std::vector<Interval> own;
    for (const auto& turn : turns) {
      if (turn.speakerId == speaker && turn.start < turn.end) own.push_back({turn.start, turn.end});
    }
    for (const auto& interval : support(std::move(own))) result.push_back({speaker, interval.start, interval.end});
  }
  return result;
}

// Finds where at least two turns run at once, by counting starts and ends in time order. Turns 0–5
// and 3–8 give 3–5. It does not look at the speaker, so a speaker's own overlapping turns would
// count too unless they were merged before.
std::vector<Interval> DiarizationScorer::overlapRegions(const std::vector<SpeakerTurn>& turns) {
  std::vector<std::pair<double, int>> events;
  for (const auto& turn : turns) {
    if (!(turn.start < turn.end)) continue;
    events.emplace_back(turn.start, +1);
    events.emplace_back(turn.end, -1);
  }
  std::sort(events.begin(), events.end());  // at equal times ends (-1) before starts
  std::vector<Interval> regions;
  int count = 0;
  bool isOpen = false;
  double openedAt = 0;
  for (const auto& [t, delta] : events) {
    count += delta;
    if (count > 1 && !isOpen) {
      isOpen = true;
      openedAt = t;
    } else if (count <= 1 && isOpen) {
      if (openedAt < t) regions.push_back({openedAt, t});
      isOpen = false;
    }
  }
  // A region can close and reopen at the same instant: with turns 0–5, 2–4 and 4–6 the loop gives
  // 2–4 and 4–5, which are joined here to 2–5.
  return support(std::move(regions));
}

// Returns what is left of the window outside the zones, which must be in ascending order. For the
// window 0–10 and the zones 2–3 and 9–12 the cursor goes from 0 to 3 to 12, leaving 0–2 and 3–9.
std::vector<Interval> DiarizationScorer::subtract(Interval window, const std::vector<Interval>& excluded) {
  std::vector<Interval> remaining;
  double cursor = window.start;
  for (const auto& zone : excluded) {
    if (!(window.start < zone.end && zone.start < window.end)) continue;
    if (cursor < zone.start) remaining.push_back({cursor, zone.start});
    cursor = std::max(cursor, zone.end);
  }
  if (cursor < window.end) remaining.push_back({cursor, window.end});
  return remaining;
}

DiarizationScorer::Report DiarizationScorer::score(const std::vector<SpeakerTurn>& reference,
                                                   const std::vector<SpeakerTurn>& hypothesis) const {
  const auto refTurns = perSpeakerSupport(reference);
  const auto hypTurns = perSpeakerSupport(hypothesis);
  const auto refSpeakers = orderedSpeakers(refTurns);
  const auto hypSpeakers = orderedSpeakers(hypTurns);
  if (refTurns.empty() && hypTurns.empty()) return Report::zero();

  // Starts reversed, so that the first turn sets both ends. The early return above guarantees at
  // least one turn.
  Interval window{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const auto* turns : {&refTurns, &hypTurns}) {
    for (const auto& turn : *turns) {
      window.start = std::min(window.start, turn.start);
      window.end = std::max(window.end, turn.end);
    }
  }
  const auto scored = subtract(window, excludedZones(refTurns, collar_, skipOverlap_));

  std::vector<Cell> cells;
  Sweep refSweep(refTurns, refSpeakers);
  Sweep hypSweep(hypTurns, hypSpeakers);
  const auto times = boundaries(refTurns, hypTurns, scored);
  std::size_t region = 0;
  for (std::size_t k = 0; k + 1 < times.size(); ++k) {
    const double t0 = times[k];
    const double t1 = times[k + 1];
    auto ref = refSweep.active(t0);
    auto hyp = hypSweep.active(t0);
    while (region < scored.size() && scored[region].end < t1) ++region;
    // The loop above has passed the regions that end before t1. Comparing the ends exactly is
    // sound, since the times are copies of the same values.
    if (region < scored.size() && scored[region].start <= t0 && t1 <= scored[region].end) {
      cells.push_back(Cell{t1 - t0, std::move(ref), std::move(hyp)});
    }
  }

  // Rows are hypothesis speakers and columns reference speakers; each entry is the scored time in
  // which both are active.
  std::vector<std::vector<double>> overlap(hypSpeakers.size(), std::vector<double>(refSpeakers.size(), 0.0));
  for (const auto& cell : cells) {
    for (std::size_t h = 0; h < hypSpeakers.size(); ++h) {
      for (std::size_t r = 0; r < refSpeakers.size() && cell.hyp[h]; ++r) {
        if (cell.ref[r]) overlap[h][r] += cell.duration;
      }
    }
  }
  Report report;
  std::vector<std::optional<std::size_t>> mappedTo(hypSpeakers.size());
  const auto assignment = HungarianMaximum::solve(overlap);
  for (std::size_t h = 0; h < assignment.size(); ++h) {
    // A pair that shares no scored time is not kept, so a hypothesis speaker may stay unmapped and
    // can then never be correct.
    if (assignment[h] && overlap[h][*assignment[h]] > 0) {
      mappedTo[h] = assignment[h];
      report.mapping[hypSpeakers[h]] = refSpeakers[*assignment[h]];
    }
  }

  // Each cell counts its duration once per speaker. In a 2 s cell with two reference speakers and
  // one hypothesis speaker, reference speech grows by 4 s and missed by 2 s. If the hypothesis
  // speaker is mapped to neither of them, confusion grows by 2 s as well.
  for (const auto& cell : cells) {
    const double nRef = static_cast<double>(countTrue(cell.ref));
    const double nHyp = static_cast<double>(countTrue(cell.hyp));
    double nCorrect = 0;
    for (std::size_t h = 0; h < hypSpeakers.size(); ++h) {
      if (cell.hyp[h] && mappedTo[h] && cell.ref[*mappedTo[h]]) nCorrect += 1;
    }
    report.referenceSpeech += cell.duration * nRef;
    report.missed += cell.duration * std::max(nRef - nHyp, 0.0);
    report.falseAlarm += cell.duration * std::max(nHyp - nRef, 0.0);
    report.confusion += cell.duration * (std::min(nRef, nHyp) - nCorrect);
  }
  // The counts cover all speakers with a turn of some length, including those whose speech lies
  // wholly in excluded time.
  report.referenceSpeakerCount = static_cast<std::int64_t>(refSpeakers.size());
  report.hypothesisSpeakerCount = static_cast<std::int64_t>(hypSpeakers.size());
  return report;
}

}  // namespace dedava
