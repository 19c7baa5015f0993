// The models' headers come before Qt's, whose "slots" keyword would otherwise
// rewrite a field of the core.
#include "firstrun/qt/dezuza_settings_view.h"

#include "firstrun/qt/dezuza_reopen_controls.h"
#include "firstrun/qt/dezuza_text_line.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_card.h"
#include "look/qt/dezuza_section_label.h"
#include "look/qt/dezuza_theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace dedava::dezuza {

namespace {

// Builds the Settings form as a column of cards and the window around it. Two models feed it:
// model_ decides on the memory advice and the reopen section through refresh(), and speech_ holds
// the language choice through refreshLanguage(). The reopen section needs a running backend, so it
// is added either by the constructor or later by setRunningBackend(). The width is fixed while the
// height follows the content: refresh() announces a geometry change, sizeHint() measures the form
// anew, and the window's layout resizes the window to match.
constexpr int formMargin = 20;
constexpr int sectionSpacing = 14;
constexpr int sectionPadding = 14;
constexpr int itemSpacing = 10;

QLabel* line(std::string_view value, TextStyle style, ThemeColor color, QWidget* parent) {
  return themedLine(qtText(value), textStyle(style), color, parent);
}

// A section of the grouped form: an optional heading above a card that holds
// the section's items, and an optional footer under it.
struct Section {
  // The whole section, heading and card together; hiding it hides the section, and a footer goes
  // into its layout.
  QWidget* widget;
  // The layout inside the card, which belongs to the card; items added here appear within its
  // frame.
  QVBoxLayout* items;
};

// Creates the section under the given parent but does not place it: the caller adds the widget to
// the form. An empty header makes no label, so no gap is left above the card.
Section section(std::string_view header, std::string_view identifier, QWidget* parent) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(qtText(identifier));
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  if (!header.empty()) column->addWidget(new DezuzaSectionLabel(qtText(header), widget));
  auto* card = new DezuzaCard(sectionPadding, std::nullopt, widget);
  card->contentLayout()->setSpacing(itemSpacing);
  column->addWidget(card);
  return {widget, card->contentLayout()};
}

}  // namespace

// Adds the sections in the order they appear. The gate is copied into the model rather than moved,
// and relaunch is kept as a member, because the reopen section may be built long after this
// constructor.
DezuzaSettingsView::DezuzaSettingsView(std::optional<LLMBackend> runningBackend,
                                       std::shared_ptr<DezuzaFirstRunModel> gate, SettingsStore& settings,
                                       DezuzaKeyModelFactory makeKeys, std::function<void()> relaunch, QWidget* parent)
    : QWidget(parent), model_(runningBackend, gate, settings), speech_(settings), relaunch_(std::move(relaunch)) {
  setFixedWidth(formWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  DezuzaTheme::bindBackground(this, ColorRef{ThemeColor::canvas});
  auto* form = new QVBoxLayout(this);
  form->setContentsMargins(formMargin, formMargin, formMargin, formMargin);
  form->setSpacing(sectionSpacing);

  Section ai = section(DezuzaSettingsModel::aiSectionHeader, "dezuza.settings.ai", this);
  // The chooser saves nothing through this view; it reports a changed mode to model_, whose
  // observers then redraw the sections that depend on it.
  chooser_ = new DezuzaAIModeChooser(
      settings, DezuzaAIModeChooserModel::Style::radios, [this] { model_.aiModeChanged(); }, std::move(makeKeys),
      ai.widget);
  ai.items->addWidget(chooser_);
  form->addWidget(ai.widget);

  form->addWidget(makeSpeechSection());

  Section floor = section({}, "dezuza.settings.memory", this);
  overrideSection_ = floor.widget;
  advice_ = line({}, TextStyle::callout, ThemeColor::primaryLabel, overrideSection_);
  floor.items->addWidget(advice_);
  auto* override =
      new DezuzaButton(qtText(DezuzaSettingsModel::overrideTitle),
                       {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::regular}, overrideSection_);
  dezuzaIdentify(override, qtText(DezuzaSettingsModel::overrideIdentifier), qtText(DezuzaSettingsModel::overrideTitle));
  connect(override, &QPushButton::clicked, this, [this] { model_.overrideMemoryFloor(); });
  floor.items->addWidget(override, 0, Qt::AlignLeft);
  form->addWidget(overrideSection_);

  // Comes after the other sections because addReopenSection() appends to the end of the form; a
  // backend set later therefore lands in the same place.
  if (runningBackend) addReopenSection(*runningBackend);

  // Both callbacks use widgets made above, so observing starts only now. The two calls after it
  // draw the first state.
  observation_ = model_.observe([this] { refresh(); });
  languageObservation_ = speech_.observe([this] { refreshLanguage(); });
  refresh();
  refreshLanguage();
}

DezuzaSettingsView::~DezuzaSettingsView() = default;

// The first backend counts: once the section exists, a later call returns at once, even with a
// different backend. The model is told before refresh(), which asks it whether the new section
// should show.
void DezuzaSettingsView::setRunningBackend(LLMBackend runningBackend) {
  if (reopenSection_) return;
  model_.setRunningBackend(runningBackend);
  addReopenSection(runningBackend);
  refresh();
}

void DezuzaSettingsView::addReopenSection(LLMBackend runningBackend) {
  Section reopen = section({}, "dezuza.settings.reopenSection", this);
  reopenSection_ = reopen.widget;
  // The controls share the gate that model_ holds, so both follow the same download and checks.
  // relaunch_ is copied, not moved, and stays usable here.
  reopen.items->addWidget(new DezuzaReopenControls(model_.gate(), runningBackend, relaunch_, reopenSection_));
  layout()->addWidget(reopenSection_);
}

QWidget* DezuzaSettingsView::makeSpeechSection() {
  Section speech = section(DezuzaSpeechSectionModel::header, "dezuza.settings.speech", this);
  auto* row = new QHBoxLayout;
  auto* title = new QLabel(qtText(DezuzaSpeechSectionModel::pickerTitle), speech.widget);
  row->addWidget(title);
  language_ = new QComboBox(speech.widget);
  dezuzaIdentify(language_, qtText(DezuzaSpeechSectionModel::pickerIdentifier),
                 qtText(DezuzaSpeechSectionModel::pickerTitle));
  title->setBuddy(language_);
  // Items are added in the order of options(), so an item's position is the index that choose()
  // and selectedIndex() work with; sorting the box alone would break that match.
  for (const auto& option : DezuzaSpeechSectionModel::options()) {
    language_->addItem(QString::fromStdString(option.title));
  }
  language_->setMaxVisibleItems(16);
  row->addWidget(language_, 1);
  speech.items->addLayout(row);
  languageError_ = line({}, TextStyle::caption, ThemeColor::red, speech.widget);
  languageError_->setObjectName(QStringLiteral("dezuza.settings.languageError"));
  speech.items->addWidget(languageError_);
  // activated comes only from the user's choice, not from setCurrentIndex(), so refreshLanguage()
  // can set the box without calling choose() again.
  connect(language_, &QComboBox::activated, this, [this](int index) {
    speech_.choose(static_cast<std::size_t>(index));
    // Puts the box back on what the model holds, which need not be the item just picked, and shows
    // or hides the save error, whether or not choose() notified its observers.
    refreshLanguage();
  });
  // Goes into the section's own layout instead of the card's, which places the footer under the
  // card.
  speech.widget->layout()->addWidget(
      line(DezuzaSpeechSectionModel::footer, TextStyle::caption, ThemeColor::secondaryLabel, speech.widget));
  return speech.widget;
}

void DezuzaSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored. Only a show by the program counts as the view appearing, and that happens again each
  // time it is reopened.
  if (!event->spontaneous()) model_.appear();
}

