#include "clipreading/corrections.h"

#include "clipreader/clip_validation.h"
#include "clipreader/quote_matching.h"
#include "clipreader/reader_prompts.h"
#include "clipreader/reader_sections.h"
#include "foundation/format.h"
#include "foundation/unicode_text.h"
#include "llmserving/llama_request_encoding.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <unordered_set>

namespace dedava::TranscriptReader {

namespace {

using Value = LlamaOrderedValue;

// The diagnostic of an unresolved event, or none.
const Diagnostic* unresolvedDiagnostic(const ProposalEvent& event) {
  const auto* unresolved = event.disposition.unresolvedCase();
  return unresolved == nullptr ? nullptr : &unresolved->diagnostic;
}

bool isOneOf(FailureClass value, std::initializer_list<FailureClass> classes) {
  return std::find(classes.begin(), classes.end(), value) != classes.end();
}

Value boundaryObject(const Boundary& boundary) {
  return Value::object({{"unit", Value::string(boundary.unit)},
                        {"quote", boundary.quote ? Value::string(*boundary.quote) : Value::null()}});
}

Value entryObject(const AnswerEntry& entry) {
  return Value::object({{"focus", Value::string(entry.focus)},
                        {"opening", boundaryObject(entry.opening)},
                        {"ending", boundaryObject(entry.ending)},
                        {"title", Value::string(entry.title)}});
}

Value problemObject(const Diagnostic& diagnostic) {
  std::vector<Value> geometry;
  for (const auto& line : diagnostic.geometry) geometry.push_back(Value::string(line));
  return Value::object({{"class", Value::string(std::string(enumName(diagnostic.failureClass)))},
                        {"field", Value::string(diagnostic.field)},
                        {"matches", diagnostic.matchCount ? Value::integer(*diagnostic.matchCount) : Value::null()},
                        {"explanation", Value::string(std::string(diagnostic.packetExplanation()))},
                        {"geometry", Value::array(std::move(geometry))}});
}

}  // namespace

void insertByStart(std::vector<Clip>& recordClips, const Clip& clip) {
  recordClips.push_back(clip);
  std::stable_sort(recordClips.begin(), recordClips.end(), [](const Clip& a, const Clip& b) { return a.start < b.start; });
}

std::optional<std::string> fixedFocus(const Proposal& proposal) {
  using F = FailureClass;
  std::optional<std::string> fixed;
  for (const auto& event : proposal.events) {
    const Diagnostic* diagnostic = unresolvedDiagnostic(event);
    if (diagnostic == nullptr) continue;
    const AnswerEntry& entry = event.entry ? *event.entry : proposal.entry;
    const F c = diagnostic->failureClass;
    if (isOneOf(c, {F::noSelectableWords, F::focusNotSelectable, F::focusNotOwned, F::noResolution,
                    F::duplicateResolution, F::focusChanged, F::boundaryChanged, F::invalidResolution})) {
      continue;
    }
    if (c == F::focusOutsideInterval) {
      if (fixed == entry.focus) fixed.reset();
    } else if (!fixed) {
      fixed = entry.focus;
    }
  }
  return fixed;
}

FixedBoundaries fixedBoundaries(const Proposal& proposal, const Section& section, const Source& source) {
  using F = FailureClass;
  FixedBoundaries fixed;
  for (const auto& event : proposal.events) {
    const Diagnostic* diagnostic = unresolvedDiagnostic(event);
    if (diagnostic == nullptr) continue;
    const AnswerEntry& entry = event.entry ? *event.entry : proposal.entry;
    const F c = diagnostic->failureClass;
    if (isOneOf(c, {F::unitNotSelectable, F::quoteEmpty, F::quoteNoMatch, F::quoteAmbiguous})) {
      const bool openingBinds = resolveBoundary(entry.opening, false, source, section.displayedRows).words();
      const bool endingBinds = resolveBoundary(entry.ending, true, source, section.displayedRows).words();
      if (openingBinds && !endingBinds && !fixed.opening) fixed.opening = entry.opening;
      if (endingBinds && !openingBinds && !fixed.ending) fixed.ending = entry.ending;
    } else if (isOneOf(c, {F::quoteOutsideInterval, F::focusOutsideInterval, F::boundariesReversed,
                           F::intervalNotPositive, F::endsAfterMedia, F::paddedIntervalInvalid,
                           F::wordClockOutsideInterval, F::crossesRefusedRange})) {
      fixed = {};
    }
  }
  return fixed;
}

std::optional<std::string> correctionPacket(const Proposal& proposal, const Section& section, const Source& source) {
  if (proposal.events.empty()) return std::nullopt;
  const Diagnostic* problem = unresolvedDiagnostic(proposal.events.back());
  if (problem == nullptr) return std::nullopt;
  const AnswerEntry& current = proposal.currentEntry();
  const auto focus = fixedFocus(proposal);
  const auto boundaries = fixedBoundaries(proposal, section, source);
  return Value::object({{"id", Value::string(proposal.id)},
                        {"original", entryObject(proposal.entry)},
                        {"latestAttempt", current == proposal.entry ? Value::null() : entryObject(current)},
                        {"fixedFocus", focus ? Value::string(*focus) : Value::null()},
                        {"fixedOpening", boundaries.opening ? boundaryObject(*boundaries.opening) : Value::null()},
                        {"fixedEnding", boundaries.ending ? boundaryObject(*boundaries.ending) : Value::null()},
                        {"problem", problemObject(*problem)}})
      .rendered();
}

std::string correctionTurn(const std::vector<Proposal>& proposals, const std::optional<std::string>& decodeFailure,
                           const Section& section, const Source& source) {
  std::vector<std::string> lines;
  if (decodeFailure) lines.push_back("Previous correction could not be decoded: " + formatRetryDetail(*decodeFailure));
  lines.emplace_back(correctionPreamble);
  for (const auto& proposal : proposals) {
    if (auto packet = correctionPacket(proposal, section, source)) lines.push_back(std::move(*packet));
  }
  return joined(lines, "\n");
}

namespace {

// Whether a corrected boundary selects another cut than the fixed one: only
// one of the two binds, or both bind and the compared word differs.
bool movedFrom(const std::optional<Boundary>& fixed, const Boundary& corrected, bool ending, const Section& section,
               const Source& source) {
  if (!fixed) return false;
  const Binding was = resolveBoundary(*fixed, ending, source, section.displayedRows);
  const Binding now = resolveBoundary(corrected, ending, source, section.displayedRows);
  if ((was.words() == nullptr) != (now.words() == nullptr)) return true;
  if (was.words() == nullptr) return false;
  return ending ? was.words()->last.index != now.words()->last.index
                : was.words()->first.index != now.words()->first.index;
}

Diagnostic resolutionDiagnostic(FailureClass failureClass, std::string field, std::string summary) {
  return Diagnostic{failureClass, std::move(field), std::nullopt, {}, std::move(summary)};
}

// Applies a corrected entry to one proposal: its disposition, and the clip
// added when it is new to the reading.
class CorrectedClip {
 public:
  CorrectedClip(SectionRecord& record, const Source& source, const Transcript& transcript, const Uuid& sourceAssetID,
                const LoudnessEnvelope& loudness, std::vector<Clip>& clips, std::vector<std::string>& faults)
      : record_(record), source_(source), transcript_(transcript), sourceAssetID_(sourceAssetID),
        loudness_(loudness), clips_(clips), faults_(faults) {}

