// The gate's headers come before Qt's, whose "slots" keyword would otherwise
// rewrite a field of the core.
#include "firstrun/qt/dezuza_first_run_view.h"

#include "firstrun/qt/dezuza_text_line.h"
#include "look/dezuza_branding.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_card.h"
#include "look/qt/dezuza_section_label.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_spinner.h"
#include "look/qt/dezuza_studio_mark.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "look/qt/dezuza_window_subtitle.h"
#include "runtime/settings_store.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace dedava::dezuza {

// A long wrapped text in a region that scrolls on its own: as high as the
// text while its room allows, else as high as the room it is given (never
// below a few lines), so what lies under it stays where it is seen. The
// region takes the keyboard (the arrow and page keys scroll it). It takes
// the place of the text in the text's layout.
class DezuzaRoomedText : public QScrollArea {
 public:
  DezuzaRoomedText(QLabel* text, int width) : QScrollArea(text->parentWidget()), text_(text), width_(width) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    delete text->parentWidget()->layout()->replaceWidget(text, this);
    setWidget(text);
    // Drawn over the card, as the text was before.
    text->setAutoFillBackground(false);
  }

  // The height it may take; the text scrolls within it when it is higher.
  void setRoom(int height) {
    if (height == room_) return;
    room_ = height;
    updateGeometry();
  }
  void textChanged() { updateGeometry(); }

  // Cut to whole lines when the text scrolls, so no line shows half.
  QSize sizeHint() const override {
    const int height = std::max(room_, leastHeight());
    if (height >= wholeHeight()) return {width_, wholeHeight()};
    const int line = text_->fontMetrics().lineSpacing();
    return {width_, (height - 2 * frameWidth()) / line * line + 2 * frameWidth()};
  }
  QSize minimumSizeHint() const override { return {width_, std::min(wholeHeight(), leastHeight())}; }

 private:
  static constexpr int leastLines = 4;
  int wholeHeight() const { return text_->heightForWidth(width_) + 2 * frameWidth(); }
  int leastHeight() const { return leastLines * text_->fontMetrics().lineSpacing() + 2 * frameWidth(); }

  QLabel* text_;
  int width_;
  int room_ = QWIDGETSIZE_MAX;
};

