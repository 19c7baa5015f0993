// The reading record's derived views, its user-facing lines and its stored form.
#include "readings/reading_record.h"

#include "clipreader/reader_digests.h"
#include "clipreader/reader_sections.h"
#include "foundation/format.h"
#include "foundation/json_codec.h"

#include <algorithm>
#include <stdexcept>

namespace dedava::TranscriptReader {

namespace {

const std::string dash = " \u2014 ";

// Section indexes count from zero and readers see them from one: index 0 gives "Section 1, ".
std::string sectionPrefix(const SectionRecord& section) {
  return "Section " + formatInteger(section.section.index + 1) + ", ";
}

// Gives "?" when the check stored no proposal. A proposal without a quote is still shown, with the
// bare word null in place of the quoted text, so the two cases can be told apart.
std::string proposedText(const BoundaryCheck& check) {
  if (!check.proposed) return "?";
  return check.proposed->unit + " quote " + (check.proposed->quote ? "\"" + *check.proposed->quote + "\"" : "null");
}

// Returns a reference into the clip, so the clip must outlive its use.
const std::string& boundaryOf(const Clip& clip, Edge edge) { return edge == Edge::opening ? clip.opening : clip.ending; }

// The stored clips of every section, then every opening check's clip, then
// every ending check's clip: the first with an identifier names it.
const Clip* knownClip(const std::vector<SectionRecord>& sections, const Uuid& id) {
  for (const auto& section : sections) {
    for (const auto& clip : section.clips) {
      if (clip.id == id) return &clip;
    }
  }
  // A check keeps its clip as it stood when checked, so an identifier that is no longer among the
  // stored clips can still be found here. The edge loop is outermost, which puts the opening
  // checks of all sections before any ending check. The returned pointer refers into the given
  // sections and is valid while they stay unchanged.
  for (const Edge edge : {Edge::opening, Edge::ending}) {
    for (const auto& section : sections) {
      for (const auto& check : section.checks(edge)) {
        if (check.clip.id == id) return &check.clip;
      }
    }
  }
  return nullptr;
}

// Words one check for the detailed listing; a kept edge has nothing to tell and gives no line. The
// visitor must cover each outcome, so adding one to the variant forces a wording here.
std::optional<std::string> checkDetail(const std::vector<SectionRecord>& sections, const BoundaryCheck& check,
                                       Edge edge) {
  const std::string name(enumName(edge));
  struct Wording {
    const std::vector<SectionRecord>& sections;
    const BoundaryCheck& check;
    Edge edge;
    const std::string& name;
    std::optional<std::string> operator()(const BoundaryCheckOutcome::Kept&) const { return std::nullopt; }
    std::optional<std::string> operator()(const BoundaryCheckOutcome::Moved& moved) const {
      // The clip moved to may be in another section or known just from a later check, hence the
      // search through the whole record. If nothing carries the identifier, its text stands in for
      // the boundary.
      const Clip* to = knownClip(sections, moved.to);
      return name + " checked and moved from " + boundaryOf(check.clip, edge) + " to " +
             (to != nullptr ? boundaryOf(*to, edge) : moved.to.text());
    }
    std::optional<std::string> operator()(const BoundaryCheckOutcome::Unbound& unbound) const {
      return "checked " + name + " " + proposedText(check) + " did not bind (" + unbound.diagnostic.summary +
             "); the discovery " + name + " stands";
    }
    std::optional<std::string> operator()(const BoundaryCheckOutcome::NotReturned&) const {
      return "the " + name + " check did not return this clip exactly once; the discovery " + name + " stands";
    }
    std::optional<std::string> operator()(const BoundaryCheckOutcome::UserEdited&) const {
      return "saved edit or curation; " + name + " not checked";
    }
    std::optional<std::string> operator()(const BoundaryCheckOutcome::TooLarge& tooLarge) const {
      return name + " not checked: too large (" + formatInteger(tooLarge.inputTokens) + " input tokens alone; " +
             formatInteger(tooLarge.allowedInputTokens) + " fit)";
    }
  };
  return std::visit(Wording{sections, check, edge, name}, check.outcome.value());
}

// The shorter counterpart of checkDetail, for outcomes that leave an edge unconfirmed: unbound,
// notReturned and tooLarge. Kept, moved and userEdited give no notice. Because this tests cases
// one by one instead of visiting them, a new outcome would compile and silently give none.
std::optional<std::string> checkNotice(const BoundaryCheck& check, Edge edge) {
  const std::string name(enumName(edge));
  const auto& outcome = check.outcome.value();
  if (const auto* unbound = std::get_if<BoundaryCheckOutcome::Unbound>(&outcome)) {
    return "the " + name + " check wanted a different " + name + " (" + proposedText(check) +
           ") that couldn't be applied: " + unbound->diagnostic.summary + ". The clip keeps its discovery " + name +
           ".";
  }
  if (std::holds_alternative<BoundaryCheckOutcome::NotReturned>(outcome)) {
    return "the " + name + " check didn't return this clip, so its " + name + " is unchecked.";
  }
  if (std::holds_alternative<BoundaryCheckOutcome::TooLarge>(outcome)) {
    return name + " not checked: too large to show the model.";
  }
  return std::nullopt;
}

}  // namespace

Record::Record(Uuid sourceAssetID, std::string inputDigest, LLMServingIdentity servingIdentity, Parameters parameters,
               const std::vector<Section>& sections, const Source& source)
    : sourceAssetID(sourceAssetID),
      inputDigest(std::move(inputDigest)),
      servingIdentity(std::move(servingIdentity)),
      parameters(std::move(parameters)) {
  // The parameters share their names with the members and have been moved from by now, so this
  // must read the members through this->. The plain names would pass on emptied values and give a
  // wrong digest.
  generationDigest = TranscriptReader::generationDigest(this->inputDigest, this->servingIdentity);
  this->sections.reserve(sections.size());
  for (const Section& section : sections) {
    SectionRecord record;
    record.section = section;
    // The digest is taken per section from the source text given at construction; the source
    // itself is not kept in the record.
    record.renderDigest = renderDigest(section, source);
    this->sections.push_back(std::move(record));
  }
}

// Prepares the sections that are not complete and leaves finished ones as they are. The flag is
// cleared after the loop because each section is told whether the record had been cancelled;
// clearing it first would hide that from them.
void Record::prepareRetry() {
  for (auto& section : sections) {
    if (!section.isComplete()) section.prepareRetry(isCancelled);
  }
  isCancelled = false;
}

// A record without sections counts as complete, since all_of is true for an empty range.
bool Record::isComplete() const {
  return std::all_of(sections.begin(), sections.end(), [](const SectionRecord& section) { return section.isComplete(); });
}

// Returns copies in section order, so changing them does not change the record.
std::vector<SectionRecord> Record::pendingSections() const {
  std::vector<SectionRecord> found;
  std::copy_if(sections.begin(), sections.end(), std::back_inserter(found),
               [](const SectionRecord& section) { return section.state() == SectionRecord::State::pending; });
  return found;
}

std::vector<SectionRecord> Record::failedSections() const {
  std::vector<SectionRecord> found;
  std::copy_if(sections.begin(), sections.end(), std::back_inserter(found),
               [](const SectionRecord& section) { return section.state() == SectionRecord::State::failed; });
  return found;
}

// Sections are joined in order and then sorted by start; the stable sort keeps section order for
// equal starts. Starts 10 and 40 in the first section and 40 and 20 in the second give 10, 20, 40
// from the first, 40 from the second.
std::vector<Clip> Record::clips() const {
  std::vector<Clip> all;
  for (const auto& section : sections) all.insert(all.end(), section.clips.begin(), section.clips.end());
  std::stable_sort(all.begin(), all.end(), [](const Clip& a, const Clip& b) { return a.start < b.start; });
  return all;
}

// Includes the clips held by checks as well as the stored ones, so an identifier that a check saw
// still counts as owned after the clip was replaced. Duplicates collapse in the set.
std::unordered_set<Uuid> Record::ownedClipIDs() const {
  std::unordered_set<Uuid> owned;
  for (const auto& section : sections) {
    for (const auto& clip : section.clips) owned.insert(clip.id);
    for (const auto& check : section.openingChecks) owned.insert(check.clip.id);
    for (const auto& check : section.endingChecks) owned.insert(check.clip.id);
  }
  return owned;
}

// Follows replacements from a clip identifier to the one now stored, beginning in the given
// section and going on through whichever section replaced the result. If the first section's chain
// for A ends at B, and another section's chain for B ends at a stored C, the answer is C. A
// section position outside the record throws.
Uuid Record::storedClipID(const Uuid& clipID, std::size_t section) const {
  if (section >= sections.size()) {
    throw std::out_of_range("Section position " + formatInteger(static_cast<std::int64_t>(section)) +
                            " is outside a record of " + formatInteger(static_cast<std::int64_t>(sections.size())) +
                            " sections.");
  }
  std::unordered_set<Uuid> stored;
  for (const auto& record : sections) {
    for (const auto& clip : record.clips) stored.insert(clip.id);
  }
  Uuid current = sections[section].chain(clipID).back();
  // Remembers the identifiers reached so far, so that replacements leading back to an earlier one
  // end the loop instead of running forever.
  std::unordered_set<Uuid> visited{current};
  for (;;) {
    // Tested before looking for a further replacement: an identifier that is stored wins even if
    // some section also lists it as replaced.
    if (stored.contains(current)) return current;
    const auto moving = std::find_if(sections.begin(), sections.end(), [&](const SectionRecord& record) {
      return record.allReplacements().contains(current);
    });
    // Nothing replaces this identifier, so it is returned although no section stores it. Callers
    // can't take the result as proof that such a clip exists.
    if (moving == sections.end()) return current;
    current = moving->chain(current).back();
    if (!visited.insert(current).second) return current;
  }
}

// Uses the same order as clips(), so both lists line up position by position; each candidate is
// also given the index of its section.
std::vector<ClipCandidate> Record::candidates() const {
  std::vector<ClipCandidate> all;
  for (const auto& section : sections) {
    for (const auto& clip : section.clips) all.push_back(clip.candidate(section.section.index));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const ClipCandidate& a, const ClipCandidate& b) { return a.start < b.start; });
  return all;
}

