/*
 * Builds, stores and edits transcripts while keeping one invariant: segments are ordered by start
 * time, with NaN starts last. The public constructor, the JSON reader and replacingSegments each
 * sort through chronological, and the editing methods go through replacingSegments, so they return
 * a new value in order and leave the original alone. Reading starts with the schema gate, which
 * rejects a stamp other than the current one before a segment is decoded. Coverage travels with
 * the copies unchanged, except where it is explicitly recomputed from the new segments.
 */
#include "transcript/transcript.h"

#include "foundation/format.h"
#include "foundation/json_codec.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

namespace dedava {

namespace {

// Starts that are not numbers sort after every number, among themselves in
// input order, so the comparison stays a strict weak order.
bool startsBefore(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// The stamp is read as 64 bits but the version error is given an int. Saturating keeps the
// reported number on the right side: 3000000000 is shown as 2147483647 instead of wrapping to a
// negative version.
int clampedToInt(std::int64_t value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

// ---- records ----------------------------------------------------------------

Json TranscriptWord::toJson() const {
  return JsonObjectWriter().set("start", start).set("end", end).set("text", text).set("probability", probability).take();
}

TranscriptWord TranscriptWord::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  // The values fill the struct by position, so their order must follow the member order in
  // TranscriptWord. Swapping start and end would still compile.
  return {reader.required<double>("start"), reader.required<double>("end"), reader.required<std::string>("text"),
          reader.optional<double>("probability")};
}

TranscriptSegment TranscriptSegment::with(std::optional<std::string> newSpeakerId,
                                          std::optional<double> newSpeakerConfidence) const {
  TranscriptSegment copy = *this;
  copy.speakerId = std::move(newSpeakerId);
  copy.speakerConfidence = newSpeakerConfidence;
  return copy;
}

Json TranscriptSegment::toJson() const {
  return JsonObjectWriter()
      .set("id", id)
      .set("start", start)
      .set("end", end)
      .set("text", text)
      .set("speakerId", speakerId)
      .set("speakerConfidence", speakerConfidence)
      .set("words", words)
      .take();
}

TranscriptSegment TranscriptSegment::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  TranscriptSegment segment;
  segment.id = reader.required<std::int64_t>("id");
  segment.start = reader.required<double>("start");
  segment.end = reader.required<double>("end");
  segment.text = reader.required<std::string>("text");
  segment.speakerId = reader.optional<std::string>("speakerId");
  segment.speakerConfidence = reader.optional<double>("speakerConfidence");
  // A missing list stays absent and does not become an empty one; toJson and operator== work on
  // that same optional.
  segment.words = reader.optional<std::vector<TranscriptWord>>("words");
  return segment;
}

TranscriptEnvelopeSchemaVerdict TranscriptEnvelopeSchemaVerdict::stale(std::int64_t foundSchemaVersion) {
  return TranscriptEnvelopeSchemaVerdict(TranscriptStaleSchemaError(foundSchemaVersion));
}

TranscriptEnvelopeSchemaVerdict TranscriptEnvelopeSchemaVerdict::fromNewerApp(std::int64_t foundSchemaVersion) {
  // Built from the same store name, clamped version and current version as the error fromJson
  // throws, so the probe and the full read report a newer file alike.
  return TranscriptEnvelopeSchemaVerdict(SchemaVersionError::fileFromNewerApp(
      std::string(Transcript::schemaStoreName), clampedToInt(foundSchemaVersion), Transcript::currentSchemaVersion));
}

std::string Transcript::MediaDurationClampRecord::summary() const {
  return "Transcript overran the media end (claimed " + formatFixed(maxClaimedEnd, 2) + "s vs " +
         formatFixed(mediaDuration, 2) + "s): dropped " + formatInteger(droppedSegments) +
         " segment(s) past the end, end-clamped " + formatInteger(clampedSegments) + ".";
}

Json Transcript::MediaDurationClampRecord::toJson() const {
  return JsonObjectWriter()
      .set("mediaDuration", mediaDuration)
      .set("droppedSegments", droppedSegments)
      .set("clampedSegments", clampedSegments)
      .set("maxClaimedEnd", maxClaimedEnd)
      .take();
}

Transcript::MediaDurationClampRecord Transcript::MediaDurationClampRecord::fromJson(const Json& json,
                                                                                   const JsonPath& path) {
  JsonObjectReader reader(json, path);
  return {reader.required<double>("mediaDuration"), reader.required<std::int64_t>("droppedSegments"),
          reader.required<std::int64_t>("clampedSegments"), reader.required<double>("maxClaimedEnd")};
}

// ---- transcript -------------------------------------------------------------

Transcript::Transcript(std::vector<TranscriptSegment> segments, std::optional<std::string> language,
                       std::string modelIdentifier, std::optional<std::string> transcriptionGenerationDigest,
                       std::optional<TranscriptCoverage> coverage)
    : segments_(chronological(std::move(segments))),
      language_(std::move(language)),
      modelIdentifier_(std::move(modelIdentifier)),
      transcriptionGenerationDigest_(std::move(transcriptionGenerationDigest)),
      coverage_(std::move(coverage)) {}

std::vector<TranscriptSegment> Transcript::chronological(std::vector<TranscriptSegment> segments) {
  // Stability matters: segments with equal starts keep their input order, so sorting again changes
  // nothing. Starts of 5, NaN, 2, 5 come out as 2, 5, 5, NaN, with the two fives in their first
  // order. Ids move with their segments.
  std::stable_sort(segments.begin(), segments.end(),
                   [](const TranscriptSegment& a, const TranscriptSegment& b) { return startsBefore(a.start, b.start); });
  return segments;
}

Transcript Transcript::fromJson(const Json& json, const JsonPath& path) {
  JsonObjectReader reader(json, path);
  // A file without a stamp is treated as legacyVersion and goes through the same two checks below.
  std::int64_t version = reader.optional<std::int64_t>("schemaVersion").value_or(legacyVersion);
  if (version > currentSchemaVersion) {
    throw SchemaVersionError::fileFromNewerApp(std::string(schemaStoreName), clampedToInt(version),
                                               currentSchemaVersion);
  }
  // Newer versions have already thrown, so a mismatch here means an older one. With the current
  // version at 11, a stamp of 12 gives the newer-app error above and 10 gives the stale error.
  if (version != currentSchemaVersion) throw TranscriptStaleSchemaError(version);

  Transcript transcript;
  // The private default constructor does not sort, so the order has to be established here; a
  // stored file may list its segments in another order.
  transcript.segments_ = chronological(reader.required<std::vector<TranscriptSegment>>("segments"));
  transcript.language_ = reader.optional<std::string>("language");
  transcript.modelIdentifier_ = reader.required<std::string>("modelIdentifier");
  transcript.transcriptionGenerationDigest_ = reader.optional<std::string>("transcriptionGenerationDigest");
  transcript.coverage_ = reader.optional<TranscriptCoverage>("coverage");
  transcript.schemaVersion_ = currentSchemaVersion;
  return transcript;
}

Json Transcript::toJson() const {
  return JsonObjectWriter()
      .set("schemaVersion", schemaVersion_)
      .set("segments", segments_)
      .set("language", language_)
      .set("modelIdentifier", modelIdentifier_)
      .set("transcriptionGenerationDigest", transcriptionGenerationDigest_)
      .set("coverage", coverage_)
      .take();
}

Transcript Transcript::decode(std::string_view bytes, const JsonPath& where) {
  return decodeJson<Transcript>(parseJson(bytes, where), where);
}

Transcript::ClampResult Transcript::clampedToMediaDuration(double mediaDuration) const {
  double claimedEnd = 0;
  // The latest end any segment claims. A NaN end fails the comparison and is passed over, and the
  // result is never below zero.
  for (const auto& segment : segments_) {
    if (segment.end > claimedEnd) claimedEnd = segment.end;
  }
  // Nothing is clamped when the duration is unusable or no end lies beyond it. With media of 60 s
  // and a latest end of exactly 60, the copy is returned without a record.
  if (!std::isfinite(mediaDuration) || mediaDuration <= 0 || !(mediaDuration < claimedEnd)) {
    return {*this, std::nullopt};
  }

  MediaDurationClampRecord record{mediaDuration, 0, 0, claimedEnd};
  std::vector<TranscriptSegment> kept;
  kept.reserve(segments_.size());
  // With media of 60 s, a segment 50–60 is kept as it is, 58–63 becomes 58–60, and 60–64 is
  // dropped. The record then holds one dropped, one clamped and a claimed end of 64.
  for (const auto& segment : segments_) {
    if (!(segment.start < mediaDuration)) {  // at or past the end, or no number at all
      ++record.droppedSegments;
      continue;
    }
    // A NaN end fails this test as well, so such a segment takes the cutting path and receives the
    // media end.
    if (segment.end <= mediaDuration) {
      kept.push_back(segment);
      continue;
    }
    TranscriptSegment cut = segment;
    cut.end = mediaDuration;
    // Words follow the same limit as their segment: those starting at or past the end go, and
    // those running over it are shortened. If none remain the list is empty but present. The
    // segment's text is not rebuilt from the remaining words.
    if (segment.words) {
      std::vector<TranscriptWord> words;
      for (const auto& word : *segment.words) {
        if (!(word.start < mediaDuration)) continue;
        TranscriptWord keptWord = word;
        // Written as a negation so that a NaN word end is replaced too.
        if (!(keptWord.end <= mediaDuration)) keptWord.end = mediaDuration;
        words.push_back(std::move(keptWord));
      }
      cut.words = std::move(words);
    }
    ++record.clampedSegments;
    kept.push_back(std::move(cut));
  }
  return {replacingSegments(std::move(kept)), record};
}

Transcript Transcript::removingSpeakerLabels() const {
  std::vector<TranscriptSegment> segments;
  segments.reserve(segments_.size());
  for (const auto& segment : segments_) segments.push_back(segment.with(std::nullopt, std::nullopt));
  return replacingSegments(std::move(segments));
}

// Language, model, digest and coverage are copied as they are. Callers whose new segments should
// be reflected in the coverage need the recomputing variant below.
Transcript Transcript::replacingSegments(std::vector<TranscriptSegment> segments) const {
  Transcript copy = *this;
  copy.segments_ = chronological(std::move(segments));
  return copy;
}

Transcript Transcript::replacingSegmentsRecomputingCoverage(std::vector<TranscriptSegment> segments) const {
  Transcript copy = replacingSegments(std::move(segments));
  // Only an existing coverage is recomputed; a transcript without one stays without. The source
  // duration, no-speech ranges, unread ranges and detected speech are inputs taken from the old
  // coverage, and the segments are the already sorted ones of the copy.
  if (coverage_) {
    copy.coverage_ = TranscriptCoverage::make(coverage_->sourceDuration, copy.segments_,
                                              coverage_->modelReportedNoSpeechRanges, coverage_->unreadRanges,
                                              coverage_->detectedSpeech);
  }
  return copy;
}

std::optional<MissedSpeechAudit::Report> Transcript::missedSpeech() const {
  // An absent report means there was no detected speech to compare with, not that no speech was
  // missed.
  if (!coverage_ || !coverage_->detectedSpeech) return std::nullopt;
  const auto& detected = *coverage_->detectedSpeech;
  // The comparison stops at the shorter of the two durations: a 600 s source whose detector
  // covered 598.5 s is audited to 598.5.
  double duration = std::min(coverage_->sourceDuration, detected.audioDuration);
  return MissedSpeechAudit::compare(detected.ranges, segments_, duration);
}

}  // namespace dedava