namespace {

using Area = DezuzaFirstRunScreen::Area;
using Screen = DezuzaFirstRunScreen;

constexpr int outerMargin = 48;
constexpr int partSpacing = 28;
constexpr int headerSpacing = 14;
constexpr int markSide = 60;
constexpr FontSpec welcomeFont{34, FontWeight::bold};
constexpr double welcomeLetterSpacing = -1;
constexpr int chooserPadding = 20;
constexpr int chooserSpacing = 10;
constexpr int statePadding = 24;
constexpr int stateSpacing = 12;
constexpr int downloadingSpacing = 10;
constexpr int messageWidth = 520;
constexpr int barWidth = 420;
constexpr int barSteps = 1000;
constexpr int buttonSpacing = 10;
constexpr DezuzaButtonStyle largePrimary{DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::large};
constexpr DezuzaButtonStyle largeQuiet{DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::large};

FontSpec textFont(TextStyle style, std::optional<FontWeight> weight = std::nullopt) { return textStyle(style, weight); }

// A line of text in one font and theme colour, centred.
QLabel* line(FontSpec font, ThemeColor color, QWidget* parent, bool wraps = true) {
  auto* label = themedLine({}, font, color, parent, wraps);
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

// A column whose wrapping lines take its whole width (added without an
// alignment, so they get the height their wrapped text needs); other items
// are centred in it with addCentred.
QVBoxLayout* centredColumn(QWidget* area, int spacing) {
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

void addCentred(QVBoxLayout* column, QWidget* item) {
  if (auto* label = qobject_cast<QLabel*>(item); label && label->wordWrap()) {
    column->addWidget(label);
  } else {
    column->addWidget(item, 0, Qt::AlignHCenter);
  }
}

// The item centred between two stretches: unlike an aligned item, it gets the
// height its wrapped lines need at its own width.
QHBoxLayout* centredRow(QWidget* item) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(item);
  row->addStretch(1);
  return row;
}

DezuzaButton* button(std::string_view title, DezuzaButtonStyle look, std::string_view identifier, QWidget* parent) {
  auto* made = new DezuzaButton(qtText(title), look, parent);
  dezuzaIdentify(made, qtText(identifier), qtText(title));
  return made;
}

// A symbol and a text side by side, centred.
QWidget* titleRow(SymbolName symbol, QLabel** title, ThemeColor color, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  const FontSpec font = textFont(TextStyle::callout, FontWeight::semibold);
  layout->addStretch(1);
  layout->addWidget(new DezuzaSymbolView(symbol, font, ColorRef{color}, row), 0, Qt::AlignVCenter);
  *title = line(font, color, row, false);
  layout->addWidget(*title, 0, Qt::AlignVCenter);
  layout->addStretch(1);
  return row;
}

// A title beside its symbol, a message under it and one button below.
struct MessageBlock {
  QWidget* area;
  QLabel* title;
  QLabel* message;
  DezuzaButton* button;
};

MessageBlock messageBlock(QWidget* parent, SymbolName symbol, ThemeColor titleColor, const char* messageName,
                          std::string_view buttonTitle, std::string_view buttonName) {
  MessageBlock block{new QWidget(parent), nullptr, nullptr, nullptr};
  auto* column = centredColumn(block.area, stateSpacing);
  column->addWidget(titleRow(symbol, &block.title, titleColor, block.area));
  block.message = line(textFont(TextStyle::callout), ThemeColor::primaryLabel, block.area);
  block.message->setObjectName(QString::fromUtf8(messageName));
  addCentred(column, block.message);
  block.button = button(buttonTitle, largePrimary, buttonName, block.area);
  addCentred(column, block.button);
  return block;
}

}  // namespace

DezuzaFirstRunView::DezuzaFirstRunView(std::shared_ptr<DezuzaFirstRunModel> gate, SettingsStore& settings,
                                       DezuzaKeyModelFactory makeKeys, QWidget* parent)
    : QWidget(parent), model_(std::move(gate), settings), settings_(settings), makeKeys_(std::move(makeKeys)) {
  setWindowTitle(qtText(DezuzaBranding::productName));
  setMinimumSize(minimumWidth, minimumHeight);
  DezuzaTheme::bindBackground(this, ColorRef{ThemeColor::canvas});

  // On a screen too short for the whole card (OpenRouter with its key form),
  // the content scrolls rather than being squeezed.
  auto* scroll = scroll_ = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  auto* content = content_ = new QWidget(scroll);
  content->setObjectName(QStringLiteral("dezuza.firstRun.content"));
  content->setAutoFillBackground(false);
  scroll->setWidget(content);
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->setSpacing(0);
  // The window's subtitle: the release stage, along the top as the main window has it.
  auto* bar = new QToolBar(this);
  bar->setObjectName(QStringLiteral("dezuza.firstRun.bar"));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->addWidget(dezuzaWindowSubtitle(qtText(DezuzaBranding::releaseStage), bar));
  whole->addWidget(bar);
  whole->addWidget(scroll);

  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);
  outer->setSpacing(partSpacing);
  outer->addStretch(1);
  header_ = makeHeader();
  outer->addLayout(centredRow(header_));

  auto* card = new DezuzaCard(0, std::nullopt, content);
  card->setObjectName(QStringLiteral("dezuza.firstRun.card"));
  card->setFixedWidth(cardWidth);
  auto* cardColumn = card->contentLayout();
  cardColumn->setSpacing(0);

  chooserSection_ = new QWidget(card);
  chooserColumn_ = new QVBoxLayout(chooserSection_);
  chooserColumn_->setContentsMargins(chooserPadding, chooserPadding, chooserPadding, chooserPadding);
  chooserColumn_->setSpacing(chooserSpacing);
  chooserColumn_->addWidget(new DezuzaSectionLabel(qtText(Screen::chooserHeading), chooserSection_));
  cardColumn->addWidget(chooserSection_);
  hairline_ = new QWidget(card);
  hairline_->setObjectName(QStringLiteral("dezuza.firstRun.hairline"));
  hairline_->setFixedHeight(1);
  DezuzaTheme::bindBackground(hairline_, ColorRef{ThemeColor::hairline});
  cardColumn->addWidget(hairline_);

