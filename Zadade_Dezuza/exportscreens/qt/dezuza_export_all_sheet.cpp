#include "exportscreens/qt/dezuza_export_all_sheet.h"
#include "exportscreens/qt/dezuza_export_progress_line.h"
#include "exportscreens/qt/dezuza_sheet_parts.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace dezuza {

namespace {

using Row = DezuzaExportAllSheetModel::Row;
using RowIcon = DezuzaExportAllSheetModel::RowIcon;

constexpr int padding = 28;
constexpr int sectionSpacing = 14;
constexpr int listMaximumHeight = 280;
constexpr int statusColumnWidth = 16;

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

QLabel* label(const QString& value, TextStyle style, QWidget* parent, std::optional<ColorRef> color = std::nullopt,
              bool wraps = false) {
  auto* shown = new QLabel(parent);
  shown->setTextFormat(Qt::PlainText);
  shown->setText(value);
  shown->setFont(DezuzaTheme::font(dezuza::textStyle(style)));
  shown->setWordWrap(wraps);
  if (color) DezuzaTheme::bindTextColor(shown, *color);
  return shown;
}

// One line, cut at the end (or in the middle) to the width it gets.
class ElidedLabel : public QLabel {
 public:
  ElidedLabel(const QString& full, Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), full_(full), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAccessibleName(full);
    setText(full);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    setText(fontMetrics().elidedText(full_, mode_, width()));
  }

 private:
  QString full_;
  Qt::TextElideMode mode_;
};

// A rounded rectangle filled in a theme colour behind its children.
class Surface : public QWidget {
 public:
  explicit Surface(QWidget* parent, double radius = 14) : QWidget(parent), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DezuzaTheme::surface());
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }

 private:
  double radius_;
};

