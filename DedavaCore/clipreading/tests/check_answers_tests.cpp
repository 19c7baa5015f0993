// Settling boundary check answers: indexing faults, kept, unbound and moved
// outcomes, the overlap rule against reading and kept clips, and merges.

#include "clipreading/check_answers.h"

#include "clipreader/clip_validation.h"
#include "clipreader/tests/reader_fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace dedava::TranscriptReader {
namespace {

// Clips of the validation fixture: U4 W8…W12, U5 W13…W16, U6 W17–W18
// (16.0 s), U7 W19–W20 (20.0 s), U8 W21–W22 (24.0 s); owned U1…U9, shown
// U0…U11.
struct Checking {
  Source source = validationSource();
  Transcript transcript = validationTranscript();
  // applyCheck writes its checks and faults here and keeps record.clips in start order.
  SectionRecord record;
  // The reading's own list, apart from record.clips. applyCheck must change both together; here a
  // replacement goes to the end instead of into start order.
  std::vector<Clip> clips;
  std::vector<KeptClip> kept;

  // applyCheck is called with episode index 0, so the record needs one episode before the first
  // answer is applied.
  Checking() {
    record.section = validationSection;
    record.episodes.push_back(Episode{});
  }
  // A clip of the fixture accepted into the reading.
  CheckItem accepted(std::string focus, std::string opening, std::string ending, std::string title) {
    // The clip is a placeholder until the entry validates; the entry stays with the item because a
    // moved boundary is tried by validating the same entry with one edge exchanged.
    CheckItem item{Clip{}, AnswerEntry{focus, edge(opening), edge(ending), std::move(title)}};
    const Verdict verdict = validate(item.entry, validationSection, source, transcript, validationRecording, LoudnessEnvelope());
    EXPECT_NE(verdict.accepted(), nullptr) << verdict.failure()->summary;
    item.clip = *verdict.accepted();
    clips.push_back(item.clip);
    record.clips.push_back(item.clip);
    return item;
  }
  // Computes the expected clip by validating the item's entry with one boundary exchanged. Its ID
  // is compared with the one applyCheck records, so validating the same entry twice must give the
  // same ID.
  Clip moved(const CheckItem& item, Edge which, Boundary to) {
    AnswerEntry entry = item.entry;
    (which == Edge::opening ? entry.opening : entry.ending) = std::move(to);
    return *validate(entry, validationSection, source, transcript, validationRecording, LoudnessEnvelope()).accepted();
  }
  // The 0 and 2 are the episode and request numbers that reappear in each expected BoundaryCheck.
  void apply(Edge which, const std::vector<CheckAnswer>& answer, const std::vector<CheckItem>& items) {
    applyCheck(which, answer, items, record, 0, 2, source, transcript, validationRecording, LoudnessEnvelope(), clips, kept);
  }
  const std::vector<std::string>& faults() const { return record.episodes[0].faults; }
};

// Answers name an item by its zero-based position in the items list, not by clip ID. Stray
// positions are reported first, then the items left without a usable answer.
TEST(TranscriptReaderCheckAnswers, IndexingFaults) {
  Checking checking;
  const auto a = checking.accepted("U4", "U4", "U4", "A");
  const auto b = checking.accepted("U5", "U5", "U5", "B");
  const auto c = checking.accepted("U6", "U6", "U6", "C");
  // Of three items, positions 0 and 2 are answered, 1 is missing and 7 lies past the end.
  checking.apply(Edge::ending, {{0, edge("U4")}, {2, edge("U6")}, {7, edge("U7")}}, {a, b, c});
  EXPECT_EQ(checking.faults(), (std::vector<std::string>{"ending for CLIP 7 ignored: no such clip in the ending check",
                                                         "CLIP 1 was not returned; its ending stands"}));
  // One check is recorded per item, in item order: the missing answer still gets an entry, the
  // stray one gets none.
  ASSERT_EQ(checking.record.endingChecks.size(), 3u);
  EXPECT_EQ(checking.record.endingChecks[0], (BoundaryCheck{a.clip, 0, 2, edge("U4"), BoundaryCheckOutcome::Kept{}}));
  EXPECT_EQ(checking.record.endingChecks[1],
            (BoundaryCheck{b.clip, 0, 2, std::nullopt, BoundaryCheckOutcome::NotReturned{}}));
  EXPECT_TRUE(checking.record.openingChecks.empty());

  // Two answers for one item cancel each other even when they agree, because neither can be
  // preferred. The negative position is reported before the repeat although it comes last in the
  // answer.
  Checking twice;
  const auto only = twice.accepted("U4", "U4", "U4", "A");
  twice.apply(Edge::opening, {{0, edge("U4")}, {0, edge("U4")}, {-1, edge("U4")}}, {only});
  EXPECT_EQ(twice.faults(), (std::vector<std::string>{"opening for CLIP -1 ignored: no such clip in the opening check",
                                                      "CLIP 0 was returned more than once; its opening stands"}));
  // A repeated answer is stored like a missing one, with no proposed boundary.
  EXPECT_EQ(twice.record.openingChecks.at(0),
            (BoundaryCheck{only.clip, 0, 2, std::nullopt, BoundaryCheckOutcome::NotReturned{}}));
}

// A boundary that cannot be bound leaves the clip alone and keeps the proposal with its
// diagnostic. That is an outcome of the check, not a fault of the episode.
TEST(TranscriptReaderCheckAnswers, UnboundAndKept) {
  Checking checking;
  const auto a = checking.accepted("U4", "U4", "U4", "A");
  checking.apply(Edge::opening, {{0, Boundary{"U4", "nowhere"}}}, {a});
  // This reference points into openingChecks, so it must not be used after the second apply below,
  // which appends to that vector.
  const auto& check = checking.record.openingChecks.at(0);
  const auto* unbound = std::get_if<BoundaryCheckOutcome::Unbound>(&check.outcome.value());
  ASSERT_NE(unbound, nullptr);
  EXPECT_EQ(unbound->diagnostic.failureClass, FailureClass::quoteNoMatch);
  EXPECT_EQ(check.proposed, (Boundary{"U4", "nowhere"}));
  EXPECT_EQ(checking.clips, std::vector<Clip>{a.clip});
  EXPECT_TRUE(checking.faults().empty());

  // "we" is the first word of U4, so this quote gives the same cut as the whole-unit opening. Kept
  // is decided by the cut, not by how the boundary is written.
  checking.apply(Edge::opening, {{0, Boundary{"U4", "we"}}}, {a});
  EXPECT_EQ(checking.record.openingChecks.at(1).outcome, BoundaryCheckOutcome(BoundaryCheckOutcome::Kept{}));
}

TEST(TranscriptReaderCheckAnswers, MovesAndOverlaps) {
  {
    SCOPED_TRACE("a moved opening replaces the clip in start order");
    Checking checking;
    const auto early = checking.accepted("U4", "U4", "U4", "Early");
    const auto c = checking.accepted("U6", "U6", "U6", "C");
    const auto late = checking.accepted("U8", "U8", "U8", "Late");
    // C covers W17–W18; opened at U5 it covers W13–W18, which still begins after Early's last
    // word, W12.
    const Clip replacement = checking.moved(c, Edge::opening, edge("U5"));
    checking.apply(Edge::opening, {{0, edge("U5")}}, {c});
    EXPECT_EQ(checking.record.openingChecks.at(0).outcome,
              BoundaryCheckOutcome(BoundaryCheckOutcome::Moved{replacement.id}));
    EXPECT_EQ(checking.record.clips, (std::vector<Clip>{early.clip, replacement, late.clip}));
    // The replaced clip is gone and its successor stands last, whereas record.clips above has it
    // between Early and Late.
    EXPECT_EQ(checking.clips, (std::vector<Clip>{early.clip, late.clip, replacement}));
  }
  {
    SCOPED_TRACE("a moved ending may not run into the next clip");
    Checking checking;
    const auto c = checking.accepted("U6", "U6", "U6", "C");
    const auto next = checking.accepted("U7", "U7", "U7", "Next");
    // The move would stretch C from W17–W18 to W17–W20 and take in both words of Next, with which
    // it shared none before.
    checking.apply(Edge::ending, {{0, edge("U7")}}, {c});
    // The times in the message are those of the clip that is run into, not of the moved one.
    EXPECT_EQ(checking.record.endingChecks.at(0).outcome,
              BoundaryCheckOutcome(BoundaryCheckOutcome::Unbound{
                  Diagnostic{FailureClass::overlapsClip, "ending", std::nullopt, {},
                             "the moved ending would run into \"Next\" at 20.000\u201320.950 s"}}));
    EXPECT_EQ(checking.clips, (std::vector<Clip>{c.clip, next.clip}));
  }
  {
    SCOPED_TRACE("nor into a kept clip's words");
    Checking checking;
    const auto c = checking.accepted("U6", "U6", "U6", "C");
    // Kept clips travel in a list of their own, and the overlap rule has to look there too. With
    // no title given, the message falls back to "Saved excerpt".
    checking.kept.push_back(KeptClip(
        ClipCandidate::manual(Uuid::random(), 20.0, 20.45, std::nullopt, "kept", "", std::nullopt), checking.source));
    checking.apply(Edge::ending, {{0, edge("U7")}}, {c});
    const auto* unbound =
        std::get_if<BoundaryCheckOutcome::Unbound>(&checking.record.endingChecks.at(0).outcome.value());
    ASSERT_NE(unbound, nullptr);
    EXPECT_EQ(unbound->diagnostic.summary, "the moved ending would run into \"Saved excerpt\" at 20.000\u201320.450 s");
  }
  {
    // Clips that already overlap may stay so, as long as the move does not add shared words. Wide
    // is W8–W20 and Neighbour W17–W22, sharing W17–W20; with its ending at U6, Wide stops at W18
    // and shares W17–W18.
    SCOPED_TRACE("shrinking an overlap of four words to two is allowed");
    Checking checking;
    const auto wide = checking.accepted("U5", "U4", "U7", "Wide");
    checking.accepted("U7", "U6", "U8", "Neighbour");
    checking.apply(Edge::ending, {{0, edge("U6")}}, {wide});
    EXPECT_TRUE(std::holds_alternative<BoundaryCheckOutcome::Moved>(checking.record.endingChecks.at(0).outcome.value()));
  }
  {
    // After the move C has the same cuts as Wider, W13–W18. Their shared words grow from two to
    // six, yet this is no refused overlap: the existing clip survives unchanged and the outcome
    // carries its ID.
    SCOPED_TRACE("a move onto an existing clip merges with it");
    Checking checking;
    const auto c = checking.accepted("U6", "U6", "U6", "C");
    const auto wider = checking.accepted("U5", "U5", "U6", "Wider");
    checking.apply(Edge::opening, {{0, edge("U5")}}, {c});
    EXPECT_EQ(checking.record.openingChecks.at(0).outcome,
              BoundaryCheckOutcome(BoundaryCheckOutcome::Moved{wider.clip.id}));
    EXPECT_EQ(checking.clips, std::vector<Clip>{wider.clip});
    EXPECT_EQ(checking.record.clips, std::vector<Clip>{wider.clip});
  }
  {
    SCOPED_TRACE("later items see the earlier items' moves");
    Checking checking;
    const auto first = checking.accepted("U7", "U7", "U7", "First");
    const auto second = checking.accepted("U8", "U8", "U8", "Second");
    // First grows from W19–W20 to W17–W20, then Second asks for W19 as its opening. The 16.000 in
    // the message shows that Second was compared with the moved First; the original one starts at
    // 20.000.
    checking.apply(Edge::opening, {{0, edge("U6")}, {1, edge("U7")}}, {first, second});
    EXPECT_TRUE(std::holds_alternative<BoundaryCheckOutcome::Moved>(checking.record.openingChecks.at(0).outcome.value()));
    const auto* unbound =
        std::get_if<BoundaryCheckOutcome::Unbound>(&checking.record.openingChecks.at(1).outcome.value());
    ASSERT_NE(unbound, nullptr);
    EXPECT_EQ(unbound->diagnostic.summary, "the moved opening would run into \"First\" at 16.000\u201320.950 s");
  }
}

TEST(TranscriptReaderCheckAnswers, EpisodeOutsideTheRecordIsALogicError) {
  Checking checking;
  const auto a = checking.accepted("U4", "U4", "U4", "A");
  // The copy shows that the episode index is checked before anything is written, so a bad call
  // leaves no half-applied answer.
  const SectionRecord before = checking.record;
  EXPECT_THROW(applyCheck(Edge::opening, {{0, edge("U5")}}, {a}, checking.record, 3, 0, checking.source,
                          checking.transcript, validationRecording, LoudnessEnvelope(), checking.clips, checking.kept),
               std::logic_error);
  EXPECT_EQ(checking.record, before);
}

// The overlap is counted from the numbers in the word addresses. All clips here have the same
// times, 0 to 1, so times cannot play a part.
TEST(TranscriptReaderCheckAnswers, WordOverlaps) {
  const Clip a{Uuid::random(), "W3_a", "W8_b", "A", 0, 1, ""};
  const Clip b{Uuid::random(), "W6_a", "W12_b", "B", 0, 1, ""};
  const Clip unaddressed{Uuid::random(), "3", "W8_b", "C", 0, 1, ""};
  // Both ends count: W3–W8 and W6–W12 share W6, W7 and W8.
  EXPECT_EQ(wordOverlap(a, b), 3);
  EXPECT_EQ(wordOverlap(b, Clip{Uuid::random(), "W13_a", "W14_b", "D", 0, 1, ""}), 0);
  // An opening without a word address gives no range to compare, so the result is zero and not an
  // error.
  EXPECT_EQ(wordOverlap(a, unaddressed), 0);
}

}  // namespace
}  // namespace dedava::TranscriptReader
