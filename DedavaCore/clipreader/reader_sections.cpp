/*
 * Cuts a source's units into consecutive sections and builds the conversation that shows one
 * section to the model. The cutter walks from the first unit to the last and sizes each section by
 * building its request with messages() and asking the client's preflight for the token count. The
 * digest takes its text from messages() too, so what is measured, sent and digested has one
 * origin. A change to the rendered text therefore shifts section sizes and digests together.
 */
#include "clipreader/reader_sections.h"

#include "clipreader/reader_failures.h"
#include "clipreader/reader_prompts.h"
#include "foundation/format.h"
#include "foundation/params_hash.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace dedava::TranscriptReader {

namespace {

// An accepted excerpt while a user message is built.
struct Excerpt {
  double start = 0;
  double end = 0;
  std::string title;
};

std::string titleOf(const ClipCandidate& candidate) {
  return candidate.title.value_or(std::string(savedExcerptTitle));
}

// Committed clips first (a kept candidate of the same identifier supplies the
// times and title), then the kept candidates no committed clip names.
std::vector<Excerpt> candidateExcerpts(const std::vector<Clip>& committed,
                                       const std::vector<ClipCandidate>& preserved) {
  // With committed clips A and B and kept candidates B and C, the result is A, B with the kept
  // times and title, then C. The identifier set is what stops B from being listed a second time by
  // the second loop.
  std::vector<Excerpt> excerpts;
  std::unordered_set<Uuid> committedIDs;
  for (const Clip& clip : committed) {
    committedIDs.insert(clip.id);
    const auto kept = std::find_if(preserved.begin(), preserved.end(),
                                   [&](const ClipCandidate& candidate) { return candidate.id == clip.id; });
    if (kept != preserved.end()) {
      excerpts.push_back({kept->start, kept->end, titleOf(*kept)});
    } else {
      excerpts.push_back({clip.start, clip.end, clip.title});
    }
  }
  for (const ClipCandidate& candidate : preserved) {
    if (!committedIDs.contains(candidate.id)) excerpts.push_back({candidate.start, candidate.end, titleOf(candidate)});
  }
  return excerpts;
}

// "U7…U9: title", or "outside…outside: title" when no unit overlaps.
std::string excerptLine(const Excerpt& excerpt, const Source& source) {
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> last;
  for (std::size_t row = 0; row < source.rows.size(); ++row) {
    const Row& unit = source.rows[row];
    // Both comparisons are strict, so units that merely touch the excerpt do not count: with units
    // 0–5, 5–9 and 9–12, an excerpt of 5–9 names only the middle one. The scan covers the whole
    // source, so a label can lie outside the displayed units.
    if (!(unit.start < excerpt.end && excerpt.start < unit.end)) continue;
    if (!first) first = static_cast<std::int64_t>(row);
    last = static_cast<std::int64_t>(row);
  }
  const std::string from = first ? Source::label(*first) : "outside";
  const std::string to = last ? Source::label(*last) : "outside";
  return from + "…" + to + ": " + excerpt.title;
}

void appendAcceptedExcerpts(std::vector<std::string>& lines, const Section& section, const Source& source,
                            const std::vector<Clip>& committed, const std::vector<ClipCandidate>& preserved) {
  // The time window runs from the first displayed word to the end of the last one. Without
  // displayed words there is no window to compare with, so no excerpt is listed.
  const auto shownWords = source.wordRange(section.displayedRows);
  if (!shownWords) return;
  const double windowStart = source.words.at(static_cast<std::size_t>(shownWords->lower)).start;
  const double windowEnd = source.words.at(static_cast<std::size_t>(shownWords->upper)).end;
  std::vector<std::string> listed;
  for (const Excerpt& excerpt : candidateExcerpts(committed, preserved)) {
    if (windowStart < excerpt.end && excerpt.start < windowEnd) listed.push_back(excerptLine(excerpt, source));
  }
  // Returning here keeps the heading and footer out of a message that has no excerpt to put
  // between them.
  if (listed.empty()) return;
  lines.emplace_back(acceptedExcerptsHeading);
  for (auto& line : listed) lines.push_back(std::move(line));
  lines.emplace_back(acceptedExcerptsFooter);
}

}  // namespace

