// The program's one window, "main", 1440 × 900 at first (DezuzaMainWindow's
// identifier and size), titled with the product name, holding the menu bar. It shows the first-run screen until
// the gate is passed, then the main window's content in its place (the same
// window, its title following the content's). Closing it asks to quit: the
// window only goes when the quit goes ahead, so the menus stay reachable
// after a cancelled quit.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>

class QStackedWidget;

namespace dedava::dezuza {

class DezuzaAppWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `closeRequested` runs instead of closing (the quit request).
  explicit DezuzaAppWindow(std::function<void()> closeRequested, QWidget* parent = nullptr);

  // What the window shows; the previous content is deleted. A top-level
  // window given here becomes part of this one.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  // Brings the window forward (shown, raised, activated).
  void bringForward();
  // The quit goes ahead: closing (the toolkit closes every window as its
  // loop ends) no longer asks.
  void allowClosing() { closingAllowed_ = true; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> closeRequested_;
  QStackedWidget* stack_;
  QPointer<QWidget> content_;
  bool closingAllowed_ = false;
};

}  // namespace dedava::dezuza
