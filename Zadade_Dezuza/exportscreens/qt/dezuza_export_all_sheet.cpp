/*
 * Builds the dialog that exports several clips in one run and keeps it up to date. It stacks a
 * fixed header, one part for the current phase, the list of clips outside the confirmation phase,
 * and the buttons. A change of the view-model queues a refresh, in which a part either updates its
 * widgets in place or asks to be replaced, so that selections, focus and scroll position hold.
 * Clicks go to the view-model, whose change notice leads back to the refresh. A queued fit then
 * settles the height, the list's before the dialog's.
 */
#include "exportscreens/qt/dezuza_export_all_sheet.h"
#include "exportscreens/qt/dezuza_export_progress_line.h"
#include "exportscreens/qt/dezuza_sheet_escape_catcher.h"
#include "exportscreens/qt/dezuza_sheet_parts.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_screen_fit.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace dedava::dezuza {

namespace {

using Row = DezuzaExportAllSheetModel::Row;
using RowIcon = DezuzaExportAllSheetModel::RowIcon;

// The margin on each side of the sheet. Buttons takes it off twice, 56 in all, to find the width
// its row has.
constexpr int padding = 28;
constexpr int sectionSpacing = 14;
constexpr int listMaximumHeight = 280;
constexpr int statusColumnWidth = 16;

// Passes the length along, because a string_view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

QLabel* label(const QString& value, TextStyle style, QWidget* parent, std::optional<ColorRef> color = std::nullopt,
              bool wraps = false) {
  auto* shown = new QLabel(parent);
  // Set before the text, so that a value with tags in it is shown as typed and not rendered as
  // rich text.
  shown->setTextFormat(Qt::PlainText);
  shown->setText(value);
  shown->setFont(DezuzaTheme::font(textStyle(style)));
  shown->setWordWrap(wraps);
  if (color) DezuzaTheme::bindTextColor(shown, *color);
  return shown;
}

// Sets the text unless the label shows it already, so that a selection in
// it survives a report that did not change it.
void setTextKept(QLabel* shown, const QString& value) {
  if (shown->text() != value) shown->setText(value);
}

// The text shown and read out by assistive tools alike.
void showText(QLabel* shown, const std::string& value) {
  const QString wanted = QString::fromStdString(value);
  setTextKept(shown, wanted);
  shown->setAccessibleName(wanted);
}

// A line that shows only while there is something to say.
void showTextIfAny(QLabel* shown, const std::optional<std::string>& value) {
  // Without a value the old text stays in the hidden label; only the visibility tells whether it
  // applies.
  if (value) showText(shown, *value);
  shown->setVisible(value.has_value());
}

// One line, cut at the end (or in the middle) to the width it gets.
class ElidedLabel : public QLabel {
 public:
  // The Ignored width policy lets the layout give the label less room than its text wants, so a
  // long title or path is cut instead of pushing its neighbours away. Assistive tools get the full
  // text whatever is shown.
  ElidedLabel(const QString& full, Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), full_(full), mode_(mode) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAccessibleName(full);
    setText(full);
  }
  void setFull(const QString& full) {
    if (full == full_) return;
    full_ = full;
    setAccessibleName(full);
    // Before the label is shown its width isn't settled, so the full text goes in and resizeEvent
    // cuts it later.
    setText(isVisible() ? fontMetrics().elidedText(full_, mode_, width()) : full_);
  }
  // Draws in the colour, in either appearance.
  void setInk(ColorRef ink) {
    if (ink_ == ink) return;
    // One connection, made with the first colour, is enough: applyInk reads ink_ anew each time,
    // so later colours follow the appearance as well.
    const bool first = !ink_;
    ink_ = ink;
    applyInk();
    if (first) connect(&DezuzaTheme::notifier(), &DezuzaThemeNotifier::appearanceChanged, this, [this] { applyInk(); });
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Cut from full_ and not from the text on show, so that a label that grows wider gets its
    // letters back.
    setText(fontMetrics().elidedText(full_, mode_, width()));
  }

 private:
  void applyInk() {
    QPalette shown = palette();
    shown.setColor(QPalette::WindowText, DezuzaTheme::color(*ink_));
    setPalette(shown);
  }

  QString full_;
  Qt::TextElideMode mode_;
  // Unset until the first setInk; applyInk dereferences it and must not run before then.
  std::optional<ColorRef> ink_;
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
    // Asked for at each paint, so the fill needs no binding to follow the theme.
    painter.setBrush(DezuzaTheme::surface());
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }

 private:
  double radius_;
};

