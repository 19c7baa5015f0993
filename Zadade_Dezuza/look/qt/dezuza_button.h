// A push button in the shared style: primary, strong or quiet, regular or
// large; one line of title, optionally after a symbol. It draws what
// buttonLook() says for its state, tracks the pointer itself (hovered), and
// never shrinks below its title.
#pragma once

#include "look/control_look.h"
#include "look/symbol_name.h"

#include <QPushButton>

#include <optional>

namespace dedava::dezuza {

class DezuzaButton : public QPushButton {
  Q_OBJECT
 public:
  DezuzaButton(const QString& title, DezuzaButtonStyle style, QWidget* parent = nullptr);

  DezuzaButtonStyle buttonStyle() const { return style_; }
  void setButtonStyle(DezuzaButtonStyle style);
  // A symbol before the title, in the title's colour.
  void setSymbol(std::optional<SymbolName> symbol);
  std::optional<SymbolName> symbol() const { return symbol_; }

  bool isHovered() const { return hovered_; }
  ButtonState state() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool hitButton(const QPoint& position) const override;

 private:
  ButtonLook look() const;

  DezuzaButtonStyle style_;
  std::optional<SymbolName> symbol_;
  bool hovered_ = false;
};

}  // namespace dedava::dezuza
