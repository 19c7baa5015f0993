#include "intake/qt/dezuza_choose_recording_button.h"

#include "intake/dezuza_drop_zone_look.h"
#include "intake/qt/dezuza_open_panel.h"
#include "intake/qt/intake_labels.h"
#include "look/qt/dezuza_accessibility.h"

namespace dezuza {

DezuzaChooseRecordingButton::DezuzaChooseRecordingButton(dezuza::DezuzaDropIntake::Deliver onDrop,
                                                         dezuza::DezuzaDropIntake::OpenPanel panel, QWidget* parent)
    : DezuzaButton(intake::fromView(DezuzaDropZoneLook::chooseTitle),
                   DezuzaButtonStyle{DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::large}, parent),
      onDrop_(std::move(onDrop)),
      panel_(std::move(panel)) {
  setSymbol(DezuzaDropZoneLook::chooseSymbol);
  dezuzaIdentify(this, QStringLiteral("dezuza.chooseRecording"), intake::fromView(DezuzaDropZoneLook::chooseTitle));
  connect(this, &QPushButton::clicked, this, [this] {
    const auto panel = panel_ ? panel_ : DezuzaOpenPanel::panel(window());
    dezuza::DezuzaDropIntake::chooseFiles(panel, onDrop_);
  });
}

}  // namespace dezuza
