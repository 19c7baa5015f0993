/*
 * Tests what a section record derives from its stored parts: its state, the failure text, which
 * clips still await a check, the chain of replacements behind a clip, and whether reading can
 * resume or must be retried. None of these is set directly; the tests fill in discovery,
 * proposals, clips, checks and episodes and then ask. The small builders at the top make those
 * parts with fixed episode and request numbers. The last test covers the JSON form and which
 * members may be absent.
 */
#include "foundation/json_codec.h"
#include "readings/transcript_reader_record.h"

#include "readings/tests/reading_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dedava::TranscriptReader {
namespace {

using Kind = RequestRecord::Kind;
using Outcome = RequestRecord::Outcome;
using State = SectionRecord::State;
using fixtures::request;

const AnswerEntry proposedEntry{"U3", {"U2", std::nullopt}, {"U5", std::nullopt}, "A plan"};
const Diagnostic openingUnmatched{FailureClass::quoteNoMatch, "opening", 0, {}, "no match"};

Episode episode(Episode::State state, std::vector<RequestRecord> requests) {
  Episode made;
  made.state = state;
  made.requests = std::move(requests);
  return made;
}

// Each call draws a new ID, so two calls with the same opening are different clips. Keep the
// result in a variable when a check has to refer to the same clip.
Clip clip(const char* opening) { return Clip{Uuid::random(), opening, "W9_end", "T", 1, 2, "q"}; }

// Records that a check replaced one clip by another: the old clip is stored whole, the new one by
// ID, together with the boundary that was proposed.
BoundaryCheck moved(const Clip& from, const Uuid& to, Boundary proposed) {
  return BoundaryCheck{from, 0, 1, std::move(proposed), BoundaryCheckOutcome::Moved{to}};
}

BoundaryCheck kept(const Clip& checked) { return BoundaryCheck{checked, 0, 1, std::nullopt, BoundaryCheckOutcome::Kept{}}; }

Proposal acceptedProposal(const Uuid& clipID) {
  return Proposal{"P1", proposedEntry, {{0, 0, std::nullopt, Disposition::accepted(clipID)}}};
}

TEST(TranscriptReaderSectionRecord, NewAndFailedSections) {
  SectionRecord fresh;
  EXPECT_FALSE(fresh.isDiscoveryComplete());
  EXPECT_EQ(fresh.state(), State::pending);
  EXPECT_TRUE(fresh.canResume());
  EXPECT_EQ(fresh.failure(), std::nullopt);
  EXPECT_EQ(fresh.attempts(), 0);

  SectionRecord contextOnly;
  contextOnly.discovery = Discovery::contextOnly();
  contextOnly.episodes = {episode(Episode::State::failed, {})};
  // A section that is context only has nothing to discover, so it is complete even though its
  // latest episode failed.
  EXPECT_EQ(contextOnly.state(), State::complete);

  // In the case with five cancelled requests the first three are free and the other two use up
  // attempts, which is what its message explains. The two "never decoded" cases differ in the
  // parentheses: a request's own detail is quoted if there is one, otherwise a general phrase.
  // Counts also choose between singular and plural, as in "1 request" and "2 requests".
  const auto cancelled = request(Kind::discovery, Outcome::cancelled);
  const struct {
    const char* name;
    Discovery discovery;
    std::vector<Proposal> proposals;
    std::vector<Clip> clips;
    Episode latest;
    std::string failure;
  } cases[] = {
      {"an unresolved proposal", Discovery::proposals(1),
       {Proposal{"P1", proposedEntry, {{0, 0, std::nullopt, Disposition::unresolved(openingUnmatched)}}}}, {},
       episode(Episode::State::exhausted,
               {request(Kind::discovery, Outcome::answered), request(Kind::correction, Outcome::answered)}),
       "1 proposal remained unresolved after 2 requests"},
      {"stopped again and again", Discovery::neverDecoded(), {}, {},
       episode(Episode::State::exhausted, {cancelled, cancelled, cancelled, cancelled, cancelled}),
       "it was stopped partway 5 times; after the first 3, each stop used up an attempt until none were left"},
      {"never decoded", Discovery::neverDecoded(), {}, {},
       episode(Episode::State::exhausted,
               {request(Kind::discovery, Outcome::malformed), request(Kind::formatRetry, Outcome::malformed)}),
       "no decodable answer in 2 requests (no decodable answer)"},
      {"never decoded with a detail", Discovery::neverDecoded(), {}, {},
       episode(Episode::State::exhausted, {request(Kind::discovery, Outcome::malformed, "not a JSON object")}),
       "no decodable answer in 1 request (not a JSON object)"},
      {"opening checks outstanding", Discovery::decodedEmpty(), {}, {clip("W1_a"), clip("W2_b"), clip("W3_c")},
       episode(Episode::State::exhausted, {request(Kind::discovery, Outcome::answered)}),
       "the opening check of 3 clips did not complete (no answer); they keep their discovery openings"},
      {"cancelled", Discovery::neverDecoded(), {}, {}, episode(Episode::State::cancelled, {}), "reading was cancelled"},
      {"failed without a text", Discovery::neverDecoded(), {}, {}, episode(Episode::State::failed, {}),
       "the section did not complete"},
  };
  // The three clips of "opening checks outstanding" lack ending checks as well, but the opening is
  // reported first. For the ending message the opening check has to be settled, as in the block
  // after this loop.
  for (const auto& entry : cases) {
    SectionRecord record;
    record.discovery = entry.discovery;
    record.proposals = entry.proposals;
    record.clips = entry.clips;
    record.episodes = {entry.latest};
    EXPECT_EQ(record.state(), State::failed) << entry.name;
    EXPECT_EQ(record.failure(), entry.failure) << entry.name;
  }

  SectionRecord ending;
  ending.discovery = Discovery::decodedEmpty();
  const Clip only = clip("W1_a");
  ending.clips = {only};
  // With the opening kept, the ending check is what remains. There is one clip, so the sentence
  // also switches to "it keeps its".
  ending.openingChecks = {kept(only)};
  ending.episodes = {episode(Episode::State::exhausted, {request(Kind::openingCheck, Outcome::answered)})};
  EXPECT_EQ(ending.failure(), "the ending check of 1 clip did not complete (no answer); it keeps its discovery ending");
  // A failure text stored in the latest episode takes precedence over the derived sentence.
  ending.episodes.back().failure = "The server stopped.";
  EXPECT_EQ(ending.failure(), "The server stopped.");
}

TEST(TranscriptReaderSectionRecord, MovesChainsAndCurrentEntries) {
  const Clip a = clip("W1_a");
  const Clip b = clip("W0_z");
  const Clip c = clip("W0_y");
  SectionRecord record;
  record.discovery = Discovery::proposals(1);
  record.proposals = {acceptedProposal(a.id)};
  // Only the last clip of the chain is listed. The opening check turned a into b and the ending
  // check turned b into c, so a and b survive only inside the checks.
  record.clips = {c};
  record.openingChecks = {moved(a, b.id, {"U1", "so"})};
  record.endingChecks = {moved(b, c.id, {"U7", "done"})};
  // Following the replacements has to cross from the opening checks to the ending checks.
  EXPECT_EQ(record.chain(a.id), (std::vector<Uuid>{a.id, b.id, c.id}));
  // No check names c itself. It counts as checked because the clips it came from were, so a moved
  // clip is not sent through the same check again.
  EXPECT_TRUE(record.awaitingOpeningCheck().empty());
  EXPECT_TRUE(record.awaitingEndingCheck().empty());
  // The entry is found by going back from c to a, the clip the proposal accepted. Focus U3 and the
  // title stay, while the opening and the ending are taken from the two moves.
  EXPECT_EQ(record.currentEntry(c.id),
            (AnswerEntry{"U3", {"U1", "so"}, {"U7", "done"}, "A plan"}));
  EXPECT_EQ(record.currentEntry(Uuid::random()), std::nullopt);
  EXPECT_EQ(record.state(), State::complete);

  SectionRecord openingOnly;
  openingOnly.clips = {b};
  openingOnly.openingChecks = {moved(a, b.id, {"U1", "so"})};
  EXPECT_TRUE(openingOnly.awaitingOpeningCheck().empty());
  // The opening move settles the opening for b, but says nothing about its ending.
  EXPECT_EQ(openingOnly.awaitingEndingCheck(), (std::vector<Clip>{b}));

  SectionRecord both;
  both.openingChecks = {moved(a, b.id, {"U1", "so"})};
  both.endingChecks = {moved(a, c.id, {"U7", "done"})};
  // When both kinds of check replace the same clip, the opening replacement is the one reported.
  EXPECT_EQ(both.allReplacements().at(a.id), b.id);

  SectionRecord cycle;
  cycle.openingChecks = {moved(a, b.id, {"U1", "so"}), moved(b, a.id, {"U2", std::nullopt})};
  // The two moves point at each other. The chain stops at an ID it has already visited; without
  // that it would never end.
  EXPECT_EQ(cycle.chain(a.id), (std::vector<Uuid>{a.id, b.id}));

  SectionRecord unmoved;
  unmoved.proposals = {acceptedProposal(a.id)};
  // The accepting event carries no entry of its own, so the proposal's original entry applies.
  EXPECT_EQ(unmoved.currentEntry(a.id), proposedEntry);
}

TEST(TranscriptReaderSectionRecord, ResumeAndRetry) {
  SectionRecord reserved;
  reserved.episodes = {episode(Episode::State::running, {request(Kind::discovery, Outcome::reserved)})};
  EXPECT_TRUE(reserved.canResume());
  // Asking canResume leaves the reserved request as it is.
  EXPECT_EQ(reserved.episodes.back().requests.back().outcome, Outcome::reserved);

  SectionRecord closedOpening;
  closedOpening.discovery = Discovery::decodedEmpty();
  closedOpening.clips = {clip("W1_a"), clip("W2_b")};
  closedOpening.episodes = {episode(Episode::State::running, {request(Kind::openingCheck, Outcome::malformed)})};
  // Both clips still lack an opening check, yet a malformed answer to that check rules out
  // resuming the episode.
  EXPECT_FALSE(closedOpening.canResume());

  // The flag decides how a running episode with requests is closed: cancelled if true, failed if
  // false. An exhausted episode keeps its state. In these cases a new episode is appended, whereas
  // an unstarted one is reused and the count stays at 1.
  const struct {
    const char* name;
    std::vector<Episode> episodes;
    bool cancelled;
    std::vector<Episode::State> states;
    std::size_t count;
  } cases[] = {
      {"running", {episode(Episode::State::running, {request(Kind::discovery, Outcome::answered),
                                                     request(Kind::correction, Outcome::reserved)})},
       true, {Episode::State::cancelled, Episode::State::running}, 2},
      {"running, not cancelled", {episode(Episode::State::running, {request(Kind::discovery, Outcome::answered)})},
       false, {Episode::State::failed, Episode::State::running}, 2},
      {"unstarted", {episode(Episode::State::running, {})}, true, {Episode::State::running}, 1},
      {"exhausted", {episode(Episode::State::exhausted, {request(Kind::discovery, Outcome::malformed)})}, false,
       {Episode::State::exhausted, Episode::State::running}, 2},
      {"no episode", {}, false, {Episode::State::running}, 1},
  };
  for (const auto& entry : cases) {
    SectionRecord record;
    record.episodes = entry.episodes;
    const auto before = entry.episodes;
    record.prepareRetry(entry.cancelled);
    ASSERT_EQ(record.episodes.size(), entry.count) << entry.name;
    for (std::size_t i = 0; i < entry.count; ++i) {
      EXPECT_EQ(record.episodes[i].state, entry.states[i]) << entry.name;
      EXPECT_EQ(record.episodes[i].index, static_cast<std::int64_t>(i)) << entry.name;
    }
    // Holds for the reused episode too: its trigger is changed to retry, which record validation
    // requires of later episodes.
    EXPECT_EQ(record.episodes.back().trigger, Episode::Trigger::retry) << entry.name;
    EXPECT_TRUE(record.episodes.back().isUnstarted()) << entry.name;
    // Only an episode that was running gets the superseded text. Its requests stay untouched, so
    // in the first case the reserved correction is still stored as reserved.
    if (entry.count == 2 && before[0].state == Episode::State::running) {
      EXPECT_EQ(record.episodes[0].failure, "superseded by explicit Retry") << entry.name;
      EXPECT_EQ(record.episodes[0].requests, before[0].requests) << entry.name;
    }
  }
}

TEST(TranscriptReaderSectionRecord, StoredForm) {
  const Clip a = clip("W4_a");
  SectionRecord record;
  record.section = Section{0, {4, 4}, {0, 9}, 21000};
  record.renderDigest = std::string(64, 'a');
  record.discovery = Discovery::proposals(1);
  record.proposals = {acceptedProposal(a.id)};
  record.episodes = {episode(Episode::State::complete, {request(Kind::discovery, Outcome::answered)})};
  record.clips = {a};
  record.openingChecks = {kept(a)};
  // An edit by the user settles the check without a request, so the request number is empty and
  // must survive the round trip that way.
  record.endingChecks = {BoundaryCheck{a, 0, std::nullopt, std::nullopt, BoundaryCheckOutcome::UserEdited{}}};
  const Json stored = record.toJson();
  // An unset user turn is left out when writing, and when reading, an absent member and an
  // explicit null mean the same.
  EXPECT_FALSE(stored.contains("originalUserTurn"));
  EXPECT_EQ(decodeJson<SectionRecord>(parseJson(dumpJsonPretty(stored))), record);
  Json withNull = stored;
  withNull["originalUserTurn"] = nullptr;
  EXPECT_EQ(decodeJson<SectionRecord>(withNull), record);
  record.originalUserTurn = "OWNED FOCUS UNITS: U4 through U4.";
  EXPECT_EQ(decodeJson<SectionRecord>(record.toJson()), record);
  Json missing = stored;
  // The lists are stricter: a missing one is an error and is not read as empty, so the writer has
  // to store empty lists too.
  missing.erase("endingChecks");
  EXPECT_THROW(decodeJson<SectionRecord>(missing), JsonDecodeError);
}

}  // namespace
}  // namespace dedava::TranscriptReader
