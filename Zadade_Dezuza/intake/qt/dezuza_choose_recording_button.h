// The "Open Recording…" button of the drop card and the library's header:
// the open panel, its choice handed to `onDrop`.
#pragma once

#include "intake/dezuza_drop_intake.h"
#include "look/qt/dezuza_button.h"

namespace dezuza {

class DezuzaChooseRecordingButton : public DezuzaButton {
  Q_OBJECT
 public:
  // `panel` none: the open panel over this button's window.
  DezuzaChooseRecordingButton(dezuza::DezuzaDropIntake::Deliver onDrop, dezuza::DezuzaDropIntake::OpenPanel panel = {},
                              QWidget* parent = nullptr);

 private:
  dezuza::DezuzaDropIntake::Deliver onDrop_;
  dezuza::DezuzaDropIntake::OpenPanel panel_;
};

}  // namespace dezuza
