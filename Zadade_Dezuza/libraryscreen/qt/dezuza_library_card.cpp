/*
 * Builds one library card: a cell that reserves room for the hover lift, a painted face holding
 * poster, texts and border, and an actions button above it. present() hands in the entry, time and
 * hover; showCard() turns entry and time into texts and badges, while setProgress() turns the
 * hover animation into shadow, border and lift. Pointer crossings travel the other way, through
 * the event filter to the screen model, and the hover look follows only what present() is told.
 * Double click, keys and assistive tools all open through the cell's open().
 */
#include "libraryscreen/qt/dezuza_library_card.h"

#include "libraryscreen/dezuza_library_screen_model.h"
#include "look/qt/dezuza_clamped_label.h"
#include "libraryscreen/qt/dezuza_library_poster.h"
#include "look/control_look.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_focus_ring.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace dedava::dezuza {

namespace {

constexpr FontSpec nameFont{13.5, FontWeight::semibold};
constexpr FontSpec factFont{11.5, FontWeight::regular};
constexpr FontSpec ellipsisFont{12, FontWeight::bold};
constexpr int nameMinimumHeight = 34;
constexpr double radius = DezuzaLibraryCardLook::cornerRadius;

// Passes the length along, since a string_view need not end in a null character.
QString qText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Blends each channel, alpha included, in a straight line: alpha 0.2 to 0.6 at progress 0.5 gives
// 0.4.
QColor mixed(const QColor& from, const QColor& to, double progress) {
  const auto mix = [progress](double a, double b) { return a + (b - a) * progress; };
  return QColor::fromRgbF(
      static_cast<float>(mix(from.redF(), to.redF())), static_cast<float>(mix(from.greenF(), to.greenF())),
      static_cast<float>(mix(from.blueF(), to.blueF())), static_cast<float>(mix(from.alphaF(), to.alphaF())));
}

double between(double from, double to, double progress) { return from + (to - from) * progress; }

// A note under the fact line: its symbol and its selectable text.
QWidget* makeNote(QWidget* parent, SymbolName symbol, ColorRef ink, QLabel*& text) {
  auto* note = new QWidget(parent);
  auto* row = new QHBoxLayout(note);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* mark = new DezuzaSymbolView(symbol, textStyle(TextStyle::caption2), ink, note);
  row->addWidget(mark, 0, Qt::AlignTop);
  text = new QLabel(note);
  text->setWordWrap(true);
  text->setFont(DezuzaTheme::font(textStyle(TextStyle::caption2)));
  DezuzaTheme::bindTextColor(text, ink);
  row->addWidget(text, 1);
  // Stays hidden until showCard() has a failure to show. The parent owns the note, and the caller
  // keeps the text pointer to fill it later.
  note->hide();
  return note;
}

// The card as one button for assistive tools: its name, the spoken summary as
// its value, and "Open" besides the default press.
class CardAccessible : public QAccessibleWidget {
 public:
  explicit CardAccessible(DezuzaLibraryCardFace* face) : QAccessibleWidget(face, QAccessible::Button) {}

  // The cast holds because the constructor accepts nothing but a face.
  DezuzaLibraryCardFace* face() const { return static_cast<DezuzaLibraryCardFace*>(widget()); }

  QString text(QAccessible::Text kind) const override {
    // Read from the cell at each query, so the answer matches what showCard() last made.
    const DezuzaLibraryCard& card = face()->cell().card();
    switch (kind) {
      case QAccessible::Name: return QString::fromStdString(card.name);
      case QAccessible::Value: return QString::fromStdString(card.accessibilityValue);
      case QAccessible::Help: return QString::fromStdString(card.help);
      default: return QAccessibleWidget::text(kind);
    }
  }
  // Its children are read as part of it.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }

  QStringList actionNames() const override { return {pressAction(), qText(DezuzaLibraryCard::openActionName)}; }
  void doAction(const QString& name) override {
    // Both names end in the same open(), and the model turns down an entry that is not openable.
    if (name == pressAction() || name == qText(DezuzaLibraryCard::openActionName)) face()->cell().open();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* cardAccessibleFactory(const QString& className, QObject* object) {
  // The class name and widget check come before the cast. Returning null for other objects leaves
  // them to Qt's other accessibility factories.
  if (className == QLatin1String(DezuzaLibraryCardFace::staticMetaObject.className()) && object &&
      object->isWidgetType()) {
    return new CardAccessible(static_cast<DezuzaLibraryCardFace*>(object));
  }
  return nullptr;
}

// The face's border, drawn over the poster along the card's inside edge.
class CardBorder : public QWidget {
 public:
  CardBorder(DezuzaLibraryCardCell& cell, QWidget* parent) : QWidget(parent), cell_(cell) {
    // The border covers the whole face, so without this it would take the double clicks and
    // context menu requests meant for the face.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleRole(this, AccessibleRole::hidden);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = cell_.borderWidth();
    // A pen is centred on its path, so the path moves in by half the width. At width 2 the inset
    // is 1 and the corner radius shrinks by 1, which keeps the stroke's outer edge on the card's
    // own outline.
    const QRectF inside = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setPen(QPen(cell_.borderColor(), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inside, radius - width / 2, radius - width / 2);
  }

 private:
  DezuzaLibraryCardCell& cell_;
};

}  // namespace

// ---- face -----------------------------------------------------------------------

DezuzaLibraryCardFace::DezuzaLibraryCardFace(DezuzaLibraryCardCell& cell) : QWidget(&cell), cell_(cell) {
  // A function-local static is initialised once, so the factory is installed with the first face
  // and not again for each card.
  static const bool installed = [] {
    QAccessible::installFactory(cardAccessibleFactory);
    return true;
  }();
  (void)installed;
  // Focus by Tab and by click is what lets keyPressEvent() receive Return and Space.
  setFocusPolicy(Qt::StrongFocus);
  setProperty(DezuzaFocusRing::radiusProperty, radius);
  setAttribute(Qt::WA_Hover);
  dezuzaIdentify(this, qText(DezuzaLibraryCard::identifier));
  border_ = new CardBorder(cell, this);
}

void DezuzaLibraryCardFace::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Only the rounded shape is filled; the corners outside it stay unpainted.
  shape.addRoundedRect(QRectF(rect()), radius, radius);
  painter.fillPath(shape, DezuzaTheme::surface());
}

void DezuzaLibraryCardFace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  border_->setGeometry(rect());
  // The poster and texts are created after the border and would stack above it, so it is raised
  // over them.
  border_->raise();
}

void DezuzaLibraryCardFace::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) cell_.open();
}

void DezuzaLibraryCardFace::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = cell_.makeActionsMenu(this);
  // popup() returns at once, so the menu has to delete itself when it closes; otherwise each
  // request would leave one more child on the face.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void DezuzaLibraryCardFace::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    cell_.open();
    return;
  }
  // Other keys go to the base class, which lets them travel on to the parent.
  QWidget::keyPressEvent(event);
}

// ---- actions button ---------------------------------------------------------------

DezuzaCardActionsButton::DezuzaCardActionsButton(QWidget* parent) : QToolButton(parent) {
  setFixedSize(side, side);
  setPopupMode(QToolButton::InstantPopup);
  setToolTip(qText(DezuzaLibraryCard::actionsHelp));
  setCursor(Qt::ArrowCursor);
  DezuzaSymbols::tag(this, SymbolName("ellipsis"));
}

// Replaces the tool button's own painting, so neither its frame nor its menu arrow is drawn.
void DezuzaCardActionsButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(DezuzaTheme::color(ColorRef{ThemeColor::black, 0.55}));
  painter.drawEllipse(QRectF(rect()));
  const double glyph = DezuzaSymbols::sideFor(ellipsisFont);
  // Centres the glyph: in a width of 26, a glyph of 12 starts at 7.
  DezuzaSymbols::paint(painter, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph),
                       SymbolName("ellipsis"), DezuzaTheme::color(ThemeColor::white));
}

