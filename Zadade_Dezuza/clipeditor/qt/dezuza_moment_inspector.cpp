/*
 * Lays out both sections of the column in the constructor and keeps them current through
 * refresh(), which derives what they show from the editor's edit and the source kind. A control's
 * signal calls the editor, or stores the section setting, and the editor's observed fields lead
 * back to refresh(), so the edit stays the one source of what is shown. Output rows, warnings and
 * menu entries are rebuilt only when they differ from the lists last shown. The word editor and
 * its binding are replaced together when the transcript changes.
 */
#include "clipeditor/qt/dezuza_moment_inspector.h"

#include "clipeditor/qt/dezuza_editor_look.h"
#include "clipeditor/qt/dezuza_segmented_control.h"
#include "look/dezuza_setting_writes.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_check_box.h"
#include "look/qt/dezuza_section_label.h"
#include "look/qt/dezuza_symbols.h"
#include "look/qt/dezuza_theme.h"
#include "runtime/settings_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <string_view>
#include <utility>

namespace dedava::dezuza {

namespace {

using Content = DezuzaMomentInspectorContent;

// The column's fixed width is this plus the padding on both sides: 260 + 2 * 16 = 292.
constexpr int kContentWidth = 260;
constexpr int kPadding = 16;

// A name that SymbolName doesn't know falls back to doc.text, so an output row still gets a
// symbol.
SymbolName symbolNamed(std::string_view name) { return SymbolName::known(name).value_or(SymbolName("doc.text")); }

// A symbol and a wrapping text beside it, aligned on the first line.
QWidget* symbolRow(SymbolName symbol, FontSpec symbolFont, ColorRef symbolInk, QLabel* label, int spacing,
                   QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  auto* view = new DezuzaSymbolView(symbol, symbolFont, symbolInk, row);
  layout->addWidget(view, 0, Qt::AlignTop);
  // The row takes the label over, so callers may make it without a parent; deleting the row then
  // deletes the label too.
  label->setParent(row);
  layout->addWidget(label, 1);
  return row;
}

// Empties a layout for refilling; takeAt(0) returns null once nothing is left. The widgets are
// deleted at once, not on the next event loop pass, so this must not run from a signal of one of
// them. Widgets inside a nested layout would not be deleted here.
void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

// The gap is the holder's top margin, so it adds to the column's own spacing: 6 above in a column
// spaced by 12 gives 18.
QWidget* spaced(QWidget* widget, int above, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, above, 0, 0);
  layout->setSpacing(0);
  widget->setParent(holder);
  layout->addWidget(widget);
  return holder;
}

}  // namespace

DezuzaMomentInspector::DezuzaMomentInspector(DezuzaMomentEditor& editor, SettingsStore& settings,
                                             DezuzaMomentInspectorParts parts, QWidget* parent)
    : QWidget(parent),
      editor_(editor),
      settings_(settings),
      parts_(std::move(parts)),
      section_(DezuzaMomentInspectorSectionSetting::persisted(settings)) {
  using namespace editorText;
  dezuzaIdentify(this, QStringLiteral("dezuza.momentInspector"), editorText::qtText(Content::title));
  setFixedWidth(kContentWidth + 2 * kPadding);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(16);

  auto* title =
      label(editorText::qtText(Content::title), editorText::font(TextStyle::body, FontWeight::semibold), primary, this);
  setAccessibleRole(title, AccessibleRole::heading);
  column->addWidget(title);

  // The order of the titles is fixed by the code that reads it: chooseSection() and refresh() both
  // take index 0 as captions and 1 as export.
  sectionPicker_ = new DezuzaSegmentedControl(
      QStringLiteral("Inspector"),
      {editorText::qtText(DezuzaMomentInspectorSectionSetting::title(DezuzaMomentInspectorSection::captions)),
       editorText::qtText(DezuzaMomentInspectorSectionSetting::title(DezuzaMomentInspectorSection::exportSetup))},
      this);
  sectionPicker_->setObjectName(QStringLiteral("dezuza.inspector.section"));
  connect(sectionPicker_, &DezuzaSegmentedControl::chosen, this, &DezuzaMomentInspector::chooseSection);
  column->addWidget(sectionPicker_, 0, Qt::AlignLeft);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content takes the viewport's width, which is what makes the long labels wrap; with the
  // horizontal bar off, wider content would be cut.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(scroll);
  content->setAutoFillBackground(false);
  auto* contentColumn = new QVBoxLayout(content);
  contentColumn->setContentsMargins(0, 2, 0, 2);
  contentColumn->setSpacing(0);
  captions_ = makeCaptionsSection();
  captions_->setParent(content);
  export_ = makeExportSection();
  export_->setParent(content);
  // Both sections stay in the layout and refresh() hides one of them, so each keeps its widgets
  // while the other is shown.
  contentColumn->addWidget(captions_);
  contentColumn->addWidget(export_);
  contentColumn->addSpacing(8);
  status_ = label({}, caption2, tertiary, content);
  status_->setAlignment(Qt::AlignRight);
  contentColumn->addWidget(status_);
  // Takes up the spare height, so a short section stays at the top instead of spreading out.
  contentColumn->addStretch(1);
  scroll->setWidget(content);
  // Has to come after setWidget(), which turns this property on for the widget it is given.
  content->setAutoFillBackground(false);  // the column's surface shows through
  column->addWidget(scroll, 1);

  // refresh() reads the fields back from the editor, so it runs only once the new value is in
  // place.
  const auto redraw = [this](ObservedChange change) {
    if (change == ObservedChange::didChange) refresh();
  };
  // One operation may change several of these fields and so refresh the column more than once; the
  // comparisons with the shown lists keep the repeats cheap.
  observations_.push_back(editor_.edit.observe(redraw));
  observations_.push_back(editor_.revision.observe(redraw));
  observations_.push_back(editor_.loadState.observe(redraw));
  observations_.push_back(editor_.durability.observe(redraw));
  observations_.push_back(editor_.hasStoredDraft.observe(redraw));
  // Fills the empty labels for the first time. It must stay last, since refresh() uses the widgets
  // made above without checking for null.
  refresh();
}

