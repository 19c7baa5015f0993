// Fine timing of a camera against its recorder on decoded audio. A pairing
// from transcript words is only as exact as word timestamps, one from onset
// matching only as exact as 10 ms feature frames; fine timing places short
// camera windows along the whole video, finds each in a slightly larger
// recorder window with a band-limited phase-transform correlation, and fits
// offset and drift through the points that agree. The acoustic refinement
// makes one coarse measurement near the start with onset envelopes, to rescue
// a transcript offset that is off by up to a second.
//
// Time model: recorder time r belongs to camera time c when
// r = offset + (1 + driftRate) × c.
#pragma once

#include "audiosync/audio_onset_correlator.h"
#include "audiosync/audio_sync_candidate_cache.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace dedava {

class AudioSyncFineTiming {
 public:
  struct Recording {
    std::filesystem::path url;
    double duration = 0;  // seconds; zero or not finite when unknown
    // Its audio as a feature build of this run decoded it; windows are then
    // taken from there instead of being decoded again.
    std::shared_ptr<const DiskBackedSamples> samples;
  };

  // A window's camera start and the recorder time measured for it.
  struct Point {
    double camera = 0;
    double recorder = 0;
    bool operator==(const Point&) const = default;
  };

  struct Result {
    double offset = 0;
    double driftRate = 0;
    int points = 0;  // fine points the result rests on
    bool operator==(const Result&) const = default;
  };

  struct WindowPlan {
    double windowSeconds = 0;
    std::vector<double> starts;
    bool operator==(const WindowPlan&) const = default;
  };

  // Takes the sample rate and drift limit from `config`; reads through the
  // decoder (the cache's by default).
  explicit AudioSyncFineTiming(AudioOnsetCorrelator::Config config = {},
                               AudioSyncDecoder decoder = AudioSyncDecoder::ffmpeg());

  // Fine points along the whole camera, searched within ±radius of the
  // approximate line, fitted into offset and drift. None when too few points
  // agree or the camera's length is unknown. The windows of each file are
  // read in one pass, the camera's and the recorder's at the same time.
  // Throws CancelledError only.
  std::optional<Result> refineAlongClip(const Recording& camera, const Recording& recorder, double offset,
                                        double driftRate, double radius, int minimumAgreeing,
                                        const std::stop_token& stopToken = {}) const;

  // One onset-envelope measurement near the start: the offset when it lies
  // within 1 s of the approximate one. Throws CancelledError only.
  std::optional<double> refineOffsetAcoustically(const Recording& camera, const Recording& recorder,
                                                 double approximateOffset, double driftRate,
                                                 const std::stop_token& stopToken = {}) const;

  // The steps of refineAlongClip. A duration that is unknown (zero, negative
  // or not finite) plans no window.
  static std::optional<WindowPlan> windowPlan(double cameraDuration, int minimumAgreeing);
  // The points that agree within 20 ms on one line, or none.
  std::optional<std::vector<Point>> consensus(const std::vector<Point>& points, std::size_t startCount,
                                              int minimumAgreeing) const;
  Result fit(const std::vector<Point>& points, double driftRate) const;

 private:
  // The samples of each range; none on a read failure; throws
  // CancelledError when stopped.
  std::optional<std::vector<std::vector<float>>> read(const Recording& recording,
                                                      const std::vector<AudioSyncDecoder::SampleRange>& ranges,
                                                      const std::stop_token& stopToken) const;
  std::optional<std::vector<float>> read(const Recording& recording, double start, double duration,
                                         const std::stop_token& stopToken) const;

  AudioOnsetCorrelator::Config config_;
  AudioSyncDecoder decoder_;
};

}  // namespace dedava
