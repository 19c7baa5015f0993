// The application's mark: the scissors in white on the accent's gradient, in a
// rounded square. Decoration, hidden from assistive tools. The same drawing,
// in the light accent, is the application's icon.
#pragma once

#include <QIcon>
#include <QWidget>

class QPainter;

namespace dedava::dezuza {

class DezuzaStudioMark : public QWidget {
  Q_OBJECT
 public:
  explicit DezuzaStudioMark(double side, QWidget* parent = nullptr);

  double side() const { return side_; }
  QSize sizeHint() const override;

  // Draws the mark into the square of that side at the origin, in the accent
  // of the theme's appearance.
  static void paint(QPainter& painter, double side, const QColor& accent);
  // The application icon at the usual icon sizes.
  static QIcon applicationIcon();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double side_;
};

}  // namespace dedava::dezuza
