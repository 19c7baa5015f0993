/*
 * Tests the reading record as a whole: how it is built from sections, orders its clips, prepares a
 * retry, follows clips through moves, and reports checks and proposals as text and counts. Most
 * tests start from an empty record and assign sections holding just the clips, checks and episodes
 * the case needs. The text and summary tests also read the shared golden record, so a change to it
 * alters the lines and totals expected here. Section indexes start at 0 in the data and appear one
 * higher in the text.
 */
#include "foundation/json_codec.h"
#include "readings/reading_record.h"

#include "clipreader/reader_digests.h"
#include "clipreader/reader_sections.h"
#include "testsupport/sample_serving_identity.h"

#include "readings/tests/golden_record.h"
#include "readings/tests/reading_fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {
namespace {

using fixtures::emptyRecord;
using fixtures::goldenRecord;
using Kind = RequestRecord::Kind;
using Outcome = RequestRecord::Outcome;

// Each call draws a new random id, so two clips built from the same arguments still differ. The
// word ids are the same for all of them, which is where W1_a in a line further down comes from.
Clip clipAt(const char* title, double start) { return Clip{Uuid::random(), "W1_a", "W2_b", title, start, start + 5, "q"}; }

// The index is stored as given and need not match the section's place in the record. Discovery
// stays at neverDecoded unless the test sets it.
SectionRecord sectionWith(std::int64_t index, std::vector<Clip> clips) {
  SectionRecord section;
  section.section.index = index;
  section.clips = std::move(clips);
  return section;
}

// The check holds the clip as it was before the move, while the outcome holds only the id of its
// replacement. Following a move therefore means looking for a later check whose clip has that id.
BoundaryCheck movedCheck(const Clip& from, const Uuid& to) {
  return BoundaryCheck{from, 0, 1, std::nullopt, BoundaryCheckOutcome::Moved{to}};
}

// Leaves the state at its default, which is not terminal, so a retry finds an open episode to
// close.
Episode runningEpisode() {
  Episode episode;
  episode.requests = {RequestRecord{Kind::discovery, Outcome::answered, {}, {}, {}}};
  return episode;
}

TEST(TranscriptReaderRecord, NewRecordOfThreeSections) {
  // One segment whose words start 3 seconds apart must yield three rows. The row count is asserted
  // first because the sections below refer to rows 0 to 2.
  TranscriptSegment segment;
  segment.speakerId = "host";
  segment.words = std::vector<TranscriptWord>{
      {0.0, 0.4, "first", std::nullopt}, {3.0, 3.4, "second", std::nullopt}, {6.0, 6.4, "third", std::nullopt}};
  segment.start = 0.0;
  segment.end = 6.4;
  segment.text = "first second third";
  const Transcript transcript({segment}, std::string("en"), "test-model", std::nullopt, std::nullopt);
  const Source source(transcript, {{"host", "Host"}}, 10.0, Parameters::production());
  ASSERT_EQ(source.rows.size(), 3u);
  // In each section the first range covers one row and the second adds the neighbours that exist:
  // the middle row gets {0, 2}, the first {0, 1} and the last {1, 2}.
  const std::vector<Section> sections{
      {0, {0, 0}, {0, 1}, 11}, {1, {1, 1}, {0, 2}, 12}, {2, {2, 2}, {1, 2}, 13}};
  const Uuid recording = Uuid::random();
  const auto serving = testing::sampleServingIdentity();
  const std::string input(64, 'd');
  Parameters parameters;
  parameters.maximumOwnedUnits = 7;

  const Record record(recording, input, serving, parameters, sections, source);
  // The schema version and the prompt revision are spelled out, so a change to either has to be
  // made here as well.
  EXPECT_EQ(record.schemaVersion, 7);
  EXPECT_EQ(record.sourceAssetID, recording);
  EXPECT_EQ(record.inputDigest, input);
  // The expected digest comes from the same function, so this pins which values go into it, the
  // input digest and the serving identity, and not the resulting text.
  EXPECT_EQ(record.generationDigest, generationDigest(input, serving));
  EXPECT_EQ(record.promptRevision, "transcript-reader-boundaries-v10-shared-sentence-ends");
  EXPECT_EQ(record.parameters, parameters);
  EXPECT_FALSE(record.isCancelled);
  ASSERT_EQ(record.sections.size(), 3u);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    SCOPED_TRACE("section " + std::to_string(i));
    // Only the section and its render digest are set. Comparing whole sections thus also shows
    // that clips, checks and episodes start at their defaults.
    SectionRecord expected;
    expected.section = sections[i];
    expected.renderDigest = renderDigest(sections[i], source);
    EXPECT_EQ(record.sections[i], expected);
    EXPECT_EQ(record.sections[i].discovery.which(), Discovery::Case::neverDecoded);
  }
  EXPECT_NE(record.sections[0].renderDigest, record.sections[1].renderDigest);
  EXPECT_EQ(Record::fromJson(record.toJson(), JsonPath()), record);
  // An empty section list is accepted and gives a record without sections.
  EXPECT_TRUE(Record(recording, input, serving, parameters, {}, source).sections.empty());
}