void DezuzaSettingsView::refresh() {
  overrideSection_->setVisible(model_.showsMemoryOverride());
  advice_->setText(QString::fromStdString(model_.memoryAdvice()));
  if (reopenSection_) reopenSection_->setVisible(model_.showsReopen());
  // Hidden sections and longer advice change the height; without this call the enclosing layout
  // would keep using the old size hint.
  updateGeometry();
}

QSize DezuzaSettingsView::sizeHint() const {
  // As tall as the form is at its width, wrapped lines included.
  QLayout* form = layout();
  // Wrapped labels need more height the narrower they are, so the form is measured at formWidth. A
  // plain size hint would assume the labels' preferred width and could give a height that does not
  // fit the wrapped text.
  const int height = form->hasHeightForWidth() ? form->totalHeightForWidth(formWidth) : form->totalSizeHint().height();
  return {formWidth, height};
}

void DezuzaSettingsView::refreshLanguage() {
  language_->setCurrentIndex(static_cast<int>(speech_.selectedIndex()));
  languageError_->setVisible(speech_.saveError().has_value());
  languageError_->setText(QString::fromStdString(speech_.saveError().value_or("")));
}

// Qt::Window makes this a window of its own even when it has a parent, which then still owns it.
DezuzaSettingsWindow::DezuzaSettingsWindow(std::optional<LLMBackend> runningBackend,
                                           std::shared_ptr<DezuzaFirstRunModel> gate, SettingsStore& settings,
                                           DezuzaKeyModelFactory makeKeys, std::function<void()> relaunch,
                                           QWidget* parent)
    : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("Settings"));
  setObjectName(QStringLiteral("dezuza.settings"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Ties the window's size to the layout's size hint: the user cannot resize it, and it grows or
  // shrinks as sections appear and vanish.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  view_ =
      new DezuzaSettingsView(runningBackend, std::move(gate), settings, std::move(makeKeys), std::move(relaunch), this);
  layout->addWidget(view_);
}

void DezuzaSettingsWindow::setRunningBackend(LLMBackend runningBackend) { view_->setRunningBackend(runningBackend); }

}  // namespace dedava::dezuza