std::vector<LlamaMessage> messages(const Section& section, const Source& source, const std::vector<Clip>& committed,
                                   const std::vector<ClipCandidate>& preserved) {
  const IndexRange owned = section.ownedRows;
  std::vector<std::string> lines;
  if (source.wordRange(owned)) {
    lines.push_back(ownedFocusPreamble(Source::label(owned.lower), Source::label(owned.upper)));
  }
  for (auto row = section.displayedRows.lower; row <= section.displayedRows.upper; ++row) {
    // The begin marker goes before the unit and the end marker after it, so a one-unit section
    // still gets both. With units 2 to 6 displayed and 3 to 5 owned, the order is 2, begin, 3, 4,
    // 5, end, 6. The owned range must lie inside the displayed one, or a marker is lost.
    if (row == owned.lower) lines.emplace_back(ownedBeginMarker);
    lines.push_back(source.render(row));
    if (row == owned.upper) lines.emplace_back(ownedEndMarker);
  }
  appendAcceptedExcerpts(lines, section, source, committed, preserved);
  return {LlamaMessage{"system", std::string(systemPrompt)}, LlamaMessage{"user", joined(lines, "\n")}};
}

std::string renderDigest(const Section& section, const Source& source) {
  // Empty lists keep the digest unchanged when clips are accepted later. Index 1 is the user
  // message, so the order returned by messages() matters here; the system prompt is not part of
  // the digest.
  const auto conversation = messages(section, source, {}, {});
  return ParamsHash::digest({std::string(renderDigestTag), conversation.at(1).content});
}

namespace {

// One exact measurement of a candidate owned range.
struct Measurement {
  std::int64_t inputTokens = 0;
  std::int64_t allowedInputTokens = 0;
  std::int64_t servedContextTokens = 0;
};

class SectionCutter {
 public:
  SectionCutter(const Source& source, const Parameters& parameters, LlamaCompleting& client,
                const std::vector<ClipCandidate>& preserved, const TaskContext& task)
      : source_(source), parameters_(parameters), client_(client), preserved_(preserved), task_(task) {}

  std::vector<Section> cut() {
    std::vector<Section> list;
    const auto unitCount = static_cast<std::int64_t>(source_.rows.size());
    std::int64_t start = 0;
    while (start < unitCount) {
      const auto [count, tokens] = ownedCount(start, unitCount - start, static_cast<std::int64_t>(list.size()));
      if (count <= parameters_.maximumOwnedUnits) {
        list.push_back(section(static_cast<std::int64_t>(list.size()), start, count, tokens));
        start += count;
        continue;
      }
      // Spreads an overlong run evenly instead of cutting full sections and a small rest: with a
      // bound of 40 and 90 fitting units, pieces is 3 and size is 30. Only the first piece is
      // taken, measured for its own token count, and the search then restarts behind it.
      const std::int64_t pieces = ceilingDivision(count, parameters_.maximumOwnedUnits);
      const std::int64_t size = ceilingDivision(count, pieces);
      const Measurement even = feasible(measure(static_cast<std::int64_t>(list.size()), start, size));
      list.push_back(section(static_cast<std::int64_t>(list.size()), start, size, even.inputTokens));
      start += size;
    }
    return list;
  }

 private:
  static std::int64_t ceilingDivision(std::int64_t value, std::int64_t divisor) {
    return value / divisor + (value % divisor == 0 ? 0 : 1);
  }

  Section section(std::int64_t index, std::int64_t start, std::int64_t count, std::int64_t tokens) const {
    const IndexRange owned{start, start + count - 1};
    return Section{index, owned, source_.displayedRows(owned, parameters_), tokens};
  }