// ---- cell ---------------------------------------------------------------------------

DezuzaLibraryCardCell::DezuzaLibraryCardCell(const DezuzaLibraryEntry& entry, TimePoint now,
                                             DezuzaLibraryCardServices services, QWidget* parent)
    : QWidget(parent), entry_(entry), now_(now), services_(std::move(services)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Layouts ask heightForWidth() only when the size policy carries this flag.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  face_ = new DezuzaLibraryCardFace(*this);
  poster_ = new DezuzaLibraryPoster(entry_, services_.poster, face_);
  texts_ = new QWidget(face_);
  auto* column = new QVBoxLayout(texts_);
  column->setContentsMargins(13, 11, 13, 13);
  column->setSpacing(5);
  name_ = new DezuzaClampedLabel(2, nameMinimumHeight, texts_);
  name_->setFont(DezuzaTheme::font(nameFont));
  DezuzaTheme::bindTextColor(name_, ColorRef{ThemeColor::primaryLabel});
  column->addWidget(name_);
  fact_ = new DezuzaClampedLabel(2, 0, texts_);
  fact_->setFont(DezuzaTheme::font(factFont));
  DezuzaTheme::bindTextColor(fact_, ColorRef{ThemeColor::secondaryLabel});
  column->addWidget(fact_);
  loadFailure_ = new QLabel(texts_);
  loadFailure_->setWordWrap(true);
  loadFailure_->setFont(DezuzaTheme::font(textStyle(TextStyle::caption)));
  DezuzaTheme::bindTextColor(loadFailure_, ColorRef{ThemeColor::red});
  column->addWidget(loadFailure_);
  exportsFailure_ =
      makeNote(texts_, SymbolName("exclamationmark.triangle"), ColorRef{ThemeColor::warning}, exportsFailureText_);
  column->addWidget(exportsFailure_);
  momentFailure_ =
      makeNote(texts_, SymbolName("exclamationmark.triangle.fill"), ColorRef{ThemeColor::red}, momentFailureText_);
  dezuzaIdentify(momentFailure_, qText(DezuzaLibraryCard::momentFailureIdentifier));
  column->addWidget(momentFailure_);

  // A child of the cell, not of the face, so it does not ride along with the lift and gets enter
  // and leave events of its own.
  actions_ = new DezuzaCardActionsButton(this);
  auto* menu = new QMenu(actions_);
  actions_->setMenu(menu);
  // Filled each time it is about to show, so it reflects the entry as present() last set it.
  connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
    menu->clear();
    // clear() removes the actions but leaves submenus behind as children, which would pile up with
    // each showing. deleteLater() puts the deletion off, so the child list does not change during
    // the loop.
    for (QObject* child : menu->children()) {
      if (qobject_cast<QMenu*>(child)) child->deleteLater();
    }
    if (services_.screen) fillLibraryActionsMenu(*menu, entry_, *services_.screen, services_.menu);
  });

  animation_ = new QVariantAnimation(this);
  // Seconds to whole milliseconds: 0.15 becomes 150.
  animation_->setDuration(static_cast<int>(std::lround(DezuzaLibraryCardLook::hoverSeconds * 1000)));
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setProgress(value.toDouble()); });

  // The effect renders the cell with its children, so the shadow follows the outline of what they
  // paint.
  shadow_ = new QGraphicsDropShadowEffect(this);
  setGraphicsEffect(shadow_);

  // Passing from the face onto its poster or texts sends the face no Leave, as they are its
  // children. The button is a sibling, so it needs a filter of its own.
  face_->installEventFilter(this);
  actions_->installEventFilter(this);
  // Runs before setProgress(), which asks card_ about the play mark; both need all the children,
  // the animation and the shadow in place.
  showCard();
  setProgress(0);
}

DezuzaLibraryCardCell::~DezuzaLibraryCardCell() = default;

