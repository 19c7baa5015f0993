/*
 * Builds the whole sheet once in the constructor and afterwards pulls what changes out of the
 * shared model in refresh(), which runs each time the model calls onChange. The video box stacks
 * three pages, and the model's block decides which one is in front. Three observations run beside
 * that: render progress goes straight to the progress line, a player error causes a full refresh,
 * and the playback position updates just the transport row. Showing the sheet calls the model's
 * appear(), and both done() and the destructor call its close().
 */
#include "exportscreens/qt/dezuza_export_preview_sheet.h"

#include "exportscreens/dezuza_export_preview_sheet_model.h"
#include "exportscreens/qt/dezuza_export_progress_line.h"
#include "exportscreens/qt/dezuza_sheet_escape_catcher.h"
#include "exportscreens/qt/dezuza_sheet_parts.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_screen_fit.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_theme.h"
#include "look/time_formatting.h"
#include "preview/dezuza_preview_controller.h"
#include "preview/qt/dezuza_video_surface.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace dedava::dezuza {

using Model = DezuzaExportPreviewSheetModel;

namespace {

// The video box: black, in a rounded rectangle, always drawn in the dark
// appearance's inks.
class VideoBox : public QWidget {
 public:
  // Qt hands a widget's palette down to children that set no colours of their own, so the pages
  // inside the box start from the dark inks even when the window is light.
  explicit VideoBox(QWidget* parent) : QWidget(parent) {
    QPalette dark = DezuzaTheme::palette(Appearance::dark);
    setPalette(dark);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The rounded corners need antialiasing, and without NoPen the default pen would draw an
    // outline around the box.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

// The colour is resolved once against the dark appearance, so the label doesn't follow the
// window's theme. Plain text keeps Qt from reading a failure message or title that contains markup
// as rich text.
QLabel* darkLabel(const QString& text, FontSpec font, ColorRef color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(DezuzaTheme::font(font));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, DezuzaTheme::color(color, Appearance::dark));
  label->setPalette(palette);
  return label;
}

}  // namespace

// The model is dereferenced while the widgets are built, so it must not be null. The closing
// refresh() touches nearly every member widget, which is why it has to come after all of them are
// made.
DezuzaExportPreviewSheet::DezuzaExportPreviewSheet(std::shared_ptr<Model> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  dezuzaIdentify(this, QStringLiteral("dezuza.exportPreview"), qText(Model::title));
  setWindowTitle(qText(Model::title));
  setWindowModality(Qt::WindowModal);
  DezuzaScreenFit::keepSheet(this);
  setAutoFillBackground(true);
  DezuzaTheme::bindBackground(this, {ThemeColor::canvas});
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(12);
  // Ties the dialog to its layout's size hint: when refresh() gives the video box a new size, the
  // window follows, and the user can't resize it by hand.
  column->setSizeConstraint(QLayout::SetFixedSize);

  auto* header = new QHBoxLayout();
  auto* heading =
      dezuzaSheetLabel(qText(Model::title), textStyle(TextStyle::headline), {ThemeColor::primaryLabel}, this, false);
  setAccessibleRole(heading, AccessibleRole::heading);
  header->addWidget(heading);
  header->addStretch(1);
  auto* back = new DezuzaButton(qText(Model::closeTitle), {DezuzaButtonStyle::Kind::quiet}, this);
  // Push buttons in a QDialog are auto-default unless told otherwise, so Return could press this
  // one and close the sheet. The other buttons here turn it off for the same reason.
  back->setAutoDefault(false);
  dezuzaIdentify(back, QStringLiteral("dezuza.exportPreview.close"), back->text());
  // reject() ends in the virtual done(), so this button also closes the model before the dialog
  // goes away.
  connect(back, &QPushButton::clicked, this, &QDialog::reject);
  header->addWidget(back);
  column->addLayout(header);

  videoArea_ = new VideoBox(this);
  auto* areaLayout = new QVBoxLayout(videoArea_);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  blocks_ = new QStackedWidget(videoArea_);
  areaLayout->addWidget(blocks_);

  rendering_ = new QWidget(blocks_);
  dezuzaIdentify(rendering_, QStringLiteral("dezuza.exportPreview.rendering"));
  auto* renderingLayout = new QVBoxLayout(rendering_);
  renderingLayout->setSpacing(12);
  renderingLayout->addStretch(1);
  renderingLayout->addWidget(
      darkLabel(qText(Model::renderingText), textStyle(TextStyle::body), {ThemeColor::primaryLabel}, rendering_));
  progressLine_ = new DezuzaExportProgressLine(rendering_);
  // Overrides the colours the progress line took from the window's theme when it was constructed.
  progressLine_->setAppearance(Appearance::dark);
  renderingLayout->addWidget(progressLine_, 0, Qt::AlignHCenter);
  renderingLayout->addWidget(
      darkLabel(qText(Model::cancelHint), textStyle(TextStyle::caption), {ThemeColor::secondaryLabel}, rendering_));
  renderingLayout->addStretch(1);
  blocks_->addWidget(rendering_);

  playing_ = new QWidget(blocks_);
  auto* playingLayout = new QVBoxLayout(playing_);
  playingLayout->setContentsMargins(0, 0, 0, 6);
  playingLayout->setSpacing(4);
  auto* surface = new DezuzaVideoSurface(model_->player()->engine(), playing_);
  dezuzaIdentify(surface, QStringLiteral("dezuza.exportPreview.player"));
  playingLayout->addWidget(surface, 1);
  auto* transport = new QHBoxLayout();
  transport->setContentsMargins(8, 0, 8, 0);
  playPause_ = new DezuzaButton(QStringLiteral("Pause"), {DezuzaButtonStyle::Kind::quiet}, playing_);
  playPause_->setAutoDefault(false);
  dezuzaIdentify(playPause_, QStringLiteral("dezuza.exportPreview.playPause"), playPause_->text());
  // A rate of 0 means paused and goes to 1.0; any other rate goes to 0.0. From 1.0, a click pauses
  // and the button then reads "Play". The transport is refreshed by hand because a change of rate
  // is neither a position change nor a model change, the other things that update it.
  connect(playPause_, &QPushButton::clicked, this, [this] {
    auto& engine = model_->player()->engine();
    engine.setRate(engine.rate() == 0 ? 1.0 : 0.0);
    refreshTransport();
  });
  transport->addWidget(playPause_);
  transport->addStretch(1);
  clock_ = darkLabel({}, textStyle(TextStyle::caption), {ThemeColor::secondaryLabel}, playing_);
  dezuzaIdentify(clock_, QStringLiteral("dezuza.exportPreview.clock"));
  transport->addWidget(clock_);
  playingLayout->addLayout(transport);
  blocks_->addWidget(playing_);

  failed_ = new QWidget(blocks_);
  dezuzaIdentify(failed_, QStringLiteral("dezuza.exportPreview.failed"));
  auto* failedLayout = new QVBoxLayout(failed_);
  failedLayout->setContentsMargins(24, 24, 24, 24);
  failedLayout->setSpacing(12);
  failedLayout->addStretch(1);
  failedLayout->addWidget(darkLabel(QStringLiteral("\u26A0 ") + qText(Model::failedTitle), textStyle(TextStyle::body),
                                    {ThemeColor::primaryLabel}, failed_));
  failureText_ = darkLabel({}, textStyle(TextStyle::callout), {ThemeColor::primaryLabel}, failed_);
  dezuzaIdentify(failureText_, QStringLiteral("dezuza.exportPreview.failure"));
  failedLayout->addWidget(failureText_);
  auto* retry = new DezuzaButton(QStringLiteral("Retry"), {DezuzaButtonStyle::Kind::quiet}, failed_);
  retry->setAutoDefault(false);
  dezuzaIdentify(retry, QStringLiteral("dezuza.exportPreview.retry"), retry->text());
  // Just forwards the click. The page changes when the model reports its new block through
  // onChange.
  connect(retry, &QPushButton::clicked, this, [this] { model_->retry(); });
  failedLayout->addWidget(retry, 0, Qt::AlignHCenter);
  failedLayout->addStretch(1);
  blocks_->addWidget(failed_);
  column->addWidget(videoArea_, 0, Qt::AlignHCenter);

  auto* footer = new QVBoxLayout();
  footer->setSpacing(5);
  auto* title =
      dezuzaSheetLabel(qText(model_->titleText()), textStyle(TextStyle::headline), {ThemeColor::primaryLabel}, this);
  // Caps a long title at two lines plus 2 pixels of slack: with a line spacing of 20 the label may
  // grow to 42.
  title->setMaximumHeight(QFontMetrics(title->font()).lineSpacing() * 2 + 2);
  footer->addWidget(title);
  footer->addWidget(
      dezuzaSheetLabel(qText(model_->presetName()), textStyle(TextStyle::caption), {ThemeColor::secondaryLabel}, this));
  pixelLine_ = dezuzaSheetLabel({}, textStyle(TextStyle::caption), {ThemeColor::secondaryLabel}, this);
  dezuzaIdentify(pixelLine_, QStringLiteral("dezuza.exportPreview.pixels"));
  footer->addWidget(pixelLine_);
  shapeNote_ =
      dezuzaSheetLabel(qText(Model::sameShapeNote), textStyle(TextStyle::caption), {ThemeColor::secondaryLabel}, this);
  dezuzaIdentify(shapeNote_, QStringLiteral("dezuza.exportPreview.shapeNote"));
  footer->addWidget(shapeNote_);
  auto* range =
      dezuzaSheetLabel(qText(model_->rangeLine()), textStyle(TextStyle::caption), {ThemeColor::secondaryLabel}, this);
  dezuzaIdentify(range, QStringLiteral("dezuza.exportPreview.range"), range->text());
  footer->addWidget(range);
  column->addLayout(footer);

  // Goes past refresh() on purpose: a progress report changes one widget, and the sizes and pages
  // needn't be worked out again for it.
  auto tracker = model_->progress();
  observations_.push_back(tracker->current.observe([this, tracker](ObservedChange change) {
    if (change == ObservedChange::didChange) progressLine_->setProgress(tracker->current.get());
  }));
  auto player = model_->player();
  // An error can change which block the model shows, so this one needs the full refresh.
  observations_.push_back(player->lastError.observe([this](ObservedChange change) {
    if (change == ObservedChange::didChange) refresh();
  }));
  // The position changes continually during playback, so only the button and the clock are brought
  // up to date.
  observations_.push_back(player->position.observe([this](ObservedChange change) {
    if (change == ObservedChange::didChange) refreshTransport();
  }));

  DezuzaSheetEscapeCatcher::install(this, [this] { reject(); });
  // The callback holds a bare pointer to this sheet, while the model is shared and may outlive it,
  // so the destructor has to clear it.
  model_->onChange = [this] { refresh(); };
  refresh();
}

// Tries the active window's screen first, then the primary one. The available geometry leaves out
// space reserved by panels: a 1080-pixel screen with a 40-pixel panel gives 1040.
std::optional<double> DezuzaExportPreviewSheet::activeScreenHeight() {
  QScreen* screen = nullptr;
  if (QWidget* window = QApplication::activeWindow()) screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return screen->availableGeometry().height();
}

// Cuts both ways back into the sheet, the observations and onChange, before close(), so that
// whatever closing changes can't call refresh() on a half-destroyed dialog. After a normal
// dismissal done() has already called close(), so the model must accept a second call.
DezuzaExportPreviewSheet::~DezuzaExportPreviewSheet() {
  observations_.clear();
  model_->onChange = nullptr;
  model_->close();
}

// Qt can send more than one show event to a window, for instance after it was minimized, so
// appear() may be called repeatedly.
void DezuzaExportPreviewSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  model_->appear();
}