  auto* stateArea = new QWidget(card);
  stateArea->setObjectName(QStringLiteral("dezuza.firstRun.state"));
  auto* stateColumn = new QVBoxLayout(stateArea);
  // The messages wrap within the message width, centred in the card.
  const int sideInset = statePadding + (cardWidth - 2 * statePadding - messageWidth) / 2;
  stateColumn->setContentsMargins(sideInset, statePadding, sideInset, statePadding);
  stateColumn->setSpacing(0);
  checkingSpinner_ = new DezuzaSpinner(DezuzaSpinner::Size::small, QStringLiteral("Checking this computer"), stateArea);
  readySpinner_ = new DezuzaSpinner(DezuzaSpinner::Size::regular, QStringLiteral("Starting"), stateArea);
  confirmArea_ = makeConfirmArea();
  downloadingArea_ = makeDownloadingArea();
  memoryArea_ = makeMemoryArea();
  failureArea_ = makeFailureArea();
  handInstallArea_ = makeHandInstallArea();
  for (QWidget* area : {static_cast<QWidget*>(checkingSpinner_), static_cast<QWidget*>(readySpinner_), confirmArea_,
                        downloadingArea_, memoryArea_, failureArea_, handInstallArea_}) {
    area->setParent(stateArea);
    if (qobject_cast<DezuzaSpinner*>(area)) {
      stateColumn->addWidget(area, 0, Qt::AlignHCenter);
    } else {
      stateColumn->addWidget(area);
    }
  }
  cardColumn->addWidget(stateArea);
  outer->addLayout(centredRow(card));
  footerRow_ = makeFooter();
  outer->addLayout(centredRow(footerRow_));
  outer->addStretch(1);

  // The files to put in place by hand take the room the rest leaves them.
  scroll->viewport()->installEventFilter(this);
  content->installEventFilter(this);
  observation_ = model_.observe([this] { refresh(); });
  refresh();
}

DezuzaFirstRunView::~DezuzaFirstRunView() = default;

QWidget* DezuzaFirstRunView::makeHeader() {
  auto* header = new QWidget(this);
  auto* column = centredColumn(header, headerSpacing);
  addCentred(column, new DezuzaStudioMark(markSide, header));
  auto* welcome = line(welcomeFont, ThemeColor::primaryLabel, header, false);
  QFont font = welcome->font();
  font.setLetterSpacing(QFont::AbsoluteSpacing, welcomeLetterSpacing);
  welcome->setFont(font);
  welcome->setText(qtText(Screen::welcome()));
  welcome->setAccessibleName(welcome->text());
  setAccessibleRole(welcome, AccessibleRole::heading);
  addCentred(column, welcome);
  auto* tagLine = line(textFont(TextStyle::title3), ThemeColor::secondaryLabel, header, false);
  tagLine->setText(qtText(Screen::tagLine));
  addCentred(column, tagLine);
  return header;
}

QWidget* DezuzaFirstRunView::makeConfirmArea() {
  auto* area = new QWidget(this);
  auto* column = centredColumn(area, stateSpacing);
  intro_ = line(textFont(TextStyle::callout), ThemeColor::primaryLabel, area);
  resumeNote_ = line(textFont(TextStyle::caption), ThemeColor::secondaryLabel, area);
  resumeNote_->setText(qtText(Screen::resumeNote));
  keyNote_ = line(textFont(TextStyle::caption), ThemeColor::secondaryLabel, area);
  keyNote_->setText(qtText(Screen::keyNote));
  startButton_ = button(Screen::continueTitle, largePrimary, "dezuza.firstRun.download", area);
  connect(startButton_, &QPushButton::clicked, this, [this] { model_.startDownload(); });
  for (QWidget* item : {static_cast<QWidget*>(intro_), static_cast<QWidget*>(resumeNote_),
                        static_cast<QWidget*>(keyNote_), static_cast<QWidget*>(startButton_)}) {
    addCentred(column, item);
  }
  return area;
}

QWidget* DezuzaFirstRunView::makeDownloadingArea() {
  auto* area = new QWidget(this);
  auto* column = centredColumn(area, downloadingSpacing);
  bar_ = new QProgressBar(area);
  bar_->setObjectName(QStringLiteral("dezuza.firstRun.progress"));
  bar_->setAccessibleName(QStringLiteral("Download progress"));
  bar_->setRange(0, barSteps);
  bar_->setTextVisible(false);
  bar_->setFixedWidth(barWidth);
  bytes_ = line(textFont(TextStyle::callout), ThemeColor::primaryLabel, area, false);
  downloadSpinner_ = new DezuzaSpinner(DezuzaSpinner::Size::regular, QStringLiteral("Downloading"), area);
  // One line at most, cut at the message width rather than widening the card.
  detail_ = line(textFont(TextStyle::caption), ThemeColor::secondaryLabel, area, false);
  detail_->setObjectName(QStringLiteral("dezuza.firstRun.detail"));
  detail_->setMaximumWidth(messageWidth);
  detail_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* cancelNote = line(textFont(TextStyle::caption), ThemeColor::secondaryLabel, area);
  cancelNote->setText(qtText(Screen::cancelNote));
  auto* cancel = button(Screen::cancelTitle, largeQuiet, "dezuza.firstRun.cancel", area);
  connect(cancel, &QPushButton::clicked, this, [this] { model_.cancelDownload(); });
  for (QWidget* item :
       {static_cast<QWidget*>(bar_), static_cast<QWidget*>(bytes_), static_cast<QWidget*>(downloadSpinner_),
        static_cast<QWidget*>(detail_), static_cast<QWidget*>(cancelNote), static_cast<QWidget*>(cancel)}) {
    addCentred(column, item);
  }
  return area;
}

