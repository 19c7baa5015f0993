#include "app/qt/dezuza_program_parts.h"

#include "intake/qt/dezuza_drop_zone.h"
#include "intake/qt/dezuza_open_panel.h"

namespace dedava {

DezuzaProgramParts::Start DezuzaProgramParts::guardedStart(std::weak_ptr<DezuzaModel> model, Start start) {
  return [model = std::move(model), start = std::move(start)](std::vector<std::filesystem::path> urls) {
    const auto session = model.lock();
    if (!session || urls.empty() || session->isLeavingSession.get() || !session->savePendingEditsBeforeLeaving()) {
      return;
    }
    start(std::move(urls));
  };
}

void DezuzaProgramParts::fillDropZone(DezuzaRootViewParts& parts, std::weak_ptr<DezuzaModel> model) {
  parts.dropZone = [model = std::move(model)](QWidget* parent, Start onDrop, LLMBackend backend) -> QWidget* {
    return new dezuza::DezuzaDropZone(guardedStart(model, std::move(onDrop)), backend, {}, parent);
  };
}

void DezuzaProgramParts::fillNeighbours(DezuzaModel::Neighbours& neighbours,
                                        std::function<std::weak_ptr<DezuzaModel>()> model,
                                        std::function<QWidget*()> window, Start start) {
  neighbours.openRecordingPicker = [model = std::move(model), window = std::move(window), start = std::move(start)] {
    auto panel = [&window] { return dezuza::DezuzaOpenPanel::run(window ? window() : nullptr); };
    dezuza::DezuzaOpenPanel::pickerNeighbour(model(), panel, start)();
  };
}

}  // namespace dedava