// Accepting and rejecting both end here. The model is closed before the base class hides the
// dialog and emits finished(), so listeners to that signal find the render and the player already
// told to stop.
void DezuzaExportPreviewSheet::done(int result) {
  model_->close();
  QDialog::done(result);
}

// An unknown duration is shown as 0. The button is identified again with its new text, so that its
// accessible name stays in step with what it shows.
void DezuzaExportPreviewSheet::refreshTransport() {
  const auto& player = model_->player();
  const bool playing = player->engine().rate() != 0;
  playPause_->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
  dezuzaIdentify(playPause_, QStringLiteral("dezuza.exportPreview.playPause"), playPause_->text());
  clock_->setText(qText(TimeFormatting::clipClock(player->position.get(), player->currentDuration.get().value_or(0))));
}

// Works from the model alone and can be called at any time after construction. The box size comes
// first because the sheet width and the progress line's width are derived from it.
void DezuzaExportPreviewSheet::refresh() {
  const auto box = model_->videoSize();
  const int boxWidth = static_cast<int>(std::lround(box.width));
  videoArea_->setFixedSize(boxWidth, static_cast<int>(std::lround(box.height)));
  // 36 is the column's left and right margins of 18 each, so a sheet width of 480 leaves 444 for
  // the text.
  const int contentWidth = static_cast<int>(std::lround(Model::sheetWidth(box))) - 36;
  // A wrapping label's height depends on its width, so the footer labels get a definite width for
  // the fixed-size layout to work with. The parent test leaves out the labels inside the video
  // box, which belong to its pages.
  for (auto* label : findChildren<QLabel*>()) {
    if (label->wordWrap() && label->parentWidget() == this) label->setFixedWidth(contentWidth);
  }
  progressLine_->setFixedWidth(static_cast<int>(std::lround(Model::progressWidth(box))));
  switch (model_->block()) {
    case Model::Block::rendering: blocks_->setCurrentWidget(rendering_); break;
    case Model::Block::playing: blocks_->setCurrentWidget(playing_); break;
    case Model::Block::failed:
      blocks_->setCurrentWidget(failed_);
      dezuzaSelectable(failureText_, qText(model_->failureText().value_or("")));
      break;
  }
  // Without a pixel size the line is hidden as well as emptied, so the layout doesn't keep a gap
  // for it.
  const auto pixels = model_->pixelLine();
  pixelLine_->setText(qText(pixels.value_or("")));
  pixelLine_->setVisible(pixels.has_value());
  dezuzaIdentify(pixelLine_, QStringLiteral("dezuza.exportPreview.pixels"), pixelLine_->text());
  shapeNote_->setVisible(model_->shapeNote().has_value());
  refreshTransport();
}

}  // namespace dedava::dezuza
