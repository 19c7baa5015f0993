#include "shell/qt/dezuza_editor_key_catcher.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace dedava::dezuza {

namespace {

// Tells the catcher when one of its ancestors moves (which moves it too,
// without an event of its own). Kept apart from the catcher, whose filter
// sees the application's key presses.
class AncestorWatcher : public QObject {
 public:
  AncestorWatcher(QObject* parent, std::function<void()> moved) : QObject(parent), moved_(std::move(moved)) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ParentChange) moved_();
    return false;
  }

 private:
  std::function<void()> moved_;
};

}  // namespace

DezuzaEditorKeyCatcher::DezuzaEditorKeyCatcher(OnAction onAction, QWidget* parent)
    : QWidget(parent),
      onAction_(std::move(onAction)),
      ancestorWatcher_(new AncestorWatcher(this, [this] { followWindow(); })) {
  setObjectName(QStringLiteral("dezuza.editorKeyCatcher"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(0, 0);
  followWindow();
}

DezuzaEditorKeyCatcher::~DezuzaEditorKeyCatcher() {
  if (watchedWindow_ && qApp) qApp->removeEventFilter(this);
}

bool DezuzaEditorKeyCatcher::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) followWindow();
  return QWidget::event(event);
}

void DezuzaEditorKeyCatcher::followWindow() {
  // A catcher without a parent is a window of its own: in no window at all.
  QWidget* window = parentWidget() ? this->window() : nullptr;
  if (window == watchedWindow_) return;
  if (watchedWindow_ && qApp) qApp->removeEventFilter(this);
  watchedWindow_ = window;
  if (watchedWindow_ && qApp) qApp->installEventFilter(this);
  // Moving an ancestor moves the catcher without telling it; watch the chain.
  for (const auto& ancestor : watchedAncestors_) {
    if (ancestor) ancestor->removeEventFilter(ancestorWatcher_);
  }
  watchedAncestors_.clear();
  for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
    ancestor->installEventFilter(ancestorWatcher_);
    watchedAncestors_.append(ancestor);
  }
}

std::optional<DezuzaEditorKey> DezuzaEditorKeyCatcher::physicalKey(const QKeyEvent& event) {
  if (event.nativeScanCode() != 0) return DezuzaEditorKeyRouter::keyFromXkbKeyCode(event.nativeScanCode());
  switch (event.key()) {
    case Qt::Key_Space: return DezuzaEditorKey::space;
    case Qt::Key_J: return DezuzaEditorKey::j;
    case Qt::Key_K: return DezuzaEditorKey::k;
    case Qt::Key_L: return DezuzaEditorKey::l;
    case Qt::Key_I: return DezuzaEditorKey::i;
    case Qt::Key_O: return DezuzaEditorKey::o;
    case Qt::Key_Left: return DezuzaEditorKey::leftArrow;
    case Qt::Key_Right: return DezuzaEditorKey::rightArrow;
    default: return std::nullopt;
  }
}

DezuzaKeyModifiers DezuzaEditorKeyCatcher::modifiers(const QKeyEvent& event) {
  const Qt::KeyboardModifiers held = event.modifiers();
  return DezuzaKeyModifiers{
      .shift = held.testFlag(Qt::ShiftModifier),
      .control = held.testFlag(Qt::ControlModifier),
      .alt = held.testFlag(Qt::AltModifier) || held.testFlag(Qt::GroupSwitchModifier),
      .meta = held.testFlag(Qt::MetaModifier),
      .keypad = held.testFlag(Qt::KeypadModifier),
  };
}

bool DezuzaEditorKeyCatcher::isTextEntryOrSheet(const QWidget& window) {
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != &window) return true;
  for (const QDialog* dialog : window.findChildren<QDialog*>()) {
    if (dialog->isVisible() && dialog->isWindow() && dialog->windowModality() != Qt::NonModal) return true;
  }
  // Text fields and text views, also read-only ones (their keys move the
  // cursor and select); not lists and tables, which take input methods too.
  const QWidget* focus = window.focusWidget();
  if (focus == nullptr) return false;
  if (const auto* combo = qobject_cast<const QComboBox*>(focus)) return combo->isEditable();
  return qobject_cast<const QLineEdit*>(focus) != nullptr || qobject_cast<const QTextEdit*>(focus) != nullptr ||
         qobject_cast<const QPlainTextEdit*>(focus) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(focus) != nullptr;
}

bool DezuzaEditorKeyCatcher::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watchedWindow_) return false;
  auto* receiver = qobject_cast<QWidget*>(watched);
  if (receiver == nullptr || receiver->window() != watchedWindow_) return false;
  const bool travelsUp = event == lastKeyPress_ && lastKeyReceiver_ && receiver != lastKeyReceiver_ &&
                         receiver->isAncestorOf(lastKeyReceiver_);
  lastKeyPress_ = event;
  lastKeyReceiver_ = receiver;
  if (travelsUp) return false;
  const auto& keyEvent = static_cast<const QKeyEvent&>(*event);
  const auto action =
      DezuzaEditorKeyRouter::action(physicalKey(keyEvent), modifiers(keyEvent), isTextEntryOrSheet(*watchedWindow_));
  if (!action || !onAction_) return false;
  // A copy: the handler may replace itself while it runs.
  const OnAction onAction = onAction_;
  return onAction(*action);
}

}  // namespace dedava::dezuza
