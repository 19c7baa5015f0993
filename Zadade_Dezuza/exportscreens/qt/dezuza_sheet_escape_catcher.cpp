/*
 * Gives one window its own handling of a bare Escape through an event filter on the whole
 * application. Installing finds or makes a catcher as a direct child of the sheet, so Qt deletes
 * it with the sheet, and its constructor and destructor keep the filter and the count in step. The
 * filter checks key and modifiers first, then whether the receiver belongs to the sheet, then
 * whether focus is in an editable field. The stored action runs on the press.
 */
#include "exportscreens/qt/dezuza_sheet_escape_catcher.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

namespace dedava::dezuza {

namespace {
int installed = 0;
constexpr Qt::KeyboardModifiers blocking = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
}  // namespace

DezuzaSheetEscapeCatcher* DezuzaSheetEscapeCatcher::install(QWidget* sheet, std::function<void()> onEscape) {
  auto* catcher = sheet->findChild<DezuzaSheetEscapeCatcher*>(QString(), Qt::FindDirectChildrenOnly);
  if (!catcher) catcher = new DezuzaSheetEscapeCatcher(sheet);
  catcher->setOnEscape(std::move(onEscape));
  return catcher;
}

int DezuzaSheetEscapeCatcher::installedCount() { return installed; }

DezuzaSheetEscapeCatcher::DezuzaSheetEscapeCatcher(QWidget* sheet) : QObject(sheet), sheet_(sheet) {
  qApp->installEventFilter(this);
  ++installed;
}

DezuzaSheetEscapeCatcher::~DezuzaSheetEscapeCatcher() {
  // qApp is null once the application object is gone; a catcher destroyed after that still lowers
  // the count.
  if (qApp) qApp->removeEventFilter(this);
  --installed;
}

bool DezuzaSheetEscapeCatcher::isSheetKey(QObject* watched) const {
  if (!sheet_ || !sheet_->isVisible()) return false;
  if (auto* widget = qobject_cast<QWidget*>(watched)) return widget->window() == sheet_;
  // A key press passes the application filter for the QWindow before the widget it is forwarded
  // to, so both kinds of receiver are matched.
  if (auto* window = qobject_cast<QWindow*>(watched)) return window == sheet_->windowHandle();
  return false;
}

bool DezuzaSheetEscapeCatcher::textIsBeingEdited() const {
  QWidget* focus = QApplication::focusWidget();
  if (!focus || focus->window() != sheet_) return false;
  if (auto* line = qobject_cast<QLineEdit*>(focus)) return !line->isReadOnly();
  if (auto* text = qobject_cast<QTextEdit*>(focus)) return !text->isReadOnly();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return !plain->isReadOnly();
  return qobject_cast<QAbstractSpinBox*>(focus) != nullptr;
}

bool DezuzaSheetEscapeCatcher::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Escape || (key->modifiers() & blocking)) return false;
  if (!isSheetKey(watched) || textIsBeingEdited()) return false;
  key->accept();
  // The override only keeps Escape shortcuts from firing; the press itself
  // comes next and runs the action.
  if (type == QEvent::KeyPress && onEscape_) {
    auto action = onEscape_;  // the action may close and delete the sheet
    action();
  }
  return true;
}

}  // namespace dedava::dezuza
