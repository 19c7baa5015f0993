// The transcript of one recording: numbered, timed segments with optional word
// timings and speaker labels, the language, the speech model, the generation
// digest and the coverage. Stored as JSON in the package's transcript file and
// in the transcript cache; both pass the schema gate below on reading.
#pragma once

#include "foundation/hashing.h"
#include "foundation/json_value.h"
#include "foundation/schema_version.h"
#include "transcript/transcript_coverage.h"
#include "transcript/missed_speech_audit.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dedava {

struct TranscriptWord {
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<double> probability;

  bool operator==(const TranscriptWord&) const = default;
  void hashInto(HashBuilder& hash) const { hash.add(start).add(end).add(text).add(probability); }
  Json toJson() const;
  static TranscriptWord fromJson(const Json& json, const JsonPath& path);

  // ---- joining word texts (transcript_word_text.cpp) ------------------------
  // The one rule for turning recognised word texts into spoken text. Every
  // surface that shows or exports words (sentences, captions, SRT, the reader,
  // the transcript pane) joins them with spokenText or separator.

  // Whether a scalar belongs to a script written without spaces (Thai, CJK,
  // kana, full-width forms). Hangul is not one: Korean words take spaces.
  static bool isUnspacedScript(char32_t scalar);
  // At least one unspaced-script scalar, and nothing but those, white space
  // and punctuation. Empty text gives false.
  static bool isUnspacedScriptWord(std::string_view text);
  // ".com", "-based", "-5", ",000": a fragment that attaches to the word before.
  static bool continuesPreviousWord(std::string_view text);
  // "" or " ".
  static std::string_view separator(std::string_view previous, std::string_view next);

  // Joins the non-empty texts of any range of string-like values with the
  // right separators; texts are not trimmed.
  template <typename Range>
  static std::string spokenText(const Range& texts) {
    std::string result;
    std::string_view previous;
    bool hasPrevious = false;
    for (const auto& element : texts) {
      std::string_view text(element);
      if (text.empty()) continue;
      if (hasPrevious) result += separator(previous, text);
      result += text;
      previous = text;
      hasPrevious = true;
    }
    return result;
  }
  static std::string spokenText(std::initializer_list<std::string_view> texts) {
    return spokenText<std::initializer_list<std::string_view>>(texts);
  }
};

struct TranscriptSegment {
  std::int64_t id = 0;  // given by the producer; never renumbered here
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<std::string> speakerId;
  std::optional<double> speakerConfidence;
  std::optional<std::vector<TranscriptWord>> words;

  double duration() const { return end - start > 0 ? end - start : 0; }
  // Copy with both speaker values replaced (absent clears).
  TranscriptSegment with(std::optional<std::string> newSpeakerId, std::optional<double> newSpeakerConfidence) const;

  bool operator==(const TranscriptSegment&) const = default;
  void hashInto(HashBuilder& hash) const {
    hash.add(id).add(start).add(end).add(text).add(speakerId).add(speakerConfidence).add(words);
  }
  Json toJson() const;
  static TranscriptSegment fromJson(const Json& json, const JsonPath& path);
};

// A stored transcript of an older schema: the work is redone, clips are kept.
class TranscriptStaleSchemaError : public std::runtime_error {
 public:
  static constexpr std::string_view message =
      "The saved transcript was made by an earlier version and has to be made again. Its clips are kept; Retry "
      "transcribes the recording again.";

  explicit TranscriptStaleSchemaError(std::int64_t foundSchemaVersion)
      : std::runtime_error(std::string(message)), foundSchemaVersion_(foundSchemaVersion) {}
  std::int64_t foundSchemaVersion() const { return foundSchemaVersion_; }
  std::string description() const { return what(); }

  bool operator==(const TranscriptStaleSchemaError& other) const {
    return foundSchemaVersion_ == other.foundSchemaVersion_;
  }

 private:
  std::int64_t foundSchemaVersion_;
};

// The verdict of the quick schema-stamp probe on a stored transcript file.
class TranscriptEnvelopeSchemaVerdict {
 public:
  enum class Kind { stale, fromNewerApp, current, unreadableEnvelope };

