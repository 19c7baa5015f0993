#include "clipdetail/qt/dezuza_edit_store_status_row.h"

#include "exportscreens/qt/dezuza_sheet_parts.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_selectable.h"

#include <QVBoxLayout>

namespace dezuza {


DezuzaEditStoreStatusRow::DezuzaEditStoreStatusRow(std::function<void()> action, QWidget* parent)
    : QWidget(parent), action_(std::move(action)) {
  dezuza::dezuzaIdentify(this, "dezuza.detail.saveStatus", "Save status");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  setVisible(false);
}

void DezuzaEditStoreStatusRow::setStatus(const DezuzaEditStoreStatus& status) {
  if (shown_ == status) return;
  shown_ = status;
  // Later: the old box's button may be the one being clicked.
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = nullptr;
  actionButton_ = nullptr;
  setVisible(status.shown());
  if (!status.shown()) return;

  const QString title = qText(status.title);
  if (!status.isFailureBox()) {
    content_ = new QWidget(this);
    auto* lineLayout = new QVBoxLayout(content_);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    const bool problem = status.kind == DezuzaEditStoreStatus::Kind::noContainer;
    const SymbolName symbol = problem ? SymbolName("exclamationmark.triangle.fill") : SymbolName("clock");
    dezuzaSymbolLine(content_, lineLayout, symbol, title, textStyle(TextStyle::caption),
                     ColorRef{problem ? ThemeColor::red : ThemeColor::secondaryLabel},
                     QStringLiteral("dezuza.detail.saveStatus.text"));
    layout_->addWidget(content_);
    return;
  }

  auto* box = new DezuzaRoundedPanel(ColorRef{ThemeColor::red, 0.08}, 8, this);
  content_ = box;
  dezuza::dezuzaIdentify(box, "dezuza.detail.saveFailure", title);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(10, 10, 10, 10);
  boxLayout->setSpacing(6);
  dezuzaSymbolLine(box, boxLayout, SymbolName("exclamationmark.triangle.fill"), title,
                   textStyle(TextStyle::callout, FontWeight::semibold), ColorRef{ThemeColor::red},
                   QStringLiteral("dezuza.detail.saveFailure.title"));
  auto* message = dezuzaSheetLabel({}, textStyle(TextStyle::caption), ColorRef{ThemeColor::primaryLabel}, box);
  dezuza::dezuzaSelectable(message, qText(status.message));
  message->setObjectName(QStringLiteral("dezuza.detail.saveFailure.message"));
  boxLayout->addWidget(message);
  auto* button = new dezuza::DezuzaButton(
      qText(status.actionTitle), {dezuza::DezuzaButtonStyle::Kind::quiet, dezuza::DezuzaButtonStyle::Size::regular},
      box);
  dezuza::dezuzaIdentify(button, "dezuza.detail.saveFailure.action", qText(status.actionTitle));
  connect(button, &QPushButton::clicked, this, [this] {
    if (action_) action_();
  });
  boxLayout->addWidget(button, 0, Qt::AlignLeft);
  actionButton_ = button;
  layout_->addWidget(box);
}

}  // namespace dezuza
