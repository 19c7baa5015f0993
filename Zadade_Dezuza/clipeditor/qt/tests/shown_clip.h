// One clip shown the way the clip detail view shows it: a real edit session
// over a temporary session folder with the window's undo manager, the UI
// executor the time fields commit through, and the user's settings in the
// test's folder.
#pragma once

#include "async/loop_executors.h"
#include "clipeditor/dezuza_moment_edit_store.h"
#include "clipeditor/dezuza_moment_editor.h"
#include "runtime/settings_store.h"
#include "shell/dezuza_undo_manager.h"
#include "../../tests/moment_edit_files.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

namespace dedava::dezuza::testing {

inline const Uuid kShownClip = *Uuid::parse("9A4C2E71-0D3B-4F85-B6E2-7C1A5D9F3E08");
inline const Uuid kOtherClip = *Uuid::parse("3E8D5B20-6F1C-4A97-8D34-B2C0E7F19A65");

struct ShownClip {
  explicit ShownClip(double start = 100, double end = 110)
      : folder(freshSessionFolder("clipeditor-widgets")),
        settings(folder.parent_path() / "settings.json"),
        editor(kShownClip, defaultEdit(start, end), folder) {
    editor.setUndoManager(undo);
  }

  std::optional<DezuzaMomentEdit> saved() const {
    const auto edits = DezuzaMomentEditStore::load(folder);
    const auto found = edits.find(kShownClip);
    return found == edits.end() ? std::nullopt : std::optional(found->second);
  }
  std::string undoTitle() const { return undo->canUndo.get() ? undo->undoMenuItemTitle.get() : ""; }

  std::filesystem::path folder;
  SettingsStore settings;
  ManualMainExecutor executor;
  std::shared_ptr<DezuzaUndoManager> undo = std::make_shared<DezuzaUndoManager>();
  DezuzaMomentEditor editor;  // destroyed before the manager
};

// A mouse event with the buttons held, at a point of the widget.
inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &event);
}

}  // namespace dedava::dezuza::testing
