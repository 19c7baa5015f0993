/*
 * Checks how an episode counts its requests and closes its boundary checks, and how episodes,
 * discoveries and checks are stored. The first tests build episodes in memory and ask them
 * questions; the later ones send values through JSON and back, then feed in broken JSON that must
 * be refused. Every value is built inside its own test, so no state passes between them. Exact
 * strings pin the stored form, so renaming a pinned member or case breaks a test here.
 */
#include "foundation/json_codec.h"
#include "readings/reading_episodes.h"

#include "clipreader/reader_digests.h"
#include "readings/tests/reading_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace dedava::TranscriptReader {
namespace {

using Kind = RequestRecord::Kind;
using Outcome = RequestRecord::Outcome;
using fixtures::request;

// Sets only the requests; the other members keep their defaults, so a test sees what the requests
// alone decide.
Episode episodeWith(std::vector<RequestRecord> requests) {
  Episode episode;
  episode.requests = std::move(requests);
  return episode;
}

// Up to three cancelled requests are forgiven, counted from the front even when another outcome
// lies between them. In the first case the cancelled requests at places 1, 2 and 4 are dropped,
// which leaves the answered one and the fifth. Four cancelled in a row leave one. A reserved
// request counts as spent.
TEST(TranscriptReaderEpisodes, SpentRequestsForgiveThreeInterruptions) {
  const auto cancelled = request(Kind::discovery, Outcome::cancelled);
  const auto answered = request(Kind::discovery, Outcome::answered);
  const auto reserved = request(Kind::correction, Outcome::reserved);
  const struct {
    std::vector<RequestRecord> requests;
    std::vector<RequestRecord> spent;
  } cases[] = {
      {{cancelled, cancelled, answered, cancelled, cancelled}, {answered, cancelled}},
      {{cancelled, cancelled, cancelled, cancelled}, {cancelled}},
      {{reserved}, {reserved}},
      {{}, {}},
  };
  for (const auto& entry : cases) EXPECT_EQ(episodeWith(entry.requests).spentRequests(), entry.spent);
}

TEST(TranscriptReaderEpisodes, ClosedChecksAndUnstartedEpisodes) {
  // One malformed opening check is enough to close the opening edge, and it leaves the ending edge
  // open.
  const Episode malformedOpening = episodeWith({request(Kind::discovery, Outcome::answered),
                                                request(Kind::openingCheck, Outcome::malformed)});
  EXPECT_TRUE(malformedOpening.closedCheck(Edge::opening));
  EXPECT_FALSE(malformedOpening.closedCheck(Edge::ending));
  // Answered checks do not close an edge, even two of them, and neither does the cancelled one
  // below.
  const Episode answeredOpening = episodeWith({request(Kind::openingCheck, Outcome::answered),
                                               request(Kind::openingCheck, Outcome::answered)});
  EXPECT_FALSE(answeredOpening.closedCheck(Edge::opening));
  const Episode interrupted = episodeWith({request(Kind::endingCheck, Outcome::cancelled)});
  EXPECT_FALSE(interrupted.closedCheck(Edge::ending));

  Episode fresh;
  EXPECT_TRUE(fresh.isUnstarted());
  EXPECT_FALSE(fresh.isTerminal());
  // A fault alone counts as a start, although no request was made.
  Episode faulted;
  faulted.faults = {"the server stopped"};
  EXPECT_FALSE(faulted.isUnstarted());
  // The state counts too: with no requests and no faults, a complete episode is still not
  // unstarted.
  Episode done;
  done.state = Episode::State::complete;
  EXPECT_TRUE(done.isTerminal());
  EXPECT_FALSE(done.isUnstarted());
}

TEST(TranscriptReaderEpisodes, StoredForms) {
  // An absent optional is left out when written, while a null in its place reads back as absent,
  // so both forms give the same value.
  const RequestRecord bare = request(Kind::formatRetry, Outcome::malformed);
  EXPECT_EQ(dumpJsonCompact(bare.toJson()), R"({"kind":"formatRetry","outcome":"malformed"})");
  EXPECT_EQ(decodeJson<RequestRecord>(parseJson(R"({"kind":"formatRetry","outcome":"malformed","detail":null})")),
            bare);

  // Fills optional members that the bare request leaves empty, so one lost while writing or
  // reading shows up as an inequality.
  Episode episode;
  episode.index = 1;
  episode.trigger = Episode::Trigger::retry;
  episode.state = Episode::State::failed;
  episode.requests = {RequestRecord{Kind::discovery, Outcome::failed, "The server stopped.", 21000, 4},
                      request(Kind::endingCheck, Outcome::reserved)};
  episode.preflights = {{Kind::discovery, 21000, std::nullopt}, {Kind::correction, std::nullopt, "over budget"}};
  episode.faults = {"a fault"};
  episode.failure = "superseded by explicit Retry";
  EXPECT_EQ(decodeJson<Episode>(parseJson(dumpJsonPretty(episode.toJson()))), episode);

  // A discovery is stored as an object with one member named after its case; a case without data
  // holds an empty object, as decodedEmpty shows below.
  for (const auto& discovery : {Discovery::neverDecoded(), Discovery::contextOnly(), Discovery::decodedEmpty(),
                                Discovery::proposals(3)}) {
    EXPECT_EQ(decodeJson<Discovery>(discovery.toJson()), discovery);
  }
  EXPECT_EQ(dumpJsonCompact(Discovery::proposals(3).toJson()), R"({"proposals":{"count":3}})");
  EXPECT_EQ(decodeJson<Discovery>(parseJson(R"({"decodedEmpty":{}})")), Discovery::decodedEmpty());

  const Uuid recording = Uuid::random();
  const Clip clip{clipID(recording, "W3_so", "W9_end."), "W3_so", "W9_end.", "A plan", 12.5, 30.25, "So here's"};
  const Diagnostic diagnostic{FailureClass::overlapsClip, "ending", std::nullopt, {}, "runs into another clip"};
  // One check for each outcome. The positions matter, because the assertions below pick
  // NotReturned, UserEdited and TooLarge as 3, 4 and 5.
  const std::vector<BoundaryCheck> checks{
      {clip, 0, 3, Boundary{"U9", "the end"}, BoundaryCheckOutcome::Kept{}},
      {clip, 0, 3, Boundary{"U10", std::nullopt}, BoundaryCheckOutcome::Moved{Uuid::random()}},
      {clip, 1, 0, Boundary{"U11", "later"}, BoundaryCheckOutcome::Unbound{diagnostic}},
      {clip, 1, 0, std::nullopt, BoundaryCheckOutcome::NotReturned{}},
      {clip, 1, std::nullopt, std::nullopt, BoundaryCheckOutcome::UserEdited{}},
      {clip, 1, std::nullopt, std::nullopt, BoundaryCheckOutcome::TooLarge{9000, 4096}},
  };
  for (const auto& check : checks) {
    EXPECT_EQ(decodeJson<BoundaryCheck>(parseJson(dumpJsonPretty(check.toJson()))), check);
  }
  // TooLarge takes the input count first and the allowed count second, but the keys are written in
  // alphabetical order, so 4096 comes before 9000.
  EXPECT_EQ(dumpJsonCompact(checks[5].outcome.toJson()), R"({"tooLarge":{"allowedInputTokens":4096,"inputTokens":9000}})");
  const Json skipped = checks[4].toJson();
  EXPECT_FALSE(skipped.contains("request"));
  EXPECT_FALSE(skipped.contains("proposed"));
  // A missing member and an explicit null must decode to the same check.
  Json withNull = skipped;
  withNull["proposed"] = nullptr;
  EXPECT_EQ(decodeJson<BoundaryCheck>(withNull), checks[4]);
  EXPECT_TRUE(checks[5].outcome.isSkipped());
  EXPECT_FALSE(checks[3].outcome.isSkipped());

  // An extra member inside the object of a case is ignored.
  EXPECT_EQ(decodeJson<BoundaryCheckOutcome>(parseJson(R"({"kept":{"note":1}})")), BoundaryCheckOutcome::Kept{});
  // A UUID may be read in lower case but is written back in upper case.
  const auto moved = decodeJson<BoundaryCheckOutcome>(parseJson(R"({"moved":{"to":"b03f1e3d-f769-5918-8342-4a9a022d9b9f"}})"));
  EXPECT_EQ(dumpJsonCompact(moved.toJson()), R"({"moved":{"to":"B03F1E3D-F769-5918-8342-4A9A022D9B9F"}})");
}

TEST(TranscriptReaderEpisodes, DecodingRefusesBrokenValues) {
  // No known case and two known cases give the same message. A member with an unknown name is not
  // taken for a case, so "other" alone counts as none.
  const std::string caseCount = "Invalid number of keys found, expected one.";
  const struct {
    const char* name;
    std::function<void()> decode;
    std::string message;  // empty: any decoding failure
  } cases[] = {
      {"two outcome cases", [] { decodeJson<BoundaryCheckOutcome>(parseJson(R"({"kept":{},"userEdited":{}})")); },
       caseCount},
      {"no discovery case", [] { decodeJson<Discovery>(parseJson(R"({"other":{}})")); }, caseCount},
      {"proposals without a count", [] { decodeJson<Discovery>(parseJson(R"({"proposals":{}})")); }, ""},
      {"moved without a UUID", [] { decodeJson<BoundaryCheckOutcome>(parseJson(R"({"moved":{"to":"x"}})")); }, ""},
      {"tooLarge missing a count",
       [] { decodeJson<BoundaryCheckOutcome>(parseJson(R"({"tooLarge":{"inputTokens":9000}})")); }, ""},
      {"an unknown request kind",
       [] { decodeJson<RequestRecord>(parseJson(R"({"kind":"Discovery","outcome":"answered"})")); }, ""},
      {"an unknown state",
       [] {
         // The state is the only bad value here, so it alone must cause the refusal.
         decodeJson<Episode>(parseJson(
             R"({"index":0,"trigger":"automatic","state":"paused","requests":[],"preflights":[],"faults":[]})"));
       },
       ""},
      {"an episode without faults",
       [] {
         // The faults list must be present even when it is empty; leaving it out is an error, not
         // an empty list.
         decodeJson<Episode>(
             parseJson(R"({"index":0,"trigger":"automatic","state":"running","requests":[],"preflights":[]})"));
       },
       ""},
  };
  for (const auto& entry : cases) {
    // Only JsonDecodeError is caught, so an exception of another type fails the test.
    try {
      entry.decode();
      ADD_FAILURE() << entry.name;
    } catch (const JsonDecodeError& error) {
      if (!entry.message.empty()) {
        EXPECT_EQ(error.what(), entry.message) << entry.name;
      }
    }
  }
}

}  // namespace
}  // namespace dedava::TranscriptReader
