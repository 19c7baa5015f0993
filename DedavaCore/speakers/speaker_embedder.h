// Voice embeddings: 256 single-precision values of unit length whose dot
// products tell voices apart. A stretch of 16 kHz mono samples is cut into
// consecutive pieces of the network's size; each piece's embedding is scaled
// to unit length and weighted by its duration, and the sum is scaled to unit
// length again. The network behind it is replaceable; the one built in is
// classical: cepstral and pitch statistics weighed by a scale fitted to the
// recording at hand (speechkit/voice_statistics.h), under a fixed seeded
// rotation into 256 values.
#pragma once

#include "runtime/parallel_loop.h"
#include "speechkit/voice_statistics.h"
#include "transcription/diarization_tuning.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

// Copies samples [offset, offset + destination.size()) of a recording.
using RecordingSampleReader = std::function<void(std::span<float> destination, std::size_t offset)>;

// One model call: a piece of exactly pieceSamples() samples in, an embedding out.
class SpeakerEmbeddingNetwork {
 public:
  virtual ~SpeakerEmbeddingNetwork() = default;
  virtual std::string identity() const = 0;
  virtual std::size_t pieceSamples() const = 0;
  virtual std::vector<float> embedPiece(std::span<const float> piece) const = 0;
  // How the window voice linker scores clusters of this network's voices:
  // their mean pairwise similarity, as for a trained network, unless the
  // network's voices need another score (ClusterScore says why).
  virtual ClusterScore clusterScore() const { return ClusterScore::meanPairwiseSimilarity; }
  // The network fitted to one recording of sampleCount samples at 16 kHz,
  // or none when the network is the same for every recording. The reader is
  // called from the work's threads at once; the stop is checked per piece.
  virtual std::shared_ptr<const SpeakerEmbeddingNetwork> fittedTo(std::size_t sampleCount,
                                                                  const RecordingSampleReader& read,
                                                                  const ParallelWork& work) const;
};

// The statistics of a three-second piece (speechkit/voice_statistics.h),
// weighed by the scale fitted to the recording, in a fixed seeded rotation
// to 256 values. Unfitted, the scale leaves the statistics as they are,
// which says little about voices: the diarizer fits it to every recording.
// Needs no model file.
class CepstralStatsEmbeddingNetwork final : public SpeakerEmbeddingNetwork {
 public:
  static constexpr std::size_t sampleRate = VoiceFeatures::sampleRate;
  CepstralStatsEmbeddingNetwork();
  std::string identity() const override { return "cepstral-stats-embedder-v3"; }
  std::size_t pieceSamples() const override { return 3 * sampleRate; }
  std::vector<float> embedPiece(std::span<const float> piece) const override;
  // Its voices of one speaker vary from window to window.
  ClusterScore clusterScore() const override { return ClusterScore::summedVoiceCosine; }
  // Fitted to the statistics of the recording's consecutive three-second
  // pieces that carry a voice; the pieces' statistics are taken on the
  // work's threads, the fitting itself on the calling one.
  std::shared_ptr<const SpeakerEmbeddingNetwork> fittedTo(std::size_t sampleCount, const RecordingSampleReader& read,
                                                          const ParallelWork& work) const override;

  const VoiceStatisticsScale& scale() const { return scale_; }

 private:
  struct Tables;
  CepstralStatsEmbeddingNetwork(std::shared_ptr<const Tables> tables, VoiceStatisticsScale scale);
  std::shared_ptr<const Tables> tables_;
  VoiceStatisticsScale scale_;
};

class SpeakerEmbedder {
 public:
  static constexpr std::size_t dimension = 256;

  class Failure : public std::runtime_error {
   public:
    enum class Kind { unexpectedOutput, noSpeech };
    static Failure unexpectedOutput(const std::string& text);
    static Failure noSpeech();
    Kind kind() const { return kind_; }

   private:
    Failure(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
  };

  // The built-in classical network. Each network identity is logged once per
  // process, when the first embedder of it is made.
  SpeakerEmbedder();
  explicit SpeakerEmbedder(std::shared_ptr<const SpeakerEmbeddingNetwork> network);

  std::size_t pieceSamples() const { return network_->pieceSamples(); }
  const SpeakerEmbeddingNetwork& network() const { return *network_; }

  // This embedder with its network fitted to the recording (itself when the
  // network needs no fitting). Throws CancelledError once the work's stop
  // is requested.
  SpeakerEmbedder fittedTo(std::size_t sampleCount, const RecordingSampleReader& read,
                           const ParallelWork& work = {}) const;

  // The embedding of the samples (at the network's rate; sampleRate only
  // turns counts into seconds). Throws Failure, and std::invalid_argument
  // for a sample rate of 0. The pieces are embedded on the work's threads
  // and summed in their order, so the result does not depend on the thread
  // count; the stop is checked per piece (CancelledError).
  std::vector<float> embed(std::span<const float> samples, std::size_t sampleRate, const ParallelWork& work = {}) const;

 private:
  std::vector<float> embedPiece(std::span<const float> piece) const;
  std::shared_ptr<const SpeakerEmbeddingNetwork> network_;
};

}  // namespace dedava