// A row's status: a symbol, an empty ring (waiting) or a turning arc (exporting).
class StatusIcon : public QWidget {
 public:
  StatusIcon(RowIcon icon, const std::optional<std::string>& accessibleLabel, QWidget* parent)
      : QWidget(parent), icon_(icon) {
    setFixedSize(statusColumnWidth, statusColumnWidth);
    if (accessibleLabel) {
      setAccessibleName(QString::fromStdString(*accessibleLabel));
    } else {
      dezuza::setAccessibleRole(this, dezuza::AccessibleRole::hidden);
    }
    if (icon_ == RowIcon::exporting) {
      auto* timer = new QTimer(this);
      connect(timer, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
      });
      timer->start(80);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    switch (icon_) {
      case RowIcon::exported:
        dezuza::DezuzaSymbols::paint(painter, rect(), SymbolName("checkmark.circle.fill"),
                                     DezuzaTheme::color(ThemeColor::green));
        break;
      case RowIcon::failed:
        dezuza::DezuzaSymbols::paint(painter, rect(), SymbolName("exclamationmark.triangle.fill"),
                                     DezuzaTheme::color(ThemeColor::red));
        break;
      case RowIcon::unrecorded:
        dezuza::DezuzaSymbols::paint(painter, rect(), SymbolName("exclamationmark.circle.fill"), DezuzaTheme::warning());
        break;
      case RowIcon::cancelled:
        dezuza::DezuzaSymbols::paint(painter, rect(), SymbolName("minus.circle"),
                                     DezuzaTheme::color(ThemeColor::secondaryLabel));
        break;
      case RowIcon::waiting:
        painter.setPen(QPen(DezuzaTheme::color(ThemeColor::tertiaryLabel), 1.4));
        painter.drawEllipse(area);
        break;
      case RowIcon::exporting: {
        painter.setPen(QPen(DezuzaTheme::color(ThemeColor::secondaryLabel), 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(area, -angle_ * 16, 270 * 16);
        break;
      }
    }
  }

 private:
  RowIcon icon_;
  int angle_ = 0;
};

// A hairline between two rows.
QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName(QStringLiteral("divider"));
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  DezuzaTheme::bindBackground(line, {ThemeColor::hairline});
  return line;
}

QWidget* resultRow(const Row& row, QWidget* parent) {
  auto* shown = new QWidget(parent);
  dezuza::dezuzaIdentify(shown, QString::fromStdString(row.identifier));
  auto* layout = new QHBoxLayout(shown);
  layout->setContentsMargins(0, 6, 0, 6);
  layout->setSpacing(8);
  layout->addWidget(new StatusIcon(row.icon, row.iconLabel, shown), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = new ElidedLabel(QString::fromStdString(row.title), Qt::ElideRight, shown);
  QFont titleFont = DezuzaTheme::font(dezuza::textStyle(TextStyle::callout));
  titleFont.setItalic(row.titleMissing);
  title->setFont(titleFont);
  texts->addWidget(title);
  QStringList spoken{QString::fromStdString(row.title)};
  if (row.iconLabel) spoken.prepend(QString::fromStdString(*row.iconLabel));
  if (row.detail) {
    auto* detail = label({}, TextStyle::caption, shown, ColorRef{ThemeColor::secondaryLabel}, true);
    dezuza::dezuzaSelectable(detail, QString::fromStdString(*row.detail));
    texts->addWidget(detail);
    spoken.append(QString::fromStdString(*row.detail));
  }
  layout->addLayout(texts, 1);
  layout->addSpacing(4);
  // One element for assistive tools: status, title and detail together.
  shown->setAccessibleName(spoken.join(QStringLiteral(", ")));
  return shown;
}

dezuza::DezuzaButton* allSheetButton(const QString& title, const QString& identifier, QWidget* parent) {
  auto* button = new dezuza::DezuzaButton(title, {dezuza::DezuzaButtonStyle::Kind::quiet,
                                                  dezuza::DezuzaButtonStyle::Size::regular},
                                          parent);
  button->setAutoDefault(false);
  dezuza::dezuzaIdentify(button, identifier, title);
  return button;
}

}  // namespace

DezuzaExportAllSheet::DezuzaExportAllSheet(std::shared_ptr<DezuzaModel> model,
                                           std::shared_ptr<DezuzaExportAll> exportAll,
                                           DezuzaExportAllSheetModel::Hooks hooks, QWidget* parent)
    : QDialog(parent) {
  hooks.dismiss = [this, dismiss = std::move(hooks.dismiss)] {
    hide();
    if (dismiss) dismiss();
  };
  sheet_ = std::make_unique<DezuzaExportAllSheetModel>(std::move(model), std::move(exportAll), std::move(hooks));
  sheet_->onChange = [this] { scheduleRefresh(); };

  setWindowModality(Qt::WindowModal);
  setWindowTitle(text(DezuzaExportAllSheetModel::title));
  setFixedWidth(sheetWidth);
  setAutoFillBackground(true);
  DezuzaTheme::bindBackground(this, {ThemeColor::canvas});
  dezuza::dezuzaIdentify(this, QStringLiteral("dezuza.exportAll.sheet"), windowTitle());

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(padding, padding, padding, padding);
  layout_->setSpacing(sectionSpacing);
  layout_->addWidget(header());
  refresh();
}

DezuzaExportAllSheet::~DezuzaExportAllSheet() {
  sheet_->onChange = nullptr;
  if (!disappeared_) sheet_->disappeared();
}

DezuzaExportAllSheet* DezuzaExportAllSheet::present(QWidget* window, std::shared_ptr<DezuzaModel> model,
                                                    std::shared_ptr<DezuzaExportAll> exportAll,
                                                    DezuzaExportAllSheetModel::Hooks hooks,
                                                    std::function<void()> closed) {
  hooks.dismiss = std::move(closed);
  return new DezuzaExportAllSheet(std::move(model), std::move(exportAll), std::move(hooks), window);
}

void DezuzaExportAllSheet::reject() { sheet_->escape(); }

void DezuzaExportAllSheet::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (sheet_->allowsClosing()) sheet_->escape();
}

void DezuzaExportAllSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  disappeared_ = false;
  sheet_->appeared();
}

void DezuzaExportAllSheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (event->spontaneous()) return;
  disappeared_ = true;
  sheet_->disappeared();
}

void DezuzaExportAllSheet::scheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] { refresh(); });
}

void DezuzaExportAllSheet::refresh() {
  refreshPending_ = false;
  // Refreshes run from the event loop, never inside a handler of the old content.
  delete content_;
  listScroll_ = nullptr;
  listLastRow_ = nullptr;
  content_ = new QWidget(this);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(sectionSpacing);
  if (sheet_->phase() == DezuzaExportAllSheetModel::Phase::confirmation) {
    column->addWidget(confirmation());
  } else {
    column->addWidget(progressBlock());
    column->addWidget(resultList());
  }
  column->addWidget(buttonRow());
  layout_->addWidget(content_);
  adjustSize();
  if (listScroll_) QTimer::singleShot(0, this, [this] { fitList(); });
}

// Once laid out, the list is as high as its rows at the width they got
// (wrapped detail lines included), up to its limit.
void DezuzaExportAllSheet::fitList() {
  if (!listScroll_ || !listScroll_->widget() || !listLastRow_) return;
  const int rowsHeight = listLastRow_->geometry().bottom() + 1 + listScroll_->widget()->layout()->contentsMargins().bottom();
  const int wanted = std::min(rowsHeight, listMaximumHeight);
  if (wanted == listScroll_->height()) return;
  listScroll_->setFixedHeight(wanted);
  adjustSize();
}

QWidget* DezuzaExportAllSheet::header() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(new DezuzaSheetBadge(SymbolName("square.and.arrow.up.on.square"),
                                         dezuza::DezuzaSymbols::sideFor({17, dezuza::FontWeight::semibold}), row),
                    0, Qt::AlignVCenter);
  auto* title = new QLabel(text(DezuzaExportAllSheetModel::title), row);
  QFont font = DezuzaTheme::font({22, dezuza::FontWeight::bold});
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  title->setFont(font);
  dezuza::dezuzaIdentify(title, QStringLiteral("dezuza.exportAll.title"), title->text());
  dezuza::setAccessibleRole(title, dezuza::AccessibleRole::heading);
  layout->addWidget(title, 1, Qt::AlignVCenter);
  return row;
}

QWidget* DezuzaExportAllSheet::confirmation() {
  auto* block = new QWidget(content_);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(sectionSpacing);
  auto* sentence = label(QString::fromStdString(sheet_->confirmationSentence()), TextStyle::callout, block,
                         std::nullopt, true);
  dezuza::dezuzaIdentify(sentence, QStringLiteral("dezuza.exportAll.confirmation"), sentence->text());
  column->addWidget(sentence);

  auto* box = new Surface(block);
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(12, 12, 12, 12);
  boxRow->setSpacing(6);
  boxRow->addWidget(label(QStringLiteral("Save to"), TextStyle::caption, box, ColorRef{ThemeColor::secondaryLabel}));
  const auto& destination = sheet_->destination();
  if (destination) {
    boxRow->addWidget(new dezuza::DezuzaSymbolView(SymbolName("folder.fill"), dezuza::textStyle(TextStyle::caption),
                                                   {ThemeColor::secondaryLabel}, box));
    auto* folder = new ElidedLabel(QString::fromStdString(sheet_->folderText()), Qt::ElideMiddle, box);
    folder->setFont(DezuzaTheme::font(dezuza::textStyle(TextStyle::callout)));
    folder->setToolTip(QString::fromStdString(destination->string()));
    dezuza::dezuzaIdentify(folder, QStringLiteral("dezuza.exportAll.destination"), folder->accessibleName());
    boxRow->addWidget(folder, 1);
  } else {
    auto* none = label(QString::fromStdString(sheet_->folderText()), TextStyle::callout, box,
                       ColorRef{ThemeColor::secondaryLabel});
    dezuza::dezuzaIdentify(none, QStringLiteral("dezuza.exportAll.destination"), none->text());
    boxRow->addWidget(none, 1);
  }
  auto* choose = allSheetButton(QString::fromStdString(sheet_->chooseButtonTitle()),
                             QStringLiteral("dezuza.exportAll.chooseDestination"), box);
  connect(choose, &QPushButton::clicked, this, [this] { sheet_->chooseDestination(); });
  boxRow->addWidget(choose);
  column->addWidget(box);

  auto* promise = label(QString::fromStdString(sheet_->outputPromise()), TextStyle::caption, block,
                        ColorRef{ThemeColor::secondaryLabel}, true);
  dezuza::dezuzaIdentify(promise, QStringLiteral("dezuza.exportAll.promise"), promise->text());
  column->addWidget(promise);

  if (const auto warning = sheet_->warningLine()) {
    auto* line = new QWidget(block);
    auto* lineRow = new QHBoxLayout(line);
    lineRow->setContentsMargins(0, 0, 0, 0);
    lineRow->setSpacing(6);
    lineRow->addWidget(new dezuza::DezuzaSymbolView(SymbolName("exclamationmark.triangle"),
                                                    dezuza::textStyle(TextStyle::caption), {ThemeColor::warning}, line),
                       0, Qt::AlignTop);
    auto* warningText =
        label(QString::fromStdString(*warning), TextStyle::caption, line, ColorRef{ThemeColor::warning}, true);
    dezuza::dezuzaIdentify(warningText, QStringLiteral("dezuza.exportAll.warning"), warningText->text());
    lineRow->addWidget(warningText, 1);
    column->addWidget(line);
  }
  return block;
}

