// The invisible widget the clip editing screen places to receive its
// single-key commands. While it sits in a window it watches the key presses
// of that window (one application event filter, removed when it leaves the
// window), asks the key router for an action and hands it to onAction; an
// action that onAction takes (returns true) is consumed, anything else goes
// on to the window as usual. Key presses of other windows, and those typed
// into a text field or made while a dialog covers the window, are left alone.
#pragma once

#include "shell/dezuza_editor_key_router.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

namespace dedava::dezuza {

class DezuzaEditorKeyCatcher : public QWidget {
  Q_OBJECT

 public:
  using OnAction = std::function<bool(const DezuzaEditorKeyAction&)>;

  explicit DezuzaEditorKeyCatcher(OnAction onAction = nullptr, QWidget* parent = nullptr);
  ~DezuzaEditorKeyCatcher() override;

  // Replaced whenever the screen is rebuilt; the filter always calls the latest.
  void setOnAction(OnAction onAction) { onAction_ = std::move(onAction); }

  // The window whose keys are watched; none while the catcher is in no window.
  QWidget* watchedWindow() const { return watchedWindow_; }

  // The physical key of a key press: the XKB key code when the window system
  // gives one, else the toolkit's key (offscreen, synthesized events).
  static std::optional<DezuzaEditorKey> physicalKey(const QKeyEvent& event);
  static DezuzaKeyModifiers modifiers(const QKeyEvent& event);
  // A text field (anything taking text input) has the focus in the window,
  // or a modal dialog is open over it.
  static bool isTextEntryOrSheet(const QWidget& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void followWindow();

  OnAction onAction_;
  QPointer<QWidget> watchedWindow_;
  // The ancestors watched for being moved (which moves the catcher too).
  QList<QPointer<QWidget>> watchedAncestors_;
  QObject* ancestorWatcher_;
  // The key press last looked at and where: an unconsumed press travels up
  // to the receiver's parents, and is judged only once.
  const QEvent* lastKeyPress_ = nullptr;
  QPointer<QWidget> lastKeyReceiver_;
};

}  // namespace dedava::dezuza
