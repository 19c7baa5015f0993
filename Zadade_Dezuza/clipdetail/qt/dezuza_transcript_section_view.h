// The transcript section under the player: a small spinner at least 140
// high while the recording's transcript loads, then the transcript pane of
// the recording, filling the height left. The pane is kept across the clips
// of one recording (its search, selection and scroll position with it) and
// made again only for another delivered transcript; it is disabled, with
// all its controls, until the clip's editor is ready. It redraws when the
// transcript, the trim or what the view loaded changes.
#pragma once

#include "appmodel/observable.h"

#include <QWidget>

#include <memory>
#include <vector>

class QProgressBar;
class QStackedLayout;

namespace dedava::dezuza {

class DezuzaMomentDetailView;
class DezuzaTranscriptPane;

class DezuzaTranscriptSectionView final : public QWidget {
  Q_OBJECT
 public:
  explicit DezuzaTranscriptSectionView(std::shared_ptr<DezuzaMomentDetailView> view, QWidget* parent = nullptr);
  ~DezuzaTranscriptSectionView() override;

  // Draws the view's section now.
  void refresh();
  // The player's position or state alone changed.
  void refreshPlayback();

  // The pane; null while the transcript loads.
  DezuzaTranscriptPane* pane() const { return pane_; }
  QProgressBar* spinner() const { return spinner_; }

  static constexpr int loadingMinimumHeight = 140;

 private:
  std::shared_ptr<DezuzaMomentDetailView> view_;
  QStackedLayout* stack_;
  QWidget* loading_;
  QProgressBar* spinner_;
  DezuzaTranscriptPane* pane_ = nullptr;
  // The pane's key and what it was last given.
  struct Drawn;
  std::unique_ptr<Drawn> drawn_;
  std::vector<ObservationToken> tokens_;
};

}  // namespace dedava::dezuza
