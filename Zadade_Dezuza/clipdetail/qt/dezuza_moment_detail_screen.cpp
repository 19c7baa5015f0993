// The models' headers first: Qt's keyword macros (slots) would change them.
#include "clipdetail/dezuza_moment_detail_view.h"
#include "clipeditor/dezuza_moment_inspector_model.h"
#include "framing/dezuza_caption_word_editor_model.h"
#include "clipeditor/qt/dezuza_moment_inspector_parts.h"
#include "clipdetail/qt/dezuza_moment_detail_screen.h"

#include "clipdetail/qt/dezuza_edit_store_status_row.h"
#include "clipdetail/qt/dezuza_editor_column_layout.h"
#include "clipdetail/qt/dezuza_framing_strip_view.h"
#include "clipdetail/qt/dezuza_player_box.h"
#include "clipdetail/qt/dezuza_transcript_section_view.h"
#include "clipdetail/qt/dezuza_transport_row.h"
#include "look/qt/dezuza_button.h"
#include "clipeditor/qt/dezuza_moment_inspector_trim_content.h"
#include "shell/qt/dezuza_editor_key_catcher.h"
#include "clipdetail/qt/dezuza_player_transcript_divider.h"
#include "clipeditor/qt/dezuza_moment_inspector.h"
#include "clipeditor/qt/dezuza_trim_timeline.h"
#include "framing/qt/dezuza_caption_style_gallery.h"
#include "framing/qt/dezuza_caption_word_editor.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_card.h"
#include "look/qt/dezuza_screen_fit.h"
#include "look/qt/dezuza_theme.h"
#include "preview/dezuza_preview_controller.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

