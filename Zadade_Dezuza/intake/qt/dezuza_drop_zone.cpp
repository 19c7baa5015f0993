/*
 * Lays out the screen of an empty window and turns files dropped on it into one delivery. The zone
 * receives the drag events itself and tells its card through setTargeted whether a drag hovers;
 * the card changes its symbol and title at once and its fill and border at the next paint. A drop
 * goes through collect, which translates Qt's URLs for DezuzaDropIntake::collect and passes back
 * whether the drop is taken. The same deliver callback goes to the zone for drops and to the
 * card's button for chosen files, so both ways in end at one function.
 */
#include "intake/qt/dezuza_drop_zone.h"

#include "intake/dezuza_drop_zone_look.h"
#include "intake/qt/dezuza_choose_recording_button.h"
#include "intake/qt/intake_labels.h"
#include "look/ai_mode_copy.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_studio_mark.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

namespace dedava::dezuza {

namespace {

// A row of a symbol and its text, centred.
QWidget* symbolRow(SymbolName symbol, std::string_view value, FontSpec font, ColorRef color, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  layout->addStretch();
  layout->addWidget(new DezuzaSymbolView(symbol, font, color, row));
  auto* words = intake::themedLabel(value, font, color, row);
  words->setWordWrap(false);
  layout->addWidget(words);
  layout->addStretch();
  return row;
}

// The widget centred in a row of its own, as wide as the row allows up to
// its maximum width.
QWidget* centred(QWidget* content, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch();
  content->setParent(row);
  content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
  // The stretch of 1000 against the spacers' 0 gives the content the width first. Only when it
  // reaches its maximum width does the rest go to the two spacers, in equal parts; content without
  // a maximum would fill the row.
  layout->addWidget(content, 1000);
  layout->addStretch();
  return row;
}

}  // namespace

DezuzaDropCard::DezuzaDropCard(DezuzaDropIntake::Deliver onDrop, DezuzaDropIntake::OpenPanel panel, QWidget* parent)
    : QWidget(parent) {
  // The idle look matches the initial false of targeted_. The two must agree, because setTargeted
  // returns early when the state does not change.
  const auto look = DezuzaDropZoneLook::card(false);
  auto* layout = new QVBoxLayout(this);
  const int vertical = static_cast<int>(DezuzaDropZoneLook::cardVerticalPadding);
  layout->setContentsMargins(24, vertical, 24, vertical);
  layout->setSpacing(static_cast<int>(DezuzaDropZoneLook::cardSpacing));
  symbol_ = new DezuzaSymbolView(look.symbol, FontSpec{32, FontWeight::regular}, ColorRef{ThemeColor::accent}, this);
  layout->addWidget(symbol_, 0, Qt::AlignHCenter);
  title_ = intake::themedLabel(look.title, textStyle(TextStyle::title3, FontWeight::semibold),
                               ColorRef{ThemeColor::primaryLabel}, this);
  title_->setWordWrap(false);
  layout->addWidget(title_);
  layout->addWidget(new DezuzaChooseRecordingButton(std::move(onDrop), std::move(panel), this), 0, Qt::AlignHCenter);
  layout->addWidget(intake::themedLabel(DezuzaDropZoneLook::hint, textStyle(TextStyle::caption),
                                        ColorRef{ThemeColor::secondaryLabel}, this));
  // In a row made by centred, this limit is what leaves room at the sides in a wide window; the
  // Expanding policy below fills the row up to it.
  setMaximumWidth(static_cast<int>(DezuzaDropZoneLook::cardMaximumWidth));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void DezuzaDropCard::setTargeted(bool targeted) {
  if (targeted == targeted_) return;
  targeted_ = targeted;
  const auto look = DezuzaDropZoneLook::card(targeted);
  symbol_->setSymbol(look.symbol);
  title_->setText(intake::fromView(look.title));
  // The symbol and title are child widgets and repaint themselves, but the fill and border are
  // drawn in paintEvent and need this request.
  update();
}

void DezuzaDropCard::paintEvent(QPaintEvent*) {
  const auto look = DezuzaDropZoneLook::card(targeted_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen is centred on its path, so the path runs half the border's width inside the widget; on
  // the widget's edge, the outer half of the line would be cut off.
  const double half = DezuzaDropZoneLook::cardBorderWidth / 2;
  const QRectF inside = QRectF(rect()).adjusted(half, half, -half, -half);
  const double radius = DezuzaDropZoneLook::cardCornerRadius;
  painter.setPen(Qt::NoPen);
  // The fill ends at the middle of the border line. The line's outer half therefore lies on the
  // zone's background and its inner half on the fill, which matters for translucent colours.
  painter.setBrush(DezuzaTheme::color(look.fill));
  painter.drawRoundedRect(inside, radius, radius);
  QPen border(DezuzaTheme::color(look.border), DezuzaDropZoneLook::cardBorderWidth);
  // QPen counts dashes in pen widths, not pixels, hence the division: a dash of 8 pixels with a
  // pen of 2 is given as 4.
  border.setDashPattern({DezuzaDropZoneLook::cardDashOn / DezuzaDropZoneLook::cardBorderWidth,
                         DezuzaDropZoneLook::cardDashOff / DezuzaDropZoneLook::cardBorderWidth});
  painter.setPen(border);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(inside, radius, radius);
}

// The deliver callback is copied into onDrop_ here because the parameter itself is moved into the
// card further down; moving it here would leave the card's button with an empty function.
DezuzaDropZone::DezuzaDropZone(DezuzaDropIntake::Deliver onDrop, LLMBackend backend, DezuzaDropIntake::OpenPanel panel,
                               QWidget* parent)
    : QWidget(parent), onDrop_(onDrop) {
  dezuzaIdentify(this, QStringLiteral("dezuza.dropZone"));
  // The card does not ask for drops, so Qt hands a drag over it to the zone.
  setAcceptDrops(true);
  DezuzaTheme::bindBackground(this, ColorRef{ThemeColor::canvas});
  auto* layout = new QVBoxLayout(this);
  const int padding = static_cast<int>(DezuzaDropZoneLook::padding);
  layout->setContentsMargins(padding, padding, padding, padding);
  layout->setSpacing(static_cast<int>(DezuzaDropZoneLook::spacing));
  layout->addStretch();

  auto* titleRow = new QWidget(this);
  auto* titleLayout = new QHBoxLayout(titleRow);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  titleLayout->setSpacing(12);
  titleLayout->addStretch();
  titleLayout->addWidget(new DezuzaStudioMark(42, titleRow), 0, Qt::AlignVCenter);
  auto* name = intake::themedLabel("Zareve Veduri", textStyle(TextStyle::title3, FontWeight::semibold),
                                   ColorRef{ThemeColor::primaryLabel}, titleRow);
  name->setWordWrap(false);
  titleLayout->addWidget(name, 0, Qt::AlignVCenter);
  titleLayout->addStretch();
  layout->addWidget(titleRow);

  auto* promise = new QWidget(this);
  auto* promiseLayout = new QVBoxLayout(promise);
  promiseLayout->setContentsMargins(0, 0, 0, 0);
  promiseLayout->setSpacing(14);
  auto* headline = intake::themedLabel(DezuzaDropZoneLook::promise, FontSpec{46, FontWeight::bold},
                                       ColorRef{ThemeColor::primaryLabel}, promise);
  QFont headlineFont = headline->font();
  // Absolute spacing is in pixels, so every gap in the headline closes by 1.6 whatever the font
  // size. font() gives the label's current font, and the change shows only once it is set again.
  headlineFont.setLetterSpacing(QFont::AbsoluteSpacing, -1.6);
  headline->setFont(headlineFont);
  promiseLayout->addWidget(headline);
  auto* tagline = intake::themedLabel(DezuzaDropZoneLook::tagline, textStyle(TextStyle::title3),
                                      ColorRef{ThemeColor::secondaryLabel}, promise);
  tagline->setMaximumWidth(static_cast<int>(DezuzaDropZoneLook::taglineMaximumWidth));
  promiseLayout->addWidget(centred(tagline, promise));
  layout->addWidget(promise);

  // Both callbacks are used here for the last time. The card starts as the zone's child and is
  // moved into the centring row on the next line.
  card_ = new DezuzaDropCard(std::move(onDrop), std::move(panel), this);
  layout->addWidget(centred(card_, this));

  auto* footer = symbolRow(DezuzaAIModeCopy::footerSymbol(backend), DezuzaAIModeCopy::dropZoneFooter(backend),
                           textStyle(TextStyle::caption), ColorRef{ThemeColor::secondaryLabel}, this);
  footer->setObjectName(QStringLiteral("dezuza.dropZone.footer"));
  layout->addWidget(footer);
  layout->addStretch();
}

bool DezuzaDropZone::isTargeted() const { return card_->isTargeted(); }

bool DezuzaDropZone::collect(const QMimeData* data, const DezuzaDropIntake::Deliver& deliver) {
  if (!data) return false;
  std::vector<DezuzaDropIntake::DroppedURL> urls;
  for (const QUrl& url : data->urls()) {
    // A URL that is no local file still gets an entry, so that it counts as an item of the drop.
    urls.push_back(url.isLocalFile() ? DezuzaDropIntake::DroppedURL::localFile(url.toLocalFile().toStdString())
                                     : DezuzaDropIntake::DroppedURL::other());
  }
  // Data without URLs counts as one item if it has any format. Three URLs give 3, plain text gives
  // max(0, 1) = 1, and empty data gives 0.
  const int items = std::max(static_cast<int>(urls.size()), data->formats().isEmpty() ? 0 : 1);
  return DezuzaDropIntake::collect(urls, items, deliver);
}

void DezuzaDropZone::dragEnterEvent(QDragEnterEvent* event) {
  // A drag without URLs stays unaccepted, so the card remains idle and Qt sends the zone no drop
  // for it. Web addresses pass, since only the presence of URLs is asked.
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  card_->setTargeted(true);
}

void DezuzaDropZone::dragLeaveEvent(QDragLeaveEvent*) { card_->setTargeted(false); }

void DezuzaDropZone::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the card is set back here, before the callback can
  // run.
  card_->setTargeted(false);
  if (collect(event->mimeData(), onDrop_)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

}  // namespace dedava::dezuza
