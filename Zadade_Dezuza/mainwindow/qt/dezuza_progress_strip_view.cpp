/*
 * Shows the running session's progress in a card and keeps it current by two routes. Changes in
 * the session queue refresh(), which rereads every shown value, while tick() rewrites just the
 * elapsed text about once a second. A separate watch on the root's model notices when the session
 * itself is replaced, and refresh() then has bind() move the observers to the new one. The widgets
 * are all built before the first refresh(), because that call writes to each of them.
 */
#include "mainwindow/qt/dezuza_progress_strip_view.h"

#include "mainwindow/dezuza_progress_strip.h"

#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_clamped_label.h"
#include "look/qt/dezuza_spinner.h"
#include "look/qt/dezuza_theme.h"
#include "mainwindow/qt/dezuza_window_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace dedava::dezuza {

namespace {

using window_text::text;

// The label comes back with word wrap off, despite the name; the spend line switches it on again
// for itself.
QLabel* wrappingLabel(TextStyle style, std::optional<FontWeight> weight, ColorRef color, QWidget* parent) {
  auto* made = window_text::wrappingLabel({}, style, weight, color, parent);
  made->setWordWrap(false);
  return made;
}

// The three steps side by side: a 3-point bar over each name.
class Rail : public QWidget {
 public:
  explicit Rail(QWidget* parent) : QWidget(parent) { setFixedHeight(22); }
  void setPhase(DezuzaFlow::Phase phase) {
    phase_ = phase;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    using Kind = DezuzaProgressStrip::Step::Kind;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto steps = DezuzaProgressStrip::rail(phase_);
    // Two gaps of 6 are taken off before dividing: at a width of 300 each bar is 96 wide and they
    // start at 0, 102 and 204.
    const double width = (this->width() - 12) / 3.0;
    for (int index = 0; index < 3; ++index) {
      const auto& step = steps[index];
      const QRectF bar(index * (width + 6), 0, width, 3);
      QColor fill = step.kind == Kind::ahead ? DezuzaTheme::color(ColorRef{ThemeColor::primaryLabel, 0.12})
                                             : DezuzaTheme::accent();
      // A finished step keeps the accent at 55 percent of its own opacity, so that the current one
      // stands out at full strength.
      if (step.kind == Kind::done) fill.setAlphaF(fill.alphaF() * 0.55f);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      painter.drawRoundedRect(bar, 1.5, 1.5);
      painter.setFont(DezuzaTheme::font({10, step.kind == Kind::current ? FontWeight::semibold : FontWeight::regular}));
      painter.setPen(
          DezuzaTheme::color(step.kind == Kind::current ? ThemeColor::primaryLabel : ThemeColor::tertiaryLabel));
      // The name's box runs from 7 to 21, which leaves 4 below the bar and fits the fixed height
      // of 22.
      painter.drawText(QRectF(bar.left(), 7, width, 14), Qt::AlignLeft | Qt::AlignVCenter, text(step.name));
    }
  }

 private:
  DezuzaFlow::Phase phase_ = DezuzaFlow::Phase::starting;
};

}  // namespace

DezuzaProgressStripView::DezuzaProgressStripView(DezuzaRootViewModel& root, QWidget* parent)
    : DezuzaCard(14, ColorRef{ThemeColor::accent}, parent), root_(root) {
  setObjectName("dezuza.progressStrip");
  auto* layout = contentLayout();
  layout->setSpacing(10);
  auto* headlineRow = new QHBoxLayout;
  headlineRow->setSpacing(8);
  activity_ = new DezuzaSpinner(DezuzaSpinner::Size::small, QStringLiteral("Working"), this);
  activity_->setObjectName(QStringLiteral("dezuza.progress.activity"));
  headline_ = wrappingLabel(TextStyle::callout, FontWeight::semibold, ColorRef{ThemeColor::primaryLabel}, this);
  headline_->setObjectName("dezuza.progress.headline");
  headlineRow->addWidget(activity_);
  headlineRow->addWidget(headline_, 1);
  layout->addLayout(headlineRow);
  rail_ = new Rail(this);
  layout->addWidget(rail_);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(8);
  // At most three lines, growing downwards; a longer status is cut at the third.
  status_ = new DezuzaClampedLabel(3, 0, this);
  status_->setFont(DezuzaTheme::font(textStyle(TextStyle::caption)));
  DezuzaTheme::bindTextColor(status_, ColorRef{ThemeColor::secondaryLabel});
  status_->setObjectName("dezuza.progress.status");
  elapsed_ = wrappingLabel(TextStyle::caption, std::nullopt, ColorRef{ThemeColor::tertiaryLabel}, this);
  dezuzaIdentify(elapsed_, text(DezuzaProgressStrip::elapsedIdentifier));
  statusRow->addWidget(status_, 1, Qt::AlignTop);
  statusRow->addWidget(elapsed_, 0, Qt::AlignTop);
  layout->addLayout(statusRow);
  spend_ = wrappingLabel(TextStyle::caption, std::nullopt, ColorRef{ThemeColor::secondaryLabel}, this);
  spend_->setWordWrap(true);
  dezuzaIdentify(spend_, text(DezuzaProgressStrip::spendIdentifier));
  layout->addWidget(spend_);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("dezuza.progress.bar");
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  layout->addWidget(bar_);
  // Every strip follows the session on its own: the window shows one in the
  // sidebar and another on the waiting page.
  sessionWatch_ = root_.model().flow.observe([this](ObservedChange change) {
    if (change == ObservedChange::didChange) {
      // Queued, so the redraw runs from the event loop and not inside the model's own
      // notification; Qt drops the call if the view is destroyed first.
      QMetaObject::invokeMethod(
          this, [this] { refresh(); }, Qt::QueuedConnection);
    }
  });
  refresh();
  tick();
}