// Tells of declined and unresolved proposals; any other disposition gives no line. Order follows
// the sections and, within each, their proposals.
std::vector<std::string> Record::proposalDetails() const {
  std::vector<std::string> lines;
  for (const auto& section : sections) {
    for (const auto& proposal : section.proposals) {
      if (proposal.events.empty()) continue;  // no disposition to tell
      const auto& disposition = proposal.disposition();
      const std::string prefix = sectionPrefix(section) + proposal.id + ", " + proposal.entry.title;
      if (const auto* declined = disposition.declinedCase()) {
        lines.push_back(prefix + dash + "declined by the model: " + declined->reason);
      } else if (const auto* unresolved = disposition.unresolvedCase()) {
        lines.push_back(prefix + dash + "unresolved: " + unresolved->diagnostic.summary);
      }
    }
  }
  return lines;
}

// Lists one edge. Within each section the finished checks come first, without the kept ones,
// followed by the clips still waiting for this check.
std::vector<std::string> Record::checkDetails(Edge edge) const {
  const std::string name(enumName(edge));
  std::vector<std::string> lines;
  for (const auto& section : sections) {
    for (const auto& check : section.checks(edge)) {
      if (auto line = checkDetail(sections, check, edge)) {
        lines.push_back(sectionPrefix(section) + check.clip.title + dash + *line);
      }
    }
    const auto waiting = edge == Edge::opening ? section.awaitingOpeningCheck() : section.awaitingEndingCheck();
    for (const auto& clip : waiting) lines.push_back(sectionPrefix(section) + clip.title + dash + name + " not yet checked");
  }
  return lines;
}

