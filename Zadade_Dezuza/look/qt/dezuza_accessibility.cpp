/*
 * Stores a widget's role as a dynamic property, which an accessibility factory reads when Qt asks
 * for the widget's interface. The factory is installed on the first role assignment, and widgets
 * without a role keep Qt's usual interface.
 */
#include "look/qt/dezuza_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace dedava::dezuza {
namespace {

constexpr const char* roleProperty = "dezuzaAccessibleRole";

class HiddenAccessible : public QAccessibleWidget {
 public:
  explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
  QAccessible::State state() const override {
    // Only the reported state changes; the widget is still painted.
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    return state;
  }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  const QVariant role = widget->property(roleProperty);
  // An unset property would convert to 0, the value of heading, so unmarked widgets have to leave
  // here. Returning null lets Qt try its other factories.
  if (!role.isValid()) return nullptr;
  switch (static_cast<AccessibleRole>(role.toInt())) {
    case AccessibleRole::heading: return new QAccessibleWidget(widget, QAccessible::Heading);
    case AccessibleRole::hidden: return new HiddenAccessible(widget);
    case AccessibleRole::plain: return nullptr;
  }
  return nullptr;
}

}  // namespace

void dezuzaIdentify(QWidget* widget, const QString& identifier, const QString& label) {
  widget->setObjectName(identifier);
  widget->setAccessibleName(label.isEmpty() ? identifier : label);
}

void setAccessibleRole(QWidget* widget, AccessibleRole role) {
  // The static initialiser runs once per process, however many widgets are given roles.
  static const bool installed = [] {
    QAccessible::installFactory(roleFactory);
    return true;
  }();
  (void)installed;
  widget->setProperty(roleProperty, static_cast<int>(role));
}

}  // namespace dedava::dezuza
