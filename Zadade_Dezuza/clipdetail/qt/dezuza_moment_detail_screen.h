// The clip view on screen: the editor column (the clip's title, the player
// box, the trim timeline card, the transport notes, the edit's save status,
// and the divider over the transcript section) laid out by
// DezuzaEditorColumnLayout, and the clip settings inspector to its right
// while it is shown and the clip has an editor. It draws its model and
// forwards input, each part redrawn when a concern of the model it shows
// changes (the playhead's moves follow the player); the model is made by
// whoever makes the screen and lives as long as the screen. The inspector's
// style gallery and caption word editor come from the framing preview
// (inspectorParts()).
#pragma once

#include "appmodel/observable.h"
#include "clipdetail/qt/dezuza_detail_export_sheets.h"
#include "runtime/settings_store.h"
#include "timelineexport/session_moment.h"
#include "transcript/transcript.h"

#include <QWidget>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QLabel;

namespace dedava::dezuza {
class DezuzaButton;
}

namespace dedava::dezuza {

class DezuzaDetailConcern;
class DezuzaMomentDetailView;
class DezuzaMomentEditor;
struct DezuzaMomentInspectorParts;
class DezuzaEditorColumnLayout;
class DezuzaMomentInspector;
class DezuzaFramingStripView;
class DezuzaPlayerBox;
class DezuzaTransportRow;
class DezuzaMomentInspectorTrimContent;
class DezuzaEditorKeyCatcher;
class DezuzaPlayerTranscriptDivider;
class DezuzaTrimTimeline;
class DezuzaEditStoreStatusRow;
class DezuzaTranscriptSectionView;

class DezuzaMomentDetailScreen final : public QWidget {
  Q_OBJECT
 public:
  // `settings` keeps the timeline's and the inspector's choices and the
  // export folder; `exportSheets` is what the export sheets run with.
  DezuzaMomentDetailScreen(std::shared_ptr<DezuzaMomentDetailView> view, SettingsStore& settings,
                           QWidget* parent = nullptr, DezuzaDetailExportSheets::Seams exportSheets = {});
  ~DezuzaMomentDetailScreen() override;

  DezuzaMomentDetailView& view() const { return *view_; }
  // Shows another clip of the same recording.
  void showMoment(const DezuzaMoment& moment);
  // Draws every concern of the model now.
  void refresh();

  // The gap between the player box and the framing strip under it.
  static constexpr int playerStripSpacing = 4;

  // The framing preview's style gallery and caption word editor for the inspector.
  static DezuzaMomentInspectorParts inspectorParts();

  DezuzaPlayerBox* playerBox() const { return playerBox_; }
  DezuzaFramingStripView* framingStrip() const { return framingStrip_; }
  DezuzaPlayerTranscriptDivider* divider() const { return divider_; }
  DezuzaDetailExportSheets* exportSheets() const { return exportSheets_; }
  DezuzaEditorColumnLayout* column() const { return column_; }
  DezuzaTranscriptSectionView* transcriptSection() const { return transcript_; }

 protected:
  // The precise-timing popover closing by any path.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Calls `redraw` after each change of any of `concerns`.
  void bind(std::initializer_list<DezuzaDetailConcern*> concerns, std::function<void()> redraw);
  // The title, the subtitle and the export entry points.
  void refreshHeader();
  // The player's share of the column and the divider under it.
  void refreshSurface();
  void refreshPreciseTiming();
  void refreshTransportNotes();
  void refreshInspector();
  // The trim timeline and the precise-timing popover's content, from the
  // trim, the playhead and whether the clip's edges can be moved.
  void refreshTiming();
  void refreshTitle();
  // After an edit, typing leaves a text field so that the editor keys work.
  void releaseTextFocus();

  std::shared_ptr<DezuzaMomentDetailView> view_;
  SettingsStore& settings_;
  DezuzaEditorColumnLayout* column_;
  QLabel* header_;
  QLabel* subtitle_;
  DezuzaButton* previewExport_;
  DezuzaButton* export_;
  QWidget* playerSurface_;
  DezuzaPlayerBox* playerBox_;
  DezuzaFramingStripView* framingStrip_ = nullptr;
  DezuzaTrimTimeline* timeline_;
  DezuzaTransportRow* transport_;
  DezuzaButton* preciseTiming_;
  QFrame* preciseTimingPopover_;
  DezuzaMomentInspectorTrimContent* preciseTimingContent_;
  DezuzaEditorKeyCatcher* keyCatcher_;
  QWidget* transportNotes_;
  QLabel* transportFeedback_;
  QLabel* exportBlocked_;
  DezuzaEditStoreStatusRow* saveStatus_;
  DezuzaDetailExportSheets* exportSheets_;
  QWidget* transcriptBlock_;
  DezuzaPlayerTranscriptDivider* divider_;
  DezuzaTranscriptSectionView* transcript_;
  QWidget* inspectorColumn_;
  DezuzaMomentInspector* inspector_ = nullptr;
  std::shared_ptr<DezuzaMomentEditor> inspectedEditor_;
  std::shared_ptr<const Transcript> inspectedTranscript_;
  std::vector<ObservationToken> tokens_;
  std::optional<bool> titleMissingShown_;
};

}  // namespace dedava::dezuza