// A row's status: a symbol, an empty ring (waiting) or a turning arc (exporting).
class StatusIcon : public QWidget {
 public:
  explicit StatusIcon(QWidget* parent) : QWidget(parent), turn_(new QTimer(this)) {
    setFixedSize(statusColumnWidth, statusColumnWidth);
    // 30 degrees every 80 ms makes twelve steps, so one turn takes 960 ms.
    connect(turn_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }
  void setIcon(RowIcon icon, const std::optional<std::string>& accessibleLabel) {
    // Done before the early return below, since the spoken label may change while the icon stays
    // the same.
    if (accessibleLabel) {
      setAccessibleRole(this, AccessibleRole::plain);
      setAccessibleName(QString::fromStdString(*accessibleLabel));
    } else {
      setAccessibleRole(this, AccessibleRole::hidden);
    }
    if (icon == icon_) return;
    icon_ = icon;
    // The timer runs only for the turning arc; the other icons stand still and need no repeated
    // painting.
    if (icon_ == RowIcon::exporting) {
      turn_->start(80);
    } else {
      turn_->stop();
    }
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Two pixels off each side of the 16 pixel square leave 12 by 12, so the pen's width isn't
    // clipped at the edge.
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    switch (icon_) {
      case RowIcon::exported:
        DezuzaSymbols::paint(painter, rect(), SymbolName("checkmark.circle.fill"),
                             DezuzaTheme::color(ThemeColor::green));
        break;
      case RowIcon::failed:
        DezuzaSymbols::paint(painter, rect(), SymbolName("exclamationmark.triangle.fill"),
                             DezuzaTheme::color(ThemeColor::red));
        break;
      case RowIcon::unrecorded:
        DezuzaSymbols::paint(painter, rect(), SymbolName("exclamationmark.circle.fill"), DezuzaTheme::warning());
        break;
      case RowIcon::cancelled:
        DezuzaSymbols::paint(painter, rect(), SymbolName("minus.circle"),
                             DezuzaTheme::color(ThemeColor::secondaryLabel));
        break;
      case RowIcon::waiting:
        painter.setPen(QPen(DezuzaTheme::color(ThemeColor::tertiaryLabel), 1.4));
        painter.drawEllipse(area);
        break;
      case RowIcon::exporting: {
        painter.setPen(QPen(DezuzaTheme::color(ThemeColor::secondaryLabel), 1.8, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negative start
        // makes the arc turn clockwise: an angle_ of 30 starts at -480. The span of 4320 is 270
        // degrees, which leaves a quarter open, so that the turning can be seen.
        painter.drawArc(area, -angle_ * 16, 270 * 16);
        break;
      }
    }
  }

 private:
  QTimer* turn_;
  RowIcon icon_ = RowIcon::waiting;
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

// One clip of the run: its status, its title and a detail line.
class ResultRow : public QWidget {
 public:
  explicit ResultRow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(8);
    icon_ = new StatusIcon(this);
    layout->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new ElidedLabel({}, Qt::ElideRight, this);
    texts->addWidget(title_);
    detail_ = label({}, TextStyle::caption, this, ColorRef{ThemeColor::secondaryLabel}, true);
    detail_->hide();
    texts->addWidget(detail_);
    layout->addLayout(texts, 1);
    layout->addSpacing(4);
  }

  // Whether the row's height may have changed.
  bool present(const Row& row) {
    // An unchanged row is left alone, which also keeps a selection in its detail line.
    if (shown_ == row) return false;
    // Taken now, because shown_ is overwritten further down.
    const bool detailBefore = shown_ && shown_->detail;
    if (objectName() != QString::fromStdString(row.identifier)) {
      dezuzaIdentify(this, QString::fromStdString(row.identifier));
    }
    icon_->setIcon(row.icon, row.iconLabel);
    QFont titleFont = DezuzaTheme::font(textStyle(TextStyle::callout));
    titleFont.setItalic(row.titleMissing);
    // The font goes in before the title, as setFull cuts the text by the label's current font
    // metrics.
    if (title_->font() != titleFont) title_->setFont(titleFont);
    title_->setFull(QString::fromStdString(row.title));
    // Joined below in the order status, title, detail; a part that is absent leaves no empty place
    // between the commas.
    QStringList spoken{QString::fromStdString(row.title)};
    if (row.iconLabel) spoken.prepend(QString::fromStdString(*row.iconLabel));
    if (row.detail) {
      const QString detail = QString::fromStdString(*row.detail);
      if (detail_->text() != detail) dezuzaSelectable(detail_, detail);
      spoken.append(detail);
    }
    detail_->setVisible(row.detail.has_value());
    // One element for assistive tools: status, title and detail together.
    setAccessibleName(spoken.join(QStringLiteral(", ")));
    // The title stays on one line, so it is the detail that changes the height: it came, it went,
    // or its words differ and may wrap otherwise. The first call counts as a change too, while a
    // new icon alone does not.
    const bool resized =
        !shown_ || detailBefore != row.detail.has_value() || (row.detail && shown_->detail != row.detail);
    shown_ = row;
    return resized;
  }

 private:
  StatusIcon* icon_;
  ElidedLabel* title_;
  QLabel* detail_;
  std::optional<Row> shown_;
};

DezuzaButton* allSheetButton(const QString& title, const QString& identifier, QWidget* parent) {
  auto* button = new DezuzaButton(title, {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::regular}, parent);
  // Push buttons in a QDialog are auto-default unless told otherwise, so Return would press
  // whichever has the focus. Buttons alone chooses a default.
  button->setAutoDefault(false);
  dezuzaIdentify(button, identifier, title);
  return button;
}

// A part of the sheet's column that follows the view-model in place.
class SheetPart : public QWidget {
 public:
  // The view-model belongs to the dialog, whose members are destroyed before its child widgets. A
  // part must therefore not use sheet_ in its destructor.
  SheetPart(DezuzaExportAllSheetModel& sheet, QWidget* parent) : QWidget(parent), sheet_(sheet) {}
  // Shows what the view-model says now; false when the part must be made
  // anew (its structure changed).
  virtual bool follow() = 0;

 protected:
  DezuzaExportAllSheetModel& sheet_;
};

QVBoxLayout* partColumn(QWidget* part, int spacing) {
  auto* column = new QVBoxLayout(part);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

// Before a run: what will happen, the folder, the promise and the warning.
class Confirmation : public SheetPart {
 public:
  // Makes all widgets once, those that may stay hidden included. Texts given as {} are filled by
  // the call to follow at the end, so that first and later states take the same path.
  Confirmation(DezuzaExportAllSheetModel& sheet, QWidget* parent) : SheetPart(sheet, parent) {
    auto* column = partColumn(this, sectionSpacing);
    sentence_ = label({}, TextStyle::callout, this, std::nullopt, true);
    dezuzaIdentify(sentence_, QStringLiteral("dezuza.exportAll.confirmation"));
    column->addWidget(sentence_);

    auto* box = new Surface(this);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 12, 12, 12);
    boxRow->setSpacing(6);
    boxRow->addWidget(label(QStringLiteral("Save to"), TextStyle::caption, box, ColorRef{ThemeColor::secondaryLabel}));
    folderSymbol_ = new DezuzaSymbolView(SymbolName("folder.fill"), textStyle(TextStyle::caption),
                                         {ThemeColor::secondaryLabel}, box);
    boxRow->addWidget(folderSymbol_);
    destination_ = new ElidedLabel({}, Qt::ElideMiddle, box);
    destination_->setFont(DezuzaTheme::font(textStyle(TextStyle::callout)));
    destination_->setObjectName(QStringLiteral("dezuza.exportAll.destination"));
    boxRow->addWidget(destination_, 1);
    choose_ = allSheetButton({}, QStringLiteral("dezuza.exportAll.chooseDestination"), box);
    connect(choose_, &QPushButton::clicked, this, [this] { sheet_.chooseDestination(); });
    boxRow->addWidget(choose_);
    column->addWidget(box);

    promise_ = label({}, TextStyle::caption, this, ColorRef{ThemeColor::secondaryLabel}, true);
    dezuzaIdentify(promise_, QStringLiteral("dezuza.exportAll.promise"));
    column->addWidget(promise_);

    warning_ = new QWidget(this);
    auto* lineRow = new QHBoxLayout(warning_);
    lineRow->setContentsMargins(0, 0, 0, 0);
    lineRow->setSpacing(6);
    lineRow->addWidget(new DezuzaSymbolView(SymbolName("exclamationmark.triangle"), textStyle(TextStyle::caption),
                                            {ThemeColor::warning}, warning_),
                       0, Qt::AlignTop);
    warningText_ = label({}, TextStyle::caption, warning_, ColorRef{ThemeColor::warning}, true);
    lineRow->addWidget(warningText_, 1);
    column->addWidget(warning_);
    follow();
  }

  // Nothing in this phase needs other widgets, so each difference is applied in place and the
  // answer is true.
  bool follow() override {
    showText(sentence_, sheet_.confirmationSentence());
    const auto& destination = sheet_.destination();
    folderSymbol_->setVisible(destination.has_value());
    destination_->setFull(QString::fromStdString(sheet_.folderText()));
    destination_->setInk(destination ? ColorRef{ThemeColor::primaryLabel} : ColorRef{ThemeColor::secondaryLabel});
    // The line above may be cut in the middle, so the tooltip carries the whole path; without a
    // folder it is cleared.
    destination_->setToolTip(destination ? QString::fromStdString(destination->string()) : QString());
    const QString chooseTitle = QString::fromStdString(sheet_.chooseButtonTitle());
    // The accessible name was given when the button was made, with an empty title, so it has to
    // change together with the text.
    if (choose_->text() != chooseTitle) {
      choose_->setText(chooseTitle);
      choose_->setAccessibleName(chooseTitle);
    }
    showText(promise_, sheet_.outputPromise());
    const auto warning = sheet_.warningLine();
    // Only the line that shows carries the name.
    warningText_->setObjectName(warning ? QStringLiteral("dezuza.exportAll.warning") : QString());
    if (warning) showText(warningText_, *warning);
    warning_->setVisible(warning.has_value());
    return true;
  }

 private:
  QLabel* sentence_;
  DezuzaSymbolView* folderSymbol_;
  ElidedLabel* destination_;
  DezuzaButton* choose_;
  QLabel* promise_;
  QWidget* warning_;
  QLabel* warningText_;
};

// While a run goes: its place, the clip, the bar and the stage.
class Progress : public SheetPart {
 public:
  Progress(DezuzaExportAllSheetModel& sheet, QWidget* parent) : SheetPart(sheet, parent) {
    auto* column = partColumn(this, 6);
    line_ = label({}, TextStyle::headline, this);
    dezuzaIdentify(line_, QStringLiteral("dezuza.exportAll.progress"));
    column->addWidget(line_);
    current_ = new ElidedLabel({}, Qt::ElideRight, this);
    current_->setFont(DezuzaTheme::font(textStyle(TextStyle::callout)));
    current_->setInk({ThemeColor::secondaryLabel});
    current_->setObjectName(QStringLiteral("dezuza.exportAll.currentClip"));
    column->addWidget(current_);
    // The export screens' capsule bar; it moves within a clip.
    bar_ = new DezuzaExportProgressBar(this);
    dezuzaIdentify(bar_, QStringLiteral("dezuza.exportAll.bar"), QStringLiteral("Export progress"));
    column->addWidget(bar_);
    stage_ = label({}, TextStyle::caption, this, ColorRef{ThemeColor::secondaryLabel});
    dezuzaIdentify(stage_, QStringLiteral("dezuza.exportAll.stage"));
    column->addWidget(stage_);
    follow();
  }

  bool follow() override {
    showText(line_, sheet_.progressLine());
    current_->setFull(QString::fromStdString(sheet_.currentClipLine()));
    const double total = sheet_.barTotal();
    // A total of 0 gives an empty bar instead of a division by zero. A value of 2.5 out of 4 gives
    // 0.625.
    bar_->setFraction(total > 0 ? sheet_.barValue() / total : 0);
    showTextIfAny(stage_, sheet_.stageLine());
    return true;
  }

 private:
  QLabel* line_;
  ElidedLabel* current_;
  DezuzaExportProgressBar* bar_;
  QLabel* stage_;
};

// After a run: the summary, the folder and what can be retried elsewhere.
class Summary : public SheetPart {
 public:
  Summary(DezuzaExportAllSheetModel& sheet, QWidget* parent) : SheetPart(sheet, parent) {
    auto* column = partColumn(this, 6);
    const ColorRef secondary{ThemeColor::secondaryLabel};
    summary_ = label({}, TextStyle::headline, this, std::nullopt, true);
    dezuzaIdentify(summary_, QStringLiteral("dezuza.exportAll.summary"));
    column->addWidget(summary_);
    auto* folders = new QWidget(this);
    auto* folderRow = new QHBoxLayout(folders);
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->setSpacing(8);
    folderLine_ = label({}, TextStyle::caption, folders, secondary, true);
    dezuzaIdentify(folderLine_, QStringLiteral("dezuza.exportAll.folderLine"));
    // The stretch gives the line all the width that the button leaves, and the text wraps within
    // it. With the button hidden it gets the whole row.
    folderRow->addWidget(folderLine_, 1);
    elsewhere_ = allSheetButton(text(DezuzaExportAllSheetModel::retryElsewhereTitle),
                                QStringLiteral("dezuza.exportAll.retryElsewhere"), folders);
    connect(elsewhere_, &QPushButton::clicked, this, [this] { sheet_.retryInAnotherFolder(); });
    folderRow->addWidget(elsewhere_);
    column->addWidget(folders);
    note_ = label({}, TextStyle::caption, this, ColorRef{ThemeColor::warning}, true);
    column->addWidget(note_);
    follow();
  }

  bool follow() override {
    // The summary's widgets stay the same for the whole phase; a button or note that doesn't apply
    // is only hidden, so a retry note can come later without a rebuild.
    showText(summary_, sheet_.summary());
    showText(folderLine_, sheet_.folderLine());
    folderLine_->setToolTip(QString::fromStdString(sheet_.destinationPath()));
    elsewhere_->setVisible(sheet_.offersAnotherFolder());
    const auto note = sheet_.retryNote();
    // Only the note that shows carries the name.
    note_->setObjectName(note ? QStringLiteral("dezuza.exportAll.retryNote") : QString());
    showTextIfAny(note_, note);
    return true;
  }

 private:
  QLabel* summary_;
  QLabel* folderLine_;
  DezuzaButton* elsewhere_;
  QLabel* note_;
};

// One row per clip of the run in a scrolled list, kept while the run shows.
// A report changes the rows that changed; rows come and go at the end. The
// view stays on what the person left it at: at the end when it was at the
// end, else on the row at its top, however the rows above grow.
class ResultList : public QWidget {
 public:
  explicit ResultList(QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* surface = new Surface(this);
    outer->addWidget(surface);
    auto* inner = new QVBoxLayout(surface);
    inner->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(surface);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A filled viewport would cover the rounded corners of the surface behind it.
    scroll_->viewport()->setAutoFillBackground(false);
    dezuzaIdentify(scroll_, QStringLiteral("dezuza.exportAll.results"), QStringLiteral("Clips"));
    rows_ = new QWidget(scroll_);
    column_ = new QVBoxLayout(rows_);
    column_->setContentsMargins(12, 4, 12, 4);
    column_->setSpacing(0);
    // Stays the last item of the column and takes the spare height, so the rows keep to the top.
    column_->addStretch(1);
    scroll_->setWidget(rows_);
    rows_->setAutoFillBackground(false);  // setWidget turns it on; the surface shows through
    inner->addWidget(scroll_);
    // The scroll area sets the new range once the rows are laid out at their
    // new heights; the view goes back to its place then.
    QScrollBar* bar = scroll_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      // placing_ is set while restorePlace scrolls, so the list's own moves are not taken for the
      // person's.
      if (!placing_) place_ = place();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { restorePlace(); });
    // Rows laid out anew (a detail line shown, hidden or rewrapped): the
    // list takes their new height.
    rows_->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == rows_ && event->type() == QEvent::LayoutRequest && !fitQueued_) {
      // Several rows may ask for a new layout at once; the flag folds them into one fit, run from
      // the event loop. The timer is tied to this list, so it doesn't fire after the list is
      // deleted.
      fitQueued_ = true;
      QTimer::singleShot(0, this, [this] {
        fitQueued_ = false;
        fit();
      });
    }
    // The event is passed on and not consumed, since the rows themselves still need it to be laid
    // out.
    return QWidget::eventFilter(watched, event);
  }

  // Whether the rows' heights may have changed.
  bool present(const std::vector<Row>& shown) {
    bool resized = false;
    for (std::size_t index = 0; index < shown.size(); ++index) {
      // Rows are matched by position, and a missing one is made just before it is filled, so the
      // index is at most one past the end.
      if (index == rowWidgets_.size()) {
        if (index > 0) insert(divider(rows_), &dividers_);
        insert(new ResultRow(rows_), &rowWidgets_);
      }
      // present stands on the left so that it runs for each row. The other way round, the first
      // changed row would keep those after it from being updated.
      resized = rowWidgets_[index]->present(shown[index]) || resized;
    }
    // Deleting a widget also takes it out of its layout. From 5 rows to 3, two rows and two
    // dividers go; when the very last row goes, no divider is left to delete.
    while (rowWidgets_.size() > shown.size()) {
      delete rowWidgets_.back();
      rowWidgets_.pop_back();
      if (!dividers_.empty()) {
        delete dividers_.back();
        dividers_.pop_back();
      }
      resized = true;
    }
    if (resized) fit();
    return resized;
  }

  // As high as the rows at the width they get (wrapped detail lines
  // included), up to the limit.
  void fit() {
    // Without rows there is nothing to measure, and the height stays as it was.
    if (rowWidgets_.empty()) return;
    // Wrapped details make the height depend on the width, so it is worked out for the width in
    // use, or for the viewport's while the rows have none.
    const int width = rows_->width() > 0 ? rows_->width() : scroll_->viewport()->width();
    const int rowsHeight =
        column_->hasHeightForWidth() ? column_->totalHeightForWidth(width) : column_->totalSizeHint().height();
    // Rows of 190 pixels make the list 190 high; rows of 400 make it 280, and the rest is
    // scrolled. Only a height that differs is set, so repeated fits come to rest.
    const int wanted = std::min(rowsHeight, listMaximumHeight);
    if (wanted != scroll_->height()) scroll_->setFixedHeight(wanted);
  }

 private:
  // A position told by row and not by pixels alone, because pixels shift when rows above change
  // their height. `row` and `offset` count only while `atEnd` is false.
  struct Place {
    bool atEnd = false;
    std::size_t row = 0;
    int offset = 0;  // of the view's top below the row's top
  };

  template <class Shown>
  void insert(Shown* made, std::vector<Shown*>* into) {
    // One before the end, which keeps the constructor's stretch last.
    column_->insertWidget(column_->count() - 1, made);
    into->push_back(made);
  }

  // What the view shows (none when it is at the top of the list).
  std::optional<Place> place() const {
    const QScrollBar* bar = scroll_->verticalScrollBar();
    // At the top there is no place to hold: the view simply stays there when rows are added or
    // grow. A list too short to scroll ends here too.
    if (bar->value() == 0) return std::nullopt;
    Place shown;
    shown.atEnd = bar->value() == bar->maximum();
    for (std::size_t index = 0; index < rowWidgets_.size(); ++index) {
      // Takes the first row whose lower edge reaches the view's top. For a row at y 84 and a value
      // of 100 the offset is 16; when rows above grow by 20 the row is at 104, and restorePlace
      // scrolls to 120. If the top falls on a divider, the row below is taken with a negative
      // offset.
      if (rowWidgets_[index]->geometry().bottom() >= bar->value()) {
        shown.row = index;
        shown.offset = bar->value() - rowWidgets_[index]->y();
        break;
      }
    }
    return shown;
  }

  void restorePlace() {
    if (!place_) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    placing_ = true;
    // The maximum is read anew, so a view that was at the end follows the list as it grows.
    if (place_->atEnd) {
      // If the remembered row is gone, the view is left where the scroll bar has it.
      bar->setValue(bar->maximum());
    } else if (place_->row < rowWidgets_.size()) {
      bar->setValue(rowWidgets_[place_->row]->y() + place_->offset);
    }
    placing_ = false;
  }

  QScrollArea* scroll_;
  QWidget* rows_;
  QVBoxLayout* column_;
  std::vector<ResultRow*> rowWidgets_;
  // One between each two rows, so there is one fewer than rows, and entry i stands above row i +
  // 1.
  std::vector<QWidget*> dividers_;
  std::optional<Place> place_;
  bool placing_ = false;
  bool fitQueued_ = false;
};

// The trailing buttons of the state, with the file manager's button before
// them or above them when the row has no room for every title whole.
class Buttons : public SheetPart {
 public:
  Buttons(DezuzaExportAllSheetModel& sheet, QWidget* parent) : SheetPart(sheet, parent) {
    auto* rows = partColumn(this, 8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    using Style = DezuzaButtonStyle;
    if (sheet_.showsReveal()) {
      reveal_ = new DezuzaButton(text(DezuzaExportAllSheetModel::revealTitle), {Style::Kind::quiet, Style::Size::large},
                                 this);
      reveal_->setSymbol(SymbolName("folder"));
      reveal_->setAutoDefault(false);
      dezuzaIdentify(reveal_, QStringLiteral("dezuza.exportAll.reveal"), reveal_->text());
      connect(reveal_, &QPushButton::clicked, this, [this] { sheet_.reveal(); });
    }
    row->addStretch(1);
    for (const auto& shown : sheet_.buttons()) {
      auto* button = new DezuzaButton(QString::fromStdString(shown.title), shown.style, this);
      button->setAutoDefault(false);
      connect(button, &QPushButton::clicked, this, [this, action = shown.action] { sheet_.trigger(action); });
      row->addWidget(button);
      buttons_.push_back(button);
      // The action and the identifier make a button what it is. Title, style, default and enabled
      // state may change in place, but another action or identifier calls for a rebuild.
      shape_.push_back({shown.action, shown.identifier});
    }
    // All buttons have to exist before their widths can be added up. The result is kept, so that
    // follow notices when the arrangement no longer suits the titles.
    revealAbove_ = revealAbove();
    if (reveal_ && revealAbove_) {
      rows->addWidget(reveal_, 0, Qt::AlignLeft);
    } else if (reveal_) {
      row->insertWidget(0, reveal_);
    }
    rows->addLayout(row);
    follow();
  }

  bool follow() override {
    const auto shown = sheet_.buttons();
    // The whole structure is compared before any button is touched, so a part that is about to be
    // replaced isn't half updated first.
    if (sheet_.showsReveal() != (reveal_ != nullptr) || shown.size() != shape_.size()) return false;
    for (std::size_t index = 0; index < shown.size(); ++index) {
      if (shape_[index] != std::pair{shown[index].action, shown[index].identifier}) return false;
    }
    for (std::size_t index = 0; index < shown.size(); ++index) {
      auto* button = buttons_[index];
      const auto& wanted = shown[index];
      const QString title = QString::fromStdString(wanted.title);
      if (button->text() != title) button->setText(title);
      if (!(button->buttonStyle() == wanted.style)) button->setButtonStyle(wanted.style);
      button->setDefault(wanted.isDefault);
      button->setEnabled(wanted.enabled);
      if (!wanted.identifier.empty()) {
        dezuzaIdentify(button, QString::fromStdString(wanted.identifier), title);
      } else {
        button->setAccessibleName(title);
      }
    }
    // New titles may need more or less room. If the reveal button should now stand elsewhere, the
    // part is made anew.
    return revealAbove() == revealAbove_;
  }

 private:
  bool revealAbove() const {
    if (!reveal_) return false;
    constexpr int spacing = 8;
    // Each button counts with 8 pixels after it, the last included. A reveal button of 150 with
    // two others of 100 and 120 needs 158 + 108 + 128 = 394, which is compared with the sheet's
    // width less 56.
    int neededWidth = reveal_->sizeHint().width() + spacing;
    for (const auto* button : buttons_) neededWidth += button->sizeHint().width() + spacing;
    return neededWidth > DezuzaExportAllSheet::sheetWidth - 2 * padding;
  }

  DezuzaButton* reveal_ = nullptr;
  std::vector<DezuzaButton*> buttons_;
  std::vector<std::pair<DezuzaExportAllSheetModel::Action, std::string>> shape_;
  bool revealAbove_ = false;
};

}  // namespace

DezuzaExportAllSheet::DezuzaExportAllSheet(std::shared_ptr<DezuzaModel> model,
                                           std::shared_ptr<DezuzaExportAll> exportAll,
                                           DezuzaExportAllSheetModel::Hooks hooks, QWidget* parent)
    : QDialog(parent) {
  // The caller's hook is moved into the lambda before the new one takes its place, so it doesn't
  // call itself. Hiding comes first: on a visible sheet, hideEvent tells the view-model that the
  // sheet is gone before the caller hears of it.
  hooks.dismiss = [this, dismiss = std::move(hooks.dismiss)] {
    hide();
    if (dismiss) dismiss();
  };
  sheet_ = std::make_unique<DezuzaExportAllSheetModel>(std::move(model), std::move(exportAll), std::move(hooks));
  // The notice may come from within a button's click handler, where an immediate rebuild could
  // delete that very button, so the refresh is queued.
  sheet_->onChange = [this] { scheduleRefresh(); };

  setWindowModality(Qt::WindowModal);
  // As high as what it shows, whichever part changed, and on the screen.
  screenFit_ = DezuzaScreenFit::keepSheet(this, DezuzaScreenFit::Sizing::content);
  setWindowTitle(text(DezuzaExportAllSheetModel::title));
  // Has to stay the constant that Buttons measures against when it places the reveal button.
  setFixedWidth(sheetWidth);
  setAutoFillBackground(true);
  DezuzaTheme::bindBackground(this, {ThemeColor::canvas});
  dezuzaIdentify(this, QStringLiteral("dezuza.exportAll.sheet"), windowTitle());

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(padding, padding, padding, padding);
  layout_->setSpacing(sectionSpacing);
  // The header keeps index 0; refresh counts on that when it inserts the phase part at 1 and the
  // list at 2.
  layout_->addWidget(header());
  // Escape cancels a run or closes the sheet, and nothing else sees it.
  DezuzaSheetEscapeCatcher::install(this, [this] { sheet_->escape(); });
  // Called directly and not queued, so that the parts exist before the sheet is first shown.
  refresh();
}

DezuzaExportAllSheet::~DezuzaExportAllSheet() {
  // Cleared first, so that a change reported by disappeared can't reach a dialog on its way out.
  // This class's hideEvent no longer runs once the base classes are being destroyed, so a sheet
  // that wasn't hidden before is reported here.
  sheet_->onChange = nullptr;
  if (!disappeared_) sheet_->disappeared();
}

DezuzaExportAllSheet* DezuzaExportAllSheet::present(QWidget* window, std::shared_ptr<DezuzaModel> model,
                                                    std::shared_ptr<DezuzaExportAll> exportAll,
                                                    DezuzaExportAllSheetModel::Hooks hooks,
                                                    std::function<void()> closed) {
  // Replaces whatever dismiss hook came with `hooks`. The new dialog is a child of `window`, which
  // deletes it along with itself.
  hooks.dismiss = std::move(closed);
  return new DezuzaExportAllSheet(std::move(model), std::move(exportAll), std::move(hooks), window);
}

// The base version is not called, so a rejected dialog doesn't hide by itself: it goes when the
// view-model calls the dismiss hook.
void DezuzaExportAllSheet::reject() { sheet_->escape(); }

void DezuzaExportAllSheet::closeEvent(QCloseEvent* event) {
  // Refused in every case, because the view-model decides. When it allows closing, its escape
  // takes the sheet away; otherwise the request has no effect.
  event->ignore();
  if (sheet_->allowsClosing()) sheet_->escape();
}

void DezuzaExportAllSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Reset at each show, so that a sheet that is opened again has its next disappearance reported
  // too.
  disappeared_ = false;
  sheet_->appeared();
}

void DezuzaExportAllSheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Spontaneous hides come from the window system, for instance when the window is minimized. They
  // don't count as the sheet going away.
  if (event->spontaneous()) return;
  disappeared_ = true;
  sheet_->disappeared();
}

void DezuzaExportAllSheet::scheduleRefresh() {
  // Many reports may come before the event loop gets its turn; they share one refresh, which reads
  // the state as it is then.
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] { refresh(); });
}

void DezuzaExportAllSheet::refresh() {
  // Cleared at the start, so that a change reported during this refresh queues another one.
  refreshPending_ = false;
  using Phase = DezuzaExportAllSheetModel::Phase;
  const Phase phase = sheet_->phase();
  bool changed = false;
  // A part goes only from the event loop, never inside one of its own handlers.
  if (shownPhase_ != phase || !static_cast<SheetPart*>(phasePart_)->follow()) {
    SheetPart* made = nullptr;
    switch (phase) {
      case Phase::confirmation: made = new Confirmation(*sheet_, this); break;
      case Phase::running: made = new Progress(*sheet_, this); break;
      case Phase::finished: made = new Summary(*sheet_, this); break;
    }
    replacePart(phasePart_, made, 1);
    shownPhase_ = phase;
    changed = true;
  }
  if (phase == Phase::confirmation) {
    // The list is dropped before a new run is confirmed, and its remembered scroll place with it,
    // so the next run starts at the top.
    if (list_) {
      delete list_;
      list_ = nullptr;
      changed = true;
    }
  } else {
    if (!list_) {
      list_ = new ResultList(this);
      // Right below the phase part; buttons that are there already move down by one.
      layout_->insertWidget(2, list_);
      changed = true;
    }
    // As in the list itself, the call stands on the left so that the rows are updated even when
    // something else has changed.
    changed = static_cast<ResultList*>(list_)->present(sheet_->rows()) || changed;
  }
  if (!buttonsPart_ || !static_cast<SheetPart*>(buttonsPart_)->follow()) {
    // The index matters only for the first buttons, which go to the end. A replacement takes over
    // its predecessor's place.
    replacePart(buttonsPart_, new Buttons(*sheet_, this), layout_->count());
    changed = true;
  }
  // Lines shown or hidden in a part change its height too.
  if (changed || sizeHint().height() != height()) scheduleFit();
}

