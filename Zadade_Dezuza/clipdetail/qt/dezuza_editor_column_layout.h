// The clip view's editor column: its rows top to bottom, each as wide as the
// column and as tall as the allocation gives it (DezuzaEditorColumnAllocation:
// every row's minimum first, then the free height by layout priority, a row
// stopping at its maximum). A row's minimum and maximum are its widget's
// (a fixed-height row has both at its size hint); a row may overlap the gap
// above it (the divider that sits in the gap over the transcript). A hidden
// row takes neither height nor a gap.
#pragma once

#include <QLayout>

#include <optional>
#include <vector>

namespace dedava::dezuza {

class DezuzaEditorColumnLayout final : public QLayout {
  Q_OBJECT
 public:
  explicit DezuzaEditorColumnLayout(double spacing, QWidget* parent = nullptr);
  ~DezuzaEditorColumnLayout() override;

  // Rows with a priority (0 unless set) and an overlap of the gap above it.
  void addRow(QWidget* widget, double priority = 0, int topOverlap = 0);
  void setRowPriority(QWidget* widget, double priority);
  void setRowTopOverlap(QWidget* widget, int topOverlap);
  double rowSpacing() const { return spacing_; }

  // Shares an available height among rows (see DezuzaEditorColumnAllocation).
  static std::vector<double> allocate(const std::vector<double>& minimums, const std::vector<double>& maxima,
                                      const std::vector<double>& priorities, double available);
  // The heights of the shown rows, in order, for an offered height (none:
  // the ideal heights).
  std::vector<double> rowHeights(std::optional<double> available) const;

  // QLayout
  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }

 private:
  struct Row {
    QLayoutItem* item = nullptr;
    double priority = 0;
    int topOverlap = 0;
  };
  // The rows whose widgets show.
  std::vector<Row> shownRows() const;

  std::vector<Row> rows_;
  double spacing_;
};

}  // namespace dedava::dezuza
