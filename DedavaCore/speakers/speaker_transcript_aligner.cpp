// Naming speakers from a reference transcript: the best chain of candidate
// pairs in the order of both texts, strong unambiguous pairs added outside
// it, reference speaker ids written into the segments, and the roster of
// speakers and people behind the reference names.
#include "speakers/speaker_transcript_aligner.h"

#include "foundation/json_codec.h"
#include "foundation/unicode_text.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace dedava {
namespace {

using Aligner = SpeakerTranscriptAligner;
using Candidate = Aligner::Candidate;

// One candidate placed in a chain: its score, the best chain total ending in
// it, and the node before it.
struct ChainNode {
  // The nodes lie in one vector in candidate order, and a predecessor is an index into it; a node
  // without one starts a chain.
  Candidate candidate;
  double total = 0;
  std::optional<std::size_t> predecessor;
};

// A value of 0 with no node stands for no chain at all. Comparisons against it are strict, so only
// a chain with a positive total can take its place.
struct BestEnding {
  double value = 0;
  std::optional<std::size_t> node;
};

// Prefix maxima of chain totals over reference positions (1-based slots).
class PrefixMaximumTree {
 public:
  // Slot 0 is never used, so a tree over N reference lines needs at least N + 1 slots.
  explicit PrefixMaximumTree(std::size_t slots) : slots_(slots) {}

  // The best chain ending on a reference line before `referenceIndex`.
  BestEnding before(std::size_t referenceIndex) const {
    BestEnding best;
    for (std::size_t p = referenceIndex; p > 0; p &= p - 1) {
      if (slots_[p].value > best.value) best = slots_[p];
    }
    return best;
  }

  void record(std::size_t referenceIndex, double total, std::size_t node) {
    for (std::size_t p = referenceIndex + 1; p < slots_.size(); p += p & (~p + 1)) {
      if (slots_[p].value < total) slots_[p] = {total, node};
    }
  }

 private:
  std::vector<BestEnding> slots_;
};

std::string namespaced(const std::string& localID, const std::optional<Uuid>& sourceAssetID) {
  return sourceAssetID ? sourceAssetID->text() + "/" + localID : localID;
}

// True gives the composing form NFKC, false the decomposing NFKD. The instance belongs to ICU and
// is shared, so callers must not delete it.
const icu::Normalizer2& normalizer(bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* instance =
      compose ? icu::Normalizer2::getNFKCInstance(status) : icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || instance == nullptr) {
    throw std::runtime_error("The Unicode normalisation data could not be loaded.");
  }
  return *instance;
}

NameProvenance asserted(const std::optional<Uuid>& sourceAssetID, TimePoint date) {
  return {NameProvenance::Kind::asserted, {}, sourceAssetID, date};
}

}  // namespace

TimePoint Aligner::systemNow() { return std::chrono::system_clock::now(); }

Json Aligner::Match::toJson() const {
  return JsonObjectWriter().set("segmentID", segmentID).set("speakerID", speakerID).take();
}

Aligner::Match Aligner::Match::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  Match match;
  match.segmentID = reader.required<std::int64_t>("segmentID");
  match.speakerID = reader.required<std::string>("speakerID");
  return match;
}

Json Aligner::Result::toJson() const {
  return JsonObjectWriter()
      .set("transcript", transcript)
      .set("speakers", speakers)
      .set("people", people)
      .set("matches", matches)
      .take();
}

Aligner::Result Aligner::Result::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  // The values follow the order of Result's fields, so a field moved there must be moved here too.
  return Result{reader.required<Transcript>("transcript"), reader.required<std::vector<Speaker>>("speakers"),
                reader.required<std::vector<Person>>("people"), reader.required<std::vector<Match>>("matches")};
}

