/*
 * Checks the rules a stored reader record must meet before it is accepted. Three of the five tests
 * start from the golden record in memory, change a few fields and hand it to validateStored
 * through refusal(), which turns the outcome into a string to compare. The other two go through
 * the loading side: one puts fixture files into a package on disk and loads them, the other
 * decodes edited JSON text. In both routes a broken rule has to surface as a RecordStoreError of
 * kind corruptData with an exact message.
 */
#include "readings/record_store.h"

#include "foundation/durable_file.h"
#include "foundation/json_codec.h"
#include "readings/tests/fixture_folder.h"
#include "readings/tests/golden_record.h"
#include "testsupport/test_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace dedava::TranscriptReader {
namespace {

namespace fs = std::filesystem;
using fixtures::fixtureFolder;
using fixtures::goldenRecord;
using fixtures::goldenSource;

// The message validation gives, or "valid".
std::string refusal(const Record& record) {
  try {
    RecordStore::validateStored(record, goldenSource());
  } catch (const RecordStoreError& error) {
    // A non-fatal check, so a wrong kind is reported and the message still reaches the caller's
    // comparison.
    EXPECT_EQ(error.kind(), RecordStoreError::Kind::corruptData);
    return error.what();
  }
  return "valid";
}

// Builds the expected text from the store's own prefix constant. The episode order test spells the
// prefix out instead, so a change to the constant shows up there.
std::string invalid(std::string_view message) { return std::string(RecordStore::invalidRecordPrefix) + std::string(message); }

// Each fixture is the golden record with one edit; loaded from a package it
// is refused with the message of the first rule it breaks.
TEST(StoredRecordValidation, EachRuleFixtureIsRefusedWithItsMessage) {
  const fs::path package = dedava::testing::freshTestFolder("reading-rules") / "Talk.dedava";
  const fs::path file = RecordStore::url(package, goldenSource());
  fs::create_directories(file.parent_path());
  fs::copy_file(fixtureFolder / "golden-record.json", file);
  // The unedited record must load first. Otherwise a wrong path or setup could make the fixtures
  // below fail for a reason that has nothing to do with their edit.
  ASSERT_NE(RecordStore::load(package, goldenSource()).currentRecord(), nullptr);

  std::ifstream rules(fixtureFolder / "rules.txt");
  std::string line;
  int checked = 0;
  // Each line holds a fixture file name, a tab and the complete expected message, prefix included.
  while (std::getline(rules, line)) {
    const auto tab = line.find('\t');
    // Without a tab, substr would take the whole line as the name, and tab + 1 would wrap to 0 and
    // make the whole line the message too.
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string name = line.substr(0, tab);
    // The record file already exists from the golden copy or the previous round, and copy_file
    // fails on an existing target unless told to overwrite.
    fs::copy_file(fixtureFolder / name, file, fs::copy_options::overwrite_existing);
    try {
      RecordStore::load(package, goldenSource());
      ADD_FAILURE() << name << " loaded";
    } catch (const RecordStoreError& error) {
      EXPECT_EQ(error.kind(), RecordStoreError::Kind::corruptData) << name;
      EXPECT_EQ(error.what(), line.substr(tab + 1)) << name;
    }
    EXPECT_TRUE(fs::exists(file)) << name;  // a refused record stays on disk
    ++checked;
  }
  // If rules.txt cannot be opened the loop runs zero times and would pass unnoticed; this lower
  // bound catches that, and more rules can be added without touching it.
  EXPECT_GE(checked, 29);
  fs::remove_all(package.parent_path());
}

// Fields each well-formed that make no serving identity: refused as a damaged
// record, like every other rule, not with the identity's own error.
TEST(StoredRecordValidation, AnInvalidServingIdentityIsADamagedRecord) {
  std::ifstream golden(fixtureFolder / "golden-record.json");
  std::stringstream bytes;
  bytes << golden.rdbuf();
  Json document = parseJson(bytes.str());
  // One character of the prefix is wrong while the 64 characters after the colon have the length
  // of a SHA-256 in hex, so the refusal comes from the spelling of the prefix.
  document["servingIdentity"]["tokenizerIdentity"] = "embedded-in-gg(f:" + std::string(64, 'a');
  try {
    RecordStore::decode(dumpJsonPretty(document), "record.json", goldenSource());
    ADD_FAILURE() << "the record loaded";
  } catch (const RecordStoreError& error) {
    EXPECT_EQ(error.kind(), RecordStoreError::Kind::corruptData);
    // The identity's own explanation is kept, but behind the record prefix, so callers have one
    // error type to handle.
    EXPECT_EQ(error.what(), invalid("LLM serving identity is not structurally valid: tokenizerIdentity must be spelled "
                                    "'embedded-in-gguf:<model identity SHA-256>' (got 'embedded-in-gg(f:" +
                                    std::string(64, 'a') + "')"));
  }
}

TEST(StoredRecordValidation, ClipIntervalsAndProposalIdentifiers) {
  EXPECT_EQ(refusal(goldenRecord()), "valid");
  // The opening and ending checks hold their own copies of the clip, so the three are changed
  // together and the interval is the sole difference from the golden record.
  const auto withClip = [](double start, double end) {
    auto record = goldenRecord();
    auto& clip = record.sections[1].clips[0];
    clip.start = start;
    clip.end = end;
    record.sections[1].openingChecks[0].clip = clip;
    record.sections[1].endingChecks[0].clip = clip;
    return record;
  };
  // Zero is an allowed start. Below it, -0.5 is refused, and so is 3 to 3, because the end must
  // lie after the start.
  EXPECT_EQ(refusal(withClip(0, 0.5)), "valid");
  EXPECT_EQ(refusal(withClip(-0.5, 3)), invalid("invalid clip interval"));
  EXPECT_EQ(refusal(withClip(3, 3)), invalid("invalid clip interval"));
  // Comparisons with NaN are false, so a rule written as "end <= start is invalid" would let this
  // one through.
  EXPECT_EQ(refusal(withClip(3, std::numeric_limits<double>::quiet_NaN())), invalid("invalid clip interval"));

  // Numbers may skip, as P2 followed by P10 shows. Refused are zero, a leading zero, a lower-case
  // p, a missing number, a sign, a trailing space and a number too large for a signed 64-bit
  // integer. P1 is well formed, so it is refused as a repeat.
  const struct {
    const char* second;
    const char* third;
    bool valid;
  } identifiers[] = {
      {"P2", "P10", true},   {"P0", "P3", false},  {"P01", "P3", false}, {"p2", "P3", false},
      {"P", "P3", false},    {"P+2", "P3", false}, {"P-2", "P3", false}, {"P1", "P3", false},
      {"P2 ", "P3", false},  {"P99999999999999999999", "P3", false},
  };
  for (const auto& names : identifiers) {
    auto record = goldenRecord();
    record.sections[1].proposals[1].id = names.second;
    record.sections[1].proposals[2].id = names.third;
    EXPECT_EQ(refusal(record), names.valid ? "valid" : invalid("invalid or repeated proposal ID")) << names.second;
  }
}

TEST(StoredRecordValidation, EpisodeBudgets) {
  using Kind = RequestRecord::Kind;
  using Outcome = RequestRecord::Outcome;
  const auto withRequests = [](std::vector<RequestRecord> requests) {
    auto record = goldenRecord();
    record.sections[2].episodes[0].requests = std::move(requests);
    return record;
  };
  const RequestRecord cancelled{Kind::discovery, Outcome::cancelled, {}, {}, {}};
  const RequestRecord answered{Kind::discovery, Outcome::answered, {}, {}, {}};
  const RequestRecord correction{Kind::correction, Outcome::answered, {}, {}, {}};
  // Five requests pass while the three on the next line do not: the three cancelled ones take
  // nothing from the budget, which leaves two answered requests to count.
  EXPECT_EQ(refusal(withRequests({cancelled, cancelled, cancelled, answered, answered})), "valid");
  EXPECT_EQ(refusal(withRequests({answered, correction, answered})), invalid("invalid episode or request budget"));

  const RequestRecord failedOpening{Kind::openingCheck, Outcome::failed, {}, {}, {}};
  const RequestRecord answeredOpening{Kind::openingCheck, Outcome::answered, {}, {}, {}};
  EXPECT_EQ(refusal(withRequests({answered, failedOpening, failedOpening})), invalid("invalid episode or request budget"));
  // One failed and one answered opening check need a recorded check of the episode.
  EXPECT_EQ(refusal(withRequests({answered, failedOpening, answeredOpening})), invalid("invalid episode or request budget"));
  // The same three requests become valid once the episode has a check to show for them. The lines
  // below move the golden clip from section 1 to section 2 to provide that check.
  auto recorded = withRequests({answered, failedOpening, answeredOpening});
  auto& section = recorded.sections[2];
  section.discovery = Discovery::proposals(1);
  const Clip clip = goldenRecord().sections[1].clips[0];
  recorded.sections[1].clips.clear();
  recorded.sections[1].openingChecks.clear();
  recorded.sections[1].endingChecks.clear();
  // With its clips and checks gone, section 1 must not claim check requests either, and its
  // proposals are declined so that none still accepts the moved clip.
  recorded.sections[1].episodes[0].requests = {answered};
  for (auto& proposal : recorded.sections[1].proposals) proposal.events[0].disposition = Disposition::declined("weak");
  section.proposals = {Proposal{"P1", {}, {{0, 0, std::nullopt, Disposition::accepted(clip.id)}}}};
  section.clips = {clip};
  // The 2 is the position of the answered opening check in the request list, after the discovery
  // at 0 and the failed check at 1.
  section.openingChecks = {BoundaryCheck{clip, 0, 2, std::nullopt, BoundaryCheckOutcome::Kept{}}};
  EXPECT_EQ(refusal(recorded), "valid");
}

TEST(StoredRecordValidation, EpisodeOrderAndProposalHistories) {
  auto automatic = goldenRecord();
  // Episodes after the first need the retry trigger; marking the fourth one automatic breaks that.
  automatic.sections[0].episodes[3].trigger = Episode::Trigger::automatic;
  EXPECT_EQ(refusal(automatic), invalid("a new episode lacks an explicit Retry"));

  auto missingEpisode = goldenRecord();
  // Section 0 has episodes 0 to 3, so 4 is the first index past the end.
  missingEpisode.sections[0].proposals[2].events[1].episode = 4;
  EXPECT_EQ(refusal(missingEpisode), "Invalid clip-reader record: proposal references a missing episode");

  auto rewritten = goldenRecord();
  // This history has already reached a resolved disposition, which is final; appending even an
  // unresolved event after it is refused.
  rewritten.sections[0].proposals[0].events.push_back(
      ProposalEvent{1, 1, std::nullopt, Disposition::unresolved(Diagnostic{FailureClass::quoteEmpty, "opening", {}, {}, "x"})});
  EXPECT_EQ(refusal(rewritten), "Invalid clip-reader record: a resolved proposal was rewritten");

  auto tabs = goldenRecord();
  // A reason made of whitespace alone counts as no reason.
  tabs.sections[0].proposals[1].events[0].disposition = Disposition::declined("\t\r\n ");
  EXPECT_EQ(refusal(tabs), "Invalid clip-reader record: declined proposal has no reason");
}

}  // namespace
}  // namespace dedava::TranscriptReader