DezuzaProgressStripView::~DezuzaProgressStripView() = default;

// Lets go of the former session's observers before taking the new ones. With a null session no
// observers remain and refresh() stops early.
void DezuzaProgressStripView::bind(const std::shared_ptr<DezuzaFlow>& flow) {
  watches_.clear();
  flow_ = flow;
  if (!flow) return;
  const auto redraw = [this](ObservedChange change) {
    if (change == ObservedChange::didChange) {
      QMetaObject::invokeMethod(
          this, [this] { refresh(); }, Qt::QueuedConnection);
    }
  };
  watches_.push_back(flow->observePhase(redraw));
  watches_.push_back(flow->analysisFraction.observe(redraw));
  watches_.push_back(flow->clippingFraction.observe(redraw));
  watches_.push_back(flow->observeSpendLine(redraw));
  watches_.push_back(flow->statusDetail.observe(redraw));
  watches_.push_back(flow->connectionNotice.observe(redraw));
  watches_.push_back(flow->sourceReports.observe(redraw));
  watches_.push_back(flow->pickedRecordingCount.observe(redraw));
}

// Each call arms the next, even while no session is bound, so the clock is already running when
// one arrives. Calling it again from elsewhere would start a second chain.
void DezuzaProgressStripView::tick() {
  if (flow_) elapsed_->setText(text(DezuzaProgressStrip::elapsedText(*flow_, root_.model().now())));
  root_.model().mainExecutor().postAfter(std::chrono::seconds(1), lifetime_.guard([this] { tick(); }));
}

void DezuzaProgressStripView::refresh() {
  const auto flow = root_.model().flow.get();
  // Rebinding happens only for a different session object, since refresh() also runs for each
  // observed change and would otherwise register all observers anew.
  if (flow != flow_) bind(flow);
  if (!flow_) return;
  const auto phase = flow_->phase();
  headline_->setText(text(DezuzaProgressStrip::phaseTitle(phase, flow_->recordingCount())));
  activity_->setVisible(DezuzaProgressStrip::showsActivity(phase));
  // rail_ is declared as a plain QWidget because Rail is local to this file; the constructor puts
  // nothing else there.
  static_cast<Rail*>(rail_)->setPhase(phase);
  status_->setText(text(flow_->statusLine()));
  // Written here as well as in tick(), so a new session does not show the former one's time until
  // the next second.
  elapsed_->setText(text(DezuzaProgressStrip::elapsedText(*flow_, root_.model().now())));
  spend_->setVisible(flow_->spendLine().has_value());
  spend_->setText(flow_->spendLine() ? text(*flow_->spendLine()) : QString());
  const auto bar = DezuzaProgressStrip::bar(*flow_);
  bar_->setVisible(bar.has_value());
  if (bar && bar->fraction) {
    bar_->setRange(0, 1000);
    // A fraction of 0.4567 becomes 456 of 1000. Without a fraction the range is 0 to 0, which
    // QProgressBar draws as a busy bar.
    bar_->setValue(static_cast<int>(*bar->fraction * 1000));
  } else {
    bar_->setRange(0, 0);
  }
}

}  // namespace dedava::dezuza
