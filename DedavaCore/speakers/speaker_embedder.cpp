/*
 * Turns speech samples into unit vectors through a replaceable network. SpeakerEmbedder cuts the
 * samples into pieces, has its network embed them on the work's threads and adds the results up in
 * piece order. The cepstral network takes a piece's statistics, weighs them by its scale and
 * rotates them into the embedding. To adapt to a recording, call fittedTo first and embed with the
 * embedder it returns, since the one it was called on keeps its network. Embeddings are comparable
 * when they share rotation and scale, so those of one recording should come from one fitted
 * embedder.
 */
#include "speakers/speaker_embedder.h"

#include "foundation/core_log.h"
#include "foundation/format.h"
#include "speakers/vector_math.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <set>

namespace dedava {

namespace {

// Another seed gives another rotation, and embeddings made under different rotations cannot be
// compared with each other.
constexpr std::uint32_t rotationSeed = 0x5eed2024;
// The weighed vector is one value longer than the plain statistics; the row stride of the rotation
// and the loop in embedPiece both depend on this length.
constexpr std::size_t weighedCount = VoiceFeatures::statisticCount + 1;
// A fitting piece carries a voice when a pitch is found in at least this
// share of its sounding frames.
constexpr float leastVoicedShare = 0.3f;
// Fitting pieces one thread reads into the same buffer, one after the other.
constexpr std::size_t fittingPiecesPerBlock = 8;

}  // namespace

// Null tells SpeakerEmbedder::fittedTo to keep the network it already has.
std::shared_ptr<const SpeakerEmbeddingNetwork> SpeakerEmbeddingNetwork::fittedTo(std::size_t,
                                                                                 const RecordingSampleReader&,
                                                                                 const ParallelWork&) const {
  return nullptr;
}

// Read-only once built, and handed by shared pointer from a network to those fitted from it.
// Fitting therefore changes the scale alone and does not compute the rotation again.
struct CepstralStatsEmbeddingNetwork::Tables {
  VoiceFeatures features;
  // 256 × weighedCount with orthonormal columns, so that dot products of
  // weighed statistics carry over unchanged.
  std::vector<float> rotation;