namespace dedava::dezuza {

// Builds the whole screen once: the editor column on the left and the inspector's column on the
// right. The order of the addRow calls is the order of the rows from top to bottom. The observers
// are connected only after the parts exist, since their handlers use the widgets without null
// checks, and the closing refresh fills in the first state.
DezuzaMomentDetailScreen::DezuzaMomentDetailScreen(std::shared_ptr<DezuzaMomentDetailView> view,
                                                   SettingsStore& settings, QWidget* parent,
                                                   DezuzaDetailExportSheets::Seams exportSheets)
    : QWidget(parent), view_(std::move(view)), settings_(settings) {
  dezuzaIdentify(this, "dezuza.detail", "Clip");
  DezuzaTheme::bindBackground(this, ColorRef{ThemeColor::canvas});
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* columnHost = new QWidget(this);
  column_ = new DezuzaEditorColumnLayout(DezuzaPlayerHeight::columnSpacing, columnHost);
  column_->setContentsMargins(20, 16, 20, 18);
  // The stretch gives this side the width the inspector leaves, and all of it while the inspector
  // is hidden.
  row->addWidget(columnHost, 1);

  // The header: title and subtitle, then the two export entry points.
  auto* headerRow = new QWidget(columnHost);
  // A fixed height policy makes the row's minimum and maximum equal its hint, so spare height goes
  // to other rows. The card and the notes below do the same.
  headerRow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* headerLayout = new QHBoxLayout(headerRow);
  headerLayout->setContentsMargins(0, 0, 0, 0);
  headerLayout->setSpacing(16);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  header_ = new QLabel(headerRow);
  dezuzaIdentify(header_, "dezuza.detail.header", "Clip title");
  QFont titleFont = DezuzaTheme::font({21, FontWeight::bold});
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
  header_->setFont(titleFont);
  header_->setWordWrap(true);
  setAccessibleRole(header_, AccessibleRole::heading);
  // The title's ink follows the appearance and whether the clip has a title.
  connect(&DezuzaTheme::notifier(), &DezuzaThemeNotifier::appearanceChanged, header_, [this] {
    // refreshTitle skips the font and ink while the missing state is unchanged. Forgetting that
    // state makes it work out the colour again for the new appearance.
    titleMissingShown_.reset();
    refreshTitle();
  });
  subtitle_ = new QLabel(headerRow);
  dezuzaIdentify(subtitle_, "dezuza.detail.subtitle", "Clip length");
  subtitle_->setFont(DezuzaTheme::font({12, FontWeight::regular}));
  // Beside the export buttons a narrow window leaves the recording's name
  // too little room on one line: it goes on to the next, as the title does.
  subtitle_->setWordWrap(true);
  DezuzaTheme::bindTextColor(subtitle_, ColorRef{ThemeColor::secondaryLabel});
  titles->addWidget(header_);
  titles->addWidget(subtitle_);
  headerLayout->addLayout(titles, 1);
  headerLayout->addSpacing(12);
  previewExport_ =
      new DezuzaButton("Preview Export", {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::large}, headerRow);
  previewExport_->setSymbol(SymbolName("play.rectangle"));
  dezuzaIdentify(previewExport_, "dezuza.detail.previewExport", "Preview Export");
  connect(previewExport_, &QPushButton::clicked, this, [this] { view_->previewExport(); });
  export_ =
      new DezuzaButton("Export Clip…", {DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Size::large}, headerRow);
  export_->setSymbol(SymbolName("square.and.arrow.up"));
  dezuzaIdentify(export_, "dezuza.detail.export", "Export Clip…");
  connect(export_, &QPushButton::clicked, this, [this] { view_->exportClip(); });
  headerLayout->addWidget(previewExport_, 0, Qt::AlignVCenter);
  headerLayout->addWidget(export_, 0, Qt::AlignVCenter);
  column_->addRow(headerRow);

  // The player surface: the box, and 4 under it the framing strip while
  // there is a live framing plan; a hidden strip leaves no gap.
  playerSurface_ = new QWidget(columnHost);
  auto* surface = new QVBoxLayout(playerSurface_);
  surface->setContentsMargins(0, 0, 0, 0);
  surface->setSpacing(playerStripSpacing);
  // This puts the layout's limits on playerSurface_ itself, where the editor column reads a row's
  // minimum and maximum.
  surface->setSizeConstraint(QLayout::SetMinAndMaxSize);  // the box's height range, and the strip's height
  playerBox_ = new DezuzaPlayerBox(view_, view_->preview().engine(), playerSurface_);
  surface->addWidget(playerBox_);
  framingStrip_ = new DezuzaFramingStripView(view_, playerSurface_);
  surface->addWidget(framingStrip_);
  column_->addRow(playerSurface_);

  auto* card = new DezuzaCard(12, std::nullopt, columnHost);
  dezuzaIdentify(card, "dezuza.detail.timelineCard", "Trim timeline");
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // The callbacks go by position: seek, begin, update, end. A drag begins on one boundary, sends
  // its seconds as it moves and then ends. The timeline does not keep the result: the view holds
  // the trim, and refreshTiming hands the new edges back.
  DezuzaTrimTimeline::Callbacks callbacks{
      [this](double seconds) { view_->revealAndSeek(seconds); },
      [this](DezuzaMomentEditor::TrimBoundary boundary) { view_->beginTimelineTrim(boundary); },
      [this](DezuzaMomentEditor::TrimBoundary boundary, double seconds) {
        view_->updateTimelineTrim(boundary, seconds);
      },
      [this](DezuzaMomentEditor::TrimBoundary boundary) { view_->endTrim(boundary); }};
  // The transport row and the button are made without a parent and handed to the timeline, so both
  // must exist before it does.
  transport_ = new DezuzaTransportRow(view_);
  preciseTiming_ =
      new DezuzaButton("Precise Timing…", {DezuzaButtonStyle::Kind::quiet, DezuzaButtonStyle::Size::regular});
  preciseTiming_->setSymbol(SymbolName("slider.horizontal.3"));
  dezuzaIdentify(preciseTiming_, "dezuza.detail.adjustClip", "Precise Timing…");
  connect(preciseTiming_, &QPushButton::clicked, this, [this] { view_->togglePreciseTiming(); });
  timeline_ = new DezuzaTrimTimeline(settings_, std::move(callbacks), transport_, preciseTiming_, card);

  // The popover: 320 wide with 16 of padding, under its button and on the
  // screen, as high as what it shows; Escape or a click outside closes it,
  // and closing it takes the focus from a time field still being edited.
  preciseTimingPopover_ = new QFrame(this, Qt::Popup);
  // The anchor is a function, not a rectangle, so the button's place is looked up when it is
  // needed; at this point nothing has been laid out.
  DezuzaScreenFit::keep(preciseTimingPopover_, {[this] { return DezuzaScreenFit::onScreen(preciseTiming_); }});
  dezuzaIdentify(preciseTimingPopover_, "dezuza.detail.preciseTiming", "Precise Timing");
  auto* popoverLayout = new QVBoxLayout(preciseTimingPopover_);
  popoverLayout->setContentsMargins(16, 16, 16, 16);
  // Also by position: set start, set end, restore the original trim, seek, and close. Closing only
  // changes the trim state; the popover hides when refreshPreciseTiming sees that.
  DezuzaMomentInspectorTrimModel::Actions timingActions{
      [this](double seconds) { view_->setTrimStart(seconds); }, [this](double seconds) { view_->setTrimEnd(seconds); },
      [this] { view_->restoreOriginalTrim(); }, [this](double seconds) { view_->revealAndSeek(seconds); },
      [this] { view_->trim().setPreciseShown(false); }};
  preciseTimingContent_ = new DezuzaMomentInspectorTrimContent(view_->preciseTimingInputs(), std::move(timingActions),
                                                               view_->model().mainExecutor(), preciseTimingPopover_);
  preciseTimingContent_->setFixedWidth(320);
  popoverLayout->addWidget(preciseTimingContent_);
  preciseTimingPopover_->installEventFilter(this);
  card->contentLayout()->addWidget(timeline_);
  column_->addRow(card);

  transportNotes_ = new QWidget(columnHost);
  transportNotes_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* notes = new QVBoxLayout(transportNotes_);
  notes->setContentsMargins(0, 0, 0, 0);
  notes->setSpacing(6);
  // Both notes share one look and differ in identifier, label and colour. The texts come later,
  // through the returned label.
  auto note = [&](const char* identifier, const char* label, ThemeColor color) {
    auto* line = new QLabel(transportNotes_);
    dezuzaIdentify(line, identifier, label);
    line->setWordWrap(true);
    line->setFont(DezuzaTheme::font(textStyle(TextStyle::caption2)));
    DezuzaTheme::bindTextColor(line, ColorRef{color});
    notes->addWidget(line);
    return line;
  };
  transportFeedback_ = note("dezuza.detail.transportFeedback", "Transport note", ThemeColor::warning);
  exportBlocked_ = note("dezuza.detail.exportBlocked", "Export note", ThemeColor::secondaryLabel);
  // This text never changes, so refreshTransportNotes only shows or hides the label.
  exportBlocked_->setText(QString::fromUtf8(DezuzaTransport::exportBlockedText.data(),
                                            static_cast<int>(DezuzaTransport::exportBlockedText.size())));
  column_->addRow(transportNotes_);

  // The failure box has one button, and the view decides what it does for the status at hand.
  saveStatus_ = new DezuzaEditStoreStatusRow([this] { view_->runEditStoreAction(); }, columnHost);
  column_->addRow(saveStatus_);
  exportSheets_ = new DezuzaDetailExportSheets(*view_, settings_, std::move(exportSheets), this);

  transcriptBlock_ = new QWidget(columnHost);
  auto* block = new QVBoxLayout(transcriptBlock_);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(0);
  divider_ = new DezuzaPlayerTranscriptDivider(view_, transcriptBlock_);
  block->addWidget(divider_);
  transcript_ = new DezuzaTranscriptSectionView(view_, transcriptBlock_);
  block->addWidget(transcript_, 1);
  // The overlap lets the divider's strip sit in the gap above the transcript without using height
  // of its own. refreshSurface sets it to 0 while the divider is hidden.
  column_->addRow(transcriptBlock_, 0, DezuzaPlayerTranscriptDivider::stripHeight);

  // Holds only the rule for now. refreshInspector adds the inspector and shows or hides the column
  // as a whole, so the rule never stands alone.
  inspectorColumn_ = new QWidget(this);
  inspectorColumn_->setObjectName(QStringLiteral("dezuza.detail.inspectorColumn"));
  auto* inspectorLayout = new QHBoxLayout(inspectorColumn_);
  inspectorLayout->setContentsMargins(0, 0, 0, 0);
  inspectorLayout->setSpacing(0);
  auto* rule = new QFrame(inspectorColumn_);
  rule->setFrameShape(QFrame::VLine);
  inspectorLayout->addWidget(rule);
  row->addWidget(inspectorColumn_);

  // The window's single-key commands go to the view while it is shown.
  keyCatcher_ = new DezuzaEditorKeyCatcher(
      [this](const DezuzaEditorKeyAction& action) {
        view_->handleEditorKeyAction(action);
        return true;
      },
      this);
  // This captures the screen, while the view is shared and may live longer, so the destructor has
  // to clear it.
  view_->onEditorRevisionChanged = [this] { releaseTextFocus(); };
  // Each part follows the concerns it shows (the player box, the framing
  // strip, the transport row, the divider and the transcript follow theirs).
  DezuzaMomentDetailView& detail = *view_;
  bind({&detail.loaded(), &detail.trim(), &detail.exports()}, [this] { refreshHeader(); });
  bind({&detail.loaded(), &detail.surface()}, [this] { refreshSurface(); });
  // One handler for both, because the precise timing content takes its inputs in refreshTiming and
  // the popover should open with current values.
  bind({&detail.loaded(), &detail.trim()}, [this] {
    refreshTiming();
    refreshPreciseTiming();
  });
  bind({&detail.trim(), &detail.transport()}, [this] { refreshTransportNotes(); });
  bind({&detail.loaded(), &detail.exports()}, [this] {
    saveStatus_->setStatus(view_->editStoreStatus());
    exportSheets_->refresh();
  });
  bind({&detail.loaded(), &detail.transcript()}, [this] { refreshInspector(); });
  // The playhead moves while playing and after every seek: what shows it
  // follows at once.
  tokens_.push_back(view_->preview().position.observe([this](ObservedChange change) {
    // Other phases of a change are ignored, so the parts are redrawn once per move, with the new
    // value in place.
    if (change != ObservedChange::didChange) return;
    playerBox_->refresh();
    framingStrip_->refresh();
    refreshTiming();
    transcript_->refreshPlayback();
  }));
  tokens_.push_back(view_->preview().isPlaying.observe([this](ObservedChange change) {
    if (change == ObservedChange::didChange) transcript_->refreshPlayback();
  }));
  // Another file in the player can change whether the playhead belongs to this clip, so
  // refreshTiming asks again.
  tokens_.push_back(view_->preview().currentURL.observe([this](ObservedChange change) {
    if (change == ObservedChange::didChange) refreshTiming();
  }));
  tokens_.push_back(view_->model().inspectorShown.observe([this](ObservedChange change) {
    if (change == ObservedChange::didChange) refreshInspector();
  }));
  // Lets the view finish while the application is still running. Naming the screen as context ends
  // the connection with it.
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
          [this] { view_->applicationWillTerminate(); });
  refresh();
}

