// The framing strip under the clip's player: what the export does with the
// picture (preset and shape, the framing of the shot under the playhead,
// burned captions), one note line on what cannot be previewed, Retry, the
// "Layout" menu (the shot under the playhead or the whole clip) and the
// button between Full Frame and Exported Frame Only; and the callbacks that
// turn a box drag on the picture into the framing of one shot.
//
// DezuzaFramingStrip holds the pure rules; DezuzaFramingControls applies
// them to the shown clip's editor and keeps the view setting. Every change
// goes through the editor as one "Change Framing" step.
#pragma once

#include "clipeditor/dezuza_moment_editor.h"
#include "framing/dezuza_framed_scene.h"
#include "framing/dezuza_live_framing.h"
#include "runtime/settings_store.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaMomentDetailView;

struct DezuzaFramingStrip {
  DezuzaFramingStrip() = delete;
  using Layout = ReframeOverride::Layout;
  using Span = DezuzaLiveFraming::Span;

  static constexpr std::string_view presetHelp =
      "The export setting shown on the player. Change it in Clip settings › Export.";
  static constexpr std::string_view generalShotHelp =
      "How the export frames the shot under the playhead. Each shot is framed on its own. Change it with Layout, "
      "or drag the boxes on the picture.";
  static constexpr std::string_view manualShotHelp = "You framed this shot. Layout › Automatic hands it back.";
  static constexpr std::string_view failurePrefix = "Couldn’t analyse the shots, so no framing is shown: ";
  static constexpr std::string_view captionsInExportedOnly = "This shot’s captions show in Exported Frame Only.";
  static constexpr std::string_view previewExportSentence = "Preview Export renders the exact file.";
  static constexpr std::string_view retryHelp = "Analyse this clip’s shots again.";
  static constexpr std::string_view layoutHelp =
      "Choose how this shot or the whole clip is framed. In Full Frame, drag the boxes on the picture to place them.";

  struct Chip {
    std::string text;
    std::string symbol;
    bool warning = false;
    std::optional<std::string> help;
    bool operator==(const Chip&) const = default;
  };

  struct MenuItem {
    std::string title;  // empty: a divider
    bool checked = false;
    std::optional<Layout> layout;  // none: the automatic item
    bool isDivider() const { return title.empty(); }
    bool operator==(const MenuItem&) const = default;
  };
  struct MenuSection {
    std::string header;
    bool whole = false;
    std::vector<MenuItem> items;
  };

  struct ViewButton {
    std::string title;
    std::string symbol;
    std::string help;
  };

  // What the Layout menu's actions start from, read when the menu is built:
  // the picture shot under the playhead then, and the overrides as they stood.
  struct MenuBasis {
    Span shot;
    std::vector<ReframeOverride> overrides;
    bool operator==(const MenuBasis&) const = default;
  };

  // Everything the strip shows for a plan.
  struct Content {
    Chip preset;
    std::optional<Chip> state;  // id "dezuza.detail.framingState"
    std::optional<Chip> captions;
    std::string note;  // at most two lines, the full text as help
    bool showsRetry = false;
    bool showsLayout = false;  // the Layout menu and the view button
    std::string layoutSymbol;
    bool layoutEnabled = false;
    std::vector<MenuSection> menu;       // "This Shot", "Whole Clip"
    std::optional<MenuBasis> menuBasis;  // with the menu
    ViewButton viewButton;
  };

  // The playhead as clip time, inside the clip; 0 when not finite.
  static double clipTime(double position, const DezuzaLiveFraming::Plan& plan);
  // The reframe plan of a reframed framing; none otherwise.
  static const ReframePlan* reframePlan(const DezuzaLiveFraming::Plan& plan);
  // The picture shot holding clip time `at`, in recording seconds.
  static Span pictureShotSpan(const DezuzaLiveFraming::Plan& plan, const ReframePlan& reframe, double at);
  static bool contains(const Span& span, const ReframeOverride& override);

  static Chip presetChip(const DezuzaLiveFraming::Plan& plan);
  static std::optional<Chip> stateChip(const DezuzaLiveFraming::Framing& framing, const ReframePlan::Shot* shot);
  static ViewButton viewButton(DezuzaFramingView view);
  static Content content(const DezuzaLiveFraming::Plan& plan,
                         const std::optional<DezuzaLiveFraming::Captions>& captions, double position,
                         DezuzaFramingView view, const std::vector<ReframeOverride>& overrides, bool editorIsReady);
  // The overrides after a menu choice: `layout` none is the automatic item.
  static std::vector<ReframeOverride> chosen(const std::vector<ReframeOverride>& overrides, bool whole,
                                             std::optional<Layout> layout, const Span& shot);
  // The overrides while a box of the shot holding `clipTime` is dragged.
  static std::vector<ReframeOverride> dragged(const std::vector<ReframeOverride>& overrides,
                                              const DezuzaLiveFraming::Plan& plan, const ReframePlan& reframe,
                                              const std::vector<FrameRect>& regions, ReframePlan::Kind kind,
                                              double clipTime);
};

// The strip's actions on the shown clip.
class DezuzaFramingControls {
 public:
  // `view` outlives the value; `settings` may be null (kept in memory).
  DezuzaFramingControls(DezuzaMomentDetailView& view, SettingsStore* settings);

  DezuzaFramingView framingView() const { return framingView_; }
  // Kept for this run when the settings refuse it (DezuzaSettingWrites).
  void setFramingView(DezuzaFramingView view);
  void toggleFramingView();

  // What the strip shows now; none without a live plan.
  std::optional<DezuzaFramingStrip::Content> content();
  // A Layout menu choice, from the shot and overrides the menu was built
  // with (a playhead that moved on meanwhile changes nothing); nothing
  // without a ready editor.
  void choose(const DezuzaFramingStrip::MenuBasis& basis, bool whole, std::optional<DezuzaFramingStrip::Layout> layout);
  // The same from the menu as it would be built now.
  void choose(bool whole, std::optional<DezuzaFramingStrip::Layout> layout);
  // The box drag callbacks; none without a ready editor and a reframed plan.
  std::optional<DezuzaFramingDrag> framingDrag();

 private:
  DezuzaMomentDetailView& view_;
  SettingsStore* settings_;
  DezuzaFramingView framingView_ = DezuzaFramingView::fullFrame;
};

}  // namespace dedava::dezuza