void DezuzaExportAllSheet::replacePart(QWidget*& part, QWidget* made, int index) {
  QString focusedName;
  // Looked up before the old part is deleted, since the focused widget goes with it.
  if (QWidget* focused = QApplication::focusWidget(); part && focused && part->isAncestorOf(focused)) {
    focusedName = focused->objectName();
  }
  if (part) {
    // replaceWidget returns the old layout item, which the caller has to delete, and leaves the
    // old widget alive, so that is deleted on its own. No handler of the old part may still be
    // running here.
    delete layout_->replaceWidget(part, made);
    delete part;
  } else {
    layout_->insertWidget(index, made);
  }
  // `part` refers to the dialog's own pointer, which would otherwise still point at the deleted
  // widget.
  part = made;
  if (focusedName.isEmpty()) return;
  // The focus moves to the widget of the same name in the new part, so keyboard use goes on after
  // a rebuild. It isn't moved when the old widget had no name or the new one takes no focus.
  if (auto* same = made->findChild<QWidget*>(focusedName); same && same->focusPolicy() != Qt::NoFocus) {
    same->setFocus(Qt::OtherFocusReason);
  }
}

void DezuzaExportAllSheet::scheduleFit() {
  if (fitPending_) return;
  fitPending_ = true;
  // Put off to the event loop, so that all changes of one refresh are in the layout before it is
  // measured, and several requests end in one fit.
  QTimer::singleShot(0, this, [this] { fit(); });
}

void DezuzaExportAllSheet::fit() {
  fitPending_ = false;
  // The list's height is part of what the dialog is measured by, so it has to be settled first.
  if (list_) static_cast<ResultList*>(list_)->fit();
  screenFit_->fit();
}

// Made once by the constructor and no SheetPart, because nothing in it depends on the state of the
// run.
QWidget* DezuzaExportAllSheet::header() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(new DezuzaSheetBadge(SymbolName("square.and.arrow.up.on.square"),
                                         DezuzaSymbols::sideFor({17, FontWeight::semibold}), row),
                    0, Qt::AlignVCenter);
  auto* title = new QLabel(text(DezuzaExportAllSheetModel::title), row);
  QFont font = DezuzaTheme::font({22, FontWeight::bold});
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  title->setFont(font);
  dezuzaIdentify(title, QStringLiteral("dezuza.exportAll.title"), title->text());
  setAccessibleRole(title, AccessibleRole::heading);
  layout->addWidget(title, 1, Qt::AlignVCenter);
  return row;
}

}  // namespace dedava::dezuza