// The order matters. Dropping the tokens first keeps changes made by disappear from calling
// refresh handlers on a screen that is being destroyed; the callback goes next for the same
// reason. Only then is the view told that it is no longer shown.
DezuzaMomentDetailScreen::~DezuzaMomentDetailScreen() {
  tokens_.clear();
  view_->onEditorRevisionChanged = nullptr;
  view_->disappear();
}

// Nothing is redrawn here: the view changes its state, and the bindings made in the constructor
// update the parts.
void DezuzaMomentDetailScreen::showMoment(const DezuzaMoment& moment) { view_->show(moment); }

// Draws every part from the view's current state. Nothing here depends on an earlier draw, so it
// can be called again at no risk of doubling anything.
void DezuzaMomentDetailScreen::refresh() {
  refreshHeader();
  refreshSurface();
  playerBox_->refresh();
  framingStrip_->refresh();
  refreshTiming();
  refreshPreciseTiming();
  refreshTransportNotes();
  transport_->refresh();
  saveStatus_->setStatus(view_->editStoreStatus());
  exportSheets_->refresh();
  divider_->refresh();
  transcript_->refresh();
  refreshInspector();
}

// Runs redraw when one of the concerns changes. The tokens join the others in tokens_, so clearing
// that one list ends all observing.
void DezuzaMomentDetailScreen::bind(std::initializer_list<DezuzaDetailConcern*> concerns,
                                    std::function<void()> redraw) {
  for (auto& token : DezuzaDetailConcern::observeAll(concerns, std::move(redraw))) tokens_.push_back(std::move(token));
}

