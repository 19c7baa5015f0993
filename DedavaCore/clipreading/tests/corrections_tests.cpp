// Correction episodes: fixed focus and boundaries learnt from a proposal's
// failures, the correction turn and its packets, applying a correction
// answer with every fault, and kept clips.

#include "clipreading/corrections.h"

#include "clipreader/clip_validation.h"
#include "clipreader/reader_prompts.h"
#include "clipreader/tests/reader_fixtures.h"
#include "llmserving/llama_request_encoding.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {
namespace {

// Clips of the validation fixture: U4 "we need 3 .5 more", U5 "the same the
// same", U6 "alpha beta", U7 "gamma alpha"; owned U1…U9, shown U0…U11.

Diagnostic failure(FailureClass failureClass, std::string field, std::string summary,
                   std::vector<std::string> geometry = {}) {
  // The argument order differs from Diagnostic's: geometry comes last here so that it can be left
  // out. The empty third member is the match count, which a packet shows as "matches":null.
  return Diagnostic{failureClass, std::move(field), std::nullopt, std::move(geometry), std::move(summary)};
}

// An event without an entry is about the proposal's original entry; one with an entry records a
// later attempt. The packet's latestAttempt depends on this difference.
ProposalEvent unresolvedEvent(std::optional<AnswerEntry> entry, Diagnostic diagnostic, std::int64_t request = 0) {
  return ProposalEvent{0, request, std::move(entry), Disposition::unresolved(std::move(diagnostic))};
}

Proposal proposal(std::string id, AnswerEntry entry, std::vector<ProposalEvent> events) {
  Proposal made;
  made.id = std::move(id);
  made.entry = std::move(entry);
  made.events = std::move(events);
  return made;
}

// The opening quote misses while the ending binds.
const AnswerEntry missingOpening{"U4", quoted("U4", "zzz"), quoted("U4", "3.5 more"), "Need"};
// The geometry text is repeated word for word in the packet expected below.
const Diagnostic openingMissed = failure(FailureClass::quoteNoMatch, "opening", "opening quote has 0 matches",
                                         {"Opening quote: the quoted words do not occur in any displayed timed unit."});

struct Reading {
  Source source = validationSource();
  Transcript transcript = validationTranscript();
  SectionRecord record;
  std::vector<Clip> clips;

