// The key model's headers come before Qt's, whose "slots" keyword would
// otherwise rewrite a field of the core.
#include "firstrun/qt/dezuza_ai_mode_chooser.h"

#include "firstrun/qt/dezuza_open_router_key_form.h"
#include "firstrun/qt/dezuza_text_line.h"
#include "look/ai_mode_copy.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QVBoxLayout>

namespace dedava::dezuza {

namespace {

using Style = DezuzaAIModeChooserModel::Style;

constexpr int chooserColumnSpacing = 12;
constexpr int cardSpacing = 10;
constexpr int cardMargin = 12;
constexpr int cardRowSpacing = 10;
constexpr int cardTextSpacing = 3;
constexpr int iconWidth = 20;
constexpr double cardCornerRadius = 11;
// Shared by the card's icon and its selection mark, so both are drawn to the same scale.
constexpr FontSpec symbolFont{15, FontWeight::medium};
constexpr FontSpec cardTitleFont{13, FontWeight::semibold};

// The card's selection mark: the filled check in the accent, or an empty ring.
class SelectionMark : public QWidget {
 public:
  // The mark is hidden from assistive tools because the card itself carries the checked state;
  // exposing both would announce it twice.
  explicit SelectionMark(QWidget* parent) : QWidget(parent) {
    const int side = static_cast<int>(DezuzaSymbols::sideFor(symbolFont));
    setFixedSize(side, side);
    setAccessibleRole(this, AccessibleRole::hidden);
  }
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
      DezuzaSymbols::paint(painter, rect(), SymbolName("checkmark.circle.fill"),
                           DezuzaTheme::color(ThemeColor::accent));
      return;
    }
    const double stroke = 1.5;
    painter.setPen(QPen(DezuzaTheme::color(ThemeColor::tertiaryLabel), stroke));
    // The ring is inset by 2 on each side (1.5 + 0.5). The pen straddles the path and reaches 0.75
    // outwards, so the antialiased edge keeps clear of the widget's border and isn't clipped.
    painter.drawEllipse(QRectF(rect()).adjusted(stroke + 0.5, stroke + 0.5, -stroke - 0.5, -stroke - 0.5));
  }

 private:
  bool selected_ = false;
};

// The radio's ring is drawn from the palette's window colour (darkened), which
// on the dark canvas would vanish: it takes the secondary ink instead, in
// every appearance.
void keepRingVisible(QRadioButton* radio) {
  // A palette holds a fixed colour, so the ink has to be looked up again whenever the appearance
  // changes. The radio is also the connection's context object, which ends the connection when the
  // radio is destroyed and keeps the captured pointer from dangling.
  const auto apply = [radio] {
    QPalette palette = radio->palette();
    palette.setColor(QPalette::Window, DezuzaTheme::color(ThemeColor::secondaryLabel));
    radio->setPalette(palette);
  };
  apply();
  QObject::connect(&DezuzaTheme::notifier(), &DezuzaThemeNotifier::appearanceChanged, radio, apply);
}

}  // namespace