  // Draws random columns and makes them orthonormal by Gram-Schmidt. This needs weighedCount to be
  // no larger than the embedding dimension, because 256-value columns cannot hold more than 256
  // orthogonal directions.
  Tables() : rotation(SpeakerEmbedder::dimension * weighedCount) {
    std::mt19937 generator(rotationSeed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::vector<double>> columns(weighedCount, std::vector<double>(SpeakerEmbedder::dimension));
    for (std::size_t c = 0; c < weighedCount; ++c) {
      auto& column = columns[c];
      for (double& v : column) v = normal(generator);
      // Each projection is measured on the column as already reduced by the earlier ones, which
      // keeps rounding errors smaller than projecting the untouched column would.
      for (std::size_t earlier = 0; earlier < c; ++earlier) {
        double projection = 0;
        for (std::size_t d = 0; d < column.size(); ++d) projection += column[d] * columns[earlier][d];
        for (std::size_t d = 0; d < column.size(); ++d) column[d] -= projection * columns[earlier][d];
      }
      double norm = 0;
      for (double v : column) norm += v * v;
      for (double& v : column) v /= std::sqrt(norm);
      // Stored row by row although built by column, so that embedPiece can walk one row as a
      // contiguous run. The work is done in double and rounded to float only here.
      for (std::size_t d = 0; d < column.size(); ++d) rotation[d * weighedCount + c] = static_cast<float>(column[d]);
    }
  }
};

CepstralStatsEmbeddingNetwork::CepstralStatsEmbeddingNetwork()
    : CepstralStatsEmbeddingNetwork(std::make_shared<const Tables>(), VoiceStatisticsScale()) {}

CepstralStatsEmbeddingNetwork::CepstralStatsEmbeddingNetwork(std::shared_ptr<const Tables> tables,
                                                             VoiceStatisticsScale scale)
    : tables_(std::move(tables)), scale_(std::move(scale)) {}

std::vector<float> CepstralStatsEmbeddingNetwork::embedPiece(std::span<const float> piece) const {
  std::vector<float> embedding(SpeakerEmbedder::dimension, 0.0f);
  const auto frames = tables_->features.frames(piece);
  const auto statistics = VoiceFeatures::statistics(frames, 0, frames.count);
  // A piece that yields no statistics gives the zero vector of full length rather than an error,
  // so it still passes the length check in SpeakerEmbedder.
  if (statistics.empty()) return embedding;
  const auto weighed = scale_.weighed(statistics);
  for (std::size_t d = 0; d < embedding.size(); ++d) {
    const float* row = tables_->rotation.data() + d * weighedCount;
    float sum = 0;
    for (std::size_t i = 0; i < weighedCount; ++i) sum += row[i] * weighed[i];
    embedding[d] = sum;
  }
  return embedding;
}

std::shared_ptr<const SpeakerEmbeddingNetwork> CepstralStatsEmbeddingNetwork::fittedTo(
    std::size_t sampleCount, const RecordingSampleReader& read, const ParallelWork& work) const {
  const std::size_t size = pieceSamples();
  // Whole pieces only: at 16 kHz a piece is 48,000 samples, so 160,000 samples give 3 pieces and
  // the last 16,000 take no part in the fitting.
  const std::size_t pieces = sampleCount / size;
  // Each piece's statistics, or none when it carries no voice.
  std::vector<std::vector<float>> pieceStatistics(pieces);
  // Blocks run at once without a lock because each writes only the slots of its own pieces; the
  // sample buffer belongs to one block.
  ParallelLoop::forEachBlock(pieces, fittingPiecesPerBlock, work.threads, [&](std::size_t from, std::size_t to) {
    std::vector<float> piece(size);
    for (std::size_t p = from; p < to; ++p) {
      work.checkStop();
      read(piece, p * size);
      const auto frames = tables_->features.frames(piece);
      auto values = VoiceFeatures::statistics(frames, 0, frames.count);
      // The last statistic is read as the voiced share, so the order of the statistics matters
      // here. A rejected piece leaves its slot empty, which the loop below takes as not kept.
      if (!values.empty() && values.back() >= leastVoicedShare) pieceStatistics[p] = std::move(values);
    }
  });
  std::vector<std::vector<float>> statistics;
  std::vector<std::pair<std::size_t, std::size_t>> neighbours;
  bool previousKept = false;
  // Packs the kept pieces together and notes which of them were adjacent in the recording. With
  // pieces kept, kept, rejected, kept, kept the packed indices are 0 to 3 and the neighbours (0,1)
  // and (2,3); 1 and 2 are not paired, as a rejected piece lay between them.
  for (auto& values : pieceStatistics) {
    const bool kept = !values.empty();
    if (kept) {
      // Must come before the push: size() is still the index this piece is about to take.
      if (previousKept) neighbours.emplace_back(statistics.size() - 1, statistics.size());
      statistics.push_back(std::move(values));
    }
    previousKept = kept;
  }
  // Last chance to stop, since the fit below is not given the work.
  work.checkStop();
  // Plain new, because std::make_shared cannot reach the private constructor.
  return std::shared_ptr<const CepstralStatsEmbeddingNetwork>(
      new CepstralStatsEmbeddingNetwork(tables_, VoiceStatisticsScale::fit(statistics, neighbours)));
}

SpeakerEmbedder::Failure SpeakerEmbedder::Failure::unexpectedOutput(const std::string& text) {
  return Failure(Kind::unexpectedOutput, "Speaker embedding model returned " + text + ".");
}

SpeakerEmbedder::Failure SpeakerEmbedder::Failure::noSpeech() {
  return Failure(Kind::noSpeech, "Speaker embedding was asked to embed no audio.");
}

SpeakerEmbedder::SpeakerEmbedder() : SpeakerEmbedder(std::make_shared<CepstralStatsEmbeddingNetwork>()) {}

// The set is shared by all threads that make embedders, hence the mutex. A fitted cepstral network
// has the same identity as the unfitted one, so fitting adds no log line.
SpeakerEmbedder::SpeakerEmbedder(std::shared_ptr<const SpeakerEmbeddingNetwork> network) : network_(std::move(network)) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  const std::string identity = network_->identity();
  std::lock_guard lock(mutex);
  if (logged.insert(identity).second) CoreLog::info("SpeakerEmbedder: using " + identity);
}

SpeakerEmbedder SpeakerEmbedder::fittedTo(std::size_t sampleCount, const RecordingSampleReader& read,
                                          const ParallelWork& work) const {
  auto fitted = network_->fittedTo(sampleCount, read, work);
  return SpeakerEmbedder(fitted ? std::move(fitted) : network_);
}

// One network call on the piece, tiled from its start to the network's size.
std::vector<float> SpeakerEmbedder::embedPiece(std::span<const float> piece) const {
  const std::size_t size = network_->pieceSamples();
  std::vector<float> input(size);
  // A full piece is copied as it is; a shorter one repeats. With a size of 48,000, a piece of
  // 20,000 samples goes in twice, followed by its first 8,000. The piece must not be empty, or the
  // remainder would divide by zero; embed makes sure of that.
  for (std::size_t i = 0; i < size; ++i) input[i] = piece[i % piece.size()];
  auto embedding = network_->embedPiece(input);
  // Networks are replaceable, and embed reads exactly this many values from each result.
  if (embedding.size() != dimension) throw Failure::unexpectedOutput("no " + formatInteger(dimension) + "-D embedding");
  return embedding;
}

std::vector<float> SpeakerEmbedder::embed(std::span<const float> samples, std::size_t sampleRate,
                                          const ParallelWork& work) const {
  // With a rate of 0 the loop below would never end, as no unsigned remainder is less than 0, and
  // the weights would divide by zero.
  if (sampleRate == 0) throw std::invalid_argument("Speaker embedding needs a sample rate above zero.");
  if (samples.empty()) throw Failure::noSpeech();
  const std::size_t size = network_->pieceSamples();
  // The pieces: consecutive stretches of the network's size; a shorter last
  // stretch only when it holds a second or more.
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::size_t start = 0;
  // The first piece is taken however short it is. At 16,000 samples a second and a size of 48,000,
  // 100,000 samples give two pieces and the last 4,000 are dropped, while 112,000 give a third
  // piece of exactly one second.
  for (bool last = false; !last;) {
    std::size_t end = std::min(start + size, samples.size());
    last = samples.size() - end < sampleRate;
    pieces.emplace_back(start, end);
    start = end;
  }
  std::vector<std::vector<float>> embeddings(pieces.size());
  ParallelLoop::forEachIndex(pieces.size(), work.threads, [&](std::size_t p) {
    work.checkStop();
    const auto [from, to] = pieces[p];
    // Scaled before the weighting, so that a piece counts by its duration and not by the length of
    // the vector the network returned.
    embeddings[p] = VectorMath::l2Normalized(embedPiece(samples.subspan(from, to - from)));
  });
  std::vector<float> sum(dimension, 0.0f);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    // Uses the piece's own length, not the tiled one: a three-second piece weighs 3, a last piece
    // of one second weighs 1.
    float weight = static_cast<float>(pieces[p].second - pieces[p].first) / static_cast<float>(sampleRate);
    for (std::size_t i = 0; i < dimension; ++i) sum[i] += embeddings[p][i] * weight;
  }
  return VectorMath::l2Normalized(sum);
}

}  // namespace dedava
