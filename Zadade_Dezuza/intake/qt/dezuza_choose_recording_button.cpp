/*
 * Ties a click on the button to the open panel and passes a non-empty choice on to the callback
 * given at construction.
 */
#include "intake/qt/dezuza_choose_recording_button.h"

#include "intake/dezuza_drop_zone_look.h"
#include "intake/qt/dezuza_open_panel.h"
#include "intake/qt/intake_labels.h"
#include "look/qt/dezuza_accessibility.h"

namespace dedava::dezuza {

DezuzaChooseRecordingButton::DezuzaChooseRecordingButton(DezuzaDropIntake::Deliver onDrop,
                                                         DezuzaDropIntake::OpenPanel panel, QWidget* parent)
    : DezuzaButton(intake::fromView(DezuzaDropZoneLook::chooseTitle),
                   DezuzaButtonStyle{DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::large}, parent),
      onDrop_(std::move(onDrop)),
      panel_(std::move(panel)) {
  setSymbol(DezuzaDropZoneLook::chooseSymbol);
  dezuzaIdentify(this, QStringLiteral("dezuza.chooseRecording"), intake::fromView(DezuzaDropZoneLook::chooseTitle));
  connect(this, &QPushButton::clicked, this, [this] {
    // Made at the click, not in the constructor, because window() depends on where the button sits
    // by then; a panel passed in takes precedence over it.
    const auto panel = panel_ ? panel_ : DezuzaOpenPanel::panel(window());
    DezuzaDropIntake::chooseFiles(panel, onDrop_);
  });
}

}  // namespace dedava::dezuza
