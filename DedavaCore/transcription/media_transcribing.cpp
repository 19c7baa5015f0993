/*
 * Implements the stage notices, the request identity and the default behaviour that transcription
 * engines inherit. A notice pairs a kind with a variant payload, and the factories are what keep
 * the two in step. The identity defaults chain from the language-aware call to the plain one, and
 * transcribe does the same, so an engine that ignores the language overrides only the plain
 * versions. Identities can be compared, hashed and digested.
 */
#include "transcription/media_transcribing.h"

namespace dedava {

// ---- stage notices ----------------------------------------------------------------

TranscriberLifecycle TranscriberLifecycle::downloadingModel(NemotronSpeechModels::Progress progress) {
  return {Kind::downloadingModel, std::move(progress)};
}
// The fraction is stored as given, with no clamping, so callers must keep it within 0 to 1.
TranscriberLifecycle TranscriberLifecycle::extractingAudio(double fraction) { return {Kind::extractingAudio, fraction}; }
TranscriberLifecycle TranscriberLifecycle::transcribing(double fraction) { return {Kind::transcribing, fraction}; }
TranscriberLifecycle TranscriberLifecycle::warning(std::string text) { return {Kind::warning, std::move(text)}; }
TranscriberLifecycle TranscriberLifecycle::loadingModel() { return {Kind::loadingModel, std::monostate{}}; }
TranscriberLifecycle TranscriberLifecycle::detectingSpeech() { return {Kind::detectingSpeech, std::monostate{}}; }

const NemotronSpeechModels::Progress* TranscriberLifecycle::downloadProgress() const {
  // Null unless the payload is a download progress. The pointer refers into this notice and must
  // not outlive it.
  return std::get_if<NemotronSpeechModels::Progress>(&payload_);
}

std::optional<double> TranscriberLifecycle::fraction() const {
  // Tests the payload, not the kind, so both fraction-carrying kinds are served by the one check.
  if (const auto* value = std::get_if<double>(&payload_)) return *value;
  return std::nullopt;
}

const std::string* TranscriberLifecycle::warningText() const { return std::get_if<std::string>(&payload_); }

std::string toString(TranscriberLifecycle::Kind kind) {
  using Kind = TranscriberLifecycle::Kind;
  switch (kind) {
    case Kind::downloadingModel: return "downloadingModel";
    case Kind::extractingAudio: return "extractingAudio";
    case Kind::transcribing: return "transcribing";
    case Kind::warning: return "warning";
    case Kind::loadingModel: return "loadingModel";
    case Kind::detectingSpeech: return "detectingSpeech";
  }
  return {};
}

TranscriberError::TranscriberError(Kind kind)
    : std::runtime_error("No audio track was found in this recording."), kind_(kind) {}

// ---- identity ---------------------------------------------------------------------

std::string MediaTranscriptionRequestIdentity::generationDigest() const {
  // The digest takes in the configuration lines, the generator and the prompt revision, so
  // changing promptRevision affects the digest of every request.
  return GenerationDigest::digest(decodeConfiguration, generator, std::string(promptRevision));
}

// ---- interface defaults -----------------------------------------------------------

MediaTranscribing::MediaTranscribing(std::string_view qualifiedTypeName)
    : implementationIdentity_(NonServingGeneratorIdentity::transcriberImplementation(qualifiedTypeName)) {}

MediaTranscriptionRequestIdentity MediaTranscribing::requestedTranscriptionIdentity() const {
  return {implementationIdentity_, {}};
}

MediaTranscriptionRequestIdentity MediaTranscribing::transcriptionIdentity(const std::optional<std::string>&) const {
  // A virtual call, so an engine that overrides only requestedTranscriptionIdentity gets its own
  // identity here too. An engine whose result depends on the language must override this as well,
  // or requests in different languages share one digest.
  return requestedTranscriptionIdentity();
}

Transcript MediaTranscribing::transcribe(const MediaFile& file, const std::optional<std::string>&,
                                         const LifecycleCallback& lifecycle, const ProgressCallback& progress,
                                         const TaskContext& task) {
  // Selects the pure virtual overload, which has no language parameter, so the engine's own
  // implementation runs.
  return transcribe(file, lifecycle, progress, task);
}

}  // namespace dedava

std::size_t std::hash<dedava::MediaTranscriptionRequestIdentity>::operator()(
    const dedava::MediaTranscriptionRequestIdentity& identity) const noexcept {
  std::size_t seed = std::hash<dedava::NonServingGeneratorIdentity>()(identity.generator);
  // Shifting the seed into each step makes the result depend on order, in keeping with equality:
  // the lines a, b and b, a are different configurations.
  auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  // Mixing in the count first separates an empty configuration from the bare generator hash.
  mix(identity.decodeConfiguration.size());
  for (const auto& line : identity.decodeConfiguration) mix(std::hash<std::string>()(line));
  return seed;
}
