// The invariants a decoded reading record must keep before it is used: tied
// to its file, clips consistent with their source words, and the bookkeeping
// of sections, episodes, requests, proposals and checks consistent, so that a
// resumed reading never builds on an impossible history. Rules are checked
// in order and the first broken one is reported.
#include "readings/record_store.h"

#include "clipreader/reader_digests.h"
#include "foundation/format.h"
#include "foundation/unicode_text.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

namespace dedava::TranscriptReader {

namespace {

using Kind = RequestRecord::Kind;
using Outcome = RequestRecord::Outcome;

// A broken rule leaves by exception, so later code can rely on earlier rules, for instance by
// indexing with a position already found in range.
void require(bool condition, std::string_view message) {
  if (!condition) {
    throw RecordStoreError(RecordStoreError::Kind::corruptData,
                           std::string(RecordStore::invalidRecordPrefix) + std::string(message));
  }
}

// Accepts P followed by a positive integer in its one canonical spelling. P07 parses as 7 but
// rebuilds as P7, so it is refused; P0 and P-3 fail the lower bound, P7x leaves text unread, and a
// number too large for 64 bits gives a from_chars error. Without the rebuild, P7 and P07 could
// pass as two distinct IDs.
bool isProposalID(const std::string& id) {
  if (id.size() < 2 || id[0] != 'P') return false;
  std::int64_t number = 0;
  const char* first = id.data() + 1;
  const char* last = id.data() + id.size();
  const auto [end, error] = std::from_chars(first, last, number);
  return error == std::errc() && end == last && number >= 1 && id == "P" + formatInteger(number);
}

// Valid positions run from 0 to count - 1, so an empty list has none.
bool inRange(std::int64_t position, std::size_t count) {
  return position >= 0 && static_cast<std::uint64_t>(position) < count;
}

void validateClip(const Clip& clip, const Uuid& sourceAssetID) {
  require(std::isfinite(clip.start) && clip.start >= 0 && std::isfinite(clip.end) && clip.start < clip.end,
          "invalid clip interval");
  // The ID is computed again from the recording and the two edge fields, so a clip whose opening
  // or ending changed without a new ID is refused.
  require(clip.id == clipID(sourceAssetID, clip.opening, clip.ending), "clip identity does not match its source words");
}

void validateRecordWide(const Record& record, const Uuid& sourceAssetID) {
  require(record.sourceAssetID == sourceAssetID, "source identity does not match the file");
  // Clip IDs must be unique across the whole record, not just within a section. This pass finishes
  // before any clip is validated, so a duplicate in the last section is reported ahead of a bad
  // interval in the first.
  std::unordered_set<Uuid> stored;
  for (const auto& section : record.sections) {
    for (const auto& clip : section.clips) require(stored.insert(clip.id).second, "duplicate stored clip IDs");
  }
  for (const auto& section : record.sections) {
    for (const auto& clip : section.clips) validateClip(clip, sourceAssetID);
  }
  for (const Edge edge : {Edge::opening, Edge::ending}) {
    for (const auto& section : record.sections) {
      for (const auto& check : section.checks(edge)) validateClip(check.clip, sourceAssetID);
    }
  }
}

// Compares what an episode spent with what its checks recorded. For each edge, at most one spent
// check request may lack an answer, and at least as many checks with a request must be recorded as
// were answered. With two answered opening checks and one unanswered, two recorded checks pass and
// one fails; a second unanswered request fails whatever was recorded.
void validateBudget(const SectionRecord& section, const Episode& episode, std::int64_t q) {
  const auto spent = episode.spentRequests();
  bool holds = episode.index == q;
  for (const Edge edge : {Edge::opening, Edge::ending}) {
    const Kind kind = RequestRecord::checkKind(edge);
    std::int64_t unanswered = 0;
    std::int64_t answered = 0;
    for (const auto& request : spent) {
      if (request.kind != kind) continue;
      (request.outcome == Outcome::answered ? answered : unanswered) += 1;
    }
    std::int64_t recorded = 0;
    for (const auto& check : section.checks(edge)) {
      if (check.episode == q && check.request) ++recorded;
    }
    holds = holds && unanswered <= 1 && recorded >= answered;
  }
  std::int64_t discovery = 0;
  for (const auto& request : spent) {
    // These three kinds share a budget of two, so a discovery followed by one format retry or
    // correction fits, and a third such request does not.
    if (request.kind == Kind::discovery || request.kind == Kind::formatRetry || request.kind == Kind::correction) {
      ++discovery;
    }
  }
  require(holds && discovery <= 2, "invalid episode or request budget");
}

void validateEpisodes(const SectionRecord& section) {
  for (std::size_t q = 0; q < section.episodes.size(); ++q) {
    const Episode& episode = section.episodes[q];
    validateBudget(section, episode, static_cast<std::int64_t>(q));
    require(q == 0 || episode.trigger == Episode::Trigger::retry, "a new episode lacks an explicit Retry");
    require(episode.state != Episode::State::running || q + 1 == section.episodes.size(),
            "an older episode is still running");
    require(episode.requests.empty() || section.originalUserTurn.has_value(),
            "submitted requests lack their original displayed context");
  }
}

void validateProposals(const Record& record, const SectionRecord& section, std::size_t p,
                       const std::unordered_set<Uuid>& stored) {
  for (const auto& proposal : section.proposals) {
    require(!proposal.events.empty(), "proposal has no validation history");
    for (std::size_t e = 0; e < proposal.events.size(); ++e) {
      const ProposalEvent& event = proposal.events[e];
      require(inRange(event.episode, section.episodes.size()), "proposal references a missing episode");
      require(inRange(event.request, section.episodes[static_cast<std::size_t>(event.episode)].requests.size()),
              "proposal references a missing request");
      // Only the last event may be resolved: unresolved then accepted passes, accepted then
      // unresolved does not.
      require(e + 1 == proposal.events.size() || !event.disposition.isResolved(), "a resolved proposal was rewritten");
      if (const auto* accepted = event.disposition.acceptedCase()) {
        // The event may hold the clip's ID from before a boundary move, so storedClipID turns it
        // into the final ID before the lookup.
        require(stored.contains(record.storedClipID(accepted->clipID, p)),
                "accepted proposal references a missing clip");
      }
      if (const auto* declined = event.disposition.declinedCase()) {
        require(!unicode_text::trimmedWhitespace(declined->reason).empty(), "declined proposal has no reason");
      }
    }
  }
}

void validateChecks(const Record& record, const SectionRecord& section, std::size_t p,
                    const std::unordered_set<Uuid>& stored) {
  for (const Edge edge : {Edge::opening, Edge::ending}) {
    const std::string e(enumName(edge));
    // The set starts fresh for each edge, so a clip may have one opening check and one ending
    // check, but not two of either.
    std::unordered_set<Uuid> checked;
    for (const auto& check : section.checks(edge)) {
      require(checked.insert(check.clip.id).second, "a clip had more than one " + e + " check");
    }
    for (const auto& check : section.checks(edge)) {
      require(inRange(check.episode, section.episodes.size()), e + " check references a missing episode");
      const auto& requests = section.episodes[static_cast<std::size_t>(check.episode)].requests;
      if (check.outcome.isSkipped()) {
        require(!check.request, "a skipped " + e + " check references a request");
      } else {
        // The order of these conditions matters: the request must exist before it is read, and be
        // in range before its kind is looked up.
        require(check.request && inRange(*check.request, requests.size()) &&
                    requests[static_cast<std::size_t>(*check.request)].kind == RequestRecord::checkKind(edge),
                e + " check references a missing " + e + "-check request");
      }
      if (const auto* moved = std::get_if<BoundaryCheckOutcome::Moved>(&check.outcome.value())) {
        require(stored.contains(record.storedClipID(moved->to, p)), "a moved " + e + " references a missing clip");
      }
    }
  }
}

void validateSection(const Record& record, std::size_t p, const std::unordered_set<Uuid>& stored) {
  const SectionRecord& section = record.sections[p];
  const auto& owned = section.section.ownedRows;
  const auto& displayed = section.section.displayedRows;
  // A section's stored index must equal its position, and its owned rows must lie within the
  // displayed ones. With displayed bounds 10 and 20, owned bounds 12 and 18 pass, while 8 and 18
  // fail.
  require(section.section.index == static_cast<std::int64_t>(p) && displayed.lower >= 0 &&
              owned.lower >= displayed.lower && owned.upper <= displayed.upper && owned.lower <= displayed.upper &&
              owned.upper >= displayed.lower,
          "invalid section ownership");
  require(!section.renderDigest.empty(), "missing section render identity");
  std::unordered_set<std::string> ids;
  for (const auto& proposal : section.proposals) {
    require(isProposalID(proposal.id) && ids.insert(proposal.id).second, "invalid or repeated proposal ID");
  }
  if (section.discovery.which() == Discovery::Case::proposals) {
    // A count of 0 is refused under this case, and a count of 3 needs exactly three stored
    // proposals.
    require(section.discovery.count() >= 1 &&
                section.discovery.count() == static_cast<std::int64_t>(section.proposals.size()),
            "discovery proposal count disagrees with its obligations");
  } else {
    require(section.proposals.empty() && section.clips.empty(), "proposal-free discovery contains selections");
  }
  validateEpisodes(section);
  validateProposals(record, section, p, stored);
  validateChecks(record, section, p, stored);
}

}  // namespace

void RecordStore::validateStored(const Record& record, const Uuid& sourceAssetID) {
  validateRecordWide(record, sourceAssetID);
  std::unordered_set<Uuid> stored;
  // Clips of every section are gathered before the first section is checked, because a boundary
  // move can lead to a clip stored in another section.
  for (const auto& section : record.sections) {
    for (const auto& clip : section.clips) stored.insert(clip.id);
  }
  for (std::size_t p = 0; p < record.sections.size(); ++p) validateSection(record, p, stored);
}

}  // namespace dedava::TranscriptReader
