/*
 * Turns an edit store status into at most one child widget and keeps its texts current. setStatus
 * drops a status equal to the last one, maps any other to an optional form, replaces the child
 * only when that form differs, and then writes the texts. The children are therefore built with
 * empty texts, and which label and button pointers are set depends on the form that was built
 * last.
 */
#include "clipdetail/qt/dezuza_edit_store_status_row.h"

#include "exportscreens/qt/dezuza_sheet_parts.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_selectable.h"

#include <QVBoxLayout>

namespace dedava::dezuza {

DezuzaEditStoreStatusRow::DezuzaEditStoreStatusRow(std::function<void()> action, QWidget* parent)
    : QWidget(parent), action_(std::move(action)) {
  dezuzaIdentify(this, "dezuza.detail.saveStatus", "Save status");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  setVisible(false);
}

// An empty result means there is nothing to draw. The failure test comes before the kind, so a
// noContainer status that is also a failure box gets the box.
std::optional<DezuzaEditStoreStatusRow::Form> DezuzaEditStoreStatusRow::formOf(const DezuzaEditStoreStatus& status) {
  if (!status.shown()) return std::nullopt;
  if (status.isFailureBox()) return Form::failureBox;
  return status.kind == DezuzaEditStoreStatus::Kind::noContainer ? Form::problemLine : Form::line;
}

void DezuzaEditStoreStatusRow::setStatus(const DezuzaEditStoreStatus& status) {
  // shown_ starts empty, and an empty optional equals no status, so the first call always goes
  // through.
  if (shown_ == status) return;
  shown_ = status;
  const auto form = formOf(status);
  if (form != form_) {
    // Later: the old box's button may be the one being clicked.
    if (content_) {
      // deleteLater waits for the event loop, so the old child is hidden at once; otherwise it
      // would share the layout with its successor until then.
      content_->hide();
      content_->deleteLater();
    }
    content_ = nullptr;
    title_ = nullptr;
    message_ = nullptr;
    actionButton_ = nullptr;
    form_ = form;
    if (form) build(*form);
  }
  setVisible(status.shown());
  if (!form) return;
  const QString title = qText(status.title);
  if (title_->text() != title) {
    title_->setText(title);
    title_->setAccessibleName(title);
  }
  // The two line forms leave message_ and actionButton_ null, so nothing below may run for them.
  if (*form != Form::failureBox) return;
  content_->setAccessibleName(title);
  // An unchanged message is not set again, so a selection in the label is left alone when only
  // another text differs.
  if (message_->text() != qText(status.message)) dezuzaSelectable(message_, qText(status.message));
  const QString actionTitle = qText(status.actionTitle);
  if (actionButton_->text() != actionTitle) {
    actionButton_->setText(actionTitle);
    actionButton_->setAccessibleName(actionTitle);
  }
}

void DezuzaEditStoreStatusRow::build(Form form) {
  if (form != Form::failureBox) {
    content_ = new QWidget(this);
    auto* lineLayout = new QVBoxLayout(content_);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    const bool problem = form == Form::problemLine;
    const SymbolName symbol = problem ? SymbolName("exclamationmark.triangle.fill") : SymbolName("clock");
    title_ = dezuzaSymbolLine(content_, lineLayout, symbol, {}, textStyle(TextStyle::caption),
                              ColorRef{problem ? ThemeColor::red : ThemeColor::secondaryLabel},
                              QStringLiteral("dezuza.detail.saveStatus.text"));
    layout_->addWidget(content_);
    return;
  }

  auto* box = new DezuzaRoundedPanel(ColorRef{ThemeColor::red, 0.08}, 8, this);
  content_ = box;
  dezuzaIdentify(box, "dezuza.detail.saveFailure");
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(10, 10, 10, 10);
  boxLayout->setSpacing(6);
  title_ = dezuzaSymbolLine(box, boxLayout, SymbolName("exclamationmark.triangle.fill"), {},
                            textStyle(TextStyle::callout, FontWeight::semibold), ColorRef{ThemeColor::red},
                            QStringLiteral("dezuza.detail.saveFailure.title"));
  message_ = dezuzaSheetLabel({}, textStyle(TextStyle::caption), ColorRef{ThemeColor::primaryLabel}, box);
  dezuzaSelectable(message_, {});
  message_->setObjectName(QStringLiteral("dezuza.detail.saveFailure.message"));
  boxLayout->addWidget(message_);
  auto* button = new DezuzaButton({}, {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::regular}, box);
  button->setObjectName(QStringLiteral("dezuza.detail.saveFailure.action"));
  // The box outlives changes of its texts, so the button runs the one action given at
  // construction, whatever its title says at the time.
  connect(button, &QPushButton::clicked, this, [this] {
    if (action_) action_();
  });
  boxLayout->addWidget(button, 0, Qt::AlignLeft);
  actionButton_ = button;
  layout_->addWidget(box);
}

}  // namespace dedava::dezuza
