// The open panel for recordings: Qt's own (non-native) file dialog, taking
// files and folders together, several at a time, showing audio and video
// files and folders, with "Find Clips" on its default button. Locate asks
// for its places with the same panel, its own default button and a message
// above the panel's contents. A folder among the chosen items is taken as it
// is, not opened; what is taken is DezuzaFilePanel's choice.
#pragma once

#include "intake/dezuza_drop_intake.h"
#include "shell/qt/dezuza_file_panel.h"

#include <memory>

namespace dedava::dezuza {
class DezuzaModel;
}

namespace dedava::dezuza {

class DezuzaOpenPanel : public DezuzaFilePanel {
  Q_OBJECT
 public:
  explicit DezuzaOpenPanel(QWidget* parent = nullptr);

  // A line of text above the panel's contents, saying what to choose.
  void setMessage(const QString& message);

  // Runs a panel modally over `parent`; the choice, empty when cancelled.
  static std::vector<std::filesystem::path> run(QWidget* parent);
  // The same with `prompt` on the default button and `message` above.
  static std::vector<std::filesystem::path> run(QWidget* parent, const std::string& prompt, const std::string& message);
  static DezuzaDropIntake::OpenPanel panel(QWidget* parent);

  // The session model's picker: nothing while the session is being left or
  // while a clip edit stays unsaved; otherwise the panel, and a non-empty
  // choice handed to `deliver`.
  static std::function<void()> pickerNeighbour(std::weak_ptr<DezuzaModel> model, DezuzaDropIntake::OpenPanel panel,
                                               DezuzaDropIntake::Deliver deliver);

 private:
  std::vector<std::filesystem::path> runModally();
};

}  // namespace dedava::dezuza