  Disposition dispose(const Proposal& proposal, const AnswerEntry& entry) {
    if (const auto focus = fixedFocus(proposal); focus && entry.focus != *focus) {
      faults_.push_back(proposal.id + " moved its fixed focus from " + *focus + " to " + entry.focus);
      return Disposition::unresolved(resolutionDiagnostic(
          FailureClass::focusChanged, "focus",
          "focus must stay " + *focus + "; it was valid and only the boundaries or title needed correction"));
    }
    const FixedBoundaries fixed = fixedBoundaries(proposal, record_.section, source_);
    for (const bool ending : {false, true}) {
      const auto& kept = ending ? fixed.ending : fixed.opening;
      if (!movedFrom(kept, ending ? entry.ending : entry.opening, ending, record_.section, source_)) continue;
      const std::string edge = ending ? "ending" : "opening";
      faults_.push_back(proposal.id + " moved its fixed " + edge);
      return Disposition::unresolved(resolutionDiagnostic(
          FailureClass::boundaryChanged, edge,
          edge + " must keep its cut; it bound and only the other boundary needed correction"));
    }
    const Verdict verdict = validate(entry, record_.section, source_, transcript_, sourceAssetID_, loudness_);
    if (const auto* failure = verdict.failure()) return Disposition::unresolved(*failure);
    add(*verdict.accepted());
    return Disposition::accepted(verdict.accepted()->id);
  }

 private:
  void add(const Clip& clip) {
    if (record_.replacements(Edge::opening).contains(clip.id) || record_.replacements(Edge::ending).contains(clip.id)) {
      return;
    }
    if (std::any_of(clips_.begin(), clips_.end(), [&](const Clip& held) { return held.id == clip.id; })) return;
    clips_.push_back(clip);
    insertByStart(record_.clips, clip);
  }

