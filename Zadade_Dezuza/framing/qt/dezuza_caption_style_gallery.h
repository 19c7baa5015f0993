// The caption style gallery of the clip inspector: a grid with one card per
// built-in style, each a small live sample of words in that style over a dark
// gradient with the style's name under it; the chosen card is outlined in the
// accent. A click writes the card's style through the selection callback; the
// host hands the stored choice back with setSelection.
#pragma once

#include "rendering/caption_style.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;

namespace dedava::dezuza {

class DezuzaCaptionStyleGallery final : public QWidget {
  Q_OBJECT

 public:
  using Select = std::function<void(CaptionStyle::ID)>;

  explicit DezuzaCaptionStyleGallery(Select select, QWidget* parent = nullptr);

  // The chosen style; none (or one that matches no card) marks no card.
  void setSelection(std::optional<CaptionStyle::ID> selection);
  std::optional<CaptionStyle::ID> selection() const { return selection_; }
  const std::vector<QAbstractButton*>& cards() const { return cards_; }

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  static constexpr int cardWidth = 116;
  static constexpr int widestColumn = 140;
  static constexpr int gap = 8;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int columnsFor(int width) const;
  void placeCards();

  Select select_;
  std::optional<CaptionStyle::ID> selection_;
  std::vector<QAbstractButton*> cards_;
};

}  // namespace dedava::dezuza