QWidget* DezuzaExportAllSheet::progressBlock() {
  auto* block = new QWidget(content_);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  const ColorRef secondary{ThemeColor::secondaryLabel};
  if (sheet_->phase() == DezuzaExportAllSheetModel::Phase::running) {
    auto* line = label(QString::fromStdString(sheet_->progressLine()), TextStyle::headline, block);
    dezuza::dezuzaIdentify(line, QStringLiteral("dezuza.exportAll.progress"), line->text());
    column->addWidget(line);
    auto* current = new ElidedLabel(QString::fromStdString(sheet_->currentClipLine()), Qt::ElideRight, block);
    current->setFont(DezuzaTheme::font(dezuza::textStyle(TextStyle::callout)));
    DezuzaTheme::bindTextColor(current, secondary);
    dezuza::dezuzaIdentify(current, QStringLiteral("dezuza.exportAll.currentClip"), current->accessibleName());
    column->addWidget(current);
    // The export screens' capsule bar; it moves within a clip.
    auto* bar = new DezuzaExportProgressBar(block);
    const double total = sheet_->barTotal();
    bar->setFraction(total > 0 ? sheet_->barValue() / total : 0);
    dezuza::dezuzaIdentify(bar, QStringLiteral("dezuza.exportAll.bar"), QStringLiteral("Export progress"));
    column->addWidget(bar);
    if (const auto stage = sheet_->stageLine()) {
      auto* stageLine = label(QString::fromStdString(*stage), TextStyle::caption, block, secondary);
      dezuza::dezuzaIdentify(stageLine, QStringLiteral("dezuza.exportAll.stage"), stageLine->text());
      column->addWidget(stageLine);
    }
    return block;
  }
  auto* summary = label(QString::fromStdString(sheet_->summary()), TextStyle::headline, block, std::nullopt, true);
  dezuza::dezuzaIdentify(summary, QStringLiteral("dezuza.exportAll.summary"), summary->text());
  column->addWidget(summary);
  auto* folders = new QWidget(block);
  auto* folderRow = new QHBoxLayout(folders);
  folderRow->setContentsMargins(0, 0, 0, 0);
  folderRow->setSpacing(8);
  auto* folderLine = label(QString::fromStdString(sheet_->folderLine()), TextStyle::caption, folders, secondary, true);
  folderLine->setToolTip(QString::fromStdString(sheet_->destinationPath()));
  dezuza::dezuzaIdentify(folderLine, QStringLiteral("dezuza.exportAll.folderLine"), folderLine->text());
  folderRow->addWidget(folderLine, 1);
  if (sheet_->offersAnotherFolder()) {
    auto* elsewhere = allSheetButton(text(DezuzaExportAllSheetModel::retryElsewhereTitle),
                                  QStringLiteral("dezuza.exportAll.retryElsewhere"), folders);
    connect(elsewhere, &QPushButton::clicked, this, [this] { sheet_->retryInAnotherFolder(); });
    folderRow->addWidget(elsewhere);
  }
  column->addWidget(folders);
  if (const auto note = sheet_->retryNote()) {
    auto* noteLine = label(QString::fromStdString(*note), TextStyle::caption, block, ColorRef{ThemeColor::warning}, true);
    dezuza::dezuzaIdentify(noteLine, QStringLiteral("dezuza.exportAll.retryNote"), noteLine->text());
    column->addWidget(noteLine);
  }
  return block;
}