  SectionRecord& record_;
  const Source& source_;
  const Transcript& transcript_;
  const Uuid& sourceAssetID_;
  const LoudnessEnvelope& loudness_;
  std::vector<Clip>& clips_;
  std::vector<std::string>& faults_;
};

// The first resolution of each listed proposal, and the listed proposals
// resolved more than once, with the screening's faults.
struct Screening {
  std::map<std::string, const Resolution*> chosen;
  std::unordered_set<std::string> repeated;
};

Screening screen(const std::vector<Resolution>& resolutions, const std::unordered_set<std::string>& listed,
                 std::vector<std::string>& faults) {
  Screening screening;
  if (resolutions.empty()) {
    const auto count = static_cast<std::int64_t>(listed.size());
    faults.push_back("the correction answer resolved nothing; " + formatInteger(count) + " listed proposal" +
                     (count == 1 ? "" : "s") + " stay unresolved");
  }
  for (const Resolution& resolution : resolutions) {
    if (!listed.contains(resolution.id)) {
      faults.push_back("resolution for " + resolution.id + " ignored: not a listed unresolved proposal");
    } else if (screening.chosen.contains(resolution.id)) {
      screening.repeated.insert(resolution.id);
      faults.push_back(resolution.id + " was resolved more than once; it remains unresolved");
    } else {
      screening.chosen[resolution.id] = &resolution;
    }
  }
  return screening;
}

}  // namespace

void applyCorrection(const std::vector<Resolution>& resolutions, SectionRecord& record, std::int64_t episode,
                     std::int64_t request, const Source& source, const Transcript& transcript,
                     const Uuid& sourceAssetID, const LoudnessEnvelope& loudness, std::vector<Clip>& clips) {
  if (episode < 0 || episode >= static_cast<std::int64_t>(record.episodes.size())) {
    throw std::out_of_range("A correction was applied to episode " + formatInteger(episode) + " of a section with " +
                            formatInteger(static_cast<std::int64_t>(record.episodes.size())) + " episodes.");
  }
  std::unordered_set<std::string> listed;
  for (const auto& proposal : record.unresolved()) listed.insert(proposal.id);
  std::vector<std::string> faults;
  const Screening screening = screen(resolutions, listed, faults);
  CorrectedClip corrected(record, source, transcript, sourceAssetID, loudness, clips, faults);
  for (auto& proposal : record.proposals) {
    if (!listed.contains(proposal.id) || proposal.events.empty()) continue;
    ProposalEvent event{episode, request, std::nullopt, Disposition::declined({})};
    const auto chosen = screening.chosen.find(proposal.id);
    if (screening.repeated.contains(proposal.id)) {
      event.disposition = Disposition::unresolved(resolutionDiagnostic(
          FailureClass::duplicateResolution, "resolution", "the correction repeated this ID; provide exactly one resolution"));
    } else if (chosen == screening.chosen.end()) {
      faults.push_back(proposal.id + " was not resolved");
      Diagnostic previous = proposal.disposition().unresolvedCase()->diagnostic;
      previous.failureClass = FailureClass::noResolution;
      event.disposition = Disposition::unresolved(std::move(previous));
    } else if (const auto* decline = std::get_if<Resolution::Decline>(&chosen->second->outcome)) {
      event.disposition = Disposition::declined(std::string(unicode_text::trimmedWhitespace(decline->reason)));
    } else if (const auto* invalid = std::get_if<Resolution::Invalid>(&chosen->second->outcome)) {
      faults.push_back(proposal.id + ": " + invalid->reason);
      event.disposition =
          Disposition::unresolved(resolutionDiagnostic(FailureClass::invalidResolution, "resolution", invalid->reason));
    } else {
      const AnswerEntry& entry = std::get<Resolution::Clip>(chosen->second->outcome).entry;
      event.entry = entry;
      event.disposition = corrected.dispose(proposal, entry);
    }
    proposal.record(std::move(event));
  }
  auto& episodeFaults = record.episodes[static_cast<std::size_t>(episode)].faults;
  episodeFaults.insert(episodeFaults.end(), faults.begin(), faults.end());
}

std::optional<IndexRange> wordSpan(const Clip& clip) {
  const auto first = wordIndex(clip.opening);
  const auto last = wordIndex(clip.ending);
  if (!first || !last) return std::nullopt;
  return IndexRange{*first, *last};
}

std::int64_t wordOverlap(const Clip& a, const Clip& b) {
  const auto spanA = wordSpan(a);
  const auto spanB = wordSpan(b);
  if (!spanA || !spanB) return 0;
  return std::max<std::int64_t>(0, std::min(spanA->upper, spanB->upper) - std::max(spanA->lower, spanB->lower) + 1);
}

std::int64_t KeptClip::overlap(const Clip& clip) const {
  const auto span = wordSpan(clip);
  if (!span || span->upper < span->lower) return 0;
  return static_cast<std::int64_t>(std::distance(words.lower_bound(span->lower), words.upper_bound(span->upper)));
}

KeptClip::KeptClip(const ClipCandidate& candidate, const Source& source)
    : id(candidate.id),
      title(candidate.title.value_or(std::string(savedExcerptTitle))),
      start(candidate.start),
      end(candidate.end) {
  for (const Word& word : source.words) {
    const double midpoint = (word.start + word.end) / 2;
    if (midpoint >= start && midpoint < end) words.insert(word.index);
  }
}

}  // namespace dedava::TranscriptReader
