// The screen of an empty window: the name and promise, the drop card with
// the choose-recording button, and where the AI runs. The whole zone takes
// drops of files; while a drag with URLs hovers, the card shows so.
#pragma once

#include "intake/dezuza_drop_intake.h"
#include "remotellm/llm_backend.h"

#include <QWidget>

class QLabel;
class QMimeData;

namespace dedava::dezuza {

class DezuzaSymbolView;
class DezuzaChooseRecordingButton;

// The drop card: the symbol, the title, the button and the hint on a dashed
// rounded card.
class DezuzaDropCard : public QWidget {
  Q_OBJECT
 public:
  DezuzaDropCard(DezuzaDropIntake::Deliver onDrop, DezuzaDropIntake::OpenPanel panel, QWidget* parent = nullptr);
  void setTargeted(bool targeted);
  bool isTargeted() const { return targeted_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool targeted_ = false;
  DezuzaSymbolView* symbol_;
  QLabel* title_;
};

class DezuzaDropZone : public QWidget {
  Q_OBJECT
 public:
  // `panel` none: the open panel over this window.
  DezuzaDropZone(DezuzaDropIntake::Deliver onDrop, LLMBackend backend, DezuzaDropIntake::OpenPanel panel = {},
                 QWidget* parent = nullptr);

  bool isTargeted() const;
  // A drop's local files to `deliver`; whether the drop is taken.
  static bool collect(const QMimeData* data, const DezuzaDropIntake::Deliver& deliver);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  DezuzaDropIntake::Deliver onDrop_;
  DezuzaDropCard* card_;
};

}  // namespace dedava::dezuza
