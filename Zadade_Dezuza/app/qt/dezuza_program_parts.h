// How the program puts the pieces other folders built into the window and
// the session model: intake's drop zone and open panel, the library
// screen, and the file manager's reveal.
#pragma once

// The models' headers first: Qt's keyword macros (slots) would change them.
#include "session/model.h"
#include "mainwindow/qt/dezuza_root_view.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace dedava::dezuza {

class DezuzaProgramParts {
 public:
  DezuzaProgramParts() = delete;

  using Start = std::function<void(std::vector<std::filesystem::path>)>;

  // Recordings handed over by hand (a drop, the library's button) go to `start`,
  // but not while the session is being left, nor while a clip edit stays
  // unsaved after trying to save it.
  static Start guardedStart(std::weak_ptr<DezuzaModel> model, Start start);
  // The window's drop zone: intake's, its drops and its Open Recording
  // button starting a session (guarded as above).
  static void fillDropZone(DezuzaRootViewParts& parts, std::weak_ptr<DezuzaModel> model);
  // The window's library: the library screen over the session model's
  // library list and problem; its cards reopen sessions, move them to the
  // Trash and hand their exports on (reveal, share, post), and its button
  // starts one (guarded as above) through the window. Posters are read on
  // `background` and shown on `ui`.
  static void fillLibrary(DezuzaRootViewParts& parts, std::weak_ptr<DezuzaModel> model, MainExecutor& ui,
                          Executor& background);
  // The session model's neighbours for choosing recordings (intake's open
  // panel over `window`; the window's Open Recording runs the model's picker,
  // whose choice goes through the model's navigation), for the places Locate
  // searches (the same panel with Locate's button and message), for showing
  // files in the file manager (saying so when none is there), and the export
  // folder chooser (the folder panel, opening at the remembered export
  // folder). The neighbours are filled before the model exists: `model`
  // finds it.
  static void fillNeighbours(DezuzaModel::Neighbours& neighbours, std::function<std::weak_ptr<DezuzaModel>()> model,
                             std::function<QWidget*()> window);
};

}  // namespace dedava::dezuza
