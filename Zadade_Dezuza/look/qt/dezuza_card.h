// The card surface: its content padded on all sides over `surface` (or the
// tint at 10 %), in a rounded rectangle stroked inside its edge with
// `cardStroke` (or the tint at 25 %). Content goes into contentLayout().
#pragma once

#include "look/theme_colors.h"

#include <QFrame>

#include <optional>

class QVBoxLayout;

namespace dedava::dezuza {

class DezuzaCard : public QFrame {
  Q_OBJECT
 public:
  explicit DezuzaCard(double padding, std::optional<ColorRef> tint = std::nullopt, QWidget* parent = nullptr);

  QVBoxLayout* contentLayout() const { return layout_; }
  double padding() const { return padding_; }
  const std::optional<ColorRef>& tint() const { return tint_; }
  void setTint(std::optional<ColorRef> tint);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double padding_;
  std::optional<ColorRef> tint_;
  QVBoxLayout* layout_;
};

}  // namespace dedava::dezuza
