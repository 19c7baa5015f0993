// Naming a recording's speakers from a reference transcript the user gives
// ("Name: text" lines): every machine-transcript segment is paired with the
// reference line that says the same words, the pairs are chained in the order
// of both texts, strong unambiguous pairs outside the chain are added, and the
// speakers and people behind the reference names are built, reusing people
// the project already knows by name. Pure computation on values.
#pragma once

#include "foundation/json_value.h"
#include "foundation/uuid.h"
#include "speakers/speaker_records.h"
#include "transcript/transcript.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dedava {

struct SpeakerTranscriptAligner {
  // One "Name: text" line of a reference transcript.
  struct ReferenceLine {
    std::string speakerName;  // before the first colon, trimmed, as written
    std::string text;         // after it, trimmed; never empty

    bool operator==(const ReferenceLine&) const = default;
    void hashInto(HashBuilder& hash) const { hash.add(speakerName).add(text); }
    Json toJson() const;
    static ReferenceLine fromJson(const Json& json, const JsonPath& path);
  };

  // One text ready for scoring.
  struct PreparedText {
    std::string source;
    std::vector<std::string> tokens;  // in text order, with repeats
    std::set<std::string> tokenSet;
    std::string phrase;  // the tokens joined with single spaces

    static PreparedText make(std::string_view text);
  };

  // One scored (segment, reference line) pair; positions are 0-based.
  struct Candidate {
    std::size_t segmentIndex = 0;
    std::size_t referenceIndex = 0;
    double score = 0;
    bool operator==(const Candidate&) const = default;
  };

  struct Match {
    std::int64_t segmentID = 0;  // the segment's stored id, not its position
    std::string speakerID;

    bool operator==(const Match&) const = default;
    void hashInto(HashBuilder& hash) const { hash.add(segmentID).add(speakerID); }
    Json toJson() const;
    static Match fromJson(const Json& json, const JsonPath& path);
  };

  struct Result {
    Transcript transcript;         // relabelled, chronological
    std::vector<Speaker> speakers; // one per reference speaker, in order of first appearance
    std::vector<Person> people;    // the existing people, then the new ones
    std::vector<Match> matches;    // one per labelled segment, by segment position

    bool operator==(const Result&) const = default;
    void hashInto(HashBuilder& hash) const { hash.add(transcript).add(speakers).add(people).add(matches); }
    Json toJson() const;
    static Result fromJson(const Json& json, const JsonPath& path);
  };

  struct Roster {
    std::vector<Speaker> speakers;
    std::vector<Person> people;
  };

  // The clock and the source of new person ids; tests pass fixed ones.
  using Clock = std::function<TimePoint()>;
  using NewPersonID = std::function<Uuid()>;
  static TimePoint systemNow();

  // The 24 words left out of comparisons.
  static const std::set<std::string>& stopWords();
  static constexpr double candidateThreshold = 0.52;
  static constexpr double strongScore = 0.9;
  static constexpr double ambiguityMargin = 0.02;
  static constexpr double replacementMargin = 0.06;
  static constexpr double sameLineStep = 0.000000001;

  // ---- reference lines and text scoring ------------------------------------
  static std::vector<ReferenceLine> parseColonDelimitedLines(std::string_view text);
  static std::vector<std::string> normalizedTokens(std::string_view text);
  static std::vector<std::string> placeholderWordList(std::string_view text);
  static bool isTemplateSpeakerID(std::string_view text);
  static std::optional<std::string> delimitedPlaceholderBody(std::string_view text);
  // A template speaker id or a speaker-roster placeholder: never matched.
  static bool isLeftOutOfMatching(std::string_view lineText);
  static double textScore(const PreparedText& segment, const PreparedText& reference);
  // Every pair scoring at least the threshold among those sharing enough
  // distinct tokens, by segment then reference position.
  static std::vector<Candidate> makeCandidates(const std::vector<std::string>& segmentTexts,
                                               const std::vector<std::string>& referenceTexts);

  // ---- naming --------------------------------------------------------------
  static Result align(const Transcript& transcript, const std::vector<ReferenceLine>& reference,
                      const std::optional<Uuid>& sourceAssetID, const std::vector<Person>& existingPeople,
                      const Clock& now = systemNow, const NewPersonID& newPersonID = Uuid::random);
  // The chain of greatest total score with strictly increasing segment and
  // non-decreasing reference positions.
  static std::vector<Candidate> selectMonotonicMatches(const std::vector<Candidate>& candidates,
                                                       std::size_t referenceCount);
  static std::vector<Candidate> repairWithHighConfidenceCandidates(const std::vector<Candidate>& chain,
                                                                   const std::vector<Candidate>& candidates,
                                                                   const std::vector<ReferenceLine>& reference);
  static Roster buildRoster(const std::vector<ReferenceLine>& reference, const std::vector<Person>& existingPeople,
                            const std::optional<Uuid>& sourceAssetID, const Clock& now = systemNow,
                            const NewPersonID& newPersonID = Uuid::random);
  // "ref_" and a slug of the name: "Dr. Jane O'Neil" gives "ref_dr_jane_o_neil".
  static std::string stableSpeakerID(std::string_view name);
  // Folded for case, diacritics and width, whitespace runs as single spaces.
  static std::string nameKey(std::string_view name);
};

}  // namespace dedava
