// The gate's headers come before Qt's, whose "slots" keyword would otherwise
// rewrite a field of the core.
#include "firstrun/qt/dezuza_reopen_controls.h"

#include "firstrun/qt/dezuza_text_line.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_spinner.h"
#include "look/qt/dezuza_theme.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace dedava::dezuza {

namespace {

// Draws the reopen controls from a content snapshot that DezuzaReopenControlsModel computes from
// the gate and the running backend. The button only calls the model's reopen(); changes come back
// through the observation, and refresh() then applies a fresh snapshot to all the widgets. No
// state is kept here besides the model, so a new kind of display belongs in the content first and
// in refresh() second.
constexpr int reopenColumnSpacing = 8;
constexpr int reopenBarSteps = 1000;

QLabel* line(TextStyle style, ThemeColor color, QWidget* parent) {
  return themedLine({}, textStyle(style), color, parent);
}

}  // namespace

DezuzaReopenControls::DezuzaReopenControls(std::shared_ptr<DezuzaFirstRunModel> gate, LLMBackend running,
                                           std::function<void()> relaunch, QWidget* parent)
    : QWidget(parent), model_(std::move(gate), running, std::move(relaunch)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(reopenColumnSpacing);
  notice_ = line(TextStyle::callout, ThemeColor::primaryLabel, this);
  column->addWidget(notice_);
  spinner_ = new DezuzaSpinner(DezuzaSpinner::Size::small, QStringLiteral("Checking"), this);
  column->addWidget(spinner_);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, reopenBarSteps);
  bar_->setTextVisible(false);
  bar_->setAccessibleName(QStringLiteral("Download progress"));
  column->addWidget(bar_);
  status_ = line(TextStyle::caption, ThemeColor::secondaryLabel, this);
  // The other lines wrap; this one is kept to a single line, so its height does not jump as the
  // status text changes.
  status_->setWordWrap(false);
  column->addWidget(status_);
  keyNote_ = line(TextStyle::caption, ThemeColor::secondaryLabel, this);
  column->addWidget(keyNote_);
  error_ = line(TextStyle::caption, ThemeColor::red, this);
  column->addWidget(error_);
  handText_ = line(TextStyle::caption, ThemeColor::primaryLabel, this);
  handText_->setObjectName(QStringLiteral("dezuza.settings.handInstall"));
  column->addWidget(handText_);
  button_ = new DezuzaButton(QString(), {DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::regular}, this);
  // fromUtf8() gets a bare pointer here and reads up to the terminating null, so the identifier
  // has to remain null-terminated.
  dezuzaIdentify(button_, QString::fromUtf8(DezuzaReopenControlsContent::buttonIdentifier.data()));
  connect(button_, &QPushButton::clicked, this, [this] { model_.reopen(); });
  column->addWidget(button_, 0, Qt::AlignLeft);

  observation_ = model_.observe([this] { refresh(); });
  // Shows the state as it is now; the observation covers the changes after it.
  refresh();
}

// Takes one snapshot and uses it throughout, so the widgets agree with each other. An optional
// that is absent hides its widget.
void DezuzaReopenControls::refresh() {
  const DezuzaReopenControlsContent content = model_.content();
  notice_->setText(QString::fromStdString(content.notice));
  spinner_->setVisible(content.showsSpinner);
  bar_->setVisible(content.showsBar);
  // QProgressBar counts in int, which large byte counts would overflow, so progress is scaled to
  // 1000 steps. The clamp keeps a count above the total at the full bar.
  if (content.showsBar) {
    const double fraction =
        std::clamp(static_cast<double>(content.completedBytes) / static_cast<double>(content.totalBytes), 0.0, 1.0);
    // The cast rounds down: 2 of 3 bytes give 0.666… and step 666, so the bar is not full before
    // the bytes are complete.
    bar_->setValue(static_cast<int>(fraction * reopenBarSteps));
  }
  status_->setVisible(content.statusText.has_value());
  status_->setText(QString::fromStdString(content.statusText.value_or("")));
  keyNote_->setVisible(content.keyNote.has_value());
  keyNote_->setText(QString::fromStdString(content.keyNote.value_or("")));
  error_->setVisible(content.errorText.has_value());
  // Unlike the status and the key note, which are emptied when absent, this line and the
  // hand-install text keep their old text while hidden.
  if (content.errorText) dezuzaSelectable(error_, QString::fromStdString(*content.errorText));
  handText_->setVisible(content.handText.has_value());
  if (content.handText) dezuzaSelectable(handText_, QString::fromStdString(*content.handText));
  button_->setVisible(content.buttonTitle.has_value());
  // The title changes with the state, so the accessible name has to be set along with it.
  // Visibility and enabling are separate: the button can show a title and still refuse presses.
  const QString title = QString::fromStdString(content.buttonTitle.value_or(""));
  button_->setText(title);
  button_->setAccessibleName(title);
  button_->setEnabled(content.buttonEnabled);
}

}  // namespace dedava::dezuza
