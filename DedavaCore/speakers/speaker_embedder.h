// Voice embeddings: 256 single-precision values of unit length whose dot
// products tell voices apart. A stretch of 16 kHz mono samples is cut into
// consecutive pieces of the network's size; each piece's embedding is scaled
// to unit length and weighted by its duration, and the sum is scaled to unit
// length again. The network behind it is replaceable; the one built in is
// classical: statistics of cepstra and pitch, measured against their typical
// values over many voices, under a fixed seeded projection.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace dedava {

// One model call: a piece of exactly pieceSamples() samples in, an embedding out.
class SpeakerEmbeddingNetwork {
 public:
  virtual ~SpeakerEmbeddingNetwork() = default;
  virtual std::string identity() const = 0;
  virtual std::size_t pieceSamples() const = 0;
  virtual std::vector<float> embedPiece(std::span<const float> piece) const = 0;
};

// Statistics of a three-second piece: the means and spreads of 19 cepstral
// coefficients of 25 ms log-mel frames (10 ms apart), the spreads of their
// frame-to-frame changes, and the level, spread and share of the voice's
// pitch. Each statistic is measured against its typical value over many
// voices, and the result is projected to 256 values by a fixed seeded
// Gaussian matrix. Needs no model file.
class LogMelStatsEmbeddingNetwork final : public SpeakerEmbeddingNetwork {
 public:
  static constexpr std::size_t sampleRate = 16000;
  LogMelStatsEmbeddingNetwork();
  ~LogMelStatsEmbeddingNetwork() override;
  std::string identity() const override { return "logmel-stats-embedder-v2"; }
  std::size_t pieceSamples() const override { return 3 * sampleRate; }
  std::vector<float> embedPiece(std::span<const float> piece) const override;

  static constexpr std::size_t statisticCount = 60;
  // The piece's statistics before they are measured and projected: cepstral
  // means, cepstral spreads, spreads of the changes (19 each), then the mean
  // and spread of the pitch in octaves above 150 Hz and the share of frames
  // with a pitch. Empty when no frame carries sound.
  std::vector<float> statistics(std::span<const float> piece) const;

 private:
  struct Tables;
  std::unique_ptr<const Tables> tables_;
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

  // The built-in classical network; its identity is logged once.
  SpeakerEmbedder();
  explicit SpeakerEmbedder(std::shared_ptr<const SpeakerEmbeddingNetwork> network);

  std::size_t pieceSamples() const { return network_->pieceSamples(); }
  const SpeakerEmbeddingNetwork& network() const { return *network_; }

  // The embedding of the samples (at the network's rate; sampleRate only
  // turns counts into seconds). Throws Failure.
  std::vector<float> embed(std::span<const float> samples, std::size_t sampleRate) const;

 private:
  std::vector<float> embedPiece(std::span<const float> piece) const;
  std::shared_ptr<const SpeakerEmbeddingNetwork> network_;
};

}  // namespace dedava