DezuzaMomentInspector::~DezuzaMomentInspector() = default;

QWidget* DezuzaMomentInspector::makeCaptionsSection() {
  using namespace editorText;
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  // refresh() writes the text through audioText_ but shows or hides audioLabel_, the whole row, so
  // the symbol goes with it.
  audioText_ = label({}, caption, secondary, section, true);
  audioLabel_ = symbolRow(SymbolName("captions.bubble.fill"), caption, secondary, audioText_, 6, section);
  column->addWidget(audioLabel_);
  captionToggle_ = new DezuzaCheckBox(editorText::qtText(Content::captionToggleTitle), section);
  captionToggle_->setAccessibleName(editorText::qtText(Content::captionToggleTitle));
  captionToggle_->setToolTip(editorText::qtText(Content::captionToggleHelp));
  // clicked comes from a press and not from setChecked(), so refreshing the box does not write
  // back to the editor.
  connect(captionToggle_, &QCheckBox::clicked, this, [this](bool on) { editor_.setCaptionBurnEnabled(on); });
  column->addWidget(captionToggle_);
  captionNote_ = label({}, caption, secondary, section, true);
  column->addWidget(captionNote_);

  styleBlock_ = new QWidget(section);
  auto* style = new QVBoxLayout(styleBlock_);
  style->setContentsMargins(0, 6, 0, 0);
  style->setSpacing(10);
  style->addWidget(new DezuzaSectionLabel(editorText::qtText(Content::styleLabel), styleBlock_));
  styleBinding_ =
      new DezuzaCaptionStyleBinding([this](CaptionStyle::ID chosen) { editor_.setCaptionStyleID(chosen); }, this);
  // Done before the gallery is made, so that its factory already finds the edit's style in the
  // binding and not the default one.
  styleBinding_->show(editor_.edit.get().captionStyleID);
  // With no factory, or one that returns null, the heading and the note stay without a gallery
  // between them.
  if (parts_.styleGallery) {
    if (QWidget* gallery = parts_.styleGallery(*styleBinding_, styleBlock_)) style->addWidget(gallery);
  }
  style->addWidget(label(editorText::qtText(Content::styleNote), caption, secondary, styleBlock_));
  column->addWidget(styleBlock_);

  column->addSpacing(4);
  column->addWidget(divider(section));
  column->addSpacing(4);
  column->addWidget(new DezuzaSectionLabel(editorText::qtText(Content::fixWordsLabel), section));
  noTranscript_ =
      symbolRow(SymbolName("captions.bubble"), caption, secondary,
                label(editorText::qtText(Content::noTranscriptText), caption, secondary, nullptr, true), 6, section);
  column->addWidget(noTranscript_);
  // Holds the word editor's place at the end of the section; setTranscript() fills it once there
  // is a transcript and a factory.
  wordEditorSlot_ = new QVBoxLayout;
  wordEditorSlot_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(wordEditorSlot_);
  return section;
}

