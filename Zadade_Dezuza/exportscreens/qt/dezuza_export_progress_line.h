// The progress line of a render: before the first report an indeterminate
// bar over "Checking the clip…"; after it our own bar (a 5-point capsule
// track with the accent fill, never animated: the fill jumps to its width)
// over the phase text and the percentage. One accessibility element that
// reads what the line shows.
#pragma once

#include "look/theme_colors.h"
#include "rendering/export_result.h"

#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QStackedWidget;

namespace dedava::dezuza {

// The determinate bar: the fraction is clamped to 0…1 for drawing.
class DezuzaExportProgressBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int height = 5;
  explicit DezuzaExportProgressBar(QWidget* parent = nullptr);
  void setFraction(double fraction);
  double fraction() const { return fraction_; }
  // Draws in this appearance whatever the window's (none: the window's).
  void setAppearance(std::optional<Appearance> appearance);
  // How wide the fill is drawn in a bar of this width.
  static double fillWidth(double fraction, double width);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fraction_ = 0;
  std::optional<Appearance> appearance_;
};

class DezuzaExportProgressLine : public QWidget {
  Q_OBJECT
 public:
  explicit DezuzaExportProgressLine(QWidget* parent = nullptr);
  void setProgress(const std::optional<DezuzaExportProgress>& progress);
  // Draws in this appearance whatever the window's: the preview's video box
  // is always dark.
  void setAppearance(Appearance appearance);
  const std::optional<DezuzaExportProgress>& progress() const { return progress_; }

  QLabel* phaseLabel() const { return phase_; }
  QLabel* percentLabel() const { return percent_; }
  DezuzaExportProgressBar* bar() const { return bar_; }
  QProgressBar* indeterminateBar() const { return busy_; }

 private:
  std::optional<DezuzaExportProgress> progress_;
  QStackedWidget* bars_;
  QProgressBar* busy_;
  DezuzaExportProgressBar* bar_;
  QLabel* phase_;
  QLabel* percent_;
};

}  // namespace dedava::dezuza