QWidget* DezuzaFirstRunView::makeMemoryArea() {
  auto* area = new QWidget(this);
  auto* column = centredColumn(area, stateSpacing);
  column->addWidget(titleRow(SymbolName("memorychip"), &memoryTitle_, ThemeColor::primaryLabel, area));
  memoryMessage_ = line(textFont(TextStyle::callout), ThemeColor::primaryLabel, area);
  addCentred(column, memoryMessage_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(buttonSpacing);
  auto* override = button(Screen::overrideTitle, largeQuiet, "dezuza.firstRun.overrideMemory", area);
  connect(override, &QPushButton::clicked, this, [this] { model_.overrideMemoryFloor(); });
  useOpenRouterButton_ = button(Screen::useOpenRouterTitle, largePrimary, "dezuza.firstRun.useOpenRouter", area);
  connect(useOpenRouterButton_, &QPushButton::clicked, this, [this] {
    try {
      model_.useOpenRouter();
    } catch (const SettingsStoreError&) {
      // The chooser on this screen shows the same failure when it is pressed there.
      if (chooser_) chooser_->model().choose(LLMBackend::openRouter);
    }
  });
  buttons->addWidget(override, 0, Qt::AlignVCenter);
  buttons->addWidget(useOpenRouterButton_, 0, Qt::AlignVCenter);
  column->addLayout(buttons);
  column->setAlignment(buttons, Qt::AlignHCenter);
  return area;
}

QWidget* DezuzaFirstRunView::makeFailureArea() {
  const MessageBlock block = messageBlock(this, SymbolName("exclamationmark.triangle.fill"), ThemeColor::red,
                                          "dezuza.firstRun.message", Screen::retryTitle, "dezuza.firstRun.retry");
  failureTitle_ = block.title;
  failureMessage_ = block.message;
  retryButton_ = block.button;
  connect(retryButton_, &QPushButton::clicked, this, [this] { model_.startDownload(); });
  return block.area;
}

QWidget* DezuzaFirstRunView::makeHandInstallArea() {
  const MessageBlock block =
      messageBlock(this, SymbolName("folder"), ThemeColor::primaryLabel, "dezuza.firstRun.handInstall",
                   Screen::checkAgainTitle, "dezuza.firstRun.checkAgain");
  handInstallTitle_ = block.title;
  // The files and their folders, one a line, to be read and copied; however
  // many they are, Check Again stays in the window under them.
  handInstallMessage_ = block.message;
  handInstallMessage_->setAlignment(Qt::AlignLeft);
  handInstallFiles_ = new DezuzaRoomedText(handInstallMessage_, messageWidth);
  handInstallFiles_->setObjectName(QStringLiteral("dezuza.firstRun.handInstallFiles"));
  checkAgainButton_ = block.button;
  connect(checkAgainButton_, &QPushButton::clicked, this, [this] { model_.checkAgain(); });
  return block.area;
}

QWidget* DezuzaFirstRunView::makeFooter() {
  auto* footer = new QWidget(this);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const FontSpec font = textFont(TextStyle::caption);
  footerSymbol_ =
      new DezuzaSymbolView(SymbolName("desktopcomputer"), font, ColorRef{ThemeColor::secondaryLabel}, footer);
  row->addWidget(footerSymbol_, 0, Qt::AlignVCenter);
  footer_ = line(font, ThemeColor::secondaryLabel, footer, false);
  footer_->setObjectName(QStringLiteral("dezuza.firstRun.footer"));
  row->addWidget(footer_, 0, Qt::AlignVCenter);
  return footer;
}

void DezuzaFirstRunView::setBanner(QWidget* banner) {
  banner->setParent(this);
  // Under the subtitle's bar, the first of the layout's two rows.
  static_cast<QVBoxLayout*>(layout())->insertWidget(1, banner);
}

void DezuzaFirstRunView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.appear();
}

