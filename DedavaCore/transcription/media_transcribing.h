// The one interface of every transcription engine (the speech transcriber and
// the mock), the stage notices it emits, its error, and the request identity
// whose digest decides whether a stored transcript can be reused.
#pragma once

#include "foundation/cancellation.h"
#include "llmserving/llm_serving_identity.h"
#include "media/media_file.h"
#include "transcript/transcript.h"
#include "transcription/nemotron_speech_models.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dedava {

// A stage notice of a transcription run.
class TranscriberLifecycle {
 public:
  enum class Kind { downloadingModel, extractingAudio, transcribing, warning, loadingModel, detectingSpeech };

  static TranscriberLifecycle downloadingModel(NemotronSpeechModels::Progress progress);
  static TranscriberLifecycle extractingAudio(double fraction);  // 0...1
  static TranscriberLifecycle transcribing(double fraction);     // 0...1
  static TranscriberLifecycle warning(std::string text);        // shown, the run goes on
  static TranscriberLifecycle loadingModel();
  static TranscriberLifecycle detectingSpeech();

  Kind kind() const { return kind_; }
  // The payload of downloadingModel; none for the other kinds.
  const NemotronSpeechModels::Progress* downloadProgress() const;
  // The fraction of extractingAudio and transcribing.
  std::optional<double> fraction() const;
  // The text of warning.
  const std::string* warningText() const;

  bool operator==(const TranscriberLifecycle&) const = default;

 private:
  using Payload = std::variant<std::monostate, NemotronSpeechModels::Progress, double, std::string>;
  TranscriberLifecycle(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  Payload payload_;
};

std::string toString(TranscriberLifecycle::Kind kind);

class TranscriberError : public std::runtime_error {
 public:
  enum class Kind { noAudioTrack };
  explicit TranscriberError(Kind kind);
  Kind kind() const { return kind_; }
  bool operator==(const TranscriberError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

// Which generator, in which decode configuration, a transcript comes from.
struct MediaTranscriptionRequestIdentity {
  static constexpr std::string_view promptRevision = "media-transcription-request-v21-nemotron-transcribe";

  NonServingGeneratorIdentity generator;
  std::vector<std::string> decodeConfiguration;  // one setting per line; order matters

  std::string generationDigest() const;
  bool operator==(const MediaTranscriptionRequestIdentity&) const = default;
};

// Engines run one operation at a time; the callbacks may be called from any
// thread. Every engine states its own qualified type name, which becomes its
// default identity and so enters stored digests.
class MediaTranscribing {
 public:
  using LifecycleCallback = std::function<void(const TranscriberLifecycle&)>;
  using ProgressCallback = std::function<void(double)>;  // overall fraction done, 0...1

  virtual ~MediaTranscribing() = default;

  // The identity of a request with no chosen language; by default the
  // implementation identity with no decode-configuration lines.
  virtual MediaTranscriptionRequestIdentity requestedTranscriptionIdentity() const;
  // By default the requested identity, whatever the language.
  virtual MediaTranscriptionRequestIdentity transcriptionIdentity(const std::optional<std::string>& sourceLanguage) const;

  virtual Transcript transcribe(const MediaFile& file, const LifecycleCallback& lifecycle,
                                const ProgressCallback& progress, const TaskContext& task) = 0;
  // With a source-language name (none: detect it); by default the language is ignored.
  virtual Transcript transcribe(const MediaFile& file, const std::optional<std::string>& sourceLanguage,
                                const LifecycleCallback& lifecycle, const ProgressCallback& progress,
                                const TaskContext& task);
  // Frees what the engine holds between recordings; never fails.
  virtual void releaseResources() = 0;

  const NonServingGeneratorIdentity& implementationIdentity() const { return implementationIdentity_; }

 protected:
  // `qualifiedTypeName` such as "DedavaCore.MockTranscriber".
  explicit MediaTranscribing(std::string_view qualifiedTypeName);

 private:
  NonServingGeneratorIdentity implementationIdentity_;
};

}  // namespace dedava

template <>
struct std::hash<dedava::MediaTranscriptionRequestIdentity> {
  std::size_t operator()(const dedava::MediaTranscriptionRequestIdentity& identity) const noexcept;
};
