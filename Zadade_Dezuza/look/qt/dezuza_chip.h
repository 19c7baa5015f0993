// A small capsule with an optional symbol and a text shown verbatim, in the
// tint (or the secondary label ink) on the tint at 14 % (or label ink at 7 %).
#pragma once

#include "look/symbol_name.h"
#include "look/theme_colors.h"

#include <QWidget>

#include <optional>

namespace dezuza {

class DezuzaChip : public QWidget {
  Q_OBJECT
 public:
  DezuzaChip(const QString& text, std::optional<SymbolName> symbol = std::nullopt,
             std::optional<ColorRef> tint = std::nullopt, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  std::optional<SymbolName> symbol() const { return symbol_; }
  const std::optional<ColorRef>& tint() const { return tint_; }
  void setTint(std::optional<ColorRef> tint);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  std::optional<SymbolName> symbol_;
  std::optional<ColorRef> tint_;
};

}  // namespace dezuza