  // Counts the request with the kept candidates' excerpts in it but no committed clips. The schema
  // and the thinking setting are part of the request as well.
  Measurement measure(std::int64_t index, std::int64_t start, std::int64_t count) {
    const Section candidate = section(index, start, count, 0);
    LlamaCompletionRequest request{messages(candidate, source_, {}, preserved_),
                                   parameters_.completionAllowanceTokens, answerSchema(),
                                   parameters_.enableThinking};
    const LlamaExactPreflight preflight = client_.exactPreflight(task_, request);
    return {preflight.count().inputTokens, preflight.allowedInputTokens(), preflight.count().servedContextTokens};
  }

  Measurement feasible(const Measurement& measurement) const {
    if (measurement.allowedInputTokens <= 0) {
      throw ReaderError::infeasible(parameters_.completionAllowanceTokens, measurement.servedContextTokens);
    }
    return measurement;
  }

  std::int64_t singleUnitBudget(const Measurement& m) const {
    return std::min(m.allowedInputTokens - parameters_.correctionReserveTokens, parameters_.sectionTargetInputTokens);
  }
  // With 20000 allowed tokens, a reserve of 2000 and a target of 24000, one unit may use 18000
  // tokens and a grown section 17488. With 30000 allowed, the target of 24000 decides both.
  std::int64_t growthBudget(const Measurement& m) const {
    return std::min(m.allowedInputTokens - parameters_.correctionReserveTokens - growthMarginTokens,
                    parameters_.sectionTargetInputTokens);
  }

  // How many units from `start` the next section owns, with their tokens:
  // doubling while the growth budget holds, then bisection.
  std::pair<std::int64_t, std::int64_t> ownedCount(std::int64_t start, std::int64_t remaining, std::int64_t index) {
    const Measurement one = feasible(measure(index, start, 1));
    if (one.inputTokens > singleUnitBudget(one)) {
      throw ReaderError::rowTooLarge(start, one.inputTokens, singleUnitBudget(one));
    }
    // Growth starts at two units, which would run past the end of the source here.
    if (remaining == 1) return {1, one.inputTokens};
    std::int64_t good = 1;
    std::int64_t goodTokens = one.inputTokens;
    std::int64_t candidate = 2;
    std::int64_t bad = 0;
    for (;;) {
      const Measurement grown = feasible(measure(index, start, candidate));
      if (grown.inputTokens > growthBudget(grown)) {
        bad = candidate;
        break;
      }
      // Needed to end the loop: the next candidate is capped at remaining, so the same size would
      // be measured again and again.
      if (candidate == remaining) return {candidate, grown.inputTokens};
      good = candidate;
      goodTokens = grown.inputTokens;
      candidate = std::min(remaining, candidate * 2);
    }
    // Here good is the largest size accepted so far and bad a size that was too large. If six
    // units fit, the doubling accepts 4 and rejects 8, then the bisection accepts 6, rejects 7 and
    // stops.
    while (bad - good >= 2) {
      const std::int64_t middle = (good + bad) / 2;
      const Measurement halfway = feasible(measure(index, start, middle));
      if (halfway.inputTokens <= growthBudget(halfway)) {
        good = middle;
        goodTokens = halfway.inputTokens;
      } else {
        bad = middle;
      }
    }
    return {good, goodTokens};
  }

  const Source& source_;
  const Parameters& parameters_;
  LlamaCompleting& client_;
  const std::vector<ClipCandidate>& preserved_;
  const TaskContext& task_;
};

}  // namespace

std::vector<Section> sections(const Source& source, const Parameters& parameters, LlamaCompleting& client,
                              const std::vector<ClipCandidate>& preserved, const TaskContext& task) {
  // Runs before the empty-source return, so unusable parameters fail even without units. The
  // cutter divides by the section bound, which must not be zero.
  parameters.requireUsableOwnedUnits();
  if (source.rows.empty()) return {};
  return SectionCutter(source, parameters, client, preserved, task).cut();
}

}  // namespace dedava::TranscriptReader