TEST(TranscriptReaderRecord, ClipsAndCandidatesInTimeOrder) {
  auto record = emptyRecord();
  const Clip late = clipAt("Late", 40);
  const Clip early = clipAt("Early", 12);
  const Clip tieFirst = clipAt("Tie A", 60);
  const Clip tieSecond = clipAt("Tie B", 60);
  // The stored order is Late at 40, Tie A at 60, Early at 12 and Tie B at 60. Sorting by start
  // must give Early, Late, Tie A, Tie B, so clips with equal starts have to keep their section
  // order.
  record.sections = {sectionWith(0, {late, tieFirst}), sectionWith(1, {early, tieSecond})};
  EXPECT_EQ(record.clips(), (std::vector<Clip>{early, late, tieFirst, tieSecond}));
  const auto candidates = record.candidates();
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[0].id, early.id);
  // Early is first in time but sits in the section with index 1, so its reason names section 2.
  EXPECT_EQ(candidates[0].reason, "Chosen by the transcript reader from section 2.");
  EXPECT_EQ(candidates[1].reason, "Chosen by the transcript reader from section 1.");
  EXPECT_EQ(candidates[2].id, tieFirst.id);
  EXPECT_EQ(candidates[3].id, tieSecond.id);
  for (const auto& candidate : candidates) {
    EXPECT_EQ(candidate.provenance, ClipCandidate::Provenance::llm);
    EXPECT_EQ(candidate.category, std::nullopt);
  }
  // With no sections nothing is left unfinished, so an empty record counts as complete.
  EXPECT_TRUE(emptyRecord().isComplete());
}

