/*
 * Shows a clip's trim range on a painted track, with a scope picker above and time labels around
 * it. The track turns left-button drags into calls on the timeline model, which it shares with its
 * owner, and then has the owner refresh everything, since a drag also changes the labels. Painting
 * and the accessible handle markers both take their positions from the model's trackLayout() for
 * the current width. New inputs, a change of scope, a drag and a theme change all end in
 * DezuzaTrimTimeline::refresh(), which finishes by refreshing the track.
 */
#include "clipeditor/qt/dezuza_trim_timeline.h"

#include "clipeditor/qt/dezuza_editor_look.h"
#include "clipeditor/qt/dezuza_segmented_control.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>

#include <algorithm>
#include <tuple>
#include <utility>

namespace dedava::dezuza {

namespace {

using TimelineModel = DezuzaTrimTimelineModel;

// Holds the handle's time as text, and its presence also tells the accessibility factory which
// widgets are handle markers.
constexpr const char* kHandleValueProperty = "dezuzaTrimHandleValue";
constexpr double kBarHeight = 22;
constexpr double kHandleWidth = 8;
constexpr double kHandleHeight = 30;

// A handle as assistive tools see it: its label, hint and time as value.
class HandleAccessible : public QAccessibleWidget {
 public:
  explicit HandleAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Indicator) {}
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return widget()->property(kHandleValueProperty).toString();
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* handleAccessibleFactory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  // Qt asks the factory about other objects too; null leaves those to the remaining factories.
  if (!widget || !widget->property(kHandleValueProperty).isValid()) return nullptr;
  return new HandleAccessible(widget);
}

// Creates an invisible child standing where a handle is painted, so that assistive tools find an
// object there. The static initialiser installs the factory once per process, however many tracks
// are made.
QWidget* makeHandleMarker(QWidget* track) {
  static const bool installed = [] {
    QAccessible::installFactory(handleAccessibleFactory);
    return true;
  }();
  (void)installed;
  auto* marker = new QWidget(track);
  // Without this the marker would swallow presses on the handle, and the track could not start a
  // drag.
  marker->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Set at once so that the property is valid, and the factory recognises the marker, even before
  // describeHandle() has run.
  marker->setProperty(kHandleValueProperty, QString());
  return marker;
}

void describeHandle(QWidget* marker, const TimelineModel::HandleDescription& description) {
  marker->setAccessibleName(editorText::qtText(description.label));
  marker->setAccessibleDescription(editorText::qtText(description.hint));
  marker->setProperty(kHandleValueProperty, editorText::qtText(description.value));
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

}  // namespace

// The track: paints the model's layout and turns mouse input into drags.
class DezuzaTrimTimelineTrack : public QWidget {
 public:
  DezuzaTrimTimelineTrack(DezuzaTrimTimeline& owner, TimelineModel& model)
      : QWidget(&owner),
        owner_(owner),
        model_(model),
        inHandle_(makeHandleMarker(this)),
        outHandle_(makeHandleMarker(this)) {
    setObjectName(QStringLiteral("dezuza.detail.timelineTrack"));
    setFixedHeight(static_cast<int>(TimelineModel::trackHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(120);
    // Delivers moves with no button held, which the resize pointer over a handle needs.
    setMouseTracking(true);
  }

  // Places the handles' accessible stand-ins and the pointer shape.
  void refresh() {
    const TimelineModel::TrackLayout layout = model_.trackLayout(width());
    for (auto [marker, boundary, x] : {std::tuple(inHandle_, TimelineModel::Boundary::inPoint, layout.inX),
                                       std::tuple(outHandle_, TimelineModel::Boundary::outPoint, layout.outX)}) {
      marker->setVisible(layout.showsHandles);
      // With x at 100 the marker spans 96 to 104, the same columns as the painted handle.
      marker->setGeometry(static_cast<int>(x - kHandleWidth / 2), 2, static_cast<int>(kHandleWidth),
                          static_cast<int>(kHandleHeight));
      describeHandle(marker, model_.handleDescription(boundary));
    }
    update();
  }

 protected:
  // Paints from back to front: bar, range fill, marks, range outline, handles, playhead. Later
  // shapes cover earlier ones, so reordering the steps changes what stays visible.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double midY = TimelineModel::handleCentreY;
    const TimelineModel::TrackLayout layout = model_.trackLayout(w);
    const QColor accent = DezuzaTheme::accent();

    painter.fillPath(roundedRect({0, midY - kBarHeight / 2, w, kBarHeight}, 6), DezuzaTheme::controlFill());
    const QRectF range(layout.inX, midY - kBarHeight / 2, layout.rangeWidth, kBarHeight);
    QColor rangeFill = accent;
    rangeFill.setAlphaF(0.32);
    painter.fillPath(roundedRect(range, 5), rangeFill);
    QColor mark = DezuzaTheme::otherRailColor();
    // Scales the colour's own alpha instead of replacing it, so a theme colour that is already
    // translucent becomes fainter still.
    mark.setAlphaF(mark.alphaF() * 0.8);
    for (const TimelineModel::Mark& each : layout.marks) {
      painter.fillPath(roundedRect({each.x, midY - each.height / 2, each.width, each.height}, each.height / 2), mark);
    }
    // An empty range is skipped because the inset below would turn its width of 0 into -1.5.
    if (layout.rangeWidth > 0) {
      painter.setPen(QPen(accent, 1.5));
      painter.setBrush(Qt::NoBrush);
      // The inset is half the pen's width, which keeps the stroke inside the range: for a range
      // 200 wide the path is 198.5 wide and the stroke's outer edges are again 200 apart.
      painter.drawPath(roundedRect(range.adjusted(0.75, 0.75, -0.75, -0.75), 5));
    }
    if (layout.showsHandles) {
      for (double x : {layout.inX, layout.outX}) {
        painter.fillPath(roundedRect({x - kHandleWidth / 2, midY - kHandleHeight / 2, kHandleWidth, kHandleHeight}, 4),
                         accent);
        QColor grip = Qt::white;
        grip.setAlphaF(0.9);
        painter.fillPath(roundedRect({x - 1, midY - 6.5, 2, 13}, 1), grip);
      }
    }
    if (layout.playheadX) {
      QColor shadow = Qt::black;
      shadow.setAlphaF(0.4);
      painter.fillPath(roundedRect({*layout.playheadX - 1, -1, 4, TimelineModel::trackHeight + 2}, 2), shadow);
      painter.fillPath(roundedRect({*layout.playheadX, 0, 2, TimelineModel::trackHeight}, 1),
                       DezuzaTheme::color(ThemeColor::primaryLabel));
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || model_.isDragging()) return;
    // The geometry is captured at the press and used until the release, so pixels keep the same
    // meaning throughout a drag even if the model's visible window or the track's width changes
    // meanwhile.
    geometry_ = model_.geometry(width());
    startX_ = event->position().x();
    // Reports the press as a drag of zero distance, from startX_ to startX_, so the model hears of
    // it before the pointer moves.
    model_.dragChanged(startX_, startX_, geometry_);
    owner_.refresh();
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    const double x = event->position().x();
    // During a drag the cursor is left as it was; the hover test below runs otherwise, with
    // geometry for the present width and not the one saved at the last press.
    if (model_.isDragging() && (event->buttons() & Qt::LeftButton)) {
      model_.dragChanged(startX_, x, geometry_);
      owner_.refresh();
      return;
    }
    if (model_.showsResizePointer(x, model_.geometry(width()))) {
      setCursor(Qt::SplitHCursor);
    } else {
      unsetCursor();
    }
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton || !model_.isDragging()) return;
    // Hands over the final position with the geometry of the press, so the end of the drag is
    // measured on the same scale as its moves.
    model_.dragEnded(event->position().x(), geometry_);
    owner_.refresh();
  }

