// The clip view's concerns, each a small model with its own observable,
// owned by the view: the trim, the transport, the player surface with its
// framing, and the export with the edit store's status. A widget binds to the
// concerns it shows and redraws when one of them changes, never on a change
// of another (a render's progress moves its sheet's bar; the transcript and
// the trim timeline stay as they are). The view holds the glue between them
// and changes them; what a widget sets on its own (the player's height, the
// Play All box) it sets here. Main thread only.
#pragma once

#include "appmodel/observable.h"
#include "clipdetail/dezuza_editor_column_allocation.h"
#include "clipdetail/dezuza_transport_state.h"
#include "exportscreens/dezuza_export_preview_cache.h"
#include "framing/dezuza_live_framing.h"
#include "ordering/moment_edit.h"
#include "runtime/settings_store.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaFramingControls;
class DezuzaLiveCaptions;
class DezuzaLiveShotAnalysis;

// What every concern has: a revision, told after each change of what it shows.
class DezuzaDetailConcern {
 public:
  Observable<std::uint64_t> revision{0};
  // Tells the concern's observers.
  void changed() { revision.set(revision.get() + 1); }
  // Calls `redraw` after each change.
  [[nodiscard]] ObservationToken observe(std::function<void()> redraw);
  // Calls `redraw` after each change of any of `concerns`; a change told
  // while `redraw` runs (it resized something) does not start it again.
  [[nodiscard]] static std::vector<ObservationToken> observeAll(std::initializer_list<DezuzaDetailConcern*> concerns,
                                                                std::function<void()> redraw);
};

// The trim mirror: the bounds the screen shows (they follow the saved edit,
// and a timeline handle while it is dragged), the generation of the last
// restoration (a new one re-centres the timeline), and whether the
// precise-timing popover is open.
class DezuzaDetailTrim : public DezuzaDetailConcern {
 public:
  double start() const { return start_; }
  double end() const { return end_; }
  std::int64_t restorationGeneration() const { return restorationGeneration_; }
  bool preciseShown() const { return preciseShown_; }
  void setPreciseShown(bool shown);

  // Both bounds, or one (the start when `start`).
  void set(double start, double end);
  void setBound(bool start, double seconds);
  // Both bounds of an edit taken over (an undo, a status action): a new generation.
  void restore(double start, double end);
  // A new generation with the bounds as they are.
  void recentre();

  bool contains(double seconds) const { return start_ <= seconds && seconds <= end_; }
  // The range is long enough and inside the recording to be exported.
  bool isExportable(double sourceDuration) const;

 private:
  double start_ = 0;
  double end_ = 0;
  std::int64_t restorationGeneration_ = 0;
  bool preciseShown_ = false;
};

// The transport's own state: whether playing follows the clip or the whole
// recording, the last refusal shown under the trim card, and the "Play All"
// checkbox, kept in the settings for every clip.
class DezuzaDetailTransport : public DezuzaDetailConcern {
 public:
  static constexpr std::string_view playAllKey = "dezuza.detail.playAll";

  // `settings`: where Play All is kept; none: in memory only.
  explicit DezuzaDetailTransport(SettingsStore* settings);

  DezuzaPlaybackScope scope() const { return scope_; }
  void setScope(DezuzaPlaybackScope scope);
  const std::optional<std::string>& feedback() const { return feedback_; }
  void setFeedback(std::optional<std::string> feedback);
  bool playAll() const { return playAll_; }
  // Kept for this run when the settings refuse it (DezuzaSettingWrites).
  void setPlayAll(bool on);
  // A new clip: the clip's scope and no refusal.
  void resetForClip();

 private:
  SettingsStore* settings_;
  DezuzaPlaybackScope scope_ = DezuzaPlaybackScope::clip;
  std::optional<std::string> feedback_;
  bool playAll_ = false;
};

// The player surface: the player's height (pinned by the divider, and as
// laid out), the divider's drag, and the live shot analysis, framing plan,
// captions and framing strip actions drawn on and under the picture. The
// view makes the live parts when it appears.
class DezuzaDetailSurface : public DezuzaDetailConcern {
 public:
  static constexpr std::string_view playerHeightKey = "dezuza.detail.playerHeight";

