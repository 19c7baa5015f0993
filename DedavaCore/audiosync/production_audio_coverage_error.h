// The refusal of a cut whose separate recorder does not run for the whole
// clip: rendered, that stretch would be silent.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace dedava {

class ProductionAudioCoverageError : public std::runtime_error {
 public:
  // Up to this much missing sound at either end of a clip is accepted.
  static constexpr double toleranceSeconds = 0.04;

  // Each uncovered stretch is kept as at most `cutDuration`.
  ProductionAudioCoverageError(std::string recorderName, double uncoveredHead, double uncoveredTail,
                               double cutDuration);

  // `start` + `offset` and `end` + `offset` are the recorder times of the
  // clip's first and last moment. Nothing when the recorder covers the clip
  // within the tolerance.
  static std::optional<ProductionAudioCoverageError> check(double start, double end, double offset,
                                                           double recorderDuration, const std::string& recorderName);

  const std::string& recorderName() const { return recorderName_; }
  double uncoveredHead() const { return uncoveredHead_; }
  double uncoveredTail() const { return uncoveredTail_; }
  double cutDuration() const { return cutDuration_; }

  bool operator==(const ProductionAudioCoverageError& other) const {
    return recorderName_ == other.recorderName_ && uncoveredHead_ == other.uncoveredHead_ &&
           uncoveredTail_ == other.uncoveredTail_ && cutDuration_ == other.cutDuration_;
  }

  static std::string describe(const std::string& recorderName, double uncoveredHead, double uncoveredTail,
                              double cutDuration);

 private:
  std::string recorderName_;
  double uncoveredHead_;
  double uncoveredTail_;
  double cutDuration_;
};

}  // namespace dedava
