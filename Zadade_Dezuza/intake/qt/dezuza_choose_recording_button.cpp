#include "intake/qt/dezuza_choose_recording_button.h"

#include "intake/dezuza_drop_zone_look.h"
#include "intake/qt/dezuza_open_panel.h"
#include "look/qt/dezuza_accessibility.h"

namespace dezuza {

namespace {

QString fromView(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

}  // namespace

DezuzaChooseRecordingButton::DezuzaChooseRecordingButton(dedava::DezuzaDropIntake::Deliver onDrop,
                                                         dedava::DezuzaDropIntake::OpenPanel panel, QWidget* parent)
    : DezuzaButton(fromView(DezuzaDropZoneLook::chooseTitle),
                   DezuzaButtonStyle{DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::large}, parent),
      onDrop_(std::move(onDrop)),
      panel_(std::move(panel)) {
  setSymbol(DezuzaDropZoneLook::chooseSymbol);
  dezuzaIdentify(this, QStringLiteral("dezuza.chooseRecording"), fromView(DezuzaDropZoneLook::chooseTitle));
  connect(this, &QPushButton::clicked, this, [this] {
    const auto panel = panel_ ? panel_ : DezuzaOpenPanel::panel(window());
    dedava::DezuzaDropIntake::chooseFiles(panel, onDrop_);
  });
}

}  // namespace dezuza