void DezuzaLibraryCardCell::present(const DezuzaLibraryEntry& entry, TimePoint now, bool hovered) {
  // Texts are rebuilt only for a new entry or time; a mere hover change skips that work.
  const bool changed = entry != entry_ || now != now_;
  entry_ = entry;
  now_ = now;
  if (changed) {
    poster_->setEntry(entry_);
    showCard();
  }
  if (hovered != hovered_) {
    hovered_ = hovered;
    // The button jumps by 2 while the face glides. The position must match the one in
    // placeChildren(), which runs on each animation step and would otherwise move the button back.
    actions_->move(actions_->x(), DezuzaCardActionsButton::inset + liftReserve - (hovered_ ? 2 : 0));
    animation_->stop();
    if (isVisible()) {
      // Starts from where the last animation stopped, so a pointer leaving at 0.4 fades from 0.4
      // to 0 without a jump.
      animation_->setStartValue(progress_);
      animation_->setEndValue(hovered_ ? 1.0 : 0.0);
      animation_->start();
    } else {
      // A hidden cell takes its end state at once, and shows up later already settled.
      setProgress(hovered_ ? 1.0 : 0.0);
    }
  }
}

void DezuzaLibraryCardCell::showCard() {
  // Without a screen the card falls back to the current calendar.
  const DezuzaCalendar calendar = services_.screen ? services_.screen->calendar() : DezuzaCalendar::current();
  card_ = DezuzaLibraryCard::make(entry_, now_, calendar);
  name_->setText(QString::fromStdString(card_.name));
  // A load failure takes the place of the fact line; the two are never shown together.
  fact_->setVisible(!card_.loadFailure);
  fact_->setText(QString::fromStdString(card_.factLine));
  fact_->setToolTip(QString::fromStdString(card_.dateHelp));
  loadFailure_->setVisible(card_.loadFailure.has_value());
  if (card_.loadFailure) dezuzaSelectable(loadFailure_, QString::fromStdString(*card_.loadFailure));
  exportsFailure_->setVisible(card_.exportsFailure.has_value());
  if (card_.exportsFailure) dezuzaSelectable(exportsFailureText_, QString::fromStdString(*card_.exportsFailure));
  momentFailure_->setVisible(card_.momentFailure.has_value());
  if (card_.momentFailure) dezuzaSelectable(momentFailureText_, QString::fromStdString(*card_.momentFailure));
  poster_->setBadges(card_);
  // Asks whether the card would show a play mark when hovered; if so the mark fades with the
  // hover, otherwise it stays at 0.
  poster_->setPlayMarkProgress(card_.showsPlayMark(true) ? progress_ : 0);
  face_->setToolTip(QString::fromStdString(card_.help));
  face_->setAccessibleName(QString::fromStdString(card_.name));
  face_->setAccessibleDescription(QString::fromStdString(card_.accessibilityValue));
  const QString actionsLabel = QString::fromStdString(card_.actionsLabel);
  actions_->setAccessibleName(actionsLabel);
  // New text may wrap to another height. The layout is told, and the children are placed right
  // away because no resize event comes if the cell keeps its size.
  updateGeometry();
  placeChildren();
  update();
}

void DezuzaLibraryCardCell::setProgress(double progress) {
  // Kept within 0 and 1 so the blends stay between the resting and the hovered look.
  progress_ = std::clamp(progress, 0.0, 1.0);
  poster_->setPlayMarkProgress(card_.showsPlayMark(true) ? progress_ : 0);
  const DezuzaLibraryCardLook current = look();
  shadow_->setColor(QColor::fromRgbF(0, 0, 0, static_cast<float>(current.shadowOpacity)));
  // The blur is twice the look's radius: 8 gives 16.
  shadow_->setBlurRadius(2 * current.shadowRadius);
  shadow_->setOffset(0, current.shadowOffsetY);
  // The face's position depends on the lift, so it has to move with each step.
  placeChildren();
  face_->update();
  update();
  emit hoverProgressChanged();
}

