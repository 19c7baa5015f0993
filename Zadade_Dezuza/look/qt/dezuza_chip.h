// A small capsule with an optional symbol and a text shown verbatim, in the
// tint (or the secondary label ink) on the tint at 14 % (or label ink at 7 %).
#pragma once

#include "look/symbol_name.h"
#include "look/theme_colors.h"

#include <QWidget>

class QPainter;

#include <optional>

namespace dedava::dezuza {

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

  // The chip's size and drawing, for views that draw chips themselves (a
  // list's rows).
  static QSize sizeFor(const QString& text, const std::optional<SymbolName>& symbol);
  static void paint(QPainter& painter, const QRectF& bounds, const QString& text,
                    const std::optional<SymbolName>& symbol, const std::optional<ColorRef>& tint);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  std::optional<SymbolName> symbol_;
  std::optional<ColorRef> tint_;
};

}  // namespace dedava::dezuza