TEST(TranscriptReaderRecord, PrepareRetryTouchesOnlyUnfinishedSections) {
  // Runs with and without the cancelled flag, because the flag decides how an open episode is
  // closed.
  for (const bool cancelled : {true, false}) {
    auto record = emptyRecord();
    // A context-only section without clips has nothing left to find or check. It is complete, and
    // the retry must leave even its open episode as it is.
    SectionRecord complete = sectionWith(0, {});
    complete.discovery = Discovery::contextOnly();
    complete.episodes = {runningEpisode()};
    SectionRecord pending = sectionWith(1, {});
    pending.episodes = {runningEpisode()};
    SectionRecord failed = sectionWith(2, {});
    // This episode is already terminal, so the retry keeps its state and only appends a new
    // episode behind it.
    Episode exhausted = runningEpisode();
    exhausted.state = Episode::State::exhausted;
    failed.episodes = {exhausted};
    record.sections = {complete, pending, failed};
    record.isCancelled = cancelled;
    const auto digest = record.generationDigest;

    // The call clears the cancelled flag but needs its old value: true closes the open episode as
    // cancelled, false closes it as failed.
    record.prepareRetry();
    EXPECT_FALSE(record.isCancelled);
    EXPECT_EQ(record.generationDigest, digest);
    EXPECT_EQ(record.sections[0], complete);
    const auto& superseded = record.sections[1].episodes;
    ASSERT_EQ(superseded.size(), 2u);
    EXPECT_EQ(superseded[0].state, cancelled ? Episode::State::cancelled : Episode::State::failed);
    EXPECT_EQ(superseded[0].failure, "superseded by explicit Retry");
    EXPECT_EQ(superseded[1].trigger, Episode::Trigger::retry);
    EXPECT_EQ(superseded[1].index, 1);
    ASSERT_EQ(record.sections[2].episodes.size(), 2u);
    EXPECT_EQ(record.sections[2].episodes[0], exhausted);
    EXPECT_EQ(record.sections[2].episodes[1].trigger, Episode::Trigger::retry);
    // The appended episode makes the failed section pending again, so two sections are pending and
    // none is failed.
    EXPECT_EQ(record.pendingSections().size(), 2u);
    EXPECT_TRUE(record.failedSections().empty());
  }
}

TEST(TranscriptReaderRecord, StoredClipIDFollowsMovesAcrossSections) {
  const Clip a = clipAt("A", 1);
  const Clip b = clipAt("B", 1);
  const Clip c = clipAt("C", 1);
  const Clip untouched = clipAt("D", 9);

  auto sameSection = emptyRecord();
  SectionRecord section = sectionWith(0, {c, untouched});
  // The opening check moves a to b and the ending check moves b to c. Only c is stored, so the
  // walk has to look at the checks of both edges.
  section.openingChecks = {movedCheck(a, b.id)};
  section.endingChecks = {movedCheck(b, c.id)};
  sameSection.sections = {section};
  EXPECT_EQ(sameSection.storedClipID(untouched.id, 0), untouched.id);
  EXPECT_EQ(sameSection.storedClipID(a.id, 0), c.id);
  // Replaced clips stay owned: a and b are no longer stored, yet they count along with c and the
  // untouched clip.
  const auto owned = sameSection.ownedClipIDs();
  EXPECT_TRUE(owned.contains(a.id) && owned.contains(b.id) && owned.contains(c.id) && owned.contains(untouched.id));
  EXPECT_EQ(owned.size(), 4u);

  // Here the second move lies in the next section, so a walk that stayed in section 0 would stop
  // at b.
  auto acrossSections = emptyRecord();
  SectionRecord first = sectionWith(0, {});
  first.openingChecks = {movedCheck(a, b.id)};
  SectionRecord second = sectionWith(1, {c});
  second.openingChecks = {movedCheck(b, c.id)};
  acrossSections.sections = {first, second};
  EXPECT_EQ(acrossSections.storedClipID(a.id, 0), c.id);

  // A and B replacing each other end the walk instead of looping.
  auto cycle = emptyRecord();
  SectionRecord looping = sectionWith(0, {});
  looping.openingChecks = {movedCheck(a, b.id)};
  looping.endingChecks = {movedCheck(b, a.id)};
  cycle.sections = {looping};
  // From a the walk reaches b, whose move leads back to a, which was already visited, so b is the
  // answer. Starting from b gives a in the same way.
  EXPECT_EQ(cycle.storedClipID(a.id, 0), b.id);
  EXPECT_EQ(cycle.storedClipID(b.id, 0), a.id);

  // The starting section must exist: index 1 fails in a record with one section, and index 0 fails
  // in an empty one.
  EXPECT_THROW((void)cycle.storedClipID(a.id, 1), std::out_of_range);
  EXPECT_THROW((void)emptyRecord().storedClipID(a.id, 0), std::out_of_range);
}