DezuzaLibraryCardLook DezuzaLibraryCardCell::look() const {
  const DezuzaLibraryCardLook from = DezuzaLibraryCardLook::resting();
  const DezuzaLibraryCardLook to = DezuzaLibraryCardLook::hovered();
  // Fields not blended below switch over at the halfway point; the five that follow are
  // overwritten with blended values.
  DezuzaLibraryCardLook look = progress_ >= 0.5 ? to : from;
  look.borderWidth = between(from.borderWidth, to.borderWidth, progress_);
  look.shadowOpacity = between(from.shadowOpacity, to.shadowOpacity, progress_);
  look.shadowRadius = between(from.shadowRadius, to.shadowRadius, progress_);
  look.shadowOffsetY = between(from.shadowOffsetY, to.shadowOffsetY, progress_);
  look.lift = between(from.lift, to.lift, progress_);
  return look;
}

QColor DezuzaLibraryCardCell::borderColor() const {
  // Blended here from both looks, as the border colour in look() flips at the halfway point.
  return mixed(DezuzaTheme::color(DezuzaLibraryCardLook::resting().border),
               DezuzaTheme::color(DezuzaLibraryCardLook::hovered().border), progress_);
}

double DezuzaLibraryCardCell::borderWidth() const { return look().borderWidth; }

QRect DezuzaLibraryCardCell::faceGeometry() const {
  const int lift = static_cast<int>(std::lround(look().lift));
  // With a reserve of 6 and a lift of 2 the face starts at 4. Its height does not depend on the
  // lift, so poster and texts keep their sizes while it rises.
  return QRect(0, liftReserve - lift, width(), height() - liftReserve);
}

int DezuzaLibraryCardCell::heightForWidth(int width) const {
  // Adds up the same parts placeChildren() lays out; if the two disagree, the texts are cut off or
  // leave a gap.
  return liftReserve + poster_->heightForWidth(width) + texts_->layout()->totalHeightForWidth(width);
}

// 300 is just the width to measure at when no real one is given.
QSize DezuzaLibraryCardCell::sizeHint() const { return {300, heightForWidth(300)}; }

void DezuzaLibraryCardCell::placeChildren() {
  face_->setGeometry(faceGeometry());
  const int posterHeight = poster_->heightForWidth(width());
  poster_->setGeometry(0, 0, width(), posterHeight);
  // Poster and texts are placed in the face's coordinates and move with it; the button below is
  // placed in the cell's, which is why it adds the reserve.
  texts_->setGeometry(0, posterHeight, width(), face_->height() - posterHeight);
  actions_->move(width() - DezuzaCardActionsButton::inset - actions_->width(),
                 DezuzaCardActionsButton::inset + liftReserve - (hovered_ ? 2 : 0));
  // Keeps the button above the face, which it overlaps.
  actions_->raise();
}

void DezuzaLibraryCardCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChildren();
}

QMenu* DezuzaLibraryCardCell::makeActionsMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  // Filled at once, unlike the button's menu, because this one is made for a single showing.
  // Without a screen it stays empty.
  if (services_.screen) fillLibraryActionsMenu(*menu, entry_, *services_.screen, services_.menu);
  return menu;
}

void DezuzaLibraryCardCell::open() {
  if (services_.screen) services_.screen->open(entry_);
}

void DezuzaLibraryCardCell::pointerMoved(QObject* watched, bool inside) {
  // Two flags, so that leaving one part does not end the hover while the pointer is in the other.
  // From face to button, the face's Leave reports the pointer gone and the button's Enter reports
  // it back; if the Enter comes first, the hover never drops.
  if (watched == face_) pointerInFace_ = inside;
  if (watched == actions_) pointerInButton_ = inside;
  if (!services_.screen) return;
  if (pointerInFace_ || pointerInButton_) {
    services_.screen->pointerEntered(entry_.id());
  } else {
    services_.screen->pointerLeft(entry_.id());
  }
}

bool DezuzaLibraryCardCell::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter) pointerMoved(watched, true);
  if (event->type() == QEvent::Leave) pointerMoved(watched, false);
  // The base filter returns false, so the face and the button still handle these events
  // themselves.
  return QWidget::eventFilter(watched, event);
}

}  // namespace dedava::dezuza