// Covers both edges, grouped by section with opening notices before ending ones. Clips still
// waiting for a check are not mentioned, unlike in checkDetails.
std::vector<std::string> Record::checkNotices() const {
  std::vector<std::string> notices;
  for (const auto& section : sections) {
    for (const Edge edge : {Edge::opening, Edge::ending}) {
      for (const auto& check : section.checks(edge)) {
        if (auto notice = checkNotice(check, edge)) {
          notices.push_back(sectionPrefix(section) + check.clip.title + dash + *notice);
        }
      }
    }
  }
  return notices;
}

Json Record::toJson() const {
  return JsonObjectWriter()
      .set("schemaVersion", schemaVersion)
      .set("sourceAssetID", sourceAssetID)
      .set("inputDigest", inputDigest)
      .set("generationDigest", generationDigest)
      .set("servingIdentity", servingIdentity)
      .set("promptRevision", promptRevision)
      .set("parameters", parameters)
      .set("sections", sections)
      .set("isCancelled", isCancelled)
      .take();
}

// Starts from the shorter constructor and fills in the rest, so the digests are taken as stored
// and not computed again. A loaded record therefore keeps the generation digest and prompt
// revision it was saved with, even if the current ones differ. The schema version is carried over
// as read, without a comparison here.
Record Record::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  const auto schemaVersion = reader.required<std::int64_t>("schemaVersion");
  Record record(reader.required<Uuid>("sourceAssetID"), reader.required<LLMServingIdentity>("servingIdentity"));
  record.schemaVersion = schemaVersion;
  record.inputDigest = reader.required<std::string>("inputDigest");
  record.generationDigest = reader.required<std::string>("generationDigest");
  record.promptRevision = reader.required<std::string>("promptRevision");
  record.parameters = reader.required<Parameters>("parameters");
  record.sections = reader.required<std::vector<SectionRecord>>("sections");
  record.isCancelled = reader.required<bool>("isCancelled");
  return record;
}

}  // namespace dedava::TranscriptReader