TEST(TranscriptReaderRecord, ProposalCheckDetailAndNoticeLines) {
  const auto record = goldenRecord();
  // Accepted proposals give no line, so only the declined and the unresolved one appear.
  EXPECT_EQ(record.proposalDetails(),
            (std::vector<std::string>{
                "Section 1, P2, Too short \u2014 declined by the model: too short to stand alone",
                "Section 1, P3, Elsewhere \u2014 unresolved: The opening quote is not in U4.",
            }));
  // A move to a known clip is told by the two opening word ids, and a boundary without a quote is
  // written as "quote null".
  EXPECT_EQ(record.checkDetails(Edge::opening),
            (std::vector<std::string>{
                "Section 1, Moving day \u2014 opening checked and moved from W10_Then to W9_So",
                "Section 2, The offer \u2014 checked opening U6 quote null did not bind (The opening comes after the "
                "ending.); the discovery opening stands",
                "Section 2, The joke \u2014 the opening check did not return this clip exactly once; the discovery "
                "opening stands",
                "Section 2, After \u2014 saved edit or curation; opening not checked",
            }));
  // The golden record has four clips, but two of them have a kept ending, which gives no line.
  EXPECT_EQ(record.checkDetails(Edge::ending),
            (std::vector<std::string>{
                "Section 2, The offer \u2014 ending not checked: too large (50000 input tokens alone; 30000 fit)",
                "Section 2, After \u2014 saved edit or curation; ending not checked",
            }));
  // Notices leave out moves and saved edits, which the detail lines above do report, and they list
  // openings before endings.
  EXPECT_EQ(record.checkNotices(),
            (std::vector<std::string>{
                "Section 2, The offer \u2014 the opening check wanted a different opening (U6 quote null) that "
                "couldn't be applied: The opening comes after the ending.. The clip keeps its discovery opening.",
                "Section 2, The joke \u2014 the opening check didn't return this clip, so its opening is unchecked.",
                "Section 2, The offer \u2014 ending not checked: too large to show the model.",
            }));

  // A kept check and a clip still waiting: only the waiting line. A move to
  // an unknown clip names it; an unbound check without a boundary shows "?".
  auto waiting = emptyRecord();
  const Clip checked = clipAt("Kept", 1);
  const Clip open = clipAt("Open", 9);
  const Uuid nowhere = Uuid::random();
  // The section has index 3 but is the only one in the record. The lines below say "Section 4", so
  // the number follows the index and not the place in the list.
  SectionRecord section = sectionWith(3, {checked, open});
  section.endingChecks = {BoundaryCheck{checked, 0, 1, std::nullopt, BoundaryCheckOutcome::Kept{}}};
  section.openingChecks = {
      movedCheck(checked, nowhere),
      BoundaryCheck{open, 0, 1, std::nullopt,
                    BoundaryCheckOutcome::Unbound{{FailureClass::quoteEmpty, "opening", {}, {}, "No words."}}},
  };
  waiting.sections = {section};
  EXPECT_EQ(waiting.checkDetails(Edge::ending),
            (std::vector<std::string>{"Section 4, Open \u2014 ending not yet checked"}));
  const auto opening = waiting.checkDetails(Edge::opening);
  ASSERT_EQ(opening.size(), 2u);
  // No stored clip has this id, so there is no opening word to show and the id is printed instead.
  // W1_a comes from the clip held in the check.
  EXPECT_EQ(opening[0], "Section 4, Kept \u2014 opening checked and moved from W1_a to " + nowhere.text());
  EXPECT_EQ(opening[1], "Section 4, Open \u2014 checked opening ? did not bind (No words.); the discovery opening stands");
}

TEST(TranscriptReaderRecord, ProposalWithoutEventsGivesNoLine) {
  auto record = emptyRecord();
  SectionRecord section = sectionWith(0, {});
  // Without events the proposal has no disposition yet, so it is neither printed nor counted as
  // unresolved.
  section.proposals = {Proposal{"P1", AnswerEntry{"U1", {"U1", {}}, {"U1", {}}, "Lost"}, {}}};
  record.sections = {section};
  EXPECT_TRUE(record.proposalDetails().empty());
  EXPECT_EQ(record.summary().unresolved, 0);
}

