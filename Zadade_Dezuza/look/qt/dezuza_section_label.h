// A section's heading: its text upper-cased on screen in small bold tracked
// letters of the secondary ink; assistive tools read the text as written and
// as a heading.
#pragma once

#include <QWidget>

namespace dedava::dezuza {

class DezuzaSectionLabel : public QWidget {
  Q_OBJECT
 public:
  explicit DezuzaSectionLabel(const QString& text, QWidget* parent = nullptr);

  QString text() const { return text_; }
  // What the screen shows: the text upper-cased.
  QString shownText() const;
  void setText(const QString& text);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

}  // namespace dedava::dezuza
