// The SDR picture an HDR one is shown and exported as.
//
// An HDR picture (BT.2020 primaries, HLG or PQ) is taken to its display light
// as BT.2100 gives it: PQ's own; HLG's on a 1000-nit display, its OOTF
// applied to the scene's luminance (system gamma 1.2). The reference white
// of BT.2408, 203 nits, becomes SDR white, and the light is taken to BT.709
// primaries. Highlights above the reference white are first desaturated
// toward white by the share of their luma above it, then scaled, their hue
// kept, until their brightest component is SDR white (ffmpeg's tonemap
// filter does the same with "clip" and desat 1); light outside BT.709 is
// cut at black. The SDR signal is BT.1886's: the light to the power 1/2.4.
//
// The export runs this through ffmpeg's filters (rendering/hdr_tone_map_filter.h);
// the preview converts its frames with HdrToSdrConverter. Both are made from
// the functions here.
#pragma once

#include "media/hdr_tone_map.h"

#include <array>
#include <cstdint>
#include <vector>

namespace dedava {

namespace HdrToSdr {

using Light = std::array<double, 3>;

inline constexpr double referenceWhiteNits = 203;
// The luma of BT.709 light, which the highlights are desaturated by.
inline constexpr Light bt709Luma = {0.2126, 0.7152, 0.0722};

// HLG's inverse OETF: the scene light (0 to 1) of one signal component.
double hlgSceneLight(double signal);
// PQ's EOTF: the display light of one signal component, 1 = reference white.
double pqDisplayLight(double signal);
// BT.2020 light in BT.709 primaries (components outside BT.709 go below 0).
Light bt709Of(const Light& bt2020);
// HLG's display light of BT.2020 scene light, in BT.709 primaries, 1 =
// reference white: the OOTF of a 1000-nit display on the scene's luminance.
Light hlgDisplayLight(const Light& scene);
// The display light, in BT.709 primaries, of a BT.2020 R'G'B' signal (each
// component 0 to 1, full range).
Light displayLight(HDRToneMap transfer, const Light& signal);
// The SDR light (each component 0 to 1) of BT.709 display light: its
// highlights desaturated and scaled into SDR, what lies outside BT.709 cut.
Light sdrLight(const Light& light);
// BT.1886's signal (0 to 1) of SDR light.
double sdrSignal(double light);

}  // namespace HdrToSdr

// The preview's conversion of HDR frames into SDR BGRA, by tables made once
// per transfer. Safe to share between threads.
class HdrToSdrConverter {
 public:
  explicit HdrToSdrConverter(HDRToneMap transfer);
  // `count` pixels of 16-bit BT.2020 Y'CbCr (non-constant luminance, a
  // plane each; limited range unless `fullRange`) into 8-bit BGRA with an
  // opaque alpha.
  void convert(const std::uint16_t* y, const std::uint16_t* cb, const std::uint16_t* cr, bool fullRange,
               std::uint8_t* bgra, int count) const;

  struct Tables {
    // Per signal value: PQ's display light in BT.2020, HLG's scene light.
    std::vector<float> signalLight;
    // HLG: the OOTF's gain by scene luminance, in even steps from 0 to 1.
    std::vector<float> hlgGain;
    // The 8-bit SDR signal by the square root of SDR light.
    std::vector<std::uint8_t> sdr;
  };

 private:
  HDRToneMap transfer_;
  const Tables& tables_;
};

}  // namespace dedava
