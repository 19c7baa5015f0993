/*
 * Shows the caption styles as a grid of checkable cards whose marks follow a selection owned by
 * the host. A click only reports the card's style id; the marks move when the host calls
 * setSelection. Each card draws its sample afresh on every paint, with the font and shadow code
 * the live caption view uses. The height asked for and the placing of the cards both start from
 * columnsFor, so the rows fit the height.
 */
#include "framing/qt/dezuza_caption_style_gallery.h"

#include "framing/dezuza_caption_style_sample.h"
#include "framing/qt/dezuza_caption_cue_view.h"
#include "framing/qt/picture_blur.h"
#include "look/control_look.h"
#include "look/qt/dezuza_theme.h"

#include <QAbstractButton>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace dedava::dezuza {

namespace {

// With the padding on both sides the preview fills a card exactly: 108 + 2 * 4 = cardWidth, 116.
constexpr QSize previewSize(108, 56);
constexpr int padding = 4;

// One style's card: its sample over the gradient and its name.
class StyleCard final : public QAbstractButton {
 public:
  StyleCard(CaptionStyle style, QWidget* parent) : QAbstractButton(parent), style_(std::move(style)) {
    setObjectName("dezuza.exportSheet.styleCard");
    setCheckable(true);
    setAccessibleName(QString::fromStdString(style_.displayName));
    setToolTip(QString::fromStdString(style_.blurb));
    setCursor(Qt::PointingHandCursor);
  }
  const CaptionStyle& style() const { return style_; }

  QSize sizeHint() const override {
    return QSize(DezuzaCaptionStyleGallery::cardWidth, padding + previewSize.height() + 4 + nameHeight() + padding);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect preview((width() - previewSize.width()) / 2, padding, previewSize.width(), previewSize.height());
    painter.drawImage(preview.topLeft(), sample());
    QFont nameFont =
        DezuzaTheme::font(textStyle(TextStyle::caption2, isChecked() ? FontWeight::semibold : FontWeight::regular));
    painter.setFont(nameFont);
    painter.setPen(DezuzaTheme::color(ThemeColor::primaryLabel));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1; the 4 is the same gap
    // that sizeHint counts.
    const QRect name(padding, preview.bottom() + 1 + 4, width() - 2 * padding, nameHeight());
    painter.drawText(
        name, Qt::AlignCenter,
        QFontMetrics(nameFont).elidedText(QString::fromStdString(style_.displayName), Qt::ElideRight, name.width()));
    const double line = isChecked() ? 2 : 1;
    QPen border(isChecked() ? DezuzaTheme::accent() : DezuzaTheme::color(ColorRef{ThemeColor::primaryLabel, 0.08}),
                line);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the rectangle moves in by half the line width; otherwise the
    // widget's edge would cut off the outer half.
    painter.drawRoundedRect(QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2), 8, 8);
  }

 private:
  // Measured without regard to the check, so selecting a card never changes its height.
  int nameHeight() const { return QFontMetrics(DezuzaTheme::font(textStyle(TextStyle::caption2))).height(); }

  // The sample: the words in the style over the dark gradient, rounded.
  QImage sample() const {
    QImage image(previewSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(image.rect()), 6, 6);
    // The clip also holds for the shadow and the words layer drawn later, so nothing spills over
    // the rounded corners.
    painter.setClipPath(clip);
    QLinearGradient gradient(0, 0, previewSize.width(), previewSize.height());
    gradient.setColorAt(0, QColor::fromHsvF(0.62f, 0.45f, 0.40f));
    gradient.setColorAt(1, QColor::fromHsvF(0.75f, 0.50f, 0.26f));
    painter.fillRect(image.rect(), gradient);

    double pointSize = 0;
    try {
      pointSize = DezuzaCaptionStyleSample::fontShare * style_.fontPointSize(style_.fontSize);
    } catch (const std::exception&) {
      pointSize = DezuzaCaptionStyleSample::fontShare * style_.fontSize * 0.75;
    }
    const auto words = DezuzaCaptionStyleSample::words(style_);
    const QRectF room(5, 6, previewSize.width() - 10, previewSize.height() - 12);
    const bool plate = style_.backgroundColor.has_value();
    const double plateX = plate ? 7 : 0;
    const double plateY = plate ? 4 : 0;
    // On one line; shrunk (to half at most) until the row fits.
    QFont font;
    double rowWidth = 0;
    // When no step fits, the last font and width tried stay in use: the row runs past the room but
    // remains centred, and the preview's edge cuts it.
    for (double shrink = 1; shrink >= 0.5; shrink -= 0.05) {
      font = DezuzaCaptionCueView::captionFont(style_.fontFamily, pointSize * shrink);
      const QFontMetricsF metrics(font);
      rowWidth = 3.0 * static_cast<double>(words.size() - 1);
      for (const auto& word : words) rowWidth += metrics.horizontalAdvance(QString::fromStdString(word.text));
      if (rowWidth + 2 * plateX <= room.width()) break;
    }
    const QFontMetricsF metrics(font);
    const double rowHeight = metrics.height();
    const double plateWidth = rowWidth + 2 * plateX;
    const double plateHeight = rowHeight + 2 * plateY;
    // The room spans y 6 to 50, so a plate 20 high starts at 30 when it sits at the bottom and at
    // 18 when it is centred.
    const double top = DezuzaCaptionStyleSample::sitsAtBottom(style_) ? room.bottom() - plateHeight
                                                                      : room.center().y() - plateHeight / 2;
    const double left = room.center().x() - plateWidth / 2;
    if (plate) painter.fillRect(QRectF(left, top, plateWidth, plateHeight), captionColor(*style_.backgroundColor));

    // The words with their shadow, drawn into a layer of their own.
    QImage wordsLayer(previewSize, QImage::Format_ARGB32_Premultiplied);
    // The plate is already painted outside this layer, so only the letters cast a shadow here.
    wordsLayer.fill(Qt::transparent);
    {
      QPainter text(&wordsLayer);
      text.setRenderHint(QPainter::TextAntialiasing);
      text.setFont(font);
      double x = left + plateX;
      const double baseline = top + plateY + metrics.ascent();
      for (const auto& word : words) {
        const QString shown = QString::fromStdString(word.text);
        text.setPen(captionColor(word.highlighted ? style_.highlightColor : style_.baseColor));
        text.drawText(QPointF(x, baseline), shown);
        // The 3 must match the word gap counted in rowWidth, or the row would no longer fill its
        // plate evenly.
        x += metrics.horizontalAdvance(shown) + 3;
      }
    }
    CaptionStyle::RGBA shadowColor = style_.shadowColor;
    // The opacity scales the colour's own alpha: 0.8 at an opacity of 0.5 gives 0.4.
    shadowColor.a *= style_.shadowOpacity;
    drawShadow(painter, wordsLayer, captionColor(shadowColor), DezuzaCaptionStyleSample::shadowRadius(style_),
               DezuzaCaptionStyleSample::shadowOffsetY(style_));
    painter.drawImage(0, 0, wordsLayer);
    return image;
  }

