// A check box whose box the theme draws (checkBoxLook): the style's own box
// is drawn in shades of the window colour and vanishes on the dark canvas.
// The label, the hit area and the keys are the check box's own.
#pragma once

#include <QCheckBox>

namespace dedava::dezuza {

class DezuzaCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit DezuzaCheckBox(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace dedava::dezuza
