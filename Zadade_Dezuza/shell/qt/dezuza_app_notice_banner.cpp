/*
 * Turns the application's current notices into a column of cards and rebuilds that column from
 * scratch on each change. The constructor builds it at once, while refresh() queues a single
 * rebuild() for the event loop. rebuild() reads the source, discards the old cards and has
 * makeRow() create one for each row. Button presses only call back into the source; a card changes
 * or goes away when the owner calls refresh() afterwards.
 */
#include "shell/qt/dezuza_app_notice_banner.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_card.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace dedava::dezuza {

namespace {

constexpr int rowSpacing = 8;
constexpr int sideMargin = 24;
constexpr int topMargin = 10;
constexpr double cardPadding = 10;
constexpr int elementSpacing = 10;
constexpr int textLineSpacing = 3;

ColorRef colorOf(DezuzaNoticeRow::Tone tone) {
  return ColorRef{tone == DezuzaNoticeRow::Tone::error ? ThemeColor::red : ThemeColor::warning};
}

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

DezuzaAppNoticeBanner::DezuzaAppNoticeBanner(Source source, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), layout_(new QVBoxLayout(this)) {
  dezuzaIdentify(this, QStringLiteral("dezuza.appNotices"));
  layout_->setContentsMargins(sideMargin, topMargin, sideMargin, 0);
  layout_->setSpacing(rowSpacing);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  rebuild();
}

void DezuzaAppNoticeBanner::refresh() {
  // Of three calls in one turn, the first queues the rebuild and the other two return here.
  if (refreshPending_) return;
  refreshPending_ = true;
  // Queued even on the same thread, so a refresh() called from a button's handler does not tear
  // down the card while its click is being delivered. With the banner as context, the call is
  // dropped if the banner is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before rebuilding, so that a refresh() arriving during the rebuild queues
        // another one instead of being lost.
        refreshPending_ = false;
        rebuild();
      },
      Qt::QueuedConnection);
}

void DezuzaAppNoticeBanner::rebuild() {
  // Calling an empty std::function throws, so a missing callback counts as no notices, and below
  // as not leaving.
  const std::vector<ProjectProblem> notices = source_.notices ? source_.notices() : std::vector<ProjectProblem>{};
  const bool isLeaving = source_.isLeavingSession && source_.isLeavingSession();
  rows_ = DezuzaNoticeRow::rows(notices, source_.retryFor);

  for (QWidget* row : rowWidgets_) {
    // Deletion waits for the event loop, so hiding takes the old card out of view and out of the
    // layout's space right away.
    row->hide();
    row->deleteLater();
  }
  rowWidgets_.clear();
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    // Rows and notices are paired by index, which relies on rows() giving one row per notice in
    // the same order.
    QWidget* row = makeRow(rows_[index], notices[index], isLeaving);
    layout_->addWidget(row);
    rowWidgets_.push_back(row);
  }
  // Nothing to show: no banner, no margins, no height.
  setVisible(!rows_.empty());
  updateGeometry();
}

QWidget* DezuzaAppNoticeBanner::makeRow(const DezuzaNoticeRow& row, const ProjectProblem& notice, bool isLeaving) {
  const ColorRef color = colorOf(row.tone);
  auto* card = new DezuzaCard(cardPadding, color, this);
  card->setProperty("noticeID", text(row.id.text()));
  auto* line = new QHBoxLayout();
  line->setSpacing(elementSpacing);
  card->contentLayout()->addLayout(line);

  const auto captionFont = textStyle(TextStyle::caption);
  auto* symbol = new DezuzaSymbolView(row.symbol, textStyle(TextStyle::body), color, card);
  line->addWidget(symbol, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout();
  column->setSpacing(textLineSpacing);
  auto* title = new QLabel(text(row.title), card);
  title->setFont(DezuzaTheme::font(textStyle(TextStyle::caption, FontWeight::semibold)));
  auto* message = new QLabel(card);
  dezuzaSelectable(message, text(row.message));
  message->setFont(DezuzaTheme::font(captionFont));
  message->setWordWrap(true);  // (which makes its height follow its width)
  // Copied after setWordWrap(), which marks the policy as height-for-width; a newly made policy
  // would lose that mark.
  QSizePolicy takesTheWidth = message->sizePolicy();
  takesTheWidth.setHorizontalPolicy(QSizePolicy::Expanding);
  message->setSizePolicy(takesTheWidth);
  column->addWidget(title);
  column->addWidget(message);
  line->addLayout(column, 1);

  if (row.retryTitle) {
    auto* retry = new DezuzaButton(text(*row.retryTitle),
                                   {DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::regular}, card);
    dezuzaIdentify(retry, QStringLiteral("dezuza.appNotice.retry"), text(*row.retryTitle));
    // A snapshot taken at rebuild: the button follows a change of the leaving flag only after
    // another refresh().
    retry->setEnabled(!isLeaving);
    // Captures a copy of the notice, because the reference points into a vector that is local to
    // rebuild() and gone before any click.
    connect(retry, &QPushButton::clicked, this, [this, notice] {
      if (source_.retry) source_.retry(notice);
    });
    line->addWidget(retry, 0, Qt::AlignVCenter);
  }
  auto* dismiss = new DezuzaButton(QStringLiteral("Dismiss"),
                                   {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::regular}, card);
  dezuzaIdentify(dismiss, QStringLiteral("dezuza.appNotice.dismiss"), QStringLiteral("Dismiss"));
  // Copied for the same reason: the next rebuild replaces rows_, which the row reference points
  // into.
  const Uuid id = row.id;
  connect(dismiss, &QPushButton::clicked, this, [this, id] {
    if (source_.dismiss) source_.dismiss(id);
  });
  line->addWidget(dismiss, 0, Qt::AlignVCenter);
  return card;
}

}  // namespace dedava::dezuza
