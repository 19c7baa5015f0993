// The note written beside every exported clip, "<stem>.provenance.json":
// where the clip came from (recording, texts, the range as found and as
// exported), how it was rendered (preset, captions, a summary of the framing
// plan, the loudness change and HDR tone mapping). Written once, for the user
// and outside tools; never read back here.
#pragma once

#include "foundation/json_value.h"
#include "media/hdr_tone_map.h"
#include "ordering/clip_candidate.h"
#include "reframing/reframe_plan.h"
#include "rendering/clip_render.h"
#include "rendering/loudness_adjustment.h"
#include "timelineexport/session_moment.h"
#include "timelineexport/timeline_provenance.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza {

struct DezuzaExportProvenance {
  static constexpr std::string_view generatorName = DezuzaTimelineExportProvenance::defaultGenerator;

  // How the picture was framed.
  struct Reframe {
    enum class Mode {
      shotByShot,     // through a framing plan; shots, frames and plan are filled in
      captionCanvas,  // an audio recording drawn as a caption video; none of them
    };

    struct Shot {
      double start = 0;  // seconds on the clip's own clock, to the millisecond
      double end = 0;
      ReframePlan::Kind kind = ReframePlan::Kind::fill;
      // Per panel, the source part shown at the shot's midpoint as
      // [x, y, width, height] in fractions of the picture, to 0.001.
      std::vector<std::array<double, 4>> regions;
      bool manual = false;

      bool operator==(const Shot&) const = default;
      Json toJson() const;
    };

    std::int64_t outputWidth = 0;
    std::int64_t outputHeight = 0;
    Mode mode = Mode::shotByShot;
    std::optional<std::map<std::string, std::int64_t>> shots;  // kind text → count
    std::optional<std::int64_t> sampledFrames;
    std::optional<std::int64_t> failedFrames;
    std::optional<std::vector<Shot>> plan;

    Reframe(std::int64_t outputWidth, std::int64_t outputHeight, Mode mode,
            std::optional<std::map<std::string, std::int64_t>> shots = std::nullopt,
            std::optional<std::int64_t> sampledFrames = std::nullopt,
            std::optional<std::int64_t> failedFrames = std::nullopt,
            std::optional<std::vector<Shot>> plan = std::nullopt);
    // The summary of a framing plan. Throws std::invalid_argument for an
    // output size that is no finite number of pixels.
    explicit Reframe(const ReframePlan& plan);

    bool operator==(const Reframe&) const = default;
    Json toJson() const;
  };

  std::string generator{generatorName};
  TimePoint exportedAt;
  std::string sourceFileName;
  std::optional<std::string> momentTitle;  // the proposal's title, not the shown one
  std::optional<ClipCandidate::Category> category;
  std::string reason;
  std::string quote;
  double originalStart = 0;  // recording seconds, as found
  double originalEnd = 0;
  double exportedStart = 0;  // recording seconds, as exported
  double exportedEnd = 0;
  bool userTrimmed = false;  // an edge moved by more than a millisecond
  bool captionsBurned = false;
  std::int64_t captionEditedWordCount = 0;
  std::string preset;  // the preset identifier
  std::optional<Reframe> reframe;
  std::optional<LoudnessAdjustment> loudness;
  std::optional<HDRToneMap> toneMappedFrom;

  // Takes title, category, reason and quote from the clip's proposal, the
  // loudness change and tone mapping from the render's finish.
  DezuzaExportProvenance(const DezuzaMoment& moment, double exportedStart, double exportedEnd, double originalStart,
                         double originalEnd, bool captionsBurned, std::string sourceFileName, std::string preset,
                         std::optional<Reframe> reframe, std::int64_t captionEditedWordCount,
                         const std::optional<FFmpegTool::ClipFinish>& finish,
                         TimePoint exportedAt = std::chrono::system_clock::now());

  bool operator==(const DezuzaExportProvenance&) const = default;
  // Absent values leave their key out; never a null.
  Json toJson() const;
  // Pretty-printed with keys sorted at every level, "/" written "\/", dates in
  // whole UTC seconds, replaced in one step. Throws JsonEncodeError for a
  // number that is not finite, DurableFileError when the write fails; nothing
  // is left at the target either way.
  void write(const std::filesystem::path& file) const;
};

}  // namespace dedava::dezuza

template <>
struct dedava::JsonEnumNames<dedava::dezuza::DezuzaExportProvenance::Reframe::Mode> {
  using Mode = dedava::dezuza::DezuzaExportProvenance::Reframe::Mode;
  static constexpr std::array<std::pair<Mode, std::string_view>, 2> cases{{
      {Mode::shotByShot, "shotByShot"},
      {Mode::captionCanvas, "captionCanvas"},
  }};
};
