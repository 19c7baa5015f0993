// The audio choice row under a recording in the session details: what the
// video plays, the "Audio" picker when a recorder can be chosen, a busy mark
// while this video's change runs, and the last refusal in the warning
// colour. Empty, and no height, for anything but a matched video.
#pragma once

// Before Qt's headers: a member of the core the session model includes is
// named like one of Qt's keywords.
#include "intake/dezuza_audio_choice_row_model.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QProgressBar;

namespace dedava::dezuza {

class DezuzaAudioChoiceRow : public QWidget {
  Q_OBJECT
 public:
  DezuzaAudioChoiceRow(std::shared_ptr<DezuzaModel> model, Uuid videoID, QWidget* parent = nullptr);

  DezuzaAudioChoiceRowModel& model() { return model_; }

 private:
  void refresh();

  DezuzaAudioChoiceRowModel model_;
  QLabel* summary_;
  QWidget* pickerRow_;
  QComboBox* picker_;
  QProgressBar* busy_;
  QLabel* refusal_;
};

}  // namespace dedava::dezuza
