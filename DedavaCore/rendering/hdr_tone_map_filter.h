// The ffmpeg filters that make an HDR picture the SDR picture of
// media/hdr_to_sdr.h, and the lookup tables the HLG chain reads.
//
// PQ goes through zscale (its EOTF at a 203-nit white, BT.709 primaries).
// zscale applies HLG's OOTF to each component on its own, which shifts
// colours, so HLG goes through two tables made from the same functions as
// the preview: lut1d with HLG's inverse OETF, then lut3d (65 points a side)
// with the OOTF on the scene's luminance and the primaries. Then both:
// ffmpeg's tonemap ("clip", desat 1) for the highlights and zscale to the
// BT.1886 signal, limited range, tagged BT.709.
#pragma once

#include "media/hdr_tone_map.h"

#include <filesystem>
#include <optional>
#include <string>

namespace dedava::FFmpegTool {

// The chain for a picture of the transfer. An HLG chain reads the tables
// that writeHdrToneMapTables wrote into `tables`; without them it takes
// zscale's own HLG, whose colours are a little off.
std::string hdrToneMapFilter(HDRToneMap transfer, const std::optional<std::filesystem::path>& tables);

// Writes the tables of the transfer's chain into the folder (none for PQ).
// Throws std::filesystem::filesystem_error when they can't be written.
void writeHdrToneMapTables(HDRToneMap transfer, const std::filesystem::path& folder);

}  // namespace dedava::FFmpegTool