bool DezuzaFirstRunView::eventFilter(QObject* watched, QEvent* event) {
  const bool resized = watched == scroll_->viewport() && event->type() == QEvent::Resize;
  const bool relaid = watched == content_ && event->type() == QEvent::LayoutRequest;
  // Once the layouts have taken in what changed.
  if (resized || relaid) QTimer::singleShot(0, this, [this] { fitHandInstallFiles(); });
  return QWidget::eventFilter(watched, event);
}

// The files get the height the content leaves them in the scroll area's
// view, as it lies now: what it runs past the view less, or what room is
// left above the header and under the footer more.
void DezuzaFirstRunView::fitHandInstallFiles() {
  if (handInstallArea_->isHidden()) return;
  const int overflow = content_->height() - scroll_->viewport()->height();
  const int above = header_->mapTo(content_, QPoint(0, 0)).y() - outerMargin;
  const int below = content_->height() - outerMargin - footerRow_->mapTo(content_, QPoint(0, footerRow_->height())).y();
  const int shown = handInstallFiles_->height();
  handInstallFiles_->setRoom(overflow > 0 ? shown - overflow : shown + std::max(0, above) + std::max(0, below));
}

void DezuzaFirstRunView::refresh() {
  const Screen screen = model_.content();

  // The chooser is made when it shows and let go when it hides for good
  // (not while a check runs), so its key form starts afresh after that.
  chooserSection_->setVisible(screen.showsChooser);
  hairline_->setVisible(screen.showsChooser);
  if (screen.showsChooser && !chooser_) {
    chooser_ = new DezuzaAIModeChooser(
        settings_, DezuzaAIModeChooserModel::Style::cards, [this] { model_.chooserChanged(); }, makeKeys_,
        chooserSection_);
    chooserColumn_->addWidget(chooser_);
  } else if (!screen.showsChooser && !screen.keepsChooser && chooser_) {
    chooser_->hide();
    chooser_->deleteLater();
    chooser_ = nullptr;
  }

  checkingSpinner_->setVisible(screen.area == Area::spinner && screen.spinnerSize == Screen::SpinnerSize::small);
  readySpinner_->setVisible(screen.area == Area::spinner && screen.spinnerSize == Screen::SpinnerSize::regular);
  confirmArea_->setVisible(screen.area == Area::confirmDownload);
  downloadingArea_->setVisible(screen.area == Area::downloading);
  memoryArea_->setVisible(screen.area == Area::belowMemoryFloor);
  failureArea_->setVisible(screen.area == Area::failure);
  handInstallArea_->setVisible(screen.area == Area::handInstall);

  switch (screen.area) {
    case Area::spinner: break;
    case Area::confirmDownload:
      intro_->setText(qtText(screen.intro));
      resumeNote_->setVisible(screen.showsResumeNote);
      keyNote_->setVisible(screen.showsKeyNote);
      startButton_->setText(qtText(screen.startTitle));
      startButton_->setAccessibleName(qtText(screen.startTitle));
      startButton_->setEnabled(screen.canStart);
      break;
    case Area::downloading: {
      bar_->setVisible(screen.showsBar);
      bytes_->setVisible(screen.showsBar);
      downloadSpinner_->setVisible(!screen.showsBar);
      if (screen.showsBar) {
        const double fraction = std::clamp(static_cast<double>(screen.completedBytes) / screen.totalBytes, 0.0, 1.0);
        bar_->setValue(static_cast<int>(fraction * barSteps));
        bytes_->setText(qtText(screen.bytesText));
      }
      // One line that keeps its start: cut at its end when it runs on.
      detail_->setText(
          detail_->fontMetrics().elidedText(qtText(screen.detail), Qt::ElideRight, detail_->maximumWidth()));
      detail_->setAccessibleName(qtText(screen.detail));
      break;
    }
    case Area::belowMemoryFloor:
      memoryTitle_->setText(qtText(screen.title));
      memoryMessage_->setText(qtText(screen.message));
      useOpenRouterButton_->setVisible(screen.showsUseOpenRouter);
      break;
    case Area::failure:
      failureTitle_->setText(qtText(screen.title));
      dezuzaSelectable(failureMessage_, qtText(screen.message));
      retryButton_->setVisible(screen.showsRetry);
      break;
    case Area::handInstall:
      handInstallTitle_->setText(qtText(screen.title));
      dezuzaSelectable(handInstallMessage_, qtText(screen.message));
      handInstallFiles_->setAccessibleName(qtText(screen.title));
      handInstallFiles_->textChanged();
      checkAgainButton_->setVisible(screen.showsCheckAgain);
      break;
  }
  footer_->setText(qtText(screen.footer));
  footerSymbol_->setSymbol(screen.footerSymbol);
}

}  // namespace dedava::dezuza
