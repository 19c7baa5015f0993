/*
 * Turns BT.2020 HLG or PQ signals into BT.709 SDR in two ways: one colour at a time in double
 * precision by formula, and whole runs of pixels in float by lookup tables filled from those same
 * formulas. In both, a signal becomes light, HLG light gets its luminance-dependent gain, the
 * matrix changes the primaries, highlights are compressed and the result is encoded. The tables
 * and the matrix are built on first use and only read afterwards. The matrix step and the
 * highlight mapping are written out again in convert(), so a change to bt709Of or sdrLight has to
 * be repeated there.
 */
#include "media/hdr_to_sdr.h"

#include <algorithm>
#include <cmath>

namespace dedava {

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

// BT.2100's HLG and PQ constants.
constexpr double hlgA = 0.17883277, hlgB = 0.28466892, hlgC = 0.55991073;
constexpr double hlgDisplayPeakNits = 1000;
constexpr double hlgSystemGamma = 1.2;
constexpr double pqM1 = 2610.0 / 16384, pqM2 = 2523.0 / 4096 * 128, pqC1 = 3424.0 / 4096, pqC2 = 2413.0 / 4096 * 32,
                 pqC3 = 2392.0 / 4096 * 32;
constexpr double pqPeakNits = 10000;
constexpr HdrToSdr::Light bt2020Luma = {0.2627, 0.6780, 0.0593};

Matrix times(const Matrix& a, const Matrix& b) {
  Matrix product{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) product[i][j] += a[i][k] * b[k][j];
    }
  }
  return product;
}

HdrToSdr::Light times(const Matrix& m, const HdrToSdr::Light& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Cofactors over the determinant. Nothing checks for a zero determinant, so the matrix has to be
// invertible.
Matrix inverse(const Matrix& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Matrix r{};
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return r;
}

// RGB to XYZ of primaries at (x, y) and the D65 white.
Matrix rgbToXyz(const std::array<std::array<double, 2>, 3>& primaries) {
  constexpr double whiteX = 0.3127, whiteY = 0.3290;
  Matrix columns{};
  for (int c = 0; c < 3; ++c) {
    const double x = primaries[c][0], y = primaries[c][1];
    // Each column is the XYZ of one primary at Y = 1, worked out from its chromaticity; how strong
    // each primary is comes from the scaling below.
    columns[0][c] = x / y;
    columns[1][c] = 1;
    columns[2][c] = (1 - x - y) / y;
  }
  const HdrToSdr::Light white = {whiteX / whiteY, 1, (1 - whiteX - whiteY) / whiteY};
  // Solves columns * scale = white, so that RGB (1, 1, 1) lands exactly on the white point once
  // each column is multiplied by its scale.
  const HdrToSdr::Light scale = times(inverse(columns), white);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) columns[r][c] *= scale[c];
  }
  return columns;
}

const Matrix& bt2020ToBt709() {
  static const Matrix matrix = times(inverse(rgbToXyz({{{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}}})),
                                     rgbToXyz({{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}}}));
  return matrix;
}

double dot(const HdrToSdr::Light& a, const HdrToSdr::Light& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The table sizes of the preview's converter.
constexpr std::size_t kSignalSteps = 65536;
constexpr std::size_t kGainSteps = 65536;  // steps of scene luminance from 0 to 1
// Indexed by the square root of the light, which puts more of the 4096 steps near black, where the
// SDR signal climbs fastest.
constexpr std::size_t kSdrSteps = 4096;

// The first call builds the tables of both transfers, whichever is asked for. They are function
// statics, so a converter can keep a reference to them for its whole life.
const HdrToSdrConverter::Tables& tablesOf(HDRToneMap transfer) {
  const auto make = [](HDRToneMap which) {
    HdrToSdrConverter::Tables tables;
    tables.signalLight.resize(kSignalSteps);
    for (std::size_t i = 0; i < kSignalSteps; ++i) {
      const double signal = double(i) / double(kSignalSteps - 1);
      tables.signalLight[i] = static_cast<float>(which == HDRToneMap::pq ? HdrToSdr::pqDisplayLight(signal)
                                                                         : HdrToSdr::hlgSceneLight(signal));
    }
    if (which == HDRToneMap::hlg) {
      // One more past 1, so that a luminance of 1 has a next one.
      tables.hlgGain.resize(kGainSteps + 2);
      for (std::size_t i = 0; i < kGainSteps + 2; ++i) {
        const double luminance = std::min(double(i) / double(kGainSteps), 1.0);
        tables.hlgGain[i] = static_cast<float>(hlgDisplayPeakNits / HdrToSdr::referenceWhiteNits *
                                               std::pow(luminance, hlgSystemGamma - 1));
      }
    }
    tables.sdr.resize(kSdrSteps);
    for (std::size_t i = 0; i < kSdrSteps; ++i) {
      const double root = double(i) / double(kSdrSteps - 1);
      // Squaring undoes the square root that convert() takes before its lookup.
      tables.sdr[i] = static_cast<std::uint8_t>(std::lround(255 * HdrToSdr::sdrSignal(root * root)));
    }
    return tables;
  };
  static const HdrToSdrConverter::Tables hlg = make(HDRToneMap::hlg);
  static const HdrToSdrConverter::Tables pq = make(HDRToneMap::pq);
  return transfer == HDRToneMap::hlg ? hlg : pq;
}

}  // namespace

