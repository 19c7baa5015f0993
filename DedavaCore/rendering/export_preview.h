// What the clip screen shows before an export: the framing chosen for an
// export shape (also what the export itself renders) and the live caption
// track drawn over the player, built with the same grouping, layout and
// placement as burned captions so that preview and export agree.
#pragma once

#include "media/media_probe.h"
#include "reframing/reframe_analysis.h"
#include "reframing/reframe_plan.h"
#include "rendering/caption_layout.h"
#include "rendering/caption_phrase.h"
#include "rendering/caption_style.h"
#include "rendering/export_preset.h"

#include <optional>
#include <variant>
#include <vector>

namespace dedava {

// How the picture of an export is framed.
class ExportReframe {
 public:
  // The source already has the export's shape and is used at its own size.
  struct Uncropped {
    FFmpegTool::PictureSize renderSize;
    std::vector<ReframePlan::CaptionObstacle> captionObstacles;
    bool operator==(const Uncropped&) const = default;
  };

  static ExportReframe uncropped(FFmpegTool::PictureSize renderSize,
                                 std::vector<ReframePlan::CaptionObstacle> captionObstacles) {
    return ExportReframe(Uncropped{renderSize, std::move(captionObstacles)});
  }
  static ExportReframe reframed(ReframePlan plan) { return ExportReframe(std::move(plan)); }

  const Uncropped* uncroppedCase() const { return std::get_if<Uncropped>(&value_); }
  const ReframePlan* plan() const { return std::get_if<ReframePlan>(&value_); }
  FFmpegTool::PictureSize renderSize() const;

  bool operator==(const ExportReframe&) const = default;

 private:
  explicit ExportReframe(std::variant<Uncropped, ReframePlan> value) : value_(std::move(value)) {}
  std::variant<Uncropped, ReframePlan> value_;
};

struct ExportFramingPreview {
  // None for the source shape; uncropped when the analysed source already
  // has the shape; else the planner's plan (its PlanError propagates).
  static std::optional<ExportReframe> reframe(const ReframeAnalysis& analysis, ExportPreset::Aspect aspect,
                                              const std::vector<ReframeOverride>& overrides);
  static bool sourceMatchesTarget(FrameSize sourceSize, double targetAspect);
  // Faces and recognised text of every sample, clipped to the picture.
  static std::vector<ReframePlan::CaptionObstacle> captionObstacles(const ReframeAnalysis& uncropped);
  // The centred part of the source that an output of another shape shows.
  static FrameRect backgroundRegion(FrameSize sourceSize, FrameSize outputSize);
};

struct CaptionPreviewCue {
  struct Run {
    std::size_t wordIndex = 0;
    std::string text;
    std::string separator;
    bool operator==(const Run&) const = default;
  };

  double start = 0;
  double end = 0;
  std::vector<std::vector<Run>> lines;
  std::optional<std::size_t> activeWordIndex;
  int fontSize = 0;
  double verticalAnchor = 0;

  bool operator==(const CaptionPreviewCue&) const = default;
};

struct CaptionPreviewTrack {
  CaptionStyle style;
  FFmpegTool::PictureSize renderSize;
  std::vector<CaptionPreviewCue> cues;  // by start, equal starts in the order made

  // The cue covering [start, end) at `seconds`: the latest start wins, and of
  // equal starts the one made later. None for a time that is not finite.
  const CaptionPreviewCue* cue(double seconds) const;

  bool operator==(const CaptionPreviewTrack&) const = default;
};

namespace CaptionBurner {

enum class PreviewError { noWords, unusableWordTiming, captionTextDoesNotFit };

// The caption cues for the words as the burn would place them. The word and
// fit problems come back as a PreviewError; any other caption failure (the
// style's font not installed, for one) throws its BurnError, whose text says
// what is wrong.
std::variant<CaptionPreviewTrack, PreviewError> previewTrack(const std::vector<CaptionPhrase::Word>& words,
                                                             const CaptionStyle& style,
                                                             const FFmpegTool::PictureSize& renderSize,
                                                             const std::optional<ExportReframe>& reframe);

std::string previewLineText(const std::vector<CaptionPreviewCue::Run>& line);

double previewStyleScale(const FFmpegTool::PictureSize& renderSize);

}  // namespace CaptionBurner
}  // namespace dedava
