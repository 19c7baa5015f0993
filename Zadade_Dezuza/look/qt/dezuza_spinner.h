// An indeterminate progress indicator: an arc turning in the secondary ink,
// at the small (16) or regular (32) control size. It turns only while shown.
#pragma once

#include <QTimer>
#include <QWidget>

namespace dedava::dezuza {

class DezuzaSpinner : public QWidget {
  Q_OBJECT
 public:
  enum class Size { small, regular };

  explicit DezuzaSpinner(Size size, const QString& accessibleName, QWidget* parent = nullptr);

  Size size() const { return size_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  Size size_;
  int angle_ = 0;
  QTimer timer_;
};

}  // namespace dedava::dezuza
