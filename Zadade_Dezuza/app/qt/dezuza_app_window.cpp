// The models' headers first: Qt's keyword macros (slots) would change them.
#include "look/dezuza_branding.h"
#include "mainwindow/qt/dezuza_main_window.h"

#include "app/qt/dezuza_app_window.h"

#include "look/qt/dezuza_window_room.h"

#include <QCloseEvent>
#include <QStackedWidget>

namespace dedava::dezuza {

DezuzaAppWindow::DezuzaAppWindow(std::function<void()> closeRequested, QWidget* parent)
    : QMainWindow(parent), closeRequested_(std::move(closeRequested)) {
  setObjectName(DezuzaMainWindow::windowIdentifier);
  const auto name = DezuzaBranding::productName;
  setWindowTitle(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  stack_ = new QStackedWidget(this);
  setCentralWidget(stack_);
  resize(DezuzaMainWindow::defaultWidth, DezuzaMainWindow::defaultHeight);
  // On a screen smaller than that, the window first shows within its room.
  DezuzaWindowRoom::keepFirstSize(this);
}

void DezuzaAppWindow::setContent(QWidget* content) {
  // Null is accepted and just takes the previous content out. Giving the current content again
  // keeps it, since the removal below is skipped for the same widget.
  QPointer<QWidget> previous = content_;
  content_ = content;
  if (content) {
    if (content->isWindow()) content->setWindowFlags(Qt::Widget);
    content->installEventFilter(this);
    stack_->addWidget(content);
    stack_->setCurrentWidget(content);
    const QString title = content->windowTitle();
    if (!title.isEmpty()) setWindowTitle(title);
    content->show();
  }
  if (previous && previous != content) {
    stack_->removeWidget(previous);
    // removeWidget() does not delete the page. It goes once the event loop runs again, so a
    // content may be replaced from within its own signal or observer.
    previous->deleteLater();
  }
}

void DezuzaAppWindow::bringForward() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void DezuzaAppWindow::closeEvent(QCloseEvent* event) {
  // Set on the quit path just before the loop is told to end; without it the toolkit's own closing
  // would ask to quit again.
  if (closingAllowed_) {
    event->accept();
    return;
  }
  event->ignore();
  if (closeRequested_) closeRequested_();
}

bool DezuzaAppWindow::eventFilter(QObject* watched, QEvent* event) {
  // A replaced content keeps this filter until it is deleted; the comparison with content_ stops
  // its late title changes from reaching the window.
  if (watched == content_ && event->type() == QEvent::WindowTitleChange && !content_->windowTitle().isEmpty()) {
    setWindowTitle(content_->windowTitle());
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace dedava::dezuza
