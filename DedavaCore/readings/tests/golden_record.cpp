/*
 * Builds a fixed record of five sections that together hold varied discovery results, episode
 * states and check outcomes. goldenRecord assembles it from two detailed sections and three short
 * ones, using helpers that fill in ids, digests and triggers by rule. Clip ids are derived from
 * goldenSource(), and proposals and checks refer to clips through those ids, so the parts of a
 * section have to be changed together.
 */
#include "readings/tests/golden_record.h"

#include "clipreader/reader_digests.h"
#include "readings/tests/reading_fixtures.h"

namespace dedava::TranscriptReader::fixtures {

namespace {

using Kind = RequestRecord::Kind;
using Outcome = RequestRecord::Outcome;

// The trigger follows from the index: 0 is automatic, a later episode is a retry, as prepareRetry
// also marks its own.
Episode episode(std::int64_t index, Episode::State state, std::vector<RequestRecord> requests) {
  Episode made;
  made.index = index;
  made.trigger = index == 0 ? Episode::Trigger::automatic : Episode::Trigger::retry;
  made.state = state;
  made.requests = std::move(requests);
  return made;
}

// The id is made from the source and the two edge names, not from title or times, so clips that
// differ only in those would share one.
Clip clip(const char* opening, const char* ending, const char* title, double start, double end) {
  return Clip{clipID(goldenSource(), opening, ending), opening, ending, title, start, end, "the words of " + std::string(title)};
}

SectionRecord section(std::int64_t index, IndexRange owned, IndexRange displayed) {
  SectionRecord record;
  record.section = Section{index, owned, displayed, 1000 + index};
  // Repeats one digit 64 times, so index 2 gives a row of 2s. It needs an index from 0 to 9, since
  // 10 would step past the digits.
  record.renderDigest = std::string(64, static_cast<char>('0' + index));
  return record;
}

const AnswerEntry entry(const char* focus, const char* title) {
  return AnswerEntry{focus, {focus, "so here"}, {focus, std::nullopt}, title};
}

// A one-unit section whose first clip's opening moved; one proposal is
// still unresolved and its fourth episode is running.
SectionRecord firstSection() {
  const Clip a = clip("W10_Then", "W20_end", "Moving day", 40, 55);
  // Same ending and title as a, but another opening and an earlier start: the form a takes once
  // its opening moves.
  const Clip b = clip("W9_So", "W20_end", "Moving day", 38.5, 55);
  const Diagnostic noMatch{FailureClass::quoteNoMatch, "opening", 0, {"U4: no such words"}, "The opening quote is not in U4."};
  const Diagnostic notOwned{FailureClass::focusNotOwned, "focus", std::nullopt, {}, "U3 belongs to another section."};

  SectionRecord record = section(0, {4, 4}, {2, 6});
  record.originalUserTurn = "U4 So here we are, moving day.";
  record.discovery = Discovery::proposals(3);
  // P1 accepts a, though clips will hold only b, so chain() has to follow the move to connect
  // them. P3 stays unresolved after two events, which alone keeps the section incomplete.
  record.proposals = {
      Proposal{"P1", entry("U4", "Moving day"), {{0, 1, std::nullopt, Disposition::accepted(a.id)}}},
      Proposal{"P2", entry("U4", "Too short"), {{0, 1, std::nullopt, Disposition::declined("too short to stand alone")}}},
      Proposal{"P3",
               entry("U3", "Elsewhere"),
               {{0, 1, std::nullopt, Disposition::unresolved(notOwned)},
                {1, 1, entry("U4", "Here after all"), Disposition::unresolved(noMatch)}}},
  };
  Episode failed = episode(0, Episode::State::failed,
                           {request(Kind::discovery, Outcome::malformed, "not a JSON object", 1000),
                            request(Kind::formatRetry, Outcome::answered, std::nullopt, 1100)});
  failed.preflights = {{Kind::discovery, 1000, std::nullopt}, {Kind::formatRetry, std::nullopt, "the counter stopped"}};
  failed.faults = {"the answer repeated P1"};
  failed.failure = "the server stopped answering";
  Episode cancelled = episode(1, Episode::State::cancelled,
                              {request(Kind::correction, Outcome::cancelled), request(Kind::correction, Outcome::answered),
                               request(Kind::openingCheck, Outcome::answered),
                               request(Kind::endingCheck, Outcome::failed, "timed out")});
  cancelled.requests[1].drawGeneration = 2;
  Episode exhausted = episode(2, Episode::State::exhausted,
                              {request(Kind::endingCheck, Outcome::answered), request(Kind::openingCheck, Outcome::reserved)});
  // Each index equals the position in the list, as prepareRetry numbers them. The last episode is
  // running, so state() gives pending and not failed.
  record.episodes = {failed, cancelled, exhausted, episode(3, Episode::State::running, {})};
  record.clips = {b};
  // The move covers a and b for the opening, and the next line covers b for the ending, so no
  // check is outstanding. currentEntry(b.id) takes its opening from the U4 boundary given here.
  record.openingChecks = {BoundaryCheck{a, 1, 2, Boundary{"U4", "so we"}, BoundaryCheckOutcome::Moved{b.id}}};
  record.endingChecks = {BoundaryCheck{b, 2, 0, Boundary{"U4", std::nullopt}, BoundaryCheckOutcome::Kept{}}};
  return record;
}

// A complete section whose three clips met every other check outcome.
SectionRecord secondSection() {
  const Clip c = clip("W30_We", "W41_now", "The offer", 70, 92.25);
  const Clip d = clip("W45_And", "W60_laughed", "The joke", 95, 120);
  const Clip e = clip("W62_Later", "W70_over", "After", 121, 130);
  const Diagnostic reversed{FailureClass::boundariesReversed, "interval", 2, {"U6 after U5"}, "The opening comes after the ending."};

  SectionRecord record = section(1, {5, 9}, {3, 12});
  record.originalUserTurn = "U5 We got an offer.";
  record.discovery = Discovery::proposals(3);
  record.proposals = {
      Proposal{"P1", entry("U5", "The offer"), {{0, 0, std::nullopt, Disposition::accepted(c.id)}}},
      Proposal{"P2", entry("U7", "The joke"), {{0, 0, std::nullopt, Disposition::accepted(d.id)}}},
      Proposal{"P3", entry("U9", "After"), {{0, 0, std::nullopt, Disposition::accepted(e.id)}}},
  };
  Episode complete = episode(0, Episode::State::complete,
                             {request(Kind::discovery, Outcome::answered, std::nullopt, 1001),
                              request(Kind::openingCheck, Outcome::answered), request(Kind::endingCheck, Outcome::answered)});
  complete.preflights = {{Kind::discovery, 1001, std::nullopt}};
  record.episodes = {complete};
  record.clips = {c, d, e};
  // None of these moves a clip, so each stays its own chain. A check covers its clip by existing,
  // whatever the outcome, which leaves none waiting and lets the section be complete.
  record.openingChecks = {
      BoundaryCheck{c, 0, 1, Boundary{"U6", std::nullopt}, BoundaryCheckOutcome::Unbound{reversed}},
      BoundaryCheck{d, 0, 1, std::nullopt, BoundaryCheckOutcome::NotReturned{}},
      BoundaryCheck{e, 0, std::nullopt, std::nullopt, BoundaryCheckOutcome::UserEdited{}},
  };
  record.endingChecks = {
      BoundaryCheck{c, 0, std::nullopt, std::nullopt, BoundaryCheckOutcome::TooLarge{50000, 30000}},
      BoundaryCheck{d, 0, 2, Boundary{"U8", "we laughed"}, BoundaryCheckOutcome::Kept{}},
      BoundaryCheck{e, 0, std::nullopt, std::nullopt, BoundaryCheckOutcome::UserEdited{}},
  };
  return record;
}

}  // namespace

// Dereferences without a test, so goldenSourceText must parse as a valid id.
Uuid goldenSource() { return *Uuid::parse(goldenSourceText); }

Record goldenRecord() {
  Record record(goldenSource(), servingIdentity());
  record.inputDigest = std::string(64, 'd');
  record.generationDigest = std::string(64, 'e');
  record.isCancelled = true;

  SectionRecord contextOnly = section(2, {10, 12}, {8, 14});
  contextOnly.originalUserTurn = "U10 Thanks for listening.";
  contextOnly.discovery = Discovery::contextOnly();
  contextOnly.episodes = {episode(0, Episode::State::complete, {request(Kind::discovery, Outcome::answered)})};
  // Needs no episode or proposal to be complete: the discovery case settles it while there are no
  // clips to check.
  SectionRecord decodedEmpty = section(3, {13, 15}, {11, 17});
  decodedEmpty.discovery = Discovery::decodedEmpty();
  // The order matches indices 0 to 4. The last section has only what section() sets, with the rest
  // left at its defaults.
  record.sections = {firstSection(), secondSection(), contextOnly, decodedEmpty, section(4, {16, 18}, {14, 18})};
  return record;
}

}  // namespace dedava::TranscriptReader::fixtures
