/*
 * Stores a window's values in a direct child with a fixed object name, so the window itself serves
 * as the registry. One lookup creates what is missing and the other only searches; setters
 * announce through changed().
 */
#include "shell/qt/dezuza_focused_values.h"

#include <QApplication>
#include <QWidget>

namespace dedava::dezuza {

namespace {

constexpr const char* valuesName = "dezuza.focusedValues";

}  // namespace

DezuzaFocusedValues::DezuzaFocusedValues(QWidget* window) : QObject(window) { setObjectName(valuesName); }

DezuzaFocusedValues* DezuzaFocusedValues::of(QWidget* window) {
  if (window == nullptr) return nullptr;
  // A nested widget is traded for its top-level window, so both reach the same values.
  window = window->window();
  if (auto* existing = window->findChild<DezuzaFocusedValues*>(valuesName, Qt::FindDirectChildrenOnly)) return existing;
  return new DezuzaFocusedValues(window);
}

DezuzaFocusedValues* DezuzaFocusedValues::forActiveWindow() {
  QWidget* window = QApplication::activeWindow();
  if (window == nullptr) return nullptr;
  return window->findChild<DezuzaFocusedValues*>(valuesName, Qt::FindDirectChildrenOnly);
}

void DezuzaFocusedValues::setEditorAvailable(std::optional<bool> available) {
  // An unchanged value is not announced; none and false count as different.
  if (available == editorAvailable_) return;
  editorAvailable_ = available;
  emit changed();
}

void DezuzaFocusedValues::setRemoveClip(std::function<void()> removeClip) {
  removeClip_ = std::move(removeClip);
  emit changed();
}

}  // namespace dedava::dezuza