  // `settings`: where the pinned height is kept; none: in memory only.
  // `compactAudio`: whether the player shows the compact audio card.
  DezuzaDetailSurface(SettingsStore* settings, std::function<bool()> compactAudio);
  ~DezuzaDetailSurface();

  bool isResizable() const;
  bool heightIsPinned() const;
  DezuzaPlayerHeight::Range boxHeights() const;
  double pinnedHeight() const { return pinnedHeight_; }
  void setPinnedHeight(double height);
  double boxHeight() const { return boxHeight_; }
  void setBoxHeight(double height);
  const std::optional<double>& dividerDragStartHeight() const { return dividerDragStartHeight_; }
  // A drag pins the player as it goes; its end keeps the height the player
  // got in the settings, one write a drag.
  void dividerDragChanged(double translationY);
  void dividerDragEnded();
  void dividerDoubleClicked() { setPinnedHeight(0); }
  void dividerIncrement();
  void dividerDecrement();

  // The live parts; the view sets them once.
  void setLiveParts(std::shared_ptr<DezuzaLiveShotAnalysis> framing, std::shared_ptr<DezuzaLiveCaptions> captions,
                    std::unique_ptr<DezuzaFramingControls> controls);
  DezuzaLiveShotAnalysis& liveFraming() const { return *liveFraming_; }
  DezuzaLiveCaptions& captionPreview() const { return *liveCaptions_; }
  const std::optional<DezuzaLiveFraming::Captions>& liveCaptions() const;
  DezuzaFramingControls& framingControls() const { return *framingControls_; }
  bool hasLiveParts() const { return liveFraming_ != nullptr; }

 private:
  // Writes the pinned height to the settings (a failure is logged).
  void keepPinnedHeight();

  SettingsStore* settings_;
  std::function<bool()> compactAudio_;
  double pinnedHeight_ = 0;
  double boxHeight_ = 0;
  std::optional<double> dividerDragStartHeight_;
  std::shared_ptr<DezuzaLiveShotAnalysis> liveFraming_;
  std::shared_ptr<DezuzaLiveCaptions> liveCaptions_;
  std::unique_ptr<DezuzaFramingControls> framingControls_;
};

// The export: the frozen edit of the export sheet or of the export preview
// sheet, the preview's render, and whether a sheet is shown (kept equal to
// the session's sheet flag). Its observers also hear of a change of the
// edit store's status line, which the view tells here.
class DezuzaDetailExport : public DezuzaDetailConcern {
 public:
  // One frozen edit for the export sheet or the export preview sheet.
  struct Confirmation {
    DezuzaMomentEditSnapshot snapshot;
    bool operator==(const Confirmation& other) const { return snapshot.revision == other.snapshot.revision; }
  };

  // `sheetShown` is told whether a sheet is shown, when that changes.
  explicit DezuzaDetailExport(std::function<void(bool)> sheetShown);

  const std::optional<Confirmation>& confirmation() const { return confirmation_; }
  const std::optional<Confirmation>& preview() const { return preview_; }
  void setConfirmation(std::optional<Confirmation> confirmation);
  void setPreview(std::optional<Confirmation> preview);
  bool sheetIsShown() const { return confirmation_.has_value() || preview_.has_value(); }
  // The session's sheet flag written whatever it was (on appearance).
  void tellSheetShown();
  // The render of the export preview, handed to the preview sheet.
  const std::shared_ptr<DezuzaExportPreviewCache>& previewCache() const { return previewCache_; }
  // How often the export preview was dropped (for the sheets and tests).
  std::int64_t previewResets() const { return previewResets_; }
  // Drops the preview's render.
  void invalidatePreview();
  // Closes the export preview sheet and drops its render.
  void dropPreview();

 private:
  void sheetShownChanged();

  std::function<void(bool)> sheetShown_;
  bool toldSheetShown_ = false;
  std::optional<Confirmation> confirmation_;
  std::optional<Confirmation> preview_;
  std::shared_ptr<DezuzaExportPreviewCache> previewCache_;
  std::int64_t previewResets_ = 0;
};

}  // namespace dedava::dezuza
