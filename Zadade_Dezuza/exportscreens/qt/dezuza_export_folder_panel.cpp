#include "exportscreens/qt/dezuza_export_folder_panel.h"

#include "foundation/user_folders.h"

#include <QApplication>
#include <QFileDialog>

namespace dedava::dezuza {

std::optional<std::filesystem::path> DezuzaExportFolderPanel::chooseDirectory(
    const std::optional<std::filesystem::path>& directory, const std::string& prompt,
    const std::optional<std::string>& message) {
  QFileDialog panel(QApplication::activeWindow());
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly, true);
  panel.setAcceptMode(QFileDialog::AcceptOpen);
  panel.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
  panel.setWindowTitle(QString::fromStdString(message.value_or(prompt)));
  // Without a folder of the user's own, the videos folder (else home), never
  // the folder the program was started in.
  panel.setDirectory(QString::fromStdString(directory.value_or(UserFolders::browsingStart()).string()));
  if (panel.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = panel.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.front().toStdString());
}

}  // namespace dedava::dezuza