namespace HdrToSdr {

double hlgSceneLight(double signal) {
  signal = std::clamp(signal, 0.0, 1.0);
  // The two branches meet at 0.5: 0.25 / 3 is 1/12, and the exponential gives (0.7153 + 0.2847) /
  // 12, also 1/12.
  return signal <= 0.5 ? signal * signal / 3 : (std::exp((signal - hlgC) / hlgA) + hlgB) / 12;
}

double pqDisplayLight(double signal) {
  const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1 / pqM2);
  // The max keeps a small signal from raising a negative number to a fractional power, which would
  // be NaN. The divisor stays positive because p is at most 1. A signal of 1 gives 10000 nits,
  // about 49.26 times the reference white.
  const double nits = pqPeakNits * std::pow(std::max(p - pqC1, 0.0) / (pqC2 - pqC3 * p), 1 / pqM1);
  return nits / referenceWhiteNits;
}

Light bt709Of(const Light& bt2020) { return times(bt2020ToBt709(), bt2020); }

Light hlgDisplayLight(const Light& scene) {
  // A negative luminance would turn the power below into NaN. At zero the gain is zero too, so
  // black stays black.
  const double luminance = std::max(dot(bt2020Luma, scene), 0.0);
  // For a grey signal of 0.75 the scene light is about 0.265, the gain 4.926 * 0.265^0.2, about
  // 3.78, and the display light about 1.0, the reference white.
  const double gain = hlgDisplayPeakNits / referenceWhiteNits * std::pow(luminance, hlgSystemGamma - 1);
  return bt709Of({gain * scene[0], gain * scene[1], gain * scene[2]});
}

Light displayLight(HDRToneMap transfer, const Light& signal) {
  if (transfer == HDRToneMap::pq) {
    return bt709Of({pqDisplayLight(signal[0]), pqDisplayLight(signal[1]), pqDisplayLight(signal[2])});
  }
  return hlgDisplayLight({hlgSceneLight(signal[0]), hlgSceneLight(signal[1]), hlgSceneLight(signal[2])});
}

Light sdrLight(const Light& light) {
  Light mapped = light;
  const double luma = dot(bt709Luma, light);
  // Toward white by the share of the luma above the reference white.
  const double above = std::max(luma - 1, 1e-6) / std::max(luma, 1e-6);
  // Light of (4, 1, 1) has luma 1.638, so 0.389 of the way is taken toward grey, giving (3.08,
  // 1.25, 1.25); the scaling below turns that into (1, 0.405, 0.405).
  for (double& component : mapped) component = component * (1 - above) + luma * above;
  const double brightest = std::max({mapped[0], mapped[1], mapped[2], 1e-6});
  // At most 1, so a picture already within SDR is not brightened.
  const double scale = std::min(brightest, 1.0) / brightest;
  for (double& component : mapped) component = std::clamp(component * scale, 0.0, 1.0);
  return mapped;
}

double sdrSignal(double light) { return light > 0 ? std::pow(std::min(light, 1.0), 1 / 2.4) : 0; }

}  // namespace HdrToSdr

HdrToSdrConverter::HdrToSdrConverter(HDRToneMap transfer) : transfer_(transfer), tables_(tablesOf(transfer)) {}

