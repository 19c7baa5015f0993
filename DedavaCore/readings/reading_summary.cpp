// The 31 counts of a reading record and their stored form.
#include "foundation/json_codec.h"
#include "readings/reading_record.h"

#include <array>
#include <utility>

namespace dedava::TranscriptReader {

namespace {

using Counter = std::int64_t ReadingSummary::*;

// Both toJson and fromJson walk this table, so a count is written and read under the same name,
// and a rename here stops JSON stored under the old name from being read. A new field of
// ReadingSummary needs a row here and a larger array size. A size larger than the number of rows
// would leave entries with an empty name and a null member pointer, which must not be
// dereferenced.
constexpr std::array<std::pair<std::string_view, Counter>, 31> counters{{
    {"sections", &ReadingSummary::sections},
    {"complete", &ReadingSummary::complete},
    {"pending", &ReadingSummary::pending},
    {"failed", &ReadingSummary::failed},
    {"contextOnly", &ReadingSummary::contextOnly},
    {"decodedEmpty", &ReadingSummary::decodedEmpty},
    {"neverDecoded", &ReadingSummary::neverDecoded},
    {"accepted", &ReadingSummary::accepted},
    {"declined", &ReadingSummary::declined},
    {"unresolved", &ReadingSummary::unresolved},
    {"clips", &ReadingSummary::clips},
    {"requests", &ReadingSummary::requests},
    {"preflights", &ReadingSummary::preflights},
    {"episodesCancelled", &ReadingSummary::episodesCancelled},
    {"episodesExhausted", &ReadingSummary::episodesExhausted},
    {"episodesFailed", &ReadingSummary::episodesFailed},
    {"faults", &ReadingSummary::faults},
    {"openingsKept", &ReadingSummary::openingsKept},
    {"openingsMoved", &ReadingSummary::openingsMoved},
    {"openingsUnbound", &ReadingSummary::openingsUnbound},
    {"openingsNotReturned", &ReadingSummary::openingsNotReturned},
    {"openingsUserEdited", &ReadingSummary::openingsUserEdited},
    {"openingsTooLarge", &ReadingSummary::openingsTooLarge},
    {"awaitingOpeningCheck", &ReadingSummary::awaitingOpeningCheck},
    {"endingsKept", &ReadingSummary::endingsKept},
    {"endingsMoved", &ReadingSummary::endingsMoved},
    {"endingsUnbound", &ReadingSummary::endingsUnbound},
    {"endingsNotReturned", &ReadingSummary::endingsNotReturned},
    {"endingsUserEdited", &ReadingSummary::endingsUserEdited},
    {"endingsTooLarge", &ReadingSummary::endingsTooLarge},
    {"awaitingEndingCheck", &ReadingSummary::awaitingEndingCheck},
}};

// The counters of one edge, in the order of the outcome's cases: kept, moved,
// unbound, notReturned, userEdited, tooLarge.
constexpr std::array<Counter, 6> openingCounters{
    &ReadingSummary::openingsKept,        &ReadingSummary::openingsMoved,      &ReadingSummary::openingsUnbound,
    &ReadingSummary::openingsNotReturned, &ReadingSummary::openingsUserEdited, &ReadingSummary::openingsTooLarge};
// An outcome's variant index picks the entry in both arrays, so index 1 raises openingsMoved or
// endingsMoved. A new outcome case needs an entry at its own position in both, since the
// subscripts are unchecked.
constexpr std::array<Counter, 6> endingCounters{
    &ReadingSummary::endingsKept,        &ReadingSummary::endingsMoved,      &ReadingSummary::endingsUnbound,
    &ReadingSummary::endingsNotReturned, &ReadingSummary::endingsUserEdited, &ReadingSummary::endingsTooLarge};

std::int64_t count(std::size_t size) { return static_cast<std::int64_t>(size); }

// Adds one section to the running counts and never resets them, so the caller starts from a zeroed
// summary and passes each section once.
void addSection(ReadingSummary& summary, const SectionRecord& section) {
  switch (section.state()) {
    case SectionRecord::State::complete: ++summary.complete; break;
    case SectionRecord::State::pending: ++summary.pending; break;
    case SectionRecord::State::failed: ++summary.failed; break;
  }
  // Sections with proposals have no counter of their own; they show up through the accepted,
  // declined and unresolved totals below.
  switch (section.discovery.which()) {
    case Discovery::Case::neverDecoded: ++summary.neverDecoded; break;
    case Discovery::Case::contextOnly: ++summary.contextOnly; break;
    case Discovery::Case::decodedEmpty: ++summary.decodedEmpty; break;
    case Discovery::Case::proposals: break;
  }
  summary.accepted += count(section.accepted().size());
  summary.declined += count(section.declined().size());
  summary.unresolved += count(section.unresolved().size());
  // Taken from the clips the section now holds rather than from its accepted proposals, so the two
  // totals need not agree.
  summary.clips += count(section.clips.size());
  summary.awaitingOpeningCheck += count(section.awaitingOpeningCheck().size());
  summary.awaitingEndingCheck += count(section.awaitingEndingCheck().size());
  // Every recorded check raises one counter, including a skipped check that never made a request.
  for (const auto& check : section.openingChecks) ++(summary.*openingCounters[check.outcome.value().index()]);
  for (const auto& check : section.endingChecks) ++(summary.*endingCounters[check.outcome.value().index()]);
  for (const auto& episode : section.episodes) {
    summary.requests += count(episode.requests.size());
    summary.preflights += count(episode.preflights.size());
    summary.faults += count(episode.faults.size());
    // An episode in another state, such as one still running, raises none of the three, so their
    // sum can be below the number of episodes.
    if (episode.state == Episode::State::cancelled) ++summary.episodesCancelled;
    if (episode.state == Episode::State::exhausted) ++summary.episodesExhausted;
    if (episode.state == Episode::State::failed) ++summary.episodesFailed;
  }
}

}  // namespace

// Nothing is cached: each call walks the sections again, so the counts follow later changes to the
// record. A record without sections gives 31 zeros.
ReadingSummary Record::summary() const {
  ReadingSummary summary;
  summary.sections = count(sections.size());
  for (const auto& section : sections) addSection(summary, section);
  return summary;
}

Json ReadingSummary::toJson() const {
  JsonObjectWriter writer;
  for (const auto& [name, counter] : counters) writer.set(name, this->*counter);
  return writer.take();
}

ReadingSummary ReadingSummary::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  ReadingSummary summary;
  for (const auto& [name, counter] : counters) summary.*counter = reader.required<std::int64_t>(name);
  return summary;
}

}  // namespace dedava::TranscriptReader
