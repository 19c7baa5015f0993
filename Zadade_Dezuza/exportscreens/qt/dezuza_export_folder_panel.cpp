#include "exportscreens/qt/dezuza_export_folder_panel.h"

#include "foundation/user_folders.h"
#include "shell/qt/dezuza_file_panel.h"

#include <QApplication>

namespace dedava::dezuza {

std::optional<std::filesystem::path> DezuzaExportFolderPanel::chooseDirectory(
    const std::optional<std::filesystem::path>& directory, const std::string& prompt,
    const std::optional<std::string>& message) {
  DezuzaFilePanel panel(DezuzaPanelChoice::Kind::oneFolder, QApplication::activeWindow());
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly, true);
  panel.setAcceptMode(QFileDialog::AcceptOpen);
  panel.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
  panel.setWindowTitle(QString::fromStdString(message.value_or(prompt)));
  // Without a folder of the user's own, the videos folder (else home), never
  // the folder the program was started in.
  panel.setDirectory(QString::fromStdString(directory.value_or(UserFolders::browsingStart()).string()));
  if (panel.exec() != QDialog::Accepted) return std::nullopt;
  const auto chosen = panel.chosenPaths();
  if (chosen.empty()) return std::nullopt;
  return chosen.front();
}

}  // namespace dedava::dezuza
