/*
 * Paints a session's poster with its badges and play mark, and ties the picture model to the life
 * of the widget. Showing the poster calls the model's appear and hiding it calls disappear; a
 * change in the model comes back through pictureChanged, which updates the symbol tag and asks for
 * a repaint. Painting reads the current picture from the model, so the widget keeps no second one.
 * Badge widgets exist only while the card has such a badge, and placeOverlays positions them and
 * the play mark after a change of badges or size.
 */
#include "libraryscreen/qt/dezuza_library_poster.h"

#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace dedava::dezuza {
namespace {

constexpr FontSpec badgeFont{10.5, FontWeight::semibold};
constexpr FontSpec badgeSymbolFont{8.5, FontWeight::bold};
constexpr double badgeHorizontalPadding = 7;
constexpr double badgeVerticalPadding = 3.5;
constexpr double badgeSpacing = 4;
constexpr FontSpec placeholderFont{34, FontWeight::regular};
constexpr FontSpec playFont{20, FontWeight::semibold};
constexpr double cornerRadius = DezuzaLibraryCardLook::cornerRadius;

// The rectangle with its top corners rounded and its bottom ones square.
QPainterPath topRounded(const QRectF& rectangle, double radius) {
  QPainterPath path;
  path.moveTo(rectangle.left(), rectangle.bottom());
  path.lineTo(rectangle.left(), rectangle.top() + radius);
  // Qt counts angles anticlockwise from three o'clock, so the arc starts at 180 (nine o'clock) and
  // the sweep of -90 runs clockwise to the top edge.
  path.arcTo(QRectF(rectangle.left(), rectangle.top(), 2 * radius, 2 * radius), 180, -90);
  path.lineTo(rectangle.right() - radius, rectangle.top());
  path.arcTo(QRectF(rectangle.right() - 2 * radius, rectangle.top(), 2 * radius, 2 * radius), 90, -90);
  path.lineTo(rectangle.right(), rectangle.bottom());
  path.closeSubpath();
  return path;
}

QString posterText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// ---- badge --------------------------------------------------------------------

DezuzaPosterBadgeView::DezuzaPosterBadgeView(DezuzaPosterBadge badge, QWidget* parent)
    : QWidget(parent), badge_(std::move(badge)) {
  // The font comes before setBadge, because adjustSize there measures the label with it.
  setFont(DezuzaTheme::font(badgeFont));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The argument is a by-value copy of badge_, so setBadge can move it back into the member.
  setBadge(badge_);
}

void DezuzaPosterBadgeView::setBadge(DezuzaPosterBadge badge) {
  badge_ = std::move(badge);
  DezuzaSymbols::tag(this, badge_.symbol);
  setAccessibleName(posterText(badge_.label));
  setToolTip(posterText(badge_.help));
  // The poster places badges by hand, without a layout, so adjustSize has to apply the new size
  // itself. The update covers a badge that changes its look but not its size.
  updateGeometry();
  adjustSize();
  update();
}

QSize DezuzaPosterBadgeView::sizeHint() const {
  const QFontMetricsF metrics(font());
  // The parts must add up in the order paintEvent draws them: padding, symbol, gap, label,
  // padding. A symbol side of 10 and a label 40 wide would give 7 + 10 + 4 + 40 + 7 = 68.
  const double width = 2 * badgeHorizontalPadding + DezuzaSymbols::sideFor(badgeSymbolFont) + badgeSpacing +
                       metrics.horizontalAdvance(posterText(badge_.label));
  const double height = 2 * badgeVerticalPadding + metrics.height();
  // Rounded up, since rounding down could cut the end of the label.
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void DezuzaPosterBadgeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds(rect());
  QPainterPath capsule;
  capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
  painter.fillPath(capsule, DezuzaTheme::color(badge_.fill));
  const QColor white = DezuzaTheme::color(ThemeColor::white);
  const double side = DezuzaSymbols::sideFor(badgeSymbolFont);
  double x = bounds.left() + badgeHorizontalPadding;
  DezuzaSymbols::paint(painter, QRectF(x, bounds.center().y() - side / 2, side, side), badge_.symbol, white);
  x += side + badgeSpacing;
  painter.setPen(white);
  painter.drawText(QRectF(x, bounds.top(), bounds.right() - x, bounds.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, posterText(badge_.label));
}

// ---- play mark ----------------------------------------------------------------

DezuzaPlayMark::DezuzaPlayMark(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(side, side);
  DezuzaSymbols::tag(this, SymbolName("play.fill"));
  hide();
}

void DezuzaPlayMark::setProgress(double progress) {
  // Clamping keeps the opacity and the scale in paintEvent within their ends; at exactly 0 the
  // widget is hidden rather than painted fully transparent.
  progress_ = std::clamp(progress, 0.0, 1.0);
  setVisible(progress_ > 0);
  update();
}

void DezuzaPlayMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(progress_);
  // At a progress of 0.5 the scale is 0.95, so the circle of 52 is drawn 49.4 wide.
  const double scale = 0.9 + 0.1 * progress_;
  // The origin moves to the centre before scaling, so the mark grows from its middle and not from
  // its top-left corner.
  painter.translate(width() / 2.0, height() / 2.0);
  painter.scale(scale, scale);
  const QRectF circle(-side / 2.0, -side / 2.0, side, side);
  painter.setPen(Qt::NoPen);
  painter.setBrush(DezuzaTheme::color(ColorRef{ThemeColor::black, 0.55}));
  painter.drawEllipse(circle);
  painter.setPen(QPen(DezuzaTheme::color(ColorRef{ThemeColor::white, 0.35}), 1));
  painter.setBrush(Qt::NoBrush);
  // A line of width 1 reaches half a unit to either side of its path; the inset keeps it inside
  // the circle and the widget.
  painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
  const double glyph = DezuzaSymbols::sideFor(playFont);
  DezuzaSymbols::paint(painter, QRectF(-glyph / 2, -glyph / 2, glyph, glyph), SymbolName("play.fill"),
                       DezuzaTheme::color(ThemeColor::white));
}

// ---- poster -------------------------------------------------------------------

DezuzaLibraryPoster::DezuzaLibraryPoster(DezuzaLibraryEntry entry, DezuzaLibraryPosterModel::Services services,
                                         QWidget* parent)
    : QWidget(parent), model_(std::move(entry), std::move(services)), playMark_(new DezuzaPlayMark(this)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Layouts ask for heightForWidth when the size policy carries this flag.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  model_.setOnChange([this] { pictureChanged(); });
  // Sets the symbol tag for the starting state, before any change is reported.
  pictureChanged();
}

// The callback captures this widget, so it is removed before the members and the base class are
// torn down.
DezuzaLibraryPoster::~DezuzaLibraryPoster() { model_.setOnChange({}); }

// Works on a QImage, which unlike QPixmap may be used outside the GUI thread. Bytes that are empty
// or in no known picture format give null.
DezuzaLibraryPosterModel::Picture DezuzaLibraryPoster::decode(const std::string& bytes) {
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) {
    return nullptr;
  }
  auto picture = std::make_shared<DezuzaQtPosterPicture>();
  // Premultiplied ARGB is a format QPainter draws quickly, so the conversion is paid for once here
  // instead of at each repaint.
  picture->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  picture->width = image.width();
  picture->height = image.height();
  return picture;
}

