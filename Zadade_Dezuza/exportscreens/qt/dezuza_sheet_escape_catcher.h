// Gives a sheet's Escape key an action of its own. While the sheet lives,
// the catcher watches the application's key events and takes a bare Escape
// (no Shift, Control, Alt or Meta; Caps Lock and the keypad don't count)
// meant for the sheet's window: it runs the action once, and nothing else
// sees that Escape, neither the dialog's own Escape nor a button bound to
// it. Escape in a text field being edited, in another window, or with a
// modifier goes on as usual. A sheet has at most one catcher: installing
// again replaces the action.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace dedava::dezuza {

class DezuzaSheetEscapeCatcher : public QObject {
  Q_OBJECT
 public:
  // The sheet's catcher (made on first use, a child of the sheet) with
  // `onEscape` as its action.
  static DezuzaSheetEscapeCatcher* install(QWidget* sheet, std::function<void()> onEscape);
  // How many catchers watch the application now.
  static int installedCount();

  ~DezuzaSheetEscapeCatcher() override;
  void setOnEscape(std::function<void()> onEscape) { onEscape_ = std::move(onEscape); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit DezuzaSheetEscapeCatcher(QWidget* sheet);
  bool isSheetKey(QObject* watched) const;
  bool textIsBeingEdited() const;

  QPointer<QWidget> sheet_;
  std::function<void()> onEscape_;
};

}  // namespace dedava::dezuza