QWidget* DezuzaMomentInspector::makeExportSection() {
  using namespace editorText;
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(new DezuzaSectionLabel(editorText::qtText(Content::formatLabel), section));
  presetMenu_ = new QComboBox(section);
  dezuzaIdentify(presetMenu_, QStringLiteral("dezuza.inspector.preset"), editorText::qtText(Content::formatLabel));
  presetMenu_->setToolTip(editorText::qtText(Content::formatHelp));
  // activated reports the user's choice only, even of the entry already shown. The preset's ID is
  // read from the item's data, so its position in the menu has no meaning.
  connect(presetMenu_, &QComboBox::activated, this, [this](int index) {
    editor_.selectExportPreset(static_cast<ExportPreset::ID>(presetMenu_->itemData(index).toInt()));
  });
  column->addWidget(presetMenu_);
  shapePicker_ =
      new DezuzaSegmentedControl(QStringLiteral("Shape"), {QStringLiteral("Original"), QStringLiteral("1:1")}, section);
  shapePicker_->setToolTip(editorText::qtText(Content::shapeHelp));
  // Segment 1 is the square frame and any other index the source's own; refresh() maps the choice
  // back the same way.
  connect(shapePicker_, &DezuzaSegmentedControl::chosen, this, [this](int index) {
    editor_.setFrameChoice(index == 1 ? DezuzaMomentFrameChoice::square11 : DezuzaMomentFrameChoice::source);
  });
  column->addWidget(shapePicker_, 0, Qt::AlignLeft);
  column->addWidget(spaced(new DezuzaSectionLabel(editorText::qtText(Content::youGetLabel)), 6, section));
  outputBox_ = new DezuzaFilledBox({ThemeColor::controlFill, 0.6}, 9, section);
  outputLines_ = new QVBoxLayout(outputBox_);
  outputLines_->setContentsMargins(12, 12, 12, 12);
  outputLines_->setSpacing(9);
  column->addWidget(outputBox_);
  previewNote_ = label(editorText::qtText(Content::previewNoteText), caption, secondary, section, true);
  column->addWidget(previewNote_);
  // A bare layout that refreshOutputs() fills, one row for each length warning.
  warnings_ = new QVBoxLayout;
  warnings_->setSpacing(12);
  column->addLayout(warnings_);
  return section;
}

void DezuzaMomentInspector::setSourceKind(std::optional<MediaFile::Kind> kind) {
  // None of the observed fields covers the source kind, so the change has to be drawn from here.
  sourceKind_ = kind;
  refresh();
}

void DezuzaMomentInspector::setTranscript(std::shared_ptr<const Transcript> transcript) {
  // Compares the pointers, not the contents. Passing the same object again keeps the word editor
  // and its view state, while an equal transcript in another object makes a new editor.
  if (transcript == transcript_) return;
  transcript_ = std::move(transcript);
  // The editor goes first because it was given a reference to the binding. Deleting it also takes
  // it out of the slot's layout, and the pointers are cleared because refresh() tests the binding
  // before using it.
  delete wordEditor_;
  wordEditor_ = nullptr;
  delete wordEditsBinding_;
  wordEditsBinding_ = nullptr;
  if (transcript_) {
    // Made only for a transcript that exists, as the binding's transcript() dereferences its
    // pointer unchecked.
    wordEditsBinding_ = new DezuzaCaptionWordEditsBinding(
        transcript_,
        [this](std::vector<DezuzaCaptionWordEdit> edits) { editor_.setCaptionWordEdits(std::move(edits)); }, this);
  }
  refresh();  // the binding holds the edit before the editor is made
  if (wordEditsBinding_ && parts_.captionWordEditor) {
    wordEditor_ = parts_.captionWordEditor(*wordEditsBinding_, captions_);
    // The factory made the editor a child of captions_; the slot only gives it its place below the
    // other rows.
    if (wordEditor_) wordEditorSlot_->addWidget(wordEditor_);
  }
}

void DezuzaMomentInspector::chooseSection(int index) {
  section_ = index == 1 ? DezuzaMomentInspectorSection::exportSetup : DezuzaMomentInspectorSection::captions;
  // section_ has already changed and the outcome of the write isn't looked at, so the chosen
  // section is shown even if the store refuses it.
  DezuzaSettingWrites::keep(settings_, DezuzaMomentInspectorSectionSetting::defaultsKey,
                            [&](SettingsStore::Refusal refusal) {
                              DezuzaMomentInspectorSectionSetting::store(settings_, section_, refusal);
                            });
  refresh();
}