const QImage* DezuzaLibraryPoster::shownImage() const {
  // The cast gives null both for no picture and for one of another type, and the placeholder is
  // then shown. The returned pointer leads into the model's picture and must not be kept beyond
  // it.
  const auto* picture = dynamic_cast<const DezuzaQtPosterPicture*>(model_.picture().get());
  return picture ? &picture->image : nullptr;
}

std::optional<SymbolName> DezuzaLibraryPoster::shownSymbol() const {
  if (shownImage()) return std::nullopt;
  return model_.placeholderSymbol();
}

void DezuzaLibraryPoster::pictureChanged() {
  if (const auto symbol = shownSymbol()) {
    DezuzaSymbols::tag(this, *symbol);
  } else {
    // With a picture on show no symbol is drawn, so the tag of the earlier placeholder is cleared.
    setProperty(DezuzaSymbols::symbolProperty, QVariant());
  }
  update();
}

// Brings one badge slot in line with the card: removes the widget, makes it, or updates it in
// place. The pointer is taken by reference, so the member itself becomes null after a delete and
// placeOverlays can test it.
void DezuzaLibraryPoster::setBadge(DezuzaPosterBadgeView*& view, const std::optional<DezuzaPosterBadge>& badge,
                                   QWidget* parent) {
  if (!badge) {
    delete view;
    view = nullptr;
    return;
  }
  if (!view) {
    view = new DezuzaPosterBadgeView(*badge, parent);
    // A child made after its parent was shown starts hidden, so it has to be shown explicitly.
    view->show();
  } else if (view->badge() != *badge) {
    view->setBadge(*badge);
  }
}

