// What a window publishes for the application's menus while it is the
// active window: whether the clip editor of the selected clip takes editor
// commands (the Playback menu), and the remove action of the selected clip
// (the "Remove Clip" command). The root view writes them; the menus read
// those of the active window and hear of every change.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace dedava::dezuza {

class DezuzaFocusedValues : public QObject {
  Q_OBJECT

 public:
  // The window's values, made on first use and living as long as the window.
  static DezuzaFocusedValues* of(QWidget* window);
  // Those of the active window; none when no window is active or the active
  // one publishes nothing.
  static DezuzaFocusedValues* forActiveWindow();

  std::optional<bool> editorAvailable() const { return editorAvailable_; }
  void setEditorAvailable(std::optional<bool> available);

  const std::function<void()>& removeClip() const { return removeClip_; }
  // Every write is told: actions have no equality.
  void setRemoveClip(std::function<void()> removeClip);

 signals:
  void changed();

 private:
  explicit DezuzaFocusedValues(QWidget* window);

  std::optional<bool> editorAvailable_;
  std::function<void()> removeClip_;
};

}  // namespace dedava::dezuza