// The id written into segments and the id of the Speaker record both come from here, which is what
// makes them agree. Different spellings may share a slug: "Jane O'Neil" and "jane o neil" both
// give "ref_jane_o_neil". A name without letters or digits gives "ref_speaker".
std::string Aligner::stableSpeakerID(std::string_view name) {
  const icu::UnicodeString lowered = unicode_text::nfc(unicode_text::lowercased(name));
  icu::UnicodeString slug;
  for (std::int32_t index = 0; index < lowered.length();) {
    const UChar32 scalar = lowered.char32At(index);
    // Characters beyond the basic plane take two UTF-16 units, so the step depends on the
    // character.
    index += U16_LENGTH(scalar);
    if (unicode_text::isAlphanumeric(static_cast<char32_t>(scalar))) {
      slug.append(scalar);
    } else if (!slug.isEmpty() && !slug.endsWith(u'_')) {
      slug.append(u'_');
    }
  }
  // One cut is enough, because the loop never appends two underscores in a row.
  if (slug.endsWith(u'_')) slug.truncate(slug.length() - 1);
  return "ref_" + (slug.isEmpty() ? std::string("speaker") : unicode_text::utf8(slug));
}

std::string Aligner::nameKey(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  // Decomposing comes first so that an accent becomes a mark of its own, which the loop below can
  // drop: "Zoë  LANE" ends up as "zoe lane".
  const icu::UnicodeString decomposed = normalizer(false).normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size()))), status);
  icu::UnicodeString bare;
  for (std::int32_t index = 0; index < decomposed.length();) {
    const UChar32 scalar = decomposed.char32At(index);
    index += U16_LENGTH(scalar);
    if (u_charType(scalar) != U_NON_SPACING_MARK) bare.append(scalar);
  }
  bare.foldCase(U_FOLD_CASE_DEFAULT);
  const icu::UnicodeString composed = normalizer(true).normalize(bare, status);
  // ICU calls do nothing once the status holds a failure, so this one check covers both
  // normalisations. A failure gives the empty key, which buildRoster does not index for existing
  // people.
  if (U_FAILURE(status)) return {};
  const std::string folded = unicode_text::utf8(composed);
  std::string key;
  for (const auto piece : unicode_text::splitAtWhitespace(folded)) {
    if (!key.empty()) key += ' ';
    key += piece;
  }
  return key;
}