void DezuzaMomentDetailScreen::refreshHeader() {
  refreshTitle();
  subtitle_->setText(QString::fromStdString(view_->headerSubtitle()));
  // An empty reason means export is possible. Both buttons follow the same reason and show it as
  // their tooltip while disabled; when enabled, only the preview button has a text to fall back
  // on.
  const auto exportReason = view_->exportDisabledReason();
  previewExport_->setEnabled(!exportReason);
  export_->setEnabled(!exportReason);
  previewExport_->setToolTip(exportReason
                                 ? QString::fromStdString(*exportReason)
                                 : QString("Render this clip as it will be exported — crop, captions and all — "
                                           "and watch it before saving."));
  export_->setToolTip(exportReason ? QString::fromStdString(*exportReason) : QString());
}

// The divider's visibility and the transcript's overlap have to change together. An overlap left
// behind by a hidden divider would draw the transcript up into the gap above it. Pinning the
// player's height changes only its row's priority, not its limits.
void DezuzaMomentDetailScreen::refreshSurface() {
  const DezuzaDetailSurface& surface = view_->surface();
  column_->setRowPriority(playerSurface_, DezuzaPlayerHeight::priority(surface.heightIsPinned()));
  const bool resizable = surface.isResizable();
  divider_->setVisible(resizable);
  column_->setRowTopOverlap(transcriptBlock_, resizable ? DezuzaPlayerTranscriptDivider::stripHeight : 0);
}

