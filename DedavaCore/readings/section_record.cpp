// The derived members and the stored form of a section record.
#include "foundation/json_codec.h"
#include "readings/transcript_reader_record.h"

#include "foundation/format.h"

#include <unordered_set>

namespace dedava::TranscriptReader {

namespace {

using Kind = RequestRecord::Kind;
using Outcome = RequestRecord::Outcome;

bool isDiscoveryPhase(Kind kind) {
  return kind == Kind::discovery || kind == Kind::formatRetry || kind == Kind::correction;
}

std::string plural(std::int64_t count, std::string_view word) {
  return formatInteger(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

std::vector<Clip> clipsWithout(const std::vector<Clip>& clips, const std::unordered_set<Uuid>& covered) {
  std::vector<Clip> waiting;
  for (const auto& clip : clips) {
    if (!covered.contains(clip.id)) waiting.push_back(clip);
  }
  return waiting;
}

// Sorts by disposition: 0 accepted, 1 declined, 2 anything else. A proposal without events lands
// in none of the three, so it does not hold discovery open.
std::vector<Proposal> withDisposition(const std::vector<Proposal>& proposals, std::size_t which) {
  std::vector<Proposal> found;
  for (const auto& proposal : proposals) {
    if (proposal.events.empty()) continue;
    const auto& disposition = proposal.disposition();
    const std::size_t index = disposition.acceptedCase() ? 0 : disposition.declinedCase() ? 1 : 2;
    if (index == which) found.push_back(proposal);
  }
  return found;
}

// Both ids must match, so that the check found is the one behind this exact link. The pointer
// looks into checks and lasts only while that vector is unchanged.
const BoundaryCheck* movedCheck(const std::vector<BoundaryCheck>& checks, const Uuid& from, const Uuid& to) {
  for (const auto& check : checks) {
    const auto* moved = std::get_if<BoundaryCheckOutcome::Moved>(&check.outcome.value());
    if (check.clip.id == from && moved != nullptr && moved->to == to) return &check;
  }
  return nullptr;
}

}  // namespace

// Empty results count as done: only the proposals case looks further, and there one unresolved
// proposal is enough to keep discovery open.
bool SectionRecord::isDiscoveryComplete() const {
  switch (discovery.which()) {
    case Discovery::Case::neverDecoded: return false;
    case Discovery::Case::contextOnly:
    case Discovery::Case::decodedEmpty: return true;
    case Discovery::Case::proposals: return unresolved().empty();
  }
  return false;
}

bool SectionRecord::isComplete() const {
  return isDiscoveryComplete() && awaitingOpeningCheck().empty() && awaitingEndingCheck().empty();
}

// The contents are asked before the episodes, so a section with nothing outstanding is complete
// even if its last episode failed. With work left, a latest episode that is not running reads as
// failed.
SectionRecord::State SectionRecord::state() const {
  if (isComplete()) return State::complete;
  if (!episodes.empty() && episodes.back().state != Episode::State::running) return State::failed;
  return State::pending;
}

bool SectionRecord::canResume() const {
  if (isComplete()) return false;
  if (episodes.empty()) return true;
  if (episodes.back().state != Episode::State::running) return false;
  // Works on a copy: a request still reserved is turned into a cancelled one before
  // spentRequests() is asked, while the stored outcome stays reserved.
  Episode latest = episodes.back();
  for (auto& request : latest.requests) {
    if (request.outcome == Outcome::reserved) request.outcome = Outcome::cancelled;
  }
  std::int64_t discoveryRequests = 0;
  for (const auto& request : latest.spentRequests()) {
    if (isDiscoveryPhase(request.kind)) ++discoveryRequests;
  }
  const bool openingClosed = latest.closedCheck(Edge::opening);
  const bool endingClosed = latest.closedCheck(Edge::ending);
  // One spent discovery request still leaves room for another; two do not, and then only an
  // outstanding check can let the episode go on.
  if (!isDiscoveryComplete() && discoveryRequests <= 1) return true;
  if (!openingClosed && !awaitingOpeningCheck().empty()) return true;
  if (openingClosed || endingClosed) return false;
  return !awaitingEndingCheck().empty();
}

// Maps the old clip id to its new one for Moved outcomes alone; if a clip was checked twice, the
// later move wins.
std::unordered_map<Uuid, Uuid> SectionRecord::replacements(Edge edge) const {
  std::unordered_map<Uuid, Uuid> map;
  for (const auto& check : checks(edge)) {
    if (const auto* moved = std::get_if<BoundaryCheckOutcome::Moved>(&check.outcome.value())) {
      map[check.clip.id] = moved->to;
    }
  }
  return map;
}

std::unordered_map<Uuid, Uuid> SectionRecord::allReplacements() const {
  auto map = replacements(Edge::opening);
  for (const auto& [from, to] : replacements(Edge::ending)) map.emplace(from, to);  // the opening's stays
  return map;
}

// A clip needs no opening check once it has one, whatever the outcome, or once it came out of a
// move at either edge. A check that moved a to b thus covers both ids.
std::vector<Clip> SectionRecord::awaitingOpeningCheck() const {
  std::unordered_set<Uuid> covered;
  for (const auto& check : openingChecks) covered.insert(check.clip.id);
  for (const auto& [from, to] : allReplacements()) covered.insert(to);
  return clipsWithout(clips, covered);
}

// Unlike the opening, only ending moves cover their result. A clip b made by an opening move
// therefore still waits here until endingChecks names b.
std::vector<Clip> SectionRecord::awaitingEndingCheck() const {
  std::unordered_set<Uuid> covered;
  for (const auto& check : endingChecks) covered.insert(check.clip.id);
  for (const auto& [from, to] : replacements(Edge::ending)) covered.insert(to);
  return clipsWithout(clips, covered);
}

// Follows moves from one clip to its latest form; the result holds at least the starting id. With
// a to b and b to c it gives a, b, c.
std::vector<Uuid> SectionRecord::chain(const Uuid& from) const {
  const auto map = allReplacements();
  std::vector<Uuid> links{from};
  std::unordered_set<Uuid> visited{from};
  for (;;) {
    const auto next = map.find(links.back());
    // Stops a loop in the stored moves: a to b and b to a gives a, b.
    if (next == map.end() || visited.contains(next->second)) return links;
    links.push_back(next->second);
    visited.insert(next->second);
  }
}

// Rebuilds the answer behind a clip as it now stands, by replaying the boundary moves on the
// accepted proposal's entry. Only the last link of a chain matches, so the id of a clip that was
// since replaced finds nothing through that chain.
std::optional<AnswerEntry> SectionRecord::currentEntry(const Uuid& clipID) const {
  for (const auto& proposal : proposals) {
    if (proposal.events.empty()) continue;
    const auto* accepted = proposal.disposition().acceptedCase();
    if (accepted == nullptr) continue;
    const auto links = chain(accepted->clipID);
    if (links.back() != clipID) continue;
    AnswerEntry entry = proposal.currentEntry();
    for (std::size_t i = 0; i + 1 < links.size(); ++i) {
      // The opening is asked first, in step with allReplacements. A later link overwrites an
      // earlier one at the same edge, and a link with no proposed boundary leaves the entry as it
      // was.
      const auto* opening = movedCheck(openingChecks, links[i], links[i + 1]);
      if (opening != nullptr && opening->proposed) {
        entry.opening = *opening->proposed;
        continue;
      }
      const auto* ending = movedCheck(endingChecks, links[i], links[i + 1]);
      if (ending != nullptr && ending->proposed) entry.ending = *ending->proposed;
    }
    return entry;
  }
  return std::nullopt;
}

void SectionRecord::prepareRetry(bool cancelled) {
  auto fresh = [](std::int64_t index) {
    Episode episode;
    episode.index = index;
    episode.trigger = Episode::Trigger::retry;
    return episode;
  };
  if (!episodes.empty() && episodes.back().isUnstarted()) {
    // An unstarted episode is replaced, not followed, so repeated retries do not pile up. The
    // index stays the position: with three episodes it is 2 here, but 3 for the one appended
    // below.
    episodes.back() = fresh(static_cast<std::int64_t>(episodes.size()) - 1);
    return;
  }
  if (!episodes.empty() && episodes.back().state == Episode::State::running) {
    // Closed before the append, because state() and canResume() look only at the last episode and
    // would not see a running one left behind.
    episodes.back().state = cancelled ? Episode::State::cancelled : Episode::State::failed;
    episodes.back().failure = "superseded by explicit Retry";
  }
  episodes.push_back(fresh(static_cast<std::int64_t>(episodes.size())));
}

std::int64_t SectionRecord::attempts() const {
  std::int64_t count = 0;
  for (const auto& episode : episodes) count += static_cast<std::int64_t>(episode.requests.size());
  return count;
}

std::vector<Proposal> SectionRecord::accepted() const { return withDisposition(proposals, 0); }
std::vector<Proposal> SectionRecord::declined() const { return withDisposition(proposals, 1); }
std::vector<Proposal> SectionRecord::unresolved() const { return withDisposition(proposals, 2); }

// Gives the first reason that applies: a stored text, then the episode's state, then what is still
// outstanding. The failed state implies at least one episode, which makes back() valid.
std::optional<std::string> SectionRecord::failure() const {
  if (state() != State::failed) return std::nullopt;
  const Episode& latest = episodes.back();
  if (latest.failure) return latest.failure;
  if (latest.state == Episode::State::cancelled) return "reading was cancelled";
  if (latest.state != Episode::State::exhausted) return "the section did not complete";
  const auto spent = latest.spentRequests();
  const auto spentCount = static_cast<std::int64_t>(spent.size());
  const bool allCancelled = std::all_of(spent.begin(), spent.end(),
                                        [](const RequestRecord& request) { return request.outcome == Outcome::cancelled; });
  // all_of is true for an empty list, so the emptiness test keeps an episode with no spent request
  // out of this message.
  if (!spent.empty() && allCancelled) {
    const auto stops = std::count_if(latest.requests.begin(), latest.requests.end(),
                                     [](const RequestRecord& request) { return request.outcome == Outcome::cancelled; });
    return "it was stopped partway " + formatInteger(stops) + " times; after the first " +
           formatInteger(Episode::freeInterruptions) + ", each stop used up an attempt until none were left";
  }
  if (discovery.which() == Discovery::Case::neverDecoded) {
    const std::string detail = spent.empty() ? "no decodable answer" : spent.back().detail.value_or("no decodable answer");
    return "no decodable answer in " + plural(spentCount, "request") + " (" + detail + ")";
  }
  if (const auto open = static_cast<std::int64_t>(unresolved().size()); open > 0) {
    const auto discoveryRequests = std::count_if(spent.begin(), spent.end(),
                                                 [](const RequestRecord& request) { return isDiscoveryPhase(request.kind); });
    return plural(open, "proposal") + " remained unresolved after " + plural(discoveryRequests, "request");
  }
  const auto waitingOpening = awaitingOpeningCheck();
  const Edge edge = waitingOpening.empty() ? Edge::ending : Edge::opening;
  const auto waiting = static_cast<std::int64_t>(edge == Edge::opening ? waitingOpening.size() : awaitingEndingCheck().size());
  std::string detail = "no answer";
  // Searches newest first and stops at the first check of this edge even if it has no detail, so
  // an older request's reason is not shown as the current one.
  for (auto request = spent.rbegin(); request != spent.rend(); ++request) {
    if (request->kind != RequestRecord::checkKind(edge)) continue;
    if (request->detail) detail = *request->detail;
    break;
  }
  const std::string edgeName(enumName(edge));
  return "the " + edgeName + " check of " + plural(waiting, "clip") + " did not complete (" + detail + "); " +
         (waiting == 1 ? "it keeps its" : "they keep their") + " discovery " + edgeName + (waiting == 1 ? "" : "s");
}

// Stores what the derived members are computed from, not their results. fromJson reads the same
// key names, so both must change together.
Json SectionRecord::toJson() const {
  return JsonObjectWriter()
      .set("section", section)
      .set("renderDigest", renderDigest)
      .set("originalUserTurn", originalUserTurn)
      .set("discovery", discovery)
      .set("proposals", proposals)
      .set("episodes", episodes)
      .set("clips", clips)
      .set("openingChecks", openingChecks)
      .set("endingChecks", endingChecks)
      .take();
}

SectionRecord SectionRecord::fromJson(const Json& json, const JsonPath& path) {
  const JsonObjectReader reader(json, path);
  SectionRecord record;
  record.section = reader.required<Section>("section");
  record.renderDigest = reader.required<std::string>("renderDigest");
  record.originalUserTurn = reader.optional<std::string>("originalUserTurn");
  record.discovery = reader.required<Discovery>("discovery");
  record.proposals = reader.required<std::vector<Proposal>>("proposals");
  record.episodes = reader.required<std::vector<Episode>>("episodes");
  record.clips = reader.required<std::vector<Clip>>("clips");
  record.openingChecks = reader.required<std::vector<BoundaryCheck>>("openingChecks");
  record.endingChecks = reader.required<std::vector<BoundaryCheck>>("endingChecks");
  return record;
}

}  // namespace dedava::TranscriptReader