QWidget* DezuzaExportAllSheet::resultList() {
  auto* surface = new Surface(content_);
  auto* outer = new QVBoxLayout(surface);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(surface);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->viewport()->setAutoFillBackground(false);
  dezuza::dezuzaIdentify(scroll, QStringLiteral("dezuza.exportAll.results"), QStringLiteral("Clips"));
  auto* rows = new QWidget(scroll);
  rows->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(12, 4, 12, 4);
  column->setSpacing(0);
  const auto shown = sheet_->rows();
  listLastRow_ = nullptr;
  for (std::size_t index = 0; index < shown.size(); ++index) {
    listLastRow_ = resultRow(shown[index], rows);
    column->addWidget(listLastRow_);
    if (index + 1 < shown.size()) column->addWidget(divider(rows));
  }
  column->addStretch(1);
  scroll->setWidget(rows);
  rows->setAutoFillBackground(false);  // setWidget turns it on; the surface shows through
  scroll->setFixedHeight(std::min(rows->sizeHint().height(), listMaximumHeight));
  listScroll_ = scroll;
  outer->addWidget(scroll);
  return surface;
}

QWidget* DezuzaExportAllSheet::buttonRow() {
  auto* block = new QWidget(content_);
  auto* rows = new QVBoxLayout(block);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  using Style = dezuza::DezuzaButtonStyle;
  int neededWidth = 0;
  dezuza::DezuzaButton* reveal = nullptr;
  if (sheet_->showsReveal()) {
    reveal = new dezuza::DezuzaButton(text(DezuzaExportAllSheetModel::revealTitle),
                                      {Style::Kind::quiet, Style::Size::large}, block);
    reveal->setSymbol(SymbolName("folder"));
    reveal->setAutoDefault(false);
    dezuza::dezuzaIdentify(reveal, QStringLiteral("dezuza.exportAll.reveal"), reveal->text());
    connect(reveal, &QPushButton::clicked, this, [this] { sheet_->reveal(); });
    neededWidth += reveal->sizeHint().width() + row->spacing();
  }
  row->addStretch(1);
  for (const auto& shown : sheet_->buttons()) {
    auto* button = new dezuza::DezuzaButton(QString::fromStdString(shown.title), shown.style, block);
    button->setAutoDefault(false);
    button->setDefault(shown.isDefault);
    button->setEnabled(shown.enabled);
    if (!shown.identifier.empty()) {
      dezuza::dezuzaIdentify(button, QString::fromStdString(shown.identifier), button->text());
    } else {
      button->setAccessibleName(button->text());
    }
    connect(button, &QPushButton::clicked, this, [this, action = shown.action] { sheet_->trigger(action); });
    row->addWidget(button);
    neededWidth += button->sizeHint().width() + row->spacing();
  }
  // The file manager's button leads the row, or stands above it when the
  // row has no room for every title whole.
  if (reveal && neededWidth > sheetWidth - 2 * padding) {
    rows->addWidget(reveal, 0, Qt::AlignLeft);
  } else if (reveal) {
    row->insertWidget(0, reveal);
  }
  rows->addLayout(row);
  return block;
}

}  // namespace dezuza