// Acts only when the popover and the trim state disagree. Hiding it here sends a Hide event
// through eventFilter, which finds the state already false and leaves it, so the two do not call
// each other in a circle.
void DezuzaMomentDetailScreen::refreshPreciseTiming() {
  const bool shown = view_->trim().preciseShown();
  if (shown && !preciseTimingPopover_->isVisible()) {
    preciseTimingPopover_->show();
  } else if (!shown && preciseTimingPopover_->isVisible()) {
    preciseTimingPopover_->hide();
  }
}

void DezuzaMomentDetailScreen::refreshTransportNotes() {
  const auto notes = view_->transportNotes();
  // With the whole row hidden the column also drops the gap around it; hiding just the two labels
  // would leave that gap.
  transportNotes_->setVisible(notes.shown());
  transportFeedback_->setVisible(notes.feedback.has_value());
  transportFeedback_->setText(notes.feedback ? QString::fromStdString(*notes.feedback) : QString());
  exportBlocked_->setVisible(notes.exportBlocked);
}

// Feeds the timeline and the precise timing content from one reading of the view. It runs on trim
// changes, on player changes and at each move of the playhead.
void DezuzaMomentDetailScreen::refreshTiming() {
  const DezuzaMoment& moment = view_->moment();
  DezuzaTrimTimeline::Inputs inputs;
  // The editor's clip wins while there is an editor; the shown moment stands in until then.
  inputs.momentID = view_->editor() ? view_->editor()->momentID() : moment.id();
  inputs.sourceDuration = moment.sourceDuration;
  // The edges come from the trim state, not from the moment, so they follow a drag that is still
  // going on.
  inputs.trimStart = view_->trim().start();
  inputs.trimEnd = view_->trim().end();
  // The player is shared, so its position is passed only while it is live for this clip; otherwise
  // the field keeps its default.
  if (view_->playheadIsLive()) inputs.position = view_->preview().position.get();
  inputs.restorationGeneration = static_cast<int>(view_->trim().restorationGeneration());
  inputs.clipMarks = view_->timelineClipMarks();
  // Only the edges wait for the editor: the transport and seeking on the
  // track work without it.
  const auto refusal = view_->trimDisabledReason();
  inputs.trimRefusal = refusal;
  timeline_->setInputs(inputs);

  preciseTiming_->setEnabled(!refusal);
  preciseTiming_->setToolTip(refusal ? QString::fromStdString(*refusal) : QString());
  // Set even while the popover is closed, so that it opens with current values.
  preciseTimingContent_->setInputs(view_->preciseTimingInputs());
}

