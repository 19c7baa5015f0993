// The per-recording summary of clip finding: its default for a recording
// without an entry, which states end the work, equality, and its updates.
#include "session/flow.h"

#include <gtest/gtest.h>

namespace dedava::dezuza {

namespace {

using EnrichmentState = DezuzaEnrichmentState;

// The map passed in is empty, so no identifier can match. The lookup still answers with a usable
// summary, which spares callers a separate case for a recording that has none.
TEST(SourceEnrichment, AMissingEntryReadsAsTranscribedWithNothingElse) {
  const DezuzaSourceEnrichment summary = DezuzaSourceEnrichment::in({}, Uuid::random());
  EXPECT_EQ(summary.state, EnrichmentState::transcribed());
  EXPECT_EQ(summary.reading, std::nullopt);
  EXPECT_TRUE(summary.proposalDetails.empty());
  EXPECT_TRUE(summary.repeatDetails.empty());
}

TEST(SourceEnrichment, OnlyTranscribedAndClippingAreUnfinished) {
  const std::pair<EnrichmentState, bool> rows[] = {
      {EnrichmentState::transcribed(), false}, {EnrichmentState::clipping(), false},
      {EnrichmentState::complete(), true},     {EnrichmentState::failed("A."), true},
      {EnrichmentState::refused("A."), true},  {EnrichmentState::outdated("A."), true},
  };
  // The kind is printed as a number because a failing row would otherwise show only true against
  // false.
  for (const auto& [state, terminal] : rows) EXPECT_EQ(state.isTerminal(), terminal) << static_cast<int>(state.kind);
}

TEST(SourceEnrichment, StatesAreEqualByCaseAndText) {
  const EnrichmentState states[] = {EnrichmentState::transcribed(), EnrichmentState::clipping(),
                                    EnrichmentState::complete(),    EnrichmentState::failed("A."),
                                    EnrichmentState::failed("B."),  EnrichmentState::refused("A."),
                                    EnrichmentState::outdated("A.")};
  for (std::size_t i = 0; i < std::size(states); ++i) {
    // Each pair is compared in both orders, and each state with itself. failed("A.") against
    // failed("B.") shows that the text counts; failed("A.") against refused("A.") shows that equal
    // text does not make two kinds equal.
    for (std::size_t j = 0; j < std::size(states); ++j) EXPECT_EQ(states[i] == states[j], i == j) << i << " " << j;
  }
  DezuzaSourceEnrichment a;
  DezuzaSourceEnrichment b;
  EXPECT_EQ(a, b);
  b.repeatDetails = {"Held back."};
  EXPECT_NE(a, b);
  // Back to equal first, so the next inequality can come from proposalDetails alone and not from
  // the repeatDetails set above.
  b = a;
  b.proposalDetails = {"A note."};
  EXPECT_NE(a, b);
}

TEST(SourceEnrichment, AnUpdateOfAMissingEntryStartsFromTheDefault) {
  const Uuid recording = Uuid::random();
  DezuzaSourceEnrichment::Map map;
  DezuzaSourceEnrichment::update(map, recording, [](DezuzaSourceEnrichment& summary) {
    // Checked inside the callback, since this is the only point where the new entry can be seen
    // before it is changed.
    EXPECT_EQ(summary, DezuzaSourceEnrichment{});
    summary.repeatDetails = {"Held back."};
  });
  DezuzaSourceEnrichment expected;
  expected.repeatDetails = {"Held back."};
  EXPECT_EQ(map, (DezuzaSourceEnrichment::Map{{recording, expected}}));
  // The second update touches only the state. The comparison below still expects "Held back.", so
  // it fails if an update replaces an existing entry instead of editing it.
  DezuzaSourceEnrichment::update(map, recording,
                                 [](DezuzaSourceEnrichment& summary) { summary.state = EnrichmentState::complete(); });
  expected.state = EnrichmentState::complete();
  EXPECT_EQ(DezuzaSourceEnrichment::in(map, recording), expected);
}

TEST(SourceEnrichment, ANewRunStartsWithAnEmptyMap) {
  auto clock = [] { return DezuzaFlow::TimePoint{}; };
  DezuzaFlow earlier({"/recordings/a.mov"}, std::nullopt, std::nullopt, clock);
  // The earlier run gets a finished entry, so a map shared between runs would show up in the next
  // one.
  earlier.enrichment.set({{Uuid::random(), DezuzaSourceEnrichment{EnrichmentState::complete(), std::nullopt, {}, {}}}});
  const DezuzaFlow next({"/recordings/a.mov"}, std::nullopt, std::nullopt, clock);
  EXPECT_TRUE(next.enrichment.get().empty());
}

}  // namespace
}  // namespace dedava::dezuza