  // applyCorrection looks up the episode by index, so the record starts with one.
  Reading() {
    record.section = validationSection;
    record.episodes.push_back(Episode{});
  }
  // Applies the answer as request 1 of episode 0; events made by the helper above default to
  // request 0, which keeps the two apart.
  void apply(const std::vector<Resolution>& resolutions) {
    applyCorrection(resolutions, record, 0, 1, source, transcript, validationRecording, LoudnessEnvelope(), clips);
  }
  // Events are appended, so the last one holds the proposal's present state. A count of events
  // tells whether a correction touched the proposal at all.
  const ProposalEvent& lastEvent(std::size_t proposal) const { return record.proposals.at(proposal).events.back(); }
};

Resolution clipResolution(std::string id, AnswerEntry entry) { return Resolution{std::move(id), Resolution::Clip{std::move(entry)}}; }

// What a failure did not call into question is fixed and must survive the correction. What is
// fixed can shrink again when a later attempt fails in another way.
TEST(TranscriptReaderCorrections, FixedFocusAndBoundaries) {
  const Source source = validationSource();
  Proposal p = proposal("P1", AnswerEntry{"U5", quoted("U5", "nothing"), edge("U5"), "t"},
                        {unresolvedEvent(std::nullopt, openingMissed)});
  // The failure concerned the opening quote, so the focus stands. The ending binds by itself and
  // is fixed too, while the opening stays free.
  EXPECT_EQ(fixedFocus(p), "U5");
  EXPECT_EQ(fixedBoundaries(p, validationSection, source), (FixedBoundaries{std::nullopt, edge("U5")}));
  // Here both boundaries bind, but the focus U5 lies outside the U4 clip. Either side may have to
  // give way, so neither focus nor boundaries stay fixed.
  p.record(unresolvedEvent(AnswerEntry{"U5", edge("U4"), edge("U4"), "t"},
                           failure(FailureClass::focusOutsideInterval, "focus", "outside")));
  EXPECT_EQ(fixedFocus(p), std::nullopt);
  EXPECT_EQ(fixedBoundaries(p, validationSection, source), FixedBoundaries{});

  // A focus that cannot be selected must not be fixed, or the correction could never replace it.
  const Proposal focusOnly = proposal("P2", AnswerEntry{"U77", edge("U4"), edge("U4"), "t"},
                                      {unresolvedEvent(std::nullopt, failure(FailureClass::focusNotSelectable, "focus", "x"))});
  EXPECT_EQ(fixedFocus(focusOnly), std::nullopt);
  // A proposal without events has no failure to learn from, and nothing is fixed.
  EXPECT_EQ(fixedFocus(Proposal{}), std::nullopt);
}

TEST(TranscriptReaderCorrections, TurnAndPackets) {
  const Source source = validationSource();
  Proposal never = proposal("P1", missingOpening, {unresolvedEvent(std::nullopt, openingMissed)});
  const std::string explained(explanation(FailureClass::quoteNoMatch));
  const std::string original =
      R"({"focus":"U4","opening":{"unit":"U4","quote":"zzz"},"ending":{"unit":"U4","quote":"3.5 more"},"title":"Need"})";
  EXPECT_EQ(correctionPacket(never, validationSection, source),
            R"({"id":"P1","original":)" + original +
                R"(,"latestAttempt":null,"fixedFocus":"U4","fixedOpening":null,"fixedEnding":{"unit":"U4","quote":"3.5 more"},)"
                R"("problem":{"class":"quoteNoMatch","field":"opening","matches":null,"explanation":)" +
                LlamaOrderedValue::escaped(explained) +
                R"(,"geometry":["Opening quote: the quoted words do not occur in any displayed timed unit."]}})");

  // A copy, so that the first packet still shows no attempt while this one does.
  Proposal corrected = never;
  const AnswerEntry attempt{"U4", quoted("U4", "we"), quoted("U4", "3.5 more"), "Need"};
  // The attempt repairs the opening and fails on its title instead; the packet then has to show
  // this attempt beside the original.
  corrected.record(unresolvedEvent(attempt, failure(FailureClass::emptyTitle, "title", "empty title"), 1));
  const auto packet = correctionPacket(corrected, validationSection, source);
  ASSERT_TRUE(packet.has_value());
  EXPECT_NE(packet->find(R"("latestAttempt":{"focus":"U4","opening":{"unit":"U4","quote":"we"})"), std::string::npos);

  // Neither of these belongs in a turn: one is already accepted, the other has no event that
  // leaves it unresolved.
  Proposal accepted = proposal("P2", missingOpening, {ProposalEvent{0, 0, std::nullopt, Disposition::accepted(Uuid::random())}});
  Proposal eventless = proposal("P3", missingOpening, {});
  const std::string longFailure(300, 'x');
  const std::string turn = correctionTurn({never, accepted, eventless, corrected}, longFailure + "\n", validationSection, source);
  // The earlier decoding failure is cut to 240 characters: 239 of its own and the ellipsis.
  const std::string expectedFirst = "Previous correction could not be decoded: " + std::string(239, 'x') + "\u2026";
  // The turn is the failure line, the preamble and one packet for each unresolved proposal in the
  // given order. P2 and P3 leave no gap or empty line.
  EXPECT_EQ(turn, expectedFirst + "\n" + std::string(correctionPreamble) + "\n" + *correctionPacket(never, validationSection, source) +
                      "\n" + *packet);
  // The preamble ends in the heading under which the packets follow, so nothing may be added after
  // that word.
  EXPECT_TRUE(std::string(correctionPreamble).ends_with("\n\nPROPOSALS"));
  // With no earlier failure and nothing unresolved, the preamble stands alone.
  EXPECT_EQ(correctionTurn({eventless}, std::nullopt, validationSection, source), std::string(correctionPreamble));
}

// P1 and P3 are the listed proposals, since their last event is unresolved. P2 is accepted and P4
// has no events, so answers may not touch them.
TEST(TranscriptReaderCorrections, ScreeningFaults) {
  Reading reading;
  const Diagnostic p1Failure = failure(FailureClass::emptyTitle, "title", "empty title", {"a line"});
  reading.record.proposals = {
      proposal("P1", missingOpening, {unresolvedEvent(std::nullopt, p1Failure)}),
      proposal("P2", missingOpening, {ProposalEvent{0, 0, std::nullopt, Disposition::accepted(Uuid::random())}}),
      proposal("P3", missingOpening, {unresolvedEvent(std::nullopt, openingMissed)}),
      proposal("P4", missingOpening, {}),
  };
  {
    SCOPED_TRACE("nothing resolved");
    // A copy, because the next block needs the record without the events added here.
    Reading empty = reading;
    empty.apply({});
    EXPECT_EQ(empty.record.episodes[0].faults,
              (std::vector<std::string>{"the correction answer resolved nothing; 2 listed proposals stay unresolved",
                                        "P1 was not resolved", "P3 was not resolved"}));
    // Silence changes the class and keeps field, summary and geometry, so the next packet can
    // still explain what was wrong with P1.
    Diagnostic expected = p1Failure;
    expected.failureClass = FailureClass::noResolution;
    // Saying nothing still counts as an event of request 1, but without an entry, as no new
    // attempt was made.
    EXPECT_EQ(empty.lastEvent(0), (ProposalEvent{0, 1, std::nullopt, Disposition::unresolved(expected)}));
    EXPECT_EQ(empty.record.proposals[1].events.size(), 1u);
    EXPECT_TRUE(empty.record.proposals[3].events.empty());
  }
  {
    SCOPED_TRACE("ignored, repeated, declined, invalid");
    const AnswerEntry good{"U4", edge("U4"), edge("U4"), "Good"};
    // Six resolutions: P2 is not listed, P1 comes three times, P3 is declined and P9 is unknown.
    reading.apply({clipResolution("P2", good), clipResolution("P1", good), clipResolution("P1", good),
                   clipResolution("P1", good), Resolution{"P3", Resolution::Decline{"  not a moment \n"}},
                   Resolution{"P9", Resolution::Invalid{"resolution 6: no id"}}});
    // Three resolutions of P1 give two faults, one for each repeat after the first. For P9 the
    // unlisted ID is reported and its own "no id" message is dropped.
    EXPECT_EQ(reading.record.episodes[0].faults,
              (std::vector<std::string>{"resolution for P2 ignored: not a listed unresolved proposal",
                                        "P1 was resolved more than once; it remains unresolved",
                                        "P1 was resolved more than once; it remains unresolved",
                                        "resolution for P9 ignored: not a listed unresolved proposal"}));
    // The event's text is worded for the model that will see it in the next packet, while the
    // episode's fault describes what happened. All three clips for P1 are discarded although they
    // agree.
    EXPECT_EQ(reading.lastEvent(0).disposition,
              Disposition::unresolved(failure(FailureClass::duplicateResolution, "resolution",
                                              "the correction repeated this ID; provide exactly one resolution")));
    // The reason is stored without the surrounding blanks and line break.
    EXPECT_EQ(reading.lastEvent(2).disposition, Disposition::declined("not a moment"));
    EXPECT_EQ(reading.record.proposals[1].events.size(), 1u);
    // The clip offered for P1 and P2 could bind, so an empty list shows that screening comes
    // before any clip is added.
    EXPECT_TRUE(reading.clips.empty());
  }
  {
    SCOPED_TRACE("an unusable element");
    // The ID is a listed one, so the decoding message is kept: in the faults with the ID in front,
    // in the event without it.
    Reading invalid;
    invalid.record.proposals = {proposal("P1", missingOpening, {unresolvedEvent(std::nullopt, openingMissed)})};
    invalid.apply({Resolution{"P1", Resolution::Invalid{"resolution 1: missing key title"}}});
    EXPECT_EQ(invalid.record.episodes[0].faults, (std::vector<std::string>{"P1: resolution 1: missing key title"}));
    EXPECT_EQ(invalid.lastEvent(0).disposition,
              Disposition::unresolved(
                  failure(FailureClass::invalidResolution, "resolution", "resolution 1: missing key title")));
  }
}

// P1 corrects the opening and keeps the fixed ending, P2 moves that ending, P3 moves the focus,
// and P4 repeats P1's answer.
TEST(TranscriptReaderCorrections, CorrectedClips) {
  Reading reading;
  reading.record.proposals = {
      proposal("P1", missingOpening, {unresolvedEvent(std::nullopt, openingMissed)}),
      proposal("P2", missingOpening, {unresolvedEvent(std::nullopt, openingMissed)}),
      proposal("P3", missingOpening, {unresolvedEvent(std::nullopt, openingMissed)}),
      proposal("P4", missingOpening, {unresolvedEvent(std::nullopt, openingMissed)}),
  };
  // "more" and the original "3.5 more" end on the same word. The ending is held to its cut, not to
  // its wording, so this one passes.
  const AnswerEntry sameEnding{"U4", quoted("U4", "we"), quoted("U4", "more"), "Need more"};
  const AnswerEntry otherEnding{"U4", quoted("U4", "we"), quoted("U4", "need"), "Need"};
  // This entry changes the focus and the ending together. Just the focus is reported for P3, so
  // the focus is compared first.
  const AnswerEntry otherFocus{"U5", quoted("U4", "we"), edge("U5"), "Moved"};
  reading.apply({clipResolution("P1", sameEnding), clipResolution("P2", otherEnding), clipResolution("P3", otherFocus),
                 clipResolution("P4", sameEnding)});
  EXPECT_EQ(reading.record.episodes[0].faults,
            (std::vector<std::string>{"P2 moved its fixed ending", "P3 moved its fixed focus from U4 to U5"}));
  // Validating the same entry separately gives the expected clip and its ID.
  const Verdict verdict = validate(sameEnding, validationSection, reading.source, reading.transcript, validationRecording, LoudnessEnvelope());
  ASSERT_NE(verdict.accepted(), nullptr);
  const Clip& clip = *verdict.accepted();
  EXPECT_EQ(reading.lastEvent(0), (ProposalEvent{0, 1, sameEnding, Disposition::accepted(clip.id)}));
  EXPECT_EQ(reading.lastEvent(1).disposition,
            Disposition::unresolved(failure(FailureClass::boundaryChanged, "ending",
                                            "ending must keep its cut; it bound and only the other boundary needed "
                                            "correction")));
  EXPECT_EQ(reading.lastEvent(2).disposition,
            Disposition::unresolved(failure(FailureClass::focusChanged, "focus",
                                            "focus must stay U4; it was valid and only the boundaries or title "
                                            "needed correction")));
  // P4 leads to a clip that already exists. It is accepted with that clip's ID, and neither list
  // gets a second copy.
  EXPECT_EQ(reading.lastEvent(3).disposition, Disposition::accepted(clip.id));
  EXPECT_EQ(reading.clips, std::vector<Clip>{clip});
  EXPECT_EQ(reading.record.clips, std::vector<Clip>{clip});
}

TEST(TranscriptReaderCorrections, RejectedCorrectionKeepsItsDiagnostic) {
  Reading reading;
  reading.record.proposals = {proposal("P1", missingOpening, {unresolvedEvent(std::nullopt, openingMissed)})};
  // Focus and ending stay as fixed, so the entry reaches validation and fails there on its blank
  // title.
  const AnswerEntry blank{"U4", quoted("U4", "we"), quoted("U4", "3.5 more"), "  "};
  reading.apply({clipResolution("P1", blank)});
  EXPECT_TRUE(reading.record.episodes[0].faults.empty());
  // The rejected entry is stored with the event, which makes it the latestAttempt of a further
  // packet. The validator's own diagnostic is kept instead of a general one.
  EXPECT_EQ(reading.lastEvent(0), (ProposalEvent{0, 1, blank,
                                                 Disposition::unresolved(failure(FailureClass::emptyTitle, "title",
                                                                                 "empty title"))}));
}

TEST(TranscriptReaderCorrections, EpisodeOutsideTheRecordChangesNothing) {
  Reading reading;
  reading.record.proposals = {proposal("P1", missingOpening, {unresolvedEvent(std::nullopt, openingMissed)})};
  // Even an empty answer would normally add a noResolution event and faults for P1, so an
  // unchanged record shows that the index is checked first.
  const SectionRecord before = reading.record;
  EXPECT_THROW(applyCorrection({}, reading.record, 1, 0, reading.source, reading.transcript, validationRecording,
                               LoudnessEnvelope(), reading.clips),
               std::out_of_range);
  // A negative index must be refused as well and not wrap round to a huge position.
  EXPECT_THROW(applyCorrection({}, reading.record, -1, 0, reading.source, reading.transcript, validationRecording,
                               LoudnessEnvelope(), reading.clips),
               std::out_of_range);
  EXPECT_EQ(reading.record, before);
}

TEST(TranscriptReaderCorrections, KeptClipWordsByMidpoint) {
  // Both words begin before 12.0 and end after it, so only their midpoints tell them apart: 11.975
  // for "in" and 12.075 for "out".
  const Source source(transcriptOf({timedSegment("host", {{"in", 11.9, 12.05}, {"out", 11.95, 12.2}})}), hostAndGuest,
                      20.0, Parameters::production());
  const Uuid id = Uuid::random();
  const KeptClip kept(ClipCandidate::manual(id, 10.0, 12.0, std::nullopt, "kept", "", std::nullopt), source);
  EXPECT_EQ(kept.id, id);
  EXPECT_EQ(kept.title, "Saved excerpt");
  // The clip runs from 10.0 to 12.0, which holds the first midpoint and not the second. Words are
  // stored by their index in the source.
  EXPECT_EQ(kept.words, (std::set<std::int64_t>{0}));
  EXPECT_EQ(KeptClip(ClipCandidate::manual(id, 0, 1, std::nullopt, "kept", "", "Named"), source).title, "Named");
}

}  // namespace
}  // namespace dedava::TranscriptReader