  CaptionStyle style_;
};

}  // namespace

DezuzaCaptionStyleGallery::DezuzaCaptionStyleGallery(Select select, QWidget* parent)
    : QWidget(parent), select_(std::move(select)) {
  setObjectName("dezuza.exportSheet.styleGallery");
  for (const CaptionStyle& style : CaptionStyle::all()) {
    // The gallery is the parent and deletes the card; cards_ only points to it. Every entry is a
    // StyleCard, which the cast in setSelection relies on.
    auto* card = new StyleCard(style, this);
    const CaptionStyle::ID id = style.id;
    // The card's check follows the stored selection, never the click itself.
    connect(card, &QAbstractButton::clicked, this, [this, card, id] {
      // A checkable button has already flipped its check when clicked arrives, so this puts the
      // mark back to the stored selection.
      card->setChecked(selection_ == id);
      if (select_) select_(id);
    });
    cards_.push_back(card);
  }
  setSelection(std::nullopt);
  placeCards();
}

// setChecked does not emit clicked, so the host can call this from within the selection callback
// without setting off another one.
void DezuzaCaptionStyleGallery::setSelection(std::optional<CaptionStyle::ID> selection) {
  selection_ = selection;
  for (QAbstractButton* card : cards_) {
    card->setChecked(DezuzaCaptionStyleSample::isSelected(static_cast<StyleCard*>(card)->style(), selection));
  }
}

// A row of n cards has n - 1 gaps, so one gap is added before dividing: 364 gives 372 / 124 = 3
// columns, 363 gives 2. At least one column remains at any width, which keeps the divisions by it
// valid.
int DezuzaCaptionStyleGallery::columnsFor(int width) const { return std::max(1, (width + gap) / (cardWidth + gap)); }

int DezuzaCaptionStyleGallery::heightForWidth(int width) const {
  const int columns = columnsFor(width);
  // Rounds up: 7 cards in 3 columns give 9 / 3 = 3 rows.
  const int rows = (static_cast<int>(cards_.size()) + columns - 1) / columns;
  const int cardHeight = cards_.empty() ? 0 : cards_.front()->sizeHint().height();
  // The 2 above the rows is the offset placeCards starts from; the other 2 is left below them.
  return 2 + rows * cardHeight + std::max(0, rows - 1) * gap + 2;
}

QSize DezuzaCaptionStyleGallery::sizeHint() const {
  const int width = 3 * cardWidth + 2 * gap;
  return QSize(width, heightForWidth(width));
}

void DezuzaCaptionStyleGallery::resizeEvent(QResizeEvent*) { placeCards(); }

void DezuzaCaptionStyleGallery::placeCards() {
  const int columns = columnsFor(width());
  // At a width of 420 three columns get (420 - 16) / 3 = 134 each, and a card 116 wide starts 9
  // into its column. Beyond widestColumn the spare width stays at the right.
  const int columnWidth = std::clamp((width() - (columns - 1) * gap) / columns, cardWidth, widestColumn);
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    const int column = static_cast<int>(i) % columns;
    const int row = static_cast<int>(i) / columns;
    const QSize hint = cards_[i]->sizeHint();
    // Each card sits centred in its column, rows aligned to the top.
    const int x = column * (columnWidth + gap) + (columnWidth - hint.width()) / 2;
    cards_[i]->setGeometry(x, 2 + row * (hint.height() + gap), hint.width(), hint.height());
  }
}

}  // namespace dedava::dezuza
