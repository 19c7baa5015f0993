/*
 * Lays out a frameless line edit and a clear button in a row whose rounded fill and magnifying
 * glass are painted by the widget itself. Every change of the text, typed or set by code, arrives
 * through the line's textChanged, which shows or hides the clear button and is then passed on as
 * the widget's own signal. The text is held by the line alone.
 */
#include "look/qt/dezuza_search_field.h"

#include "look/control_look.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <cmath>

namespace dedava::dezuza {
namespace {

constexpr const char* clearTitle = "Clear search";

// The clear button: the filled cross in the secondary ink, nothing else.
class ClearButton : public QToolButton {
 public:
  explicit ClearButton(QWidget* parent) : QToolButton(parent) {
    DezuzaSymbols::tag(this, SymbolName("xmark.circle.fill"));
    setCursor(Qt::ArrowCursor);
    // Tab reaches the button, but a click on it does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    const int side = static_cast<int>(DezuzaSymbols::sideFor(SearchFieldLook::symbolFont));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) painter.setOpacity(0.7);
    DezuzaSymbols::paint(painter, QRectF(rect()), SymbolName("xmark.circle.fill"),
                         DezuzaTheme::color(SearchFieldLook::symbol));
    if (hasFocus()) {
      painter.setPen(QPen(DezuzaTheme::accent(), 1.5));
      // The inset is half the 1.5 pen, so the stroke stays inside the widget and is not cut at its
      // edge.
      painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
  }
};

}  // namespace

DezuzaSearchField::DezuzaSearchField(const QString& prompt, const QString& identifier,
                                     const std::optional<QString>& clearIdentifier, QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(this)), clear_(new ClearButton(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  DezuzaSymbols::tag(this, SymbolName("magnifyingglass"));
  auto* row = new QHBoxLayout(this);
  const int padding = static_cast<int>(SearchFieldLook::horizontalPadding);
  // The magnifying glass is drawn by the row itself, before the field.
  const int glassSpace =
      static_cast<int>(DezuzaSymbols::sideFor(SearchFieldLook::symbolFont) + SearchFieldLook::spacing);
  // The left margin holds the glass and its spacing clear, as the layout knows nothing of what
  // paintEvent draws there.
  row->setContentsMargins(padding + glassSpace, 0, padding, 0);
  row->setSpacing(static_cast<int>(SearchFieldLook::spacing));

  field_->setFrame(false);
  field_->setPlaceholderText(prompt);
  field_->setFont(DezuzaTheme::font(SearchFieldLook::font));
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  // The row draws the field's fill; the line itself is clear, its prompt in
  // the secondary ink of the appearance in force (as the magnifying glass).
  const auto tint = [field = field_] {
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, DezuzaTheme::color(SearchFieldLook::symbol));
    field->setPalette(palette);
  };
  tint();
  // A palette stores finished colours, so they must be set again when the appearance changes.
  connect(&DezuzaTheme::notifier(), &DezuzaThemeNotifier::appearanceChanged, field_, tint);
  dezuzaIdentify(field_, identifier, prompt);
  row->addWidget(field_, 1);

  // Without an identifier of its own, a field called "library" gives its button "library.clear".
  dezuzaIdentify(clear_, clearIdentifier.value_or(identifier + QStringLiteral(".clear")),
                 QString::fromUtf8(clearTitle));
  clear_->setToolTip(QString::fromUtf8(clearTitle));
  // The line starts empty and has sent no textChanged yet, so the button is hidden by hand.
  clear_->setVisible(false);
  row->addWidget(clear_);

  connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
    clear_->setVisible(!text.isEmpty());
    emit textChanged(text);
  });
  connect(clear_, &QToolButton::clicked, this, [this] {
    // Clearing sends textChanged with an empty text, which hides this button; the focus is then
    // put on the line, so typing can go on.
    field_->clear();
    field_->setFocus(Qt::OtherFocusReason);
  });
  // Focus given to the whole widget lands in the line.
  setFocusProxy(field_);
}

QString DezuzaSearchField::text() const { return field_->text(); }

void DezuzaSearchField::setText(const QString& text) { field_->setText(text); }

QSize DezuzaSearchField::sizeHint() const { return {220, static_cast<int>(SearchFieldLook::height)}; }

QSize DezuzaSearchField::minimumSizeHint() const { return {120, static_cast<int>(SearchFieldLook::height)}; }

void DezuzaSearchField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), SearchFieldLook::cornerRadius, SearchFieldLook::cornerRadius);
  painter.fillPath(shape, DezuzaTheme::color(SearchFieldLook::fill));
  const double side = DezuzaSymbols::sideFor(SearchFieldLook::symbolFont);
  // Starts at the same padding that the row's left margin counts, and is centred in the height the
  // widget really has.
  DezuzaSymbols::paint(painter, QRectF(SearchFieldLook::horizontalPadding, (height() - side) / 2, side, side),
                       SymbolName("magnifyingglass"), DezuzaTheme::color(SearchFieldLook::symbol));
}

}  // namespace dedava::dezuza