TEST(TranscriptReaderRecord, SummaryCounts) {
  EXPECT_EQ(emptyRecord().summary(), ReadingSummary{});

  // Counters that are not set here stay at zero. The totals agree with each other: 3 complete and
  // 2 pending sections make 5, while the opening results (1 + 1 + 1 + 1) and the ending results (2
  // + 1 + 1) each add up to the 4 clips.
  ReadingSummary golden;
  golden.sections = 5;
  golden.complete = 3;
  golden.pending = 2;
  golden.contextOnly = 1;
  golden.decodedEmpty = 1;
  golden.neverDecoded = 1;
  golden.accepted = 4;
  golden.declined = 1;
  golden.unresolved = 1;
  golden.clips = 4;
  golden.requests = 12;
  golden.preflights = 3;
  golden.episodesCancelled = 1;
  golden.episodesExhausted = 1;
  golden.episodesFailed = 1;
  golden.faults = 1;
  golden.openingsMoved = 1;
  golden.openingsUnbound = 1;
  golden.openingsNotReturned = 1;
  golden.openingsUserEdited = 1;
  golden.endingsKept = 2;
  golden.endingsTooLarge = 1;
  golden.endingsUserEdited = 1;
  EXPECT_EQ(goldenRecord().summary(), golden);

  // Three proposals, one clip waiting for both checks, an exhausted episode.
  auto record = emptyRecord();
  const Clip clip = clipAt("Only", 3);
  SectionRecord section = sectionWith(0, {clip});
  section.discovery = Discovery::proposals(3);
  const AnswerEntry entry{"U1", {"U1", {}}, {"U1", {}}, "T"};
  section.proposals = {
      Proposal{"P1", entry, {{0, 0, std::nullopt, Disposition::accepted(clip.id)}}},
      Proposal{"P2", entry, {{0, 0, std::nullopt, Disposition::declined("weak")}}},
      Proposal{"P3", entry, {{0, 1, std::nullopt, Disposition::unresolved({FailureClass::emptyTitle, "title", {}, {}, "x"})}}},
  };
  Episode exhausted = runningEpisode();
  // Appends a copy of the first request, which gives the two requests counted below. A vector may
  // push back one of its own elements even when it has to grow.
  exhausted.requests.push_back(exhausted.requests[0]);
  exhausted.faults = {"late answer"};
  exhausted.state = Episode::State::exhausted;
  section.episodes = {exhausted};
  record.sections = {section};
  const auto summary = record.summary();
  // The section counts as failed because its last episode is exhausted while work remains.
  EXPECT_EQ(summary.failed, 1);
  EXPECT_EQ(summary.accepted + summary.declined + summary.unresolved, 3);
  EXPECT_EQ(summary.awaitingOpeningCheck, 1);
  EXPECT_EQ(summary.awaitingEndingCheck, 1);
  EXPECT_EQ(summary.requests, 2);
  EXPECT_EQ(summary.faults, 1);
  EXPECT_EQ(summary.episodesExhausted, 1);
  // A discovery with proposals falls under none of these three counters.
  EXPECT_EQ(summary.contextOnly + summary.decodedEmpty + summary.neverDecoded, 0);

  const Json json = golden.toJson();
  // Counters at zero are written too, so the size covers every member. Adding a counter changes
  // this number.
  EXPECT_EQ(json.size(), 31u);
  EXPECT_EQ(decodeJson<ReadingSummary>(json), golden);
  for (const auto& [name, value] : json.items()) {
    // Each pass removes one member from a fresh copy, which shows that every counter is required
    // and a missing one is not read as zero.
    Json missing = json;
    missing.erase(name);
    EXPECT_THROW(decodeJson<ReadingSummary>(missing), JsonDecodeError) << name;
  }
}

}  // namespace
}  // namespace dedava::TranscriptReader