void DezuzaMomentDetailScreen::refreshTitle() {
  const DezuzaMoment& moment = view_->moment();
  const bool missing = moment.titleIsMissing();
  const QString title =
      QString::fromStdString(moment.displayTitle.value_or(std::string(DezuzaMoment::missingTitleLabel)));
  header_->setText(title);
  header_->setToolTip(missing ? QStringLiteral("This clip has no authored title. It cannot be exported; retry its "
                                               "recording.")
                              : title);
  // Text and tooltip are set on every call; the font and ink below only when the title goes
  // missing or appears. The first call always passes, as the remembered state starts empty.
  if (titleMissingShown_ == missing) return;
  titleMissingShown_ = missing;
  QFont font = header_->font();
  font.setItalic(missing);
  header_->setFont(font);
  QPalette palette = header_->palette();
  // The palette takes a fixed colour, not a reference to the theme, which is why a change of
  // appearance has to come back through here.
  const QColor ink = DezuzaTheme::color(ColorRef{missing ? ThemeColor::secondaryLabel : ThemeColor::primaryLabel});
  palette.setColor(QPalette::WindowText, ink);
  palette.setColor(QPalette::Text, ink);
  header_->setPalette(palette);
}

// Keeps at most one inspector, bound to one editor. It is made when the inspector is switched on
// and an editor exists, made anew when the editor changes, and removed when either is gone. Other
// calls keep the widget and its state and pass on only the recording's kind and a new transcript.
void DezuzaMomentDetailScreen::refreshInspector() {
  const bool shown = view_->model().inspectorShown.get() && view_->editor();
  const auto& load = view_->transcriptLoad();
  // Null until loading is done, so a partly loaded transcript is not handed on.
  const auto transcript = load.isDone ? load.transcript : nullptr;
  if (inspector_ && (!shown || inspectedEditor_ != view_->editor())) {
    // The inspector was built on a reference to its editor, so it is deleted before
    // inspectedEditor_ is reset.
    delete inspector_;
    inspector_ = nullptr;
    inspectedEditor_.reset();
  }
  if (shown && !inspector_) {
    inspector_ = new DezuzaMomentInspector(*view_->editor(), settings_, inspectorParts(), inspectorColumn_);
    inspectorColumn_->layout()->addWidget(inspector_);
    inspectedEditor_ = view_->editor();
    // A new inspector has no transcript yet. Forgetting the last one makes the comparison below
    // hand it over, even when it is the same transcript as before.
    inspectedTranscript_.reset();
  }
  if (inspector_) {
    const SourceAsset* recording = view_->sourceAsset();
    inspector_->setSourceKind(recording ? std::optional<MediaFile::Kind>(recording->kind) : std::nullopt);
    // Compares which transcript it is, not its words, so frequent refreshes do not set the same
    // one again.
    if (transcript != inspectedTranscript_) {
      inspector_->setTranscript(transcript);
      inspectedTranscript_ = transcript;
    }
  }
  inspectorColumn_->setVisible(inspector_ != nullptr);
}

