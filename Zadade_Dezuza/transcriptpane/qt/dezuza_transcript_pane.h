// The transcript pane beside the player: a card with the header (title,
// match counter, previous and next, the search field), the selection bar
// (Start clip here, End clip here, the selected line or a hint, the refusal
// of a line that can't carry a clip edge) and the content: a progress
// indicator while the lines load, the list of rows, or a message when there
// are none. Rows open the speaker menu as their context menu; renaming opens
// the rename dialog. The widget owns the pane's state and only draws it and
// forwards input to it.
#pragma once

#include "appmodel/observable.h"
#include "transcriptpane/dezuza_transcript_pane_state.h"

#include <QWidget>

#include <cstddef>
#include <memory>
#include <string>

class QLabel;
class QListView;
class QMenu;
class QProgressBar;
class QPropertyAnimation;
class QStackedWidget;

namespace dedava::dezuza {
class DezuzaButton;
class DezuzaSearchField;
}  // namespace dedava::dezuza

namespace dedava::dezuza {

class DezuzaTranscriptListModel;
class DezuzaTranscriptRenameDialog;

class DezuzaTranscriptPane : public QWidget {
  Q_OBJECT
 public:
  explicit DezuzaTranscriptPane(std::unique_ptr<DezuzaTranscriptPaneState> state, QWidget* parent = nullptr);
  ~DezuzaTranscriptPane() override;

  DezuzaTranscriptPaneState& state() { return *state_; }
  QListView* list() const { return list_; }
  DezuzaTranscriptListModel* listModel() const { return model_; }
  DezuzaTranscriptRenameDialog* renameDialog() const { return renameDialog_; }

  // The speaker menu of a line's speaker; null when the line has none.
  QMenu* makeSpeakerMenu(const std::string& speakerId, QWidget* parent);

  // The list's animation time when following the playhead.
  static constexpr int followAnimationMilliseconds = 200;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeHeader();
  QWidget* makeSelectionBar();
  QWidget* makeContent();
  void refresh();
  void refreshHeader();
  void refreshSelectionBar();
  void refreshContent();
  void refreshRenameDialog();
  void activate(int row);
  void showContextMenu(int row, const QPoint& globalPosition);
  void markSelectedRow();
  void scrollTo(const DezuzaTranscriptPaneState::ScrollCommand& command);

  std::unique_ptr<DezuzaTranscriptPaneState> state_;
  ObservationToken revisionToken_;

  QLabel* counter_ = nullptr;
  DezuzaButton* previous_ = nullptr;
  DezuzaButton* next_ = nullptr;
  DezuzaSearchField* search_ = nullptr;

  DezuzaButton* startButton_ = nullptr;
  DezuzaButton* endButton_ = nullptr;
  QLabel* selection_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* refusalRow_ = nullptr;
  QLabel* refusal_ = nullptr;

  QStackedWidget* content_ = nullptr;
  QProgressBar* loading_ = nullptr;
  QWidget* listHolder_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* message_ = nullptr;
  DezuzaTranscriptListModel* model_ = nullptr;
  QPropertyAnimation* scrollAnimation_ = nullptr;
  bool listHasAppeared_ = false;

  DezuzaTranscriptRenameDialog* renameDialog_ = nullptr;
};

}  // namespace dedava::dezuza
