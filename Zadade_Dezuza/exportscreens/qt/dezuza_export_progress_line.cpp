/*
 * Shows a render's progress as one of two bars above a line of text. setProgress() is the single
 * entry: with no value it brings the indeterminate bar forward, with a value it passes the
 * fraction to the self-drawn bar and writes the phase and percentage. The self-drawn bar keeps the
 * raw fraction and limits it only when painting.
 */
#include "exportscreens/qt/dezuza_export_progress_line.h"

#include "exportscreens/dezuza_export_progress_tracker.h"
#include "look/control_look.h"
#include "look/qt/dezuza_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace dedava::dezuza {

// Takes whatever width the layout offers but keeps its height, which the capsule's radius is
// computed from.
DezuzaExportProgressBar::DezuzaExportProgressBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Skips the repaint when nothing changed. NaN compares unequal to itself, so a NaN fraction
// repaints on each call.
void DezuzaExportProgressBar::setFraction(double fraction) {
  if (fraction == fraction_) return;
  fraction_ = fraction;
  update();
}

void DezuzaExportProgressBar::setAppearance(std::optional<Appearance> appearance) {
  appearance_ = appearance;
  update();
}

// NaN is caught first because std::clamp would pass it through. In a bar 200 wide, 0.25 gives 50
// and 1.2 gives 200.
double DezuzaExportProgressBar::fillWidth(double fraction, double width) {
  const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  return clamped * width;
}

QSize DezuzaExportProgressBar::sizeHint() const { return {200, height}; }

void DezuzaExportProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF track(0, 0, width(), height);
  const double radius = height / 2.0;
  const ColorRef trackColor{ThemeColor::quaternaryLabel};
  painter.setBrush(appearance_ ? DezuzaTheme::color(trackColor, *appearance_) : DezuzaTheme::color(trackColor));
  painter.drawRoundedRect(track, radius, radius);
  const double fill = fillWidth(fraction_, width());
  if (fill <= 0) return;
  painter.setBrush(appearance_ ? DezuzaTheme::color(ColorRef{ThemeColor::accent}, *appearance_)
                               : DezuzaTheme::accent());
  // The fill is at least as wide as it is high, or its ends couldn't be half circles: 1% of 200 is
  // 2, drawn as 5. A zero fill has already returned above, leaving the bare track.
  painter.drawRoundedRect(QRectF(0, 0, std::max(fill, static_cast<double>(height)), height), radius, radius);
}

// The stack must be constructed before the two bars that take it as their parent, so it has to
// stay declared ahead of them in the class.
DezuzaExportProgressLine::DezuzaExportProgressLine(QWidget* parent)
    : QWidget(parent),
      bars_(new QStackedWidget(this)),
      busy_(new QProgressBar(bars_)),
      bar_(new DezuzaExportProgressBar(bars_)),
      phase_(new QLabel(this)),
      percent_(new QLabel(this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  // An equal minimum and maximum of 0 is how QProgressBar is told to show a busy indicator.
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setFixedHeight(6);
  bars_->addWidget(busy_);
  bars_->addWidget(bar_);
  // One fixed height for both pages keeps the text below from moving when the bars are swapped.
  bars_->setFixedHeight(6);
  column->addWidget(bars_);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(phase_);
  row->addStretch(1);
  row->addWidget(percent_);
  column->addLayout(row);
  const QFont caption = DezuzaTheme::font(textStyle(TextStyle::caption));
  for (QLabel* label : {phase_, percent_}) {
    label->setFont(caption);
    DezuzaTheme::bindTextColor(label, {ThemeColor::secondaryLabel});
  }
  // Digits of equal width keep the percentage from jittering as it counts up. The style hint
  // steers Qt to another monospaced font where the named family isn't installed.
  QFont digits = caption;
  digits.setStyleHint(QFont::Monospace);
  digits.setFamily(QStringLiteral("DejaVu Sans Mono"));
  percent_->setFont(digits);
  setProgress(std::nullopt);
}

// Replaces the label colours bound in the constructor and passes the appearance on to the
// self-drawn bar; the busy bar is left as it is.
void DezuzaExportProgressLine::setAppearance(Appearance appearance) {
  bar_->setAppearance(appearance);
  for (QLabel* label : {phase_, percent_}) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DezuzaTheme::color(ColorRef{ThemeColor::secondaryLabel}, appearance));
    label->setPalette(palette);
  }
}

// An empty value is valid at any time and brings the line back to its first state, so one widget
// can serve several renders.
void DezuzaExportProgressLine::setProgress(const std::optional<DezuzaExportProgress>& progress) {
  progress_ = progress;
  if (progress) {
    bars_->setCurrentWidget(bar_);
    bar_->setFraction(progress->fraction);
    phase_->setText(QString::fromStdString(DezuzaExportProgressText::phase(progress->stage)));
    percent_->setText(QString::fromStdString(DezuzaExportProgressText::percent(progress->fraction)));
    percent_->show();
  } else {
    bars_->setCurrentWidget(busy_);
    phase_->setText(QString::fromUtf8(DezuzaExportProgressText::checking.data(),
                                      static_cast<int>(DezuzaExportProgressText::checking.size())));
    percent_->clear();
    percent_->hide();
  }
  // The summary is set on the whole line, so assistive tools get one text that matches both
  // states.
  setAccessibleName(QString::fromStdString(DezuzaExportProgressText::summary(progress)));
}

}  // namespace dedava::dezuza