void HdrToSdrConverter::convert(const std::uint16_t* y, const std::uint16_t* cb, const std::uint16_t* cr,
                                bool fullRange, std::uint8_t* bgra, int count) const {
  // The same steps as HdrToSdr's, in float, from tables.
  std::array<std::array<float, 3>, 3> matrix{};
  // Narrowed to float once per call, so the pixel loop does no double arithmetic.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) matrix[r][c] = static_cast<float>(bt2020ToBt709()[r][c]);
  }
  const float* signalLight = tables_.signalLight.data();
  // Empty for PQ, so it may be read only when hlg is set.
  const float* gain = tables_.hlgGain.data();
  const std::uint8_t* sdr = tables_.sdr.data();
  const bool hlg = transfer_ == HDRToneMap::hlg;
  // 16-bit limited range: black 16 << 8, white 235 << 8, chroma 128 << 8 ± 112 << 8.
  const float lumaBlack = fullRange ? 0.0f : 4096.0f;
  // 56064 is (235 - 16) * 256 and 57344 is (240 - 16) * 256: luma comes out as 0 to 1 and chroma
  // as -0.5 to 0.5.
  const float lumaScale = 1.0f / (fullRange ? 65535.0f : 56064.0f);
  const float chromaScale = 1.0f / (fullRange ? 65535.0f : 57344.0f);
  const float kr = float(bt2020Luma[0]), kg = float(bt2020Luma[1]), kb = float(bt2020Luma[2]);
  const auto light = [signalLight](float signal) {
    // The clamp keeps the index within the table, since Y'CbCr can describe colours outside 0 to
    // 1; adding 0.5 rounds to the nearest entry.
    return signalLight[static_cast<int>(std::min(std::max(signal, 0.0f), 1.0f) * float(kSignalSteps - 1) + 0.5f)];
  };
  const auto sdrByte = [sdr](float value) {
    return sdr[static_cast<int>(std::sqrt(std::min(std::max(value, 0.0f), 1.0f)) * float(kSdrSteps - 1) + 0.5f)];
  };
  const float toGreen = 1.0f / kg;
  for (int i = 0; i < count; ++i, bgra += 4) {
    const float luma = (float(y[i]) - lumaBlack) * lumaScale;
    const float blue = (float(cb[i]) - 32768.0f) * chromaScale, red = (float(cr[i]) - 32768.0f) * chromaScale;
    // The factors are 2 * (1 - kr) and 2 * (1 - kb) and must change together with the BT.2020 luma
    // weights.
    const float r = luma + 1.4746f * red, b = luma + 1.8814f * blue;
    // Green is what remains of the luma once the red and blue shares are taken out.
    const float g = (luma - kr * r - kb * b) * toGreen;
    float lr = light(r), lg = light(g), lb = light(b);
    if (hlg) {
      // At full luminance below is 65536 and the interpolation reads entry 65537, the last one of
      // the table.
      const float scene = std::min(std::max(kr * lr + kg * lg + kb * lb, 0.0f), 1.0f) * float(kGainSteps);
      const int below = static_cast<int>(scene);
      const float factor = gain[below] + (gain[below + 1] - gain[below]) * (scene - float(below));
      lr *= factor, lg *= factor, lb *= factor;
    }
    float sr = matrix[0][0] * lr + matrix[0][1] * lg + matrix[0][2] * lb;
    float sg = matrix[1][0] * lr + matrix[1][1] * lg + matrix[1][2] * lb;
    float sb = matrix[2][0] * lr + matrix[2][1] * lg + matrix[2][2] * lb;
    // Highlights, as HdrToSdr::sdrLight maps them.
    const float shownLuma =
        float(HdrToSdr::bt709Luma[0]) * sr + float(HdrToSdr::bt709Luma[1]) * sg + float(HdrToSdr::bt709Luma[2]) * sb;
    // At or below the reference white the desaturation is skipped, where sdrLight still applies a
    // minute share.
    if (shownLuma > 1) {
      const float above = (shownLuma - 1) / shownLuma;
      sr += (shownLuma - sr) * above, sg += (shownLuma - sg) * above, sb += (shownLuma - sb) * above;
    }
    const float brightest = std::max(std::max(sr, sg), sb);
    // Components below zero are left alone here; sdrByte cuts them to black.
    if (brightest > 1) {
      const float dim = 1 / brightest;
      sr *= dim, sg *= dim, sb *= dim;
    }
    bgra[0] = sdrByte(sb);
    bgra[1] = sdrByte(sg);
    bgra[2] = sdrByte(sr);
    bgra[3] = 255;
  }
}

}  // namespace dedava