DezuzaAIModeCard::DezuzaAIModeCard(const DezuzaAIModeChooserModel::Option& option, QWidget* parent)
    : QAbstractButton(parent) {
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // This text isn't painted, since paintEvent draws only the background, border and focus ring;
  // the visible label and summary are child widgets.
  setText(QString::fromStdString(option.label));
  dezuzaIdentify(this, QString::fromStdString(option.identifier), QString::fromStdString(option.label));
  setAccessibleDescription(QString::fromStdString(option.summary));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(cardMargin, cardMargin, cardMargin, cardMargin);
  row->setSpacing(cardRowSpacing);
  icon_ = new DezuzaSymbolView(option.symbol, symbolFont, ColorRef{ThemeColor::secondaryLabel}, this);
  // A fixed width starts the texts at the same offset in each card, however wide its symbol is.
  icon_->setFixedWidth(iconWidth);
  row->addWidget(icon_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(cardTextSpacing);
  texts->addWidget(themedLine(QString::fromStdString(option.label), cardTitleFont, ThemeColor::primaryLabel, this));
  texts->addWidget(themedLine(QString::fromStdString(option.summary), textStyle(TextStyle::caption),
                              ThemeColor::secondaryLabel, this));
  row->addLayout(texts, 1);
  // The mark has to exist before the loop below, which reaches only the children made by then; a
  // later child would swallow clicks meant for the card. It is stored as a plain QWidget because
  // its class is local to this source, and setSelected casts it back.
  auto* mark = new SelectionMark(this);
  mark_ = mark;
  row->addWidget(mark_, 0, Qt::AlignTop);
  // Clicks anywhere on the card are the card's.
  for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The one place where the card's checked state, icon colour and mark change together. Calling
// setChecked directly would leave the icon and mark showing the old state.
void DezuzaAIModeCard::setSelected(bool selected) {
  setChecked(selected);
  icon_->setColor(ColorRef{selected ? ThemeColor::accent : ThemeColor::secondaryLabel});
  static_cast<SelectionMark*>(mark_)->setSelected(selected);
  update();
}

void DezuzaAIModeCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool selected = isChecked();
  const double strokeWidth = selected ? 1.5 : 1.0;
  // Insetting by half the stroke keeps the whole border inside the widget: 0.75 a side for the
  // selected 1.5 stroke, 0.5 for the plain 1.0 one.
  const QRectF shape = QRectF(rect()).adjusted(strokeWidth / 2, strokeWidth / 2, -strokeWidth / 2, -strokeWidth / 2);
  QPainterPath path;
  path.addRoundedRect(shape, cardCornerRadius, cardCornerRadius);
  painter.fillPath(
      path, DezuzaTheme::color(selected ? ColorRef{ThemeColor::accent, 0.1} : ColorRef{ThemeColor::controlFill, 0.5}));
  painter.setPen(
      QPen(DezuzaTheme::color(selected ? ColorRef{ThemeColor::accent, 0.7} : ColorRef{ThemeColor::cardStroke}),
           strokeWidth));
  painter.drawPath(path);
  // Drawn last, so the focus ring lies over the border and shows whether or not the card is
  // selected.
  if (hasFocus()) {
    painter.setPen(QPen(DezuzaTheme::color(ColorRef{ThemeColor::accent, 0.5}), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cardCornerRadius, cardCornerRadius);
  }
}

DezuzaAIModeChooser::DezuzaAIModeChooser(SettingsStore& settings, Style style, std::function<void()> onChange,
                                         DezuzaKeyModelFactory makeKeys, QWidget* parent)
    : QWidget(parent), model_(settings, style, std::move(onChange)), makeKeys_(std::move(makeKeys)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(chooserColumnSpacing);
  // The choices are made first, but making them only connects and records the buttons. Nothing may
  // call refresh yet, as it uses the error line and the disclosure created below.
  column_->addWidget(style == Style::radios ? makeRadios() : makeCards());
  saveError_ = themedLine({}, textStyle(TextStyle::caption), ThemeColor::red, this);
  saveError_->setObjectName(QStringLiteral("dezuza.aiMode.saveError"));
  column_->addWidget(saveError_);

  disclosure_ = themedLine(qtText(DezuzaAIModeCopy::disclosure), textStyle(TextStyle::callout),
                           style == Style::radios ? ThemeColor::primaryLabel : ThemeColor::secondaryLabel, this);
  dezuzaIdentify(disclosure_, qtText(DezuzaAIModeChooserModel::disclosureIdentifier),
                 qtText(DezuzaAIModeCopy::disclosure));
  column_->addWidget(disclosure_);

  // Observing starts once the widgets that refresh touches exist. The first refresh is called by
  // hand to show the stored choice at once.
  observation_ = model_.observe([this] { refresh(); });
  refresh();
}

QWidget* DezuzaAIModeChooser::makeRadios() {
  auto* picker = new QWidget(this);
  dezuzaIdentify(picker, qtText(DezuzaAIModeChooserModel::pickerIdentifier), qtText(DezuzaAIModeChooserModel::title));
  auto* row = new QHBoxLayout(picker);
  row->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(qtText(DezuzaAIModeChooserModel::title) + QStringLiteral(":"), picker);
  row->addWidget(title, 0, Qt::AlignTop);
  auto* radios = new QVBoxLayout;
  radios->setSpacing(6);
  for (const auto& option : DezuzaAIModeChooserModel::options()) {
    auto* radio = new QRadioButton(QString::fromStdString(option.label), picker);
    radio->setAutoExclusive(false);  // the stored choice decides; a stranger value checks neither
    keepRingVisible(radio);
    dezuzaIdentify(radio, QString::fromStdString(option.identifier), QString::fromStdString(option.label));
    radios->addWidget(radio);
    // Buttons must be added in option order, because refresh pairs them with the options by index.
    addChoice(radio, option.backend);
  }
  row->addLayout(radios, 1);
  return picker;
}

QWidget* DezuzaAIModeChooser::makeCards() {
  auto* picker = new QWidget(this);
  dezuzaIdentify(picker, qtText(DezuzaAIModeChooserModel::pickerIdentifier), qtText(DezuzaAIModeChooserModel::title));
  auto* row = new QHBoxLayout(picker);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(cardSpacing);
  for (const auto& option : DezuzaAIModeChooserModel::options()) {
    auto* card = new DezuzaAIModeCard(option, picker);
    // Equal stretch shares the width evenly, while the top alignment leaves each card at its own
    // height if one summary wraps to more lines.
    row->addWidget(card, 1, Qt::AlignTop);
    addChoice(card, option.backend);
  }
  return picker;
}

// Listens to clicked rather than toggled: refresh calls setChecked, which can emit toggled but not
// clicked, so redrawing never stores a choice again.
void DezuzaAIModeChooser::addChoice(QAbstractButton* button, LLMBackend backend) {
  connect(button, &QAbstractButton::clicked, this, [this, backend] {
    model_.choose(backend);
    // Needed even when the choice stays the same. A radio without auto-exclusion unchecks itself
    // when it is pressed while checked, and this sets it back to what the model holds.
    refresh();
  });
  choices_.push_back(button);
}

// Brings the widgets in line with the model and keeps no state of its own besides the key form, so
// repeated calls are harmless.
void DezuzaAIModeChooser::refresh() {
  const auto& options = DezuzaAIModeChooserModel::options();
  for (std::size_t i = 0; i < options.size(); ++i) {
    const bool selected = model_.isSelected(options[i].backend);
    // A card also has an icon and a mark to update, so it goes through its own setter; a radio
    // needs only its checked state.
    if (auto* card = qobject_cast<DezuzaAIModeCard*>(choices_[i])) {
      card->setSelected(selected);
    } else {
      choices_[i]->setChecked(selected);
    }
  }
  const bool details = model_.showsOpenRouterDetails();
  disclosure_->setVisible(details);
  // The form is made or dropped only when the details appear or disappear. While they stay visible
  // the same form is kept, so a refresh doesn't discard what is being typed.
  if (details && !keyForm_) {
    keyForm_ = new DezuzaOpenRouterKeyForm(
        makeKeys_(), [this] { model_.keyFormChanged(); }, this);
    // Appended at the end of the column, which puts the form under the disclosure each time it is
    // made.
    column_->addWidget(keyForm_);
  } else if (!details && keyForm_) {
    // deleteLater waits for the event loop, so the form is hidden first or it would stay on screen
    // until then. Clearing the pointer makes keyForm() return null at once and lets the next
    // showing build a new form.
    keyForm_->hide();
    keyForm_->deleteLater();
    keyForm_ = nullptr;
  }
  saveError_->setVisible(model_.saveError().has_value());
  // Without an error the text is emptied as well as hidden, so no old message lingers in the
  // label.
  saveError_->setText(QString::fromStdString(model_.saveError().value_or("")));
}

}  // namespace dedava::dezuza