  // The markers are placed from the width, so they have to move with it.
  void resizeEvent(QResizeEvent*) override { refresh(); }

 private:
  DezuzaTrimTimeline& owner_;
  TimelineModel& model_;
  QWidget* inHandle_;
  QWidget* outHandle_;
  DezuzaTrimTimelineGeometry geometry_;
  double startX_ = 0;
};

// transport and timingControls may be null, and each is then left out of the header. Given widgets
// become children of this one once their layouts are attached to the column.
DezuzaTrimTimeline::DezuzaTrimTimeline(SettingsStore& settings, Callbacks callbacks, QWidget* transport,
                                       QWidget* timingControls, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<TimelineModel>(settings, std::move(callbacks))),
      transport_(transport),
      timingControls_(timingControls) {
  using namespace editorText;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  scopePicker_ = new DezuzaSegmentedControl(QStringLiteral("Timeline view"),
                                            {QStringLiteral("Clip"), QStringLiteral("Whole recording")}, this);
  scopePicker_->setObjectName(QStringLiteral("dezuza.detail.timelineScope"));
  scopePicker_->setToolTip(QStringLiteral("Zoom the timeline on this clip, or show the whole recording"));
  // Only clicks arrive here; the setChosen() in refresh() emits nothing, so updating the picker
  // cannot start another round.
  connect(scopePicker_, &DezuzaSegmentedControl::chosen, this, &DezuzaTrimTimeline::chooseScope);
  controls_ = new QHBoxLayout;
  controls_->setSpacing(8);
  controls_->addWidget(scopePicker_);
  if (timingControls_) controls_->addWidget(timingControls_);
  header_ = new QBoxLayout(QBoxLayout::LeftToRight);
  header_->setSpacing(8);
  if (transport_) {
    transport_->setSizePolicy(QSizePolicy::Fixed, transport_->sizePolicy().verticalPolicy());
    header_->addWidget(transport_);
  }
  // Pushes the controls to the right in the wide arrangement; the pointer is kept because
  // arrangeHeader() resizes it.
  headerSpace_ = new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
  header_->addSpacerItem(headerSpace_);
  header_->addLayout(controls_);
  column->addLayout(header_);

  strip_ = new QWidget(this);
  dezuzaIdentify(strip_, QStringLiteral("dezuza.detail.timeline"), QStringLiteral("Timeline"));
  auto* strip = new QHBoxLayout(strip_);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(6);
  windowStart_ = label({}, caption2, tertiary, strip_);
  strip->addWidget(windowStart_, 0, Qt::AlignBottom);
  auto* middle = new QVBoxLayout;
  middle->setSpacing(2);
  readout_ = label({}, caption2, tertiary, strip_);
  readout_->setAlignment(Qt::AlignHCenter);
  readout_->setObjectName(QStringLiteral("dezuza.detail.timelineReadout"));
  middle->addWidget(readout_);
  track_ = new DezuzaTrimTimelineTrack(*this, *model_);
  middle->addWidget(track_);
  strip->addLayout(middle, 1);
  auto* right = new QVBoxLayout;
  right->setSpacing(0);
  windowEnd_ = label({}, caption2, tertiary, strip_);
  windowEnd_->setAlignment(Qt::AlignRight);
  total_ = label({}, caption2, {ThemeColor::tertiaryLabel, 0.7}, strip_);
  total_->setAlignment(Qt::AlignRight);
  dezuzaIdentify(total_, QStringLiteral("dezuza.detail.timelineTotal"));
  right->addWidget(windowEnd_);
  right->addWidget(total_);
  strip->addLayout(right);
  strip->setAlignment(right, Qt::AlignBottom);
  column->addWidget(strip_);

  hint_ = label({}, caption2, tertiary, this, true);
  hint_->setObjectName(QStringLiteral("dezuza.detail.timelineHint"));
  column->addWidget(hint_);
  // Painted colours are looked up again at each paint, but the readout's ink is set by refresh(),
  // so a theme change needs the full refresh.
  connect(&DezuzaTheme::notifier(), &DezuzaThemeNotifier::appearanceChanged, this, [this] { refresh(); });
  // Fills the labels before the minimum width is taken, as the strip's size hint depends on their
  // texts.
  refresh();
  // As narrow as the narrow arrangement allows; resizeEvent picks the arrangement.
  setMinimumWidth(std::max({transport_ ? transport_->sizeHint().width() : 0, controls_->sizeHint().width(),
                            strip_->minimumSizeHint().width()}));
}

DezuzaTrimTimeline::~DezuzaTrimTimeline() = default;

QWidget* DezuzaTrimTimeline::track() const { return track_; }

void DezuzaTrimTimeline::setInputs(Inputs inputs) {
  model_->setInputs(std::move(inputs));
  refresh();
}

void DezuzaTrimTimeline::chooseScope(int index) {
  // Index 1 is "Whole recording", matching the order of the titles given to the picker and the
  // reverse mapping in refresh().
  model_->setFullRecording(index == 1);
  refresh();
}

void DezuzaTrimTimeline::refresh() {
  scopePicker_->setChosen(model_->fullRecording() ? 1 : 0);
  scopePicker_->setEnabled(model_->canChangeScope());
  windowStart_->setText(editorText::qtText(model_->windowStartLabel()));
  // Only its presence is used, to pick the stronger ink; the text itself comes from readoutLine().
  const auto readout = model_->dragReadout();
  readout_->setText(editorText::qtText(model_->readoutLine()));
  editorText::setInk(readout_, readout ? editorText::secondary : editorText::tertiary);
  windowEnd_->setText(editorText::qtText(model_->windowEndLabel()));
  total_->setText(editorText::qtText(model_->totalLabel()));
  strip_->setToolTip(editorText::qtText(model_->helpText()));
  strip_->setAccessibleDescription(strip_->toolTip());
  hint_->setText(editorText::qtText(model_->hintText()));
  track_->refresh();
}

void DezuzaTrimTimeline::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrangeHeader();
}

