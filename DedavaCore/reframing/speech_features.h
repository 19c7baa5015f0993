// What the speaker finder hears: mel-frequency cepstral coefficients of
// 16 kHz mono sound, 13 numbers every 10 ms (25 ms frames, a 512-point
// transform, 26 mel filters, a sinusoidal lifter of 22, the log frame energy
// in place of the first coefficient). Four feature frames belong to each
// 1/25 s tick of the picture.
#pragma once

#include <array>
#include <vector>

namespace dedava::ActiveSpeaker {

using FeatureFrame = std::array<float, 13>;

// The log energy of a silent frame, ln 2^-52.
inline constexpr float silentLogEnergy = -36.04365338911715f;

// `filters` triangular mel filters, each nfft / 2 + 1 weights.
std::vector<std::vector<double>> filterbank(int filters, int nfft, double rate);
// The points that bound the filters, filters + 2 of them.
std::vector<double> filterPoints(int filters, int nfft, double rate);

// The feature frames of the samples; none for none.
std::vector<FeatureFrame> mfcc(const std::vector<float>& samples);

}  // namespace dedava::ActiveSpeaker
