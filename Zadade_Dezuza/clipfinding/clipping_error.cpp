/*
 * Builds each clipping failure from a kind, a payload and a finished sentence for the user. The
 * named factories are the way to make one, since the constructor is private, and they keep kind,
 * payload and wording in step. The texts for outdated readings are plain strings made separately;
 * a caller can wrap one with the outdatedReading factory to throw it.
 */
#include "clipfinding/clipping_error.h"

#include "look/dezuza_branding.h"

namespace dedava::dezuza {

// The text goes to the runtime_error base and comes back from what(). Equality looks at kind and
// payload only, so the payload must carry whatever tells two errors of one kind apart.
ClippingError::ClippingError(Kind kind, std::string payload, const std::string& text)
    : std::runtime_error(text), kind_(kind), payload_(std::move(payload)) {}

ClippingError ClippingError::manifestCheckpointFailed(const std::string& message) {
  return {Kind::manifestCheckpointFailed, message, "The project checkpoint failed: " + message};
}

ClippingError ClippingError::transcriptUnavailable(const std::string& name) {
  return {Kind::transcriptUnavailable, name,
          "The transcript of " + name + " could not be loaded, so nothing was read. Retry reads it again."};
}

ClippingError ClippingError::wordTimingsUnavailable(const std::string& name) {
  return {Kind::wordTimingsUnavailable, name,
          "The transcript of " + name +
              " contains speech or unread ranges but no usable word timings, so no clips could be selected. Retry "
              "checks the transcript again."};
}

ClippingError ClippingError::sourceChanged(const std::string& name) {
  return {Kind::sourceChanged, name,
          name +
              " or its transcript changed while it was being read, so the reading was discarded. Retry reads the "
              "current material."};
}

ClippingError ClippingError::staleRecord(const std::string& name) {
  return {Kind::staleRecord, name,
          "The saved reading of " + name +
              " was made by an earlier version and needs to be rebuilt. Retry reads it again and replaces unedited "
              "automatic clips. Your own clips, saved edits and curation are kept."};
}

ClippingError ClippingError::unknownOlderClipOwnership(const std::string& name) {
  return {Kind::unknownOlderClipOwnership, name,
          "The older automatic clips in " + name +
              " cannot be safely matched to this reader. They have been kept. Start a new session from the recording "
              "to read it again."};
}

// The message serves as both payload and text, so two outdated readings are equal only when their
// whole messages match.
ClippingError ClippingError::outdatedReading(const std::string& message) {
  return {Kind::outdatedReading, message, message};
}

// With an empty payload, any two errors of this kind compare equal.
ClippingError ClippingError::projectUnavailable() {
  return {Kind::projectUnavailable, {}, "The project is no longer open, so nothing was read."};
}

ClippingError ClippingError::sourceUnavailable() {
  return {Kind::sourceUnavailable, {}, "The source is no longer an analyzed part of the project, so nothing was read."};
}

// Begins with a space because callers put the recording's name directly in front.
std::string ClippingError::earlierVersionText() {
  return " was read by an earlier version of " + std::string(DezuzaBranding::productName) + ".";
}

namespace {

// Both the prompt revision and the parameters must match for `sameReaderText` to be used. If
// either differs, the earlier-version text takes its place, whatever else may have changed.
// `sameReaderText` has to bring its own leading space or apostrophe, as it is joined straight to
// the name.
std::string outdatedText(const std::string& name, const TranscriptReader::Record& record,
                         const TranscriptReader::Parameters& parameters, std::string_view sameReaderText) {
  const bool sameReader = record.promptRevision == TranscriptReader::promptRevision && record.parameters == parameters;
  return name + (sameReader ? std::string(sameReaderText) : ClippingError::earlierVersionText()) +
         std::string(ClippingError::rereadSentence);
}

}  // namespace

std::string ClippingError::outdatedReadingText(const std::string& name, const TranscriptReader::Record& record,
                                               const TranscriptReader::Parameters& parameters) {
  return outdatedText(name, record, parameters,
                      "'s transcript, its speakers or the recorder it plays changed after it was read.");
}

std::string ClippingError::otherSetupText(const std::string& name, const TranscriptReader::Record& record,
                                          const TranscriptReader::Parameters& parameters) {
  return outdatedText(name, record, parameters, " was being read with a different AI model setup.");
}

}  // namespace dedava::dezuza