// Wide: one row with the transport at its natural size; narrow: the transport
// alone with the scope picker and the timing control under it.
void DezuzaTrimTimeline::arrangeHeader() {
  const int transportWidth = transport_ ? transport_->sizeHint().width() : 0;
  // The three eights leave room for the gaps: a transport of 240 and controls of 300 need 564, so
  // a width of 563 stacks them.
  const int wideWidth = transportWidth + 8 + 8 + 8 + controls_->sizeHint().width();
  const auto direction = width() >= wideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  // Most resizes do not cross the threshold and stop here, without touching the layout.
  if (header_->direction() == direction) return;
  header_->setDirection(direction);
  const bool wide = direction == QBoxLayout::LeftToRight;
  // Stacked, the spacer shrinks to nothing and stops expanding. The setAlignment() calls below
  // invalidate the layout, which it needs to notice the spacer's new size.
  headerSpace_->changeSize(wide ? 8 : 0, 0, wide ? QSizePolicy::Expanding : QSizePolicy::Minimum, QSizePolicy::Minimum);
  const Qt::Alignment alignment = direction == QBoxLayout::LeftToRight ? Qt::AlignVCenter : Qt::AlignLeft;
  if (transport_) header_->setAlignment(transport_, alignment);
  header_->setAlignment(controls_, alignment);
}

}  // namespace dedava::dezuza
