// The "Open Recording…" button of the drop card and the library's header:
// the open panel, its choice handed to `onDrop`.
#pragma once

#include "intake/dezuza_drop_intake.h"
#include "look/qt/dezuza_button.h"

namespace dedava::dezuza {

class DezuzaChooseRecordingButton : public DezuzaButton {
  Q_OBJECT
 public:
  // `panel` none: the open panel over this button's window.
  DezuzaChooseRecordingButton(DezuzaDropIntake::Deliver onDrop, DezuzaDropIntake::OpenPanel panel = {},
                              QWidget* parent = nullptr);

 private:
  DezuzaDropIntake::Deliver onDrop_;
  DezuzaDropIntake::OpenPanel panel_;
};

}  // namespace dedava::dezuza
