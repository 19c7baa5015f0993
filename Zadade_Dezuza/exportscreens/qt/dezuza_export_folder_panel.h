// The folder panel of the export folder chooser: Qt's directory dialog for
// one folder, window-modal over the active window, its accept button named
// by the prompt; a message, when given, is the dialog's title. The folder
// taken is the one its name field names (DezuzaFilePanel).
#pragma once

#include "exportscreens/dezuza_export_folder_chooser.h"

namespace dedava::dezuza {

class DezuzaExportFolderPanel : public DezuzaExportFolderChooser::Panel {
 public:
  std::optional<std::filesystem::path> chooseDirectory(const std::optional<std::filesystem::path>& directory,
                                                       const std::string& prompt,
                                                       const std::optional<std::string>& message) override;
};

}  // namespace dedava::dezuza