// Takes the keyboard from a text field when the editor's revision changes. Focus on other widgets
// stays, so moving through buttons by keyboard is not interrupted. The popover is a window of its
// own, so its fields fail the window check and are left to eventFilter.
void DezuzaMomentDetailScreen::releaseTextFocus() {
  QWidget* focused = QApplication::focusWidget();
  if (!focused || focused->window() != window()) return;
  if (qobject_cast<QLineEdit*>(focused) || qobject_cast<QTextEdit*>(focused) ||
      qobject_cast<QPlainTextEdit*>(focused)) {
    focused->clearFocus();
  }
}

// Hands the inspector two factories for widgets it does not build itself. They use nothing of the
// screen, only the binding they are given. Each widget keeps a reference to its binding, which
// therefore has to live at least as long as the widget.
DezuzaMomentInspectorParts DezuzaMomentDetailScreen::inspectorParts() {
  DezuzaMomentInspectorParts parts;
  parts.styleGallery = [](DezuzaCaptionStyleBinding& binding, QWidget* parent) -> QWidget* {
    auto* gallery =
        new DezuzaCaptionStyleGallery([&binding](CaptionStyle::ID style) { binding.select(style); }, parent);
    gallery->setSelection(binding.selection());
    // The way back: a style chosen in the gallery goes to the binding, and a change from elsewhere
    // comes back to the gallery. With the gallery as context the connection ends when it is
    // deleted.
    QObject::connect(&binding, &DezuzaCaptionStyleBinding::selectionChanged, gallery,
                     [gallery](CaptionStyle::ID style) { gallery->setSelection(style); });
    return gallery;
  };
  parts.captionWordEditor = [](DezuzaCaptionWordEditsBinding& binding, QWidget* parent) -> QWidget* {
    const auto& value = binding.value();
    auto* editor = new DezuzaCaptionWordEditor(
        binding.transcript(), value.rangeStart, value.rangeEnd, value.burnsCaptions,
        [&binding](const std::vector<DezuzaCaptionWordEdit>& edits) { binding.setWordEdits(edits); }, parent);
    editor->setStoredEdits(value.wordEdits);
    // The value is read again on each change, because the copies given to the constructor cover
    // only the start. Edits, range and the captions switch are all refreshed, as the signal does
    // not say which of them changed.
    QObject::connect(&binding, &DezuzaCaptionWordEditsBinding::changed, editor, [editor, &binding] {
      editor->setStoredEdits(binding.value().wordEdits);
      editor->setRange(binding.value().rangeStart, binding.value().rangeEnd);
      editor->setBurnsCaptions(binding.value().burnsCaptions);
    });
    return editor;
  };
  return parts;
}

bool DezuzaMomentDetailScreen::eventFilter(QObject* watched, QEvent* event) {
  // Hide arrives for both ways of closing: by the popup itself, where the trim state is still true
  // and is set to false here, and by refreshPreciseTiming, where it is already false. The focus is
  // cleared first, so a time field being edited loses it before the state says closed. The event
  // is then passed on, not swallowed.
  if (watched == preciseTimingPopover_ && event->type() == QEvent::Hide) {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    if (view_->trim().preciseShown()) view_->trim().setPreciseShown(false);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace dedava::dezuza