void DezuzaLibraryPoster::setBadges(const DezuzaLibraryCard& card) {
  setBadge(unfinished_, card.unfinishedBadge, this);
  setBadge(clips_, card.clipsBadge, this);
  setBadge(exports_, card.exportsBadge, this);
  // Badges may have come, gone or changed width, which shifts the ones to their right.
  placeOverlays();
}

void DezuzaLibraryPoster::setPlayMarkProgress(double progress) { playMark_->setProgress(progress); }

int DezuzaLibraryPoster::heightForWidth(int width) const {
  // For the 16:9 box a width of 320 gives a height of 180.
  return static_cast<int>(std::lround(width / DezuzaLibraryPosterModel::aspect));
}

QSize DezuzaLibraryPoster::sizeHint() const { return {320, heightForWidth(320)}; }

void DezuzaLibraryPoster::placeOverlays() {
  if (unfinished_) unfinished_->move(badgeInset, badgeInset);
  // The bottom row fills from the left without holes. With a clips badge 60 wide, the exports
  // badge starts at 10 + 60 + 6 = 76; without it, at 10. The gap is the class's own badgeSpacing,
  // which hides the constant of the same name used inside a badge.
  int x = badgeInset;
  for (DezuzaPosterBadgeView* badge : {clips_, exports_}) {
    if (!badge) continue;
    badge->move(x, height() - badgeInset - badge->height());
    x += badge->width() + badgeSpacing;
  }
  playMark_->move((width() - playMark_->width()) / 2, (height() - playMark_->height()) / 2);
  // Badges made later than the play mark would otherwise lie above it.
  playMark_->raise();
}

void DezuzaLibraryPoster::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeOverlays();
}

void DezuzaLibraryPoster::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.appear();
}

void DezuzaLibraryPoster::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_.disappear();
}

void DezuzaLibraryPoster::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(rect());
  // Set before any drawing, so picture, shade and placeholder are all cut to the same rounded
  // corners.
  painter.setClipPath(topRounded(box, cornerRadius));
  if (const QImage* image = shownImage()) {
    // The crop is a part of the picture for this box's proportions; drawImage then scales that
    // part over the whole box.
    const auto crop = DezuzaLibraryPosterModel::fillCrop(image->width(), image->height(), box.width() / box.height());
    painter.drawImage(box, *image, QRectF(crop.x, crop.y, crop.width, crop.height));
    QLinearGradient shade(box.topLeft(), box.bottomLeft());
    // The shade is 45 % black at the top, gone at 30 % of the height, clear down to 62 % and 60 %
    // black at the bottom. On a poster 180 high the clear band runs from 54 to about 112.
    shade.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.45));
    shade.setColorAt(0.30, QColor::fromRgbF(0, 0, 0, 0));
    shade.setColorAt(0.62, QColor::fromRgbF(0, 0, 0, 0));
    shade.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0.60));
    painter.fillRect(box, shade);
    return;
  }
  painter.fillRect(box, DezuzaTheme::cardFill());
  const ColorRef ink =
      model_.placeholderIsMuted() ? ColorRef{ThemeColor::secondaryLabel} : ColorRef{ThemeColor::accent, 0.70};
  const double side = DezuzaSymbols::sideFor(placeholderFont);
  DezuzaSymbols::paint(painter, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side),
                       model_.placeholderSymbol(), DezuzaTheme::color(ink));
}

}  // namespace dedava::dezuza