std::vector<Candidate> Aligner::selectMonotonicMatches(const std::vector<Candidate>& candidates,
                                                       std::size_t referenceCount) {
  // Candidates must come sorted by segment, as makeCandidates gives them, since groups are found
  // by comparing neighbours. Each reference index must be below referenceCount because it indexes
  // lineBest directly.
  PrefixMaximumTree tree(referenceCount + 3);
  std::vector<BestEnding> lineBest(referenceCount);
  std::vector<ChainNode> nodes;
  nodes.reserve(candidates.size());
  for (std::size_t groupStart = 0; groupStart < candidates.size();) {
    std::size_t groupEnd = groupStart;
    while (groupEnd < candidates.size() && candidates[groupEnd].segmentIndex == candidates[groupStart].segmentIndex) {
      ++groupEnd;
    }
    // Nodes of one segment see only nodes of earlier segments.
    for (std::size_t i = groupStart; i < groupEnd; ++i) {
      const Candidate& candidate = candidates[i];
      const BestEnding before = tree.before(candidate.referenceIndex);
      const BestEnding& sameLine = lineBest[candidate.referenceIndex];
      // Several segments may belong to one reference line, so a chain may stay on its line, at a
      // tiny cost. With 1.8 both on an earlier line and on this one, staying counts as 1.799999999
      // and the chain from the earlier line wins.
      const double same = sameLine.value - sameLineStep;
      if (sameLine.node && same > before.value) {
        nodes.push_back({candidate, candidate.score + same, sameLine.node});
      } else {
        nodes.push_back({candidate, candidate.score + before.value, before.node});
      }
    }
    // Totals are recorded only after the whole group has been computed; recording them in the loop
    // above would let two candidates of one segment follow each other in a chain.
    for (std::size_t n = nodes.size() - (groupEnd - groupStart); n < nodes.size(); ++n) {
      const std::size_t line = nodes[n].candidate.referenceIndex;
      tree.record(line, nodes[n].total, n);
      if (nodes[n].total > lineBest[line].value) lineBest[line] = {nodes[n].total, n};
    }
    groupStart = groupEnd;
  }
  if (nodes.empty()) return {};
  std::size_t last = 0;
  // Of equal totals the first node wins, which keeps the result the same from run to run.
  for (std::size_t n = 1; n < nodes.size(); ++n) {
    if (nodes[n].total > nodes[last].total) last = n;
  }
  std::vector<Candidate> chain;
  // Predecessors always have lower indices, so the walk ends; it collects the chain backwards,
  // hence the reversal.
  for (std::optional<std::size_t> n = last; n; n = nodes[*n].predecessor) chain.push_back(nodes[*n].candidate);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::vector<Candidate> Aligner::repairWithHighConfidenceCandidates(const std::vector<Candidate>& chain,
                                                                   const std::vector<Candidate>& candidates,
                                                                   const std::vector<ReferenceLine>& reference) {
  // Keyed by segment, so each segment keeps at most one candidate and the result comes out in
  // segment order. Reference order may be broken by the pairs added here.
  std::map<std::size_t, Candidate> chosen;
  for (const auto& candidate : chain) chosen[candidate.segmentIndex] = candidate;
  std::map<std::size_t, std::vector<Candidate>> strong;
  for (const auto& candidate : candidates) {
    if (candidate.score >= strongScore) strong[candidate.segmentIndex].push_back(candidate);
  }
  for (auto& [segment, group] : strong) {
    std::sort(group.begin(), group.end(), [](const Candidate& a, const Candidate& b) {
      return a.score != b.score ? a.score > b.score : a.referenceIndex < b.referenceIndex;
    });
    const Candidate& best = group.front();
    const std::string& bestName = reference[best.referenceIndex].speakerName;
    // A close rival matters only if it names someone else. With 0.95 for one name and 0.94 for
    // another, 0.94 lies within 0.02 of the best, so the segment keeps whatever the chain gave it,
    // or nothing.
    const bool ambiguous = std::any_of(group.begin() + 1, group.end(), [&](const Candidate& other) {
      return other.score >= best.score - ambiguityMargin && reference[other.referenceIndex].speakerName != bestName;
    });
    if (ambiguous) continue;
    const auto held = chosen.find(segment);
    // A pair from the chain gives way only to one better by about 0.06 or more: 0.95 replaces 0.88
    // but not 0.90. A segment the chain left out takes the strong pair directly.
    if (held != chosen.end() && best.score - replacementMargin < held->second.score) continue;
    chosen[segment] = best;
  }
  std::vector<Candidate> result;
  result.reserve(chosen.size());
  for (const auto& [segment, candidate] : chosen) result.push_back(candidate);
  return result;
}

Aligner::Roster Aligner::buildRoster(const std::vector<ReferenceLine>& reference,
                                     const std::vector<Person>& existingPeople,
                                     const std::optional<Uuid>& sourceAssetID, const Clock& now,
                                     const NewPersonID& newPersonID) {
  struct Group {
    std::string localID;
    std::vector<std::string> spellings;
  };
  // Names are grouped by slug in order of first appearance, which sets the order of the speakers
  // and their numbers.
  std::vector<Group> groups;
  for (const auto& line : reference) {
    const std::string id = stableSpeakerID(line.speakerName);
    auto group = std::find_if(groups.begin(), groups.end(), [&id](const Group& g) { return g.localID == id; });
    if (group == groups.end()) {
      groups.push_back({id, {line.speakerName}});
    } else if (std::find(group->spellings.begin(), group->spellings.end(), line.speakerName) == group->spellings.end()) {
      group->spellings.push_back(line.speakerName);
    }
  }
  std::map<std::string, Uuid> personByKey;
  for (const auto& person : existingPeople) {
    const std::string key = nameKey(person.displayName);
    // The first of several existing people with the same key wins, as emplace does not overwrite.
    if (!key.empty()) personByKey.emplace(key, person.id);
  }
  Roster roster{{}, existingPeople};
  // The clock is read once, so all records made here carry the same date.
  const TimePoint date = groups.empty() ? TimePoint{} : now();
  for (std::size_t n = 0; n < groups.size(); ++n) {
    const Group& group = groups[n];
    std::optional<Uuid> personID;
    for (const auto& spelling : group.spellings) {
      const auto found = personByKey.find(nameKey(spelling));
      if (found != personByKey.end()) {
        personID = found->second;
        break;
      }
    }
    if (!personID) {
      personID = newPersonID();
      roster.people.push_back({*personID, group.spellings.front(), asserted(sourceAssetID, date), std::nullopt, date});
    }
    // Groups with different slugs can share a key: "Zoë" and "Zoe" are two speakers but one
    // person. Adding the keys here lets the later group find the person made for the earlier one.
    for (const auto& spelling : group.spellings) personByKey.emplace(nameKey(spelling), *personID);
    // The display name is only a number such as "Speaker 1"; the name from the reference is
    // reached through the linked person.
    roster.speakers.push_back({namespaced(stableSpeakerID(group.spellings.front()), sourceAssetID),
                               "Speaker " + std::to_string(n + 1), group.localID, sourceAssetID, personID,
                               asserted(sourceAssetID, date), std::nullopt});
  }
  return roster;
}

Aligner::Result Aligner::align(const Transcript& transcript, const std::vector<ReferenceLine>& reference,
                               const std::optional<Uuid>& sourceAssetID, const std::vector<Person>& existingPeople,
                               const Clock& now, const NewPersonID& newPersonID) {
  const auto& segments = transcript.segments();
  // With nothing to compare, the transcript goes back as it came, keeping any labels it has, and
  // no people are added.
  if (segments.empty() || reference.empty()) return Result{transcript, {}, existingPeople, {}};
  std::vector<std::string> segmentTexts;
  segmentTexts.reserve(segments.size());
  for (const auto& segment : segments) segmentTexts.push_back(segment.text);
  std::vector<std::string> referenceTexts;
  referenceTexts.reserve(reference.size());
  for (const auto& line : reference) referenceTexts.push_back(line.text);

  const auto candidates = makeCandidates(segmentTexts, referenceTexts);
  const auto chosen =
      repairWithHighConfidenceCandidates(selectMonotonicMatches(candidates, reference.size()), candidates, reference);

  std::vector<TranscriptSegment> relabelled;
  relabelled.reserve(segments.size());
  for (const auto& segment : segments) relabelled.push_back(segment.with(std::nullopt, std::nullopt));
  std::vector<Match> matches;
  matches.reserve(chosen.size());
  for (const auto& candidate : chosen) {
    const std::string speakerID =
        namespaced(stableSpeakerID(reference[candidate.referenceIndex].speakerName), sourceAssetID);
    // Built from the original segment at the same position, so the indices of candidates, segments
    // and relabelled must stay in step.
    relabelled[candidate.segmentIndex] = segments[candidate.segmentIndex].with(speakerID, candidate.score);
    matches.push_back({segments[candidate.segmentIndex].id, speakerID});
  }
  // The roster is built from the whole reference, so a speaker whose lines matched no segment is
  // still listed.
  auto roster = buildRoster(reference, existingPeople, sourceAssetID, now, newPersonID);
  return Result{transcript.replacingSegments(std::move(relabelled)), std::move(roster.speakers),
                std::move(roster.people), std::move(matches)};
}

}  // namespace dedava
