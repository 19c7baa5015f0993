// The caption word editor's chips as a Qt layout: each chip measured at its
// size hint (narrowed to the width, where it then truncates its text) and
// placed where the chip flow says.
#pragma once

#include <QLayout>
#include <QList>

namespace dedava::dezuza {

class DezuzaChipFlowQtLayout final : public QLayout {
 public:
  explicit DezuzaChipFlowQtLayout(double spacing, QWidget* parent = nullptr);
  ~DezuzaChipFlowQtLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // The size for the unproposed width.
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  QSize arrangedSize(double maxWidth) const;

  double spacing_;
  QList<QLayoutItem*> items_;
};

}  // namespace dedava::dezuza