  static TranscriptEnvelopeSchemaVerdict stale(std::int64_t foundSchemaVersion);
  static TranscriptEnvelopeSchemaVerdict fromNewerApp(std::int64_t foundSchemaVersion);
  static TranscriptEnvelopeSchemaVerdict current() { return TranscriptEnvelopeSchemaVerdict(Current{}); }
  static TranscriptEnvelopeSchemaVerdict unreadableEnvelope() { return TranscriptEnvelopeSchemaVerdict(Unreadable{}); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const TranscriptStaleSchemaError* staleError() const { return std::get_if<TranscriptStaleSchemaError>(&value_); }
  const SchemaVersionError* newerAppError() const { return std::get_if<SchemaVersionError>(&value_); }

  bool operator==(const TranscriptEnvelopeSchemaVerdict&) const = default;

 private:
  struct Current {
    bool operator==(const Current&) const = default;
  };
  struct Unreadable {
    bool operator==(const Unreadable&) const = default;
  };
  using Value = std::variant<TranscriptStaleSchemaError, SchemaVersionError, Current, Unreadable>;
  explicit TranscriptEnvelopeSchemaVerdict(Value value) : value_(std::move(value)) {}
  Value value_;
};

class Transcript {
 public:
  static constexpr int currentSchemaVersion = 11;
  static constexpr std::string_view schemaStoreName = "TranscriptCache";

  // What a clamp to the media end changed.
  struct MediaDurationClampRecord {
    double mediaDuration = 0;
    std::int64_t droppedSegments = 0;
    std::int64_t clampedSegments = 0;
    double maxClaimedEnd = 0;

    // The line the analysis pipeline logs.
    std::string summary() const;

    bool operator==(const MediaDurationClampRecord&) const = default;
    void hashInto(HashBuilder& hash) const {
      hash.add(mediaDuration).add(droppedSegments).add(clampedSegments).add(maxClaimedEnd);
    }
    Json toJson() const;
    static MediaDurationClampRecord fromJson(const Json& json, const JsonPath& path);
  };

  struct ClampResult;

  // A schema-11 transcript; the segments are put in chronological order.
  Transcript(std::vector<TranscriptSegment> segments, std::optional<std::string> language, std::string modelIdentifier,
             std::optional<std::string> transcriptionGenerationDigest = std::nullopt,
             std::optional<TranscriptCoverage> coverage = std::nullopt);

  const std::vector<TranscriptSegment>& segments() const { return segments_; }
  const std::optional<std::string>& language() const { return language_; }
  const std::string& modelIdentifier() const { return modelIdentifier_; }
  const std::optional<std::string>& transcriptionGenerationDigest() const { return transcriptionGenerationDigest_; }
  const std::optional<TranscriptCoverage>& coverage() const { return coverage_; }
  std::int64_t schemaVersion() const { return schemaVersion_; }

  // Applies the schema gate before reading anything else: a newer version
  // throws SchemaVersionError, an older (or missing) one
  // TranscriptStaleSchemaError; other faults throw JsonDecodeError.
  static Transcript fromJson(const Json& json, const JsonPath& path);
  // Throws JsonEncodeError for a time that is not finite.
  Json toJson() const;
  // Parses and decodes the bytes of a transcript file.
  static Transcript decode(std::string_view bytes, const JsonPath& where = JsonPath("transcript"));

  // Reads only as far as the top-level "schemaVersion" stamp; parses the whole
  // file only when there is none. Never fails.
  static TranscriptEnvelopeSchemaVerdict schemaVerdict(std::string_view bytes);

  // Drops segments that start at or after the media end and cuts those that
  // run past it. The coverage is carried over unchanged.
  ClampResult clampedToMediaDuration(double mediaDuration) const;
  Transcript removingSpeakerLabels() const;
  Transcript replacingSegments(std::vector<TranscriptSegment> segments) const;
  Transcript replacingSegmentsRecomputingCoverage(std::vector<TranscriptSegment> segments) const;
  // The missed-speech audit against the coverage's detected speech.
  std::optional<MissedSpeechAudit::Report> missedSpeech() const;

  bool operator==(const Transcript&) const = default;
  void hashInto(HashBuilder& hash) const {
    hash.add(segments_).add(language_).add(modelIdentifier_).add(transcriptionGenerationDigest_).add(coverage_).add(
        schemaVersion_);
  }

 private:
  Transcript() = default;
  static std::vector<TranscriptSegment> chronological(std::vector<TranscriptSegment> segments);

  std::vector<TranscriptSegment> segments_;
  std::optional<std::string> language_;
  std::string modelIdentifier_;
  std::optional<std::string> transcriptionGenerationDigest_;
  std::optional<TranscriptCoverage> coverage_;
  std::int64_t schemaVersion_ = currentSchemaVersion;
};

struct Transcript::ClampResult {
  Transcript transcript;
  std::optional<MediaDurationClampRecord> record;  // absent when nothing changed
};

}  // namespace dedava
