#include "clipreading/check_answers.h"

#include "clipreader/clip_validation.h"
#include "foundation/format.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace dedava::TranscriptReader {

namespace {

std::string edgeName(Edge edge) { return std::string(enumName(edge)); }

// The first clip the new clip would run further into than the old one did.
std::optional<Diagnostic> overlapConflict(Edge edge, const Clip& newClip, const Clip& oldClip,
                                          const std::vector<Clip>& clips, const std::vector<KeptClip>& kept) {
  const auto conflict = [&](const std::string& title, double start, double end) {
    return Diagnostic{FailureClass::overlapsClip, edgeName(edge), std::nullopt, {},
                      "the moved " + edgeName(edge) + " would run into \"" + title + "\" at " + formatFixed(start, 3) +
                          "\u2013" + formatFixed(end, 3) + " s"};
  };
  for (const Clip& other : clips) {
    if (other.id == newClip.id || other.id == oldClip.id) continue;
    if (wordOverlap(other, newClip) > wordOverlap(other, oldClip)) return conflict(other.title, other.start, other.end);
  }
  for (const KeptClip& other : kept) {
    if (other.id == newClip.id || other.id == oldClip.id) continue;
    if (other.overlap(newClip) > other.overlap(oldClip)) return conflict(other.title, other.start, other.end);
  }
  return std::nullopt;
}

void replaceClip(const Clip& oldClip, const Clip& newClip, SectionRecord& record, std::vector<Clip>& clips) {
  const auto isOld = [&](const Clip& clip) { return clip.id == oldClip.id; };
  std::erase_if(record.clips, isOld);
  std::erase_if(clips, isOld);
  if (record.allReplacements().contains(newClip.id)) return;
  if (std::any_of(clips.begin(), clips.end(), [&](const Clip& clip) { return clip.id == newClip.id; })) return;
  clips.push_back(newClip);
  insertByStart(record.clips, newClip);
}

struct IndexedAnswer {
  std::map<std::int64_t, Boundary> boundaries;
  std::set<std::int64_t> repeated;
};

IndexedAnswer indexAnswer(Edge edge, const std::vector<CheckAnswer>& answer, std::size_t items,
                          std::vector<std::string>& faults) {
  IndexedAnswer indexed;
  for (const CheckAnswer& returned : answer) {
    if (returned.clip < 0 || returned.clip >= static_cast<std::int64_t>(items)) {
      faults.push_back(edgeName(edge) + " for CLIP " + formatInteger(returned.clip) + " ignored: no such clip in the " +
                       edgeName(edge) + " check");
      continue;
    }
    if (indexed.boundaries.contains(returned.clip)) indexed.repeated.insert(returned.clip);
    indexed.boundaries[returned.clip] = returned.boundary;
  }
  return indexed;
}

}  // namespace

void applyCheck(Edge edge, const std::vector<CheckAnswer>& answer, const std::vector<CheckItem>& items,
                SectionRecord& record, std::int64_t episode, std::int64_t request, const Source& source,
                const Transcript& transcript, const Uuid& sourceAssetID, const LoudnessEnvelope& loudness,
                std::vector<Clip>& clips, const std::vector<KeptClip>& kept) {
  if (episode < 0 || episode >= static_cast<std::int64_t>(record.episodes.size())) {
    throw std::logic_error("A boundary check was applied to episode " + formatInteger(episode) +
                           " of a section with " + formatInteger(static_cast<std::int64_t>(record.episodes.size())) +
                           " episodes.");
  }
  std::vector<std::string> faults;
  const IndexedAnswer indexed = indexAnswer(edge, answer, items.size(), faults);
  auto& checks = edge == Edge::opening ? record.openingChecks : record.endingChecks;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto number = static_cast<std::int64_t>(i);
    const CheckItem& item = items[i];
    BoundaryCheck check{item.clip, episode, request, std::nullopt, BoundaryCheckOutcome::NotReturned{}};
    const auto returned = indexed.boundaries.find(number);
    if (indexed.repeated.contains(number)) {
      faults.push_back("CLIP " + formatInteger(number) + " was returned more than once; its " + edgeName(edge) +
                       " stands");
    } else if (returned == indexed.boundaries.end()) {
      faults.push_back("CLIP " + formatInteger(number) + " was not returned; its " + edgeName(edge) + " stands");
    } else {
      check.proposed = returned->second;
      AnswerEntry checked = item.entry;
      (edge == Edge::opening ? checked.opening : checked.ending) = returned->second;
      const Verdict verdict = validate(checked, record.section, source, transcript, sourceAssetID, loudness);
      if (const auto* failure = verdict.failure()) {
        check.outcome = BoundaryCheckOutcome::Unbound{*failure};
      } else if (verdict.accepted()->id == item.clip.id) {
        check.outcome = BoundaryCheckOutcome::Kept{};
      } else if (auto conflict = overlapConflict(edge, *verdict.accepted(), item.clip, clips, kept)) {
        check.outcome = BoundaryCheckOutcome::Unbound{std::move(*conflict)};
      } else {
        check.outcome = BoundaryCheckOutcome::Moved{verdict.accepted()->id};
        checks.push_back(check);
        replaceClip(item.clip, *verdict.accepted(), record, clips);
        continue;
      }
    }
    checks.push_back(std::move(check));
  }
  auto& episodeFaults = record.episodes[static_cast<std::size_t>(episode)].faults;
  episodeFaults.insert(episodeFaults.end(), faults.begin(), faults.end());
}

}  // namespace dedava::TranscriptReader
