// How one clip is cut out of the wider source for one output size, shot by
// shot (fill, fit or stacked bands), and the user's framing overrides that
// the planner turns into manual shots. Times are seconds on the clip's
// clock; windows and fit rectangles are in source pixels, panels and
// obstacles normalised to the output frame.
#pragma once

#include "foundation/json_value.h"
#include "reframing/frame_rect.h"

#include <array>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace dedava {

struct ReframePlan {
  // The top-left corner of a crop window at one time.
  struct Keyframe {
    double time = 0;
    double x = 0;
    double y = 0;
    bool operator==(const Keyframe&) const = default;
  };

  // A crop of fixed size whose position moves between keyframes.
  struct Window {
    int width = 0;
    int height = 0;
    std::vector<Keyframe> keyframes;

    FramePoint origin(double time) const;
    FrameRect rect(double time) const;
    bool operator==(const Window&) const = default;
  };

  // One band of a stacked output, `height` a fraction of the output height;
  // a fitted row shows its window whole over a blurred background.
  struct Row {
    double height = 0;
    Window window;
    bool fitted = false;
    bool operator==(const Row&) const = default;
  };

  // fill: one window fills the output; fit: one source rectangle shown whole;
  // stack: bands from the top down.
  class Layout {
   public:
    enum class Case { fill, fit, stack };

    static Layout fill(Window window) { return Layout(std::move(window)); }
    static Layout fit(FrameRect rect) { return Layout(rect); }
    static Layout stack(std::vector<Row> rows) { return Layout(std::move(rows)); }

    Case which() const { return static_cast<Case>(payload_.index()); }
    const Window* fillWindow() const { return std::get_if<Window>(&payload_); }
    const FrameRect* fitRect() const { return std::get_if<FrameRect>(&payload_); }
    const std::vector<Row>* stackRows() const { return std::get_if<std::vector<Row>>(&payload_); }
    Window* fillWindow() { return std::get_if<Window>(&payload_); }
    FrameRect* fitRect() { return std::get_if<FrameRect>(&payload_); }
    std::vector<Row>* stackRows() { return std::get_if<std::vector<Row>>(&payload_); }

    bool operator==(const Layout&) const = default;

   private:
    template <typename Payload>
    explicit Layout(Payload payload) : payload_(std::move(payload)) {}
    std::variant<Window, FrameRect, std::vector<Row>> payload_;
  };

  // The arrangement chosen, as the user interface and provenance name it.
  enum class Kind { fill, fit, split, stack };

  struct Shot {
    double start = 0;
    double end = 0;
    Layout layout = Layout::fit(FrameRect());
    Kind kind = Kind::fit;
    bool manual = false;
    bool operator==(const Shot&) const = default;
  };

  // An output region captions should keep clear of at one time.
  struct CaptionObstacle {
    double time = 0;
    FrameRect bounds;
    bool picture = false;
    bool operator==(const CaptionObstacle&) const = default;
  };

  // The seam between two bands of a stacked shot.
  struct Join {
    double start = 0;
    double end = 0;
    double y = 0;
    bool operator==(const Join&) const = default;
  };

  struct Panel {
    FrameRect source;  // normalised to the source frame
    FrameRect panel;   // normalised to the output frame
    bool operator==(const Panel&) const = default;
  };

  struct Regions {
    bool background = false;
    std::vector<Panel> panels;
    bool operator==(const Regions&) const = default;
  };

  FrameSize sourceSize;
  FrameSize outputSize;
  std::vector<Shot> shots;
  std::vector<CaptionObstacle> captionObstacles;
  std::vector<double> pictureCuts;
  int sampledFrames = 0;
  int failedFrames = 0;

  // The shot that applies at a time: the last one starting at or before it,
  // the first one before every start; none without shots.
  const Shot* shot(double time) const;
  // What is cropped from where and drawn into which part of the output.
  Regions regions(double time) const;
  // The start of every shot but the first.
  std::vector<double> cuts() const;
  // Shot starts and picture cuts, ascending, without repeats.
  std::vector<double> captionCuts() const;
  std::vector<Join> joins() const;

  // Content of that size fitted whole and centred in the output, normalised.
  static FrameRect fitPanel(FrameSize content, FrameSize output);
  // The output part of one band whose top lies at `top`.
  static FrameRect bandPanel(const Row& row, double top, FrameSize output);

  bool operator==(const ReframePlan&) const = default;
  // The plan as JSON: layouts are objects keyed by their case.
  Json toJson() const;
};

template <>
struct JsonEnumNames<ReframePlan::Kind> {
  static constexpr std::array<std::pair<ReframePlan::Kind, std::string_view>, 4> cases{{
      {ReframePlan::Kind::fill, "fill"},
      {ReframePlan::Kind::fit, "fit"},
      {ReframePlan::Kind::split, "split"},
      {ReframePlan::Kind::stack, "stack"},
  }};
};

// The user's framing for one shot (with a time inside it) or for the whole
// clip (without a time), with the regions to frame, normalised to the
// source. Stored with times on the recording's clock.
struct ReframeOverride {
  enum class Layout { fill, fit, split, stack };

  std::optional<double> time;
  Layout layout = Layout::fill;
  std::vector<FrameRect> regions;

  // The override with its time on the clock of a clip starting at `start`.
  ReframeOverride inClip(double start) const;

  bool operator==(const ReframeOverride&) const = default;
  Json toJson() const;
  static ReframeOverride fromJson(const Json& json, const JsonPath& path);
};

template <>
struct JsonEnumNames<ReframeOverride::Layout> {
  static constexpr std::array<std::pair<ReframeOverride::Layout, std::string_view>, 4> cases{{
      {ReframeOverride::Layout::fill, "fill"},
      {ReframeOverride::Layout::fit, "fit"},
      {ReframeOverride::Layout::split, "split"},
      {ReframeOverride::Layout::stack, "stack"},
  }};
};

}  // namespace dedava