// Brings the whole column in line with the editor, whoever calls it: the observers, the two
// setters or chooseSection(). It may run any number of times, and calls none of the editor's
// operations itself.
void DezuzaMomentInspector::refresh() {
  const DezuzaMomentEdit& edit = editor_.edit.get();
  const Content content = Content::derive(edit, sourceKind_);
  setEnabled(dezuzaInspectorIsEnabled(editor_));
  sectionPicker_->setChosen(section_ == DezuzaMomentInspectorSection::exportSetup ? 1 : 0);
  captions_->setVisible(section_ == DezuzaMomentInspectorSection::captions);
  export_->setVisible(section_ == DezuzaMomentInspectorSection::exportSetup);

  using Mode = Content::CaptionMode;
  // The audio mode shows its symbol row alone. The toggle mode shows the check box together with
  // the note, and any other mode the note alone, so the mode's text goes to whichever label is
  // visible.
  audioLabel_->setVisible(content.captionMode == Mode::audioCaptionVideo);
  captionToggle_->setVisible(content.captionMode == Mode::toggle);
  captionNote_->setVisible(content.captionMode != Mode::audioCaptionVideo);
  if (content.captionMode == Mode::audioCaptionVideo) {
    audioText_->setText(QString::fromStdString(content.captionModeText));
  } else {
    captionNote_->setText(QString::fromStdString(content.captionModeText));
  }
  {
    // Keeps toggled from being emitted while the box is set from the edit; the braces end the
    // blocking right after.
    const QSignalBlocker blocker(captionToggle_);
    captionToggle_->setChecked(content.captionToggleIsOn);
  }
  styleBlock_->setVisible(content.showsStyle);
  styleBinding_->show(edit.captionStyleID);
  noTranscript_->setVisible(!transcript_);
  if (wordEditsBinding_) {
    // The values follow the order of the fields in Value. Both trim ends are plain doubles, so
    // swapping them would still compile.
    wordEditsBinding_->show({edit.trimStart, edit.trimEnd, edit.captionWordEdits, content.burnsCaptions});
  }

  {
    // Clearing, filling and selecting would each emit index changes that no user made.
    const QSignalBlocker blocker(presetMenu_);
    if (content.offeredPresets != shownPresets_) {
      shownPresets_ = content.offeredPresets;
      presetMenu_->clear();
      for (const auto& choice : shownPresets_) {
        presetMenu_->addItem(QString::fromStdString(choice.title), static_cast<int>(choice.id));
      }
    }
    // Set on every refresh, since the edit's preset can change while the offer stays the same.
    // findData() needs the same cast to int as addItem() above; a preset that isn't offered gives
    // -1, which leaves nothing selected.
    presetMenu_->setCurrentIndex(presetMenu_->findData(static_cast<int>(content.selectedPreset)));
  }
  shapePicker_->setVisible(content.showsShapePicker);
  shapePicker_->setChosen(content.frameChoice == DezuzaMomentFrameChoice::square11 ? 1 : 0);
  refreshOutputs(content);
  previewNote_->setVisible(content.previewDiffersFromExport);

  const DezuzaMomentInspectorStatus status = DezuzaMomentInspectorStatus::of(editor_);
  status_->setText(QString::fromStdString(status.text));
  status_->setToolTip(QString::fromStdString(status.help));
}

// Compares the two lists separately, so a new warning leaves the output rows alone, and a refresh
// that changes neither deletes no widgets.
void DezuzaMomentInspector::refreshOutputs(const Content& content) {
  using namespace editorText;
  if (content.exportOutputs != shownOutputs_) {
    shownOutputs_ = content.exportOutputs;
    clear(outputLines_);
    QStringList spoken;
    for (const Content::OutputLine& line : shownOutputs_) {
      auto* lineText = label(QString::fromStdString(line.text), callout, primary, nullptr, true);
      outputLines_->addWidget(symbolRow(symbolNamed(line.symbol),
                                        editorText::font(TextStyle::subheadline, FontWeight::medium),
                                        {ThemeColor::accent}, lineText, 8, outputBox_));
      // The texts are collected to describe the box as a whole: lines "A" and "B" become "A, B".
      spoken << lineText->text();
    }
    dezuzaIdentify(outputBox_, QStringLiteral("dezuza.inspector.exportOutputs"), spoken.join(QStringLiteral(", ")));
  }
  if (content.lengthWarnings != shownWarnings_) {
    shownWarnings_ = content.lengthWarnings;
    clear(warnings_);
    for (const std::string& warning : shownWarnings_) {
      auto* warningText = label(QString::fromStdString(warning), caption, {ThemeColor::warning}, nullptr, true);
      // The rows are children of the section, because warnings_ is only a layout; export_ must
      // therefore be set before the first refresh.
      warnings_->addWidget(symbolRow(SymbolName("clock.badge.exclamationmark"), caption, {ThemeColor::warning},
                                     warningText, 6, export_));
    }
  }
}

void DezuzaMomentInspector::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Looked up at every paint, so a repaint is enough to pick up a changed surface colour.
  painter.fillRect(rect(), DezuzaTheme::surface());
}

}  // namespace dedava::dezuza
