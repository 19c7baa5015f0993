// The recovery sheet of exported files missing from the export history:
// "Files exported", the clip's title, the files, then either "Recorded in
// the Library" or why the history update failed with a note, and the
// buttons Show in File Manager, Share (a clip's media file only), Done
// (Escape, Ctrl+.) and Retry Library Recording (Return) until the record is
// in. The view draws
// its model and forwards the buttons; the export sheet shows it in place of
// its own content, and the dialog shows it on its own over a window.
#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;

namespace dedava::dezuza {

class DezuzaExportRecordingRecoveryModel;

class DezuzaExportRecordingRecoveryView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int width = 540;

  // `dismiss` closes whatever shows the view (Done).
  DezuzaExportRecordingRecoveryView(std::shared_ptr<DezuzaExportRecordingRecoveryModel> model,
                                    std::function<void()> dismiss, QWidget* parent = nullptr);
  void refresh();
  QPushButton* retryButton() const { return retry_; }

 private:
  std::shared_ptr<DezuzaExportRecordingRecoveryModel> model_;
  QWidget* recordedLine_;
  QWidget* failedBlock_;
  QLabel* failureText_;
  QPushButton* retry_;
};

class DezuzaExportRecordingRecoverySheet : public QDialog {
  Q_OBJECT
 public:
  // Window-modal over `parent`; Escape and Done close it.
  DezuzaExportRecordingRecoverySheet(std::shared_ptr<DezuzaExportRecordingRecoveryModel> model,
                                     QWidget* parent = nullptr);
  DezuzaExportRecordingRecoveryView* view() const { return view_; }

 private:
  DezuzaExportRecordingRecoveryView* view_;
};

}  // namespace dedava::dezuza
