// Turns a reframe analysis, an output size and the user's overrides into a
// reframe plan: per shot a manual layout, a face-cam stack, a crop window
// that follows the subjects, a split of two people, speaker turns, or the
// whole picture fitted; neighbouring shots that look alike are joined. With
// the shots come the caption obstacles and the picture cuts. Pure: no state,
// any thread.
#pragma once

#include "reframing/frame_rect.h"
#include "reframing/reframe_analysis.h"
#include "reframing/reframe_geometry.h"
#include "reframing/reframe_plan.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dedava {

struct ReframePlanner {
  // Why no plan can be made; `what()` is the user-facing description.
  class PlanError : public std::runtime_error {
   public:
    enum class Kind { unusableSource, noShots };
    explicit PlanError(Kind kind);
    Kind kind() const { return kind_; }

   private:
    Kind kind_;
  };

  using Subjects = std::vector<std::vector<FrameRect>>;
  using Framing = std::pair<ReframePlan::Layout, ReframePlan::Kind>;

  // One stretch of a shot with the one on-screen person speaking in it.
  struct SpeakerTurn {
    double start = 0;
    double end = 0;
    ReframePlan::Window window;
    std::vector<ReframeGeometry::Required> speaker;
    bool operator==(const SpeakerTurn&) const = default;
  };

  // ---- the planner -------------------------------------------------------
  // Plans inside the picture between black bars when there are bars.
  static ReframePlan plan(const ReframeAnalysis& analysis, FrameSize outputSize,
                          const std::vector<ReframeOverride>& overrides);
  // Plans the analysis as it stands.
  static ReframePlan framed(const ReframeAnalysis& analysis, FrameSize outputSize,
                            const std::vector<ReframeOverride>& overrides);
  // Per sample, the enlarged subject boxes a framing must keep.
  static std::vector<ReframeGeometry::Required> mustKeep(const ReframeAnalysis::Shot& shot);
  // Per sample, the boxes captions must avoid.
  static std::vector<ReframeGeometry::Required> obstacleSamples(const ReframeAnalysis& analysis);
  static std::vector<ReframePlan::CaptionObstacle> captionObstacles(
      const ReframePlan& plan, const std::vector<ReframeGeometry::Required>& samples);

  // ---- automatic layouts -------------------------------------------------
  // Per sample, the boxes of the people the framing is about.
  static Subjects subjects(const ReframeAnalysis::Shot& shot);
  // The source rectangle (pixels) of the shot's whole picture: an embedded
  // picture holding everything seen, else the whole even frame.
  static FrameRect wholePicture(const ReframeAnalysis::Shot& shot, FrameSize source,
                                const std::vector<ReframeAnalysis::Picture>& pictures);
  // A camera overlay in a band above the content; portrait outputs only.
  static std::optional<Framing> stacked(const ReframeAnalysis::Shot& shot, const std::vector<Facecam>& facecams,
                                        FrameSize source, double aspect);
  // Two people side by side as two half-height bands, the left one on top.
  static std::optional<std::vector<ReframePlan::Row>> split(const ReframeAnalysis::Shot& shot,
                                                            const Subjects& subjects, FrameSize source, double aspect,
                                                            const std::vector<ReframeAnalysis::Divider>& dividers,
                                                            double outputHeight);
  // A fill window that follows the subjects.
  static std::optional<ReframePlan::Window> subjectWindow(const ReframeAnalysis::Shot& shot, const Subjects& subjects,
                                                          FrameSize source, double aspect);
  // Whether the shot is better shown whole than cropped to people.
  static bool shownWhole(const ReframeAnalysis::Shot& shot, const Subjects& subjects);
  // Whether two layouts would look the same on screen.
  static bool alike(const ReframePlan::Layout& first, const ReframePlan::Layout& second, FrameSize source);
  // Whether the shot's framing, held as it stands at its end, shows every
  // required box.
  static bool covers(const ReframePlan::Shot& shot, const std::vector<ReframeGeometry::Required>& required,
                     FrameSize source);
  // Intersection area over the smaller area; 0 when apart or only touching.
  static double overlap(const FrameRect& first, const FrameRect& second);

  // ---- overrides and speakers ---------------------------------------------
  // The framing of a shot under one override, or none when it cannot apply.
  static std::optional<Framing> manual(const ReframeOverride& override, const ReframeAnalysis::Shot& shot,
                                       const ReframeAnalysis& analysis, double aspect);
  // The shot cut into turns of clear on-screen speakers, or none.
  static std::optional<std::vector<SpeakerTurn>> speakerTurns(
      const ReframeAnalysis::Shot& shot, const std::vector<ReframeAnalysis::SpeakingTrack>& tracks, FrameSize source,
      double aspect);
};

// Boxes derived from a subject, clipped to the frame (none when nothing of
// them lies inside it).
std::optional<FrameRect> wideSubjectBox(const FrameRect& box);
std::optional<FrameRect> closeSubjectBox(const FrameRect& box);
std::optional<FrameRect> headEstimate(const FrameRect& person);

}  // namespace dedava
