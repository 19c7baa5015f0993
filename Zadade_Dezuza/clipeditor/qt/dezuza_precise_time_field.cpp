/*
 * Connects a line edit and a refusal label to the time field model. Typed text goes to the model
 * without a redraw; Return, loss of focus, new inputs and a new appearance each change the model
 * first and then call refresh(), which copies text and refusal back.
 */
#include "clipeditor/qt/dezuza_precise_time_field.h"

#include "clipeditor/qt/dezuza_editor_look.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <utility>

namespace dedava::dezuza {

DezuzaPreciseTimeField::DezuzaPreciseTimeField(std::string label, double value, DezuzaTimeRange validRange,
                                               std::function<void(double)> onCommit, Executor& commitExecutor,
                                               QWidget* parent)
    : QWidget(parent), model_(std::move(label), value, validRange, std::move(onCommit), commitExecutor) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  edit_ = new QLineEdit(this);
  editorText::style(edit_, editorText::caption, editorText::primary);
  const QString title = QString::fromStdString(model_.title());
  edit_->setAccessibleName(title);
  edit_->setPlaceholderText(title);
  edit_->setToolTip(editorText::qtText(DezuzaPreciseTimeFieldModel::helpText));
  edit_->installEventFilter(this);
  column->addWidget(edit_);
  refusal_ = editorText::label({}, editorText::caption2, editorText::red, this, true);
  column->addWidget(refusal_);

  // textEdited reports the user's edits and not setText(), so refresh() cannot feed its own text
  // back into the model.
  connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setText(text.toStdString()); });
  connect(edit_, &QLineEdit::returnPressed, this, [this] {
    // The model decides when to run this callback; clearing the focus sends FocusOut, which
    // reaches focusLost() through eventFilter().
    model_.submit([this] { edit_->clearFocus(); });
    refresh();
  });
  model_.appear();
  refresh();
}

void DezuzaPreciseTimeField::setInputs(double value, DezuzaTimeRange validRange) {
  model_.setInputs(value, validRange);
  refresh();
}

void DezuzaPreciseTimeField::appear() {
  model_.appear();
  refresh();
}

bool DezuzaPreciseTimeField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::FocusOut) {
    model_.focusLost();
    refresh();
  }
  // The event is only observed; passing it on lets the line edit do its own focus handling.
  return QWidget::eventFilter(watched, event);
}

void DezuzaPreciseTimeField::refresh() {
  const QString text = QString::fromStdString(model_.text());
  // setText() would move the cursor to the end and drop the undo history, so equal text is left
  // alone.
  if (edit_->text() != text) edit_->setText(text);
  const auto refusal = model_.shownRefusal();
  refusal_->setText(refusal ? QString::fromStdString(*refusal) : QString());
  refusal_->setVisible(refusal.has_value());
}

}  // namespace dedava::dezuza
