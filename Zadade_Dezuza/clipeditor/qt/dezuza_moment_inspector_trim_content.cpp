/*
 * Lays out the trim controls once and from then on copies the model's state into them through
 * refresh(). Edge and restore presses go to the model and redraw nothing themselves; the display
 * catches up when setInputs() brings the new trim. A change of step is kept in the model, so its
 * handler refreshes on the spot. makeEdgeBox() must have run for both edges before the first
 * refresh(), which dereferences both entries of edges_. showEvent() puts the per-opening state
 * back to its defaults.
 */
#include "clipeditor/qt/dezuza_moment_inspector_trim_content.h"

#include "clipeditor/qt/dezuza_editor_look.h"
#include "clipeditor/qt/dezuza_precise_time_field.h"
#include "look/qt/dezuza_accessibility.h"
#include "look/qt/dezuza_button.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <string_view>
#include <utility>

namespace dedava::dezuza {

namespace {

using Model = DezuzaMomentInspectorTrimModel;

// A small button: the caption font, Qt's own frame.
QToolButton* smallButton(const QString& title, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(title);
  button->setAccessibleName(title);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  editorText::style(button, editorText::caption, editorText::primary);
  return button;
}

}  // namespace

// Plain pointers into one edge box, kept so that refresh() can update its controls. The box is
// their Qt parent and deletes them; this struct frees nothing.
struct DezuzaMomentInspectorTrimContent::EdgeWidgets {
  QToolButton* cue = nullptr;
  DezuzaPreciseTimeField* field = nullptr;
  QToolButton* earlier = nullptr;
  QToolButton* later = nullptr;
  QToolButton* useCurrent = nullptr;
};

DezuzaMomentInspectorTrimContent::DezuzaMomentInspectorTrimContent(Inputs inputs, Actions actions,
                                                                   Executor& commitExecutor, QWidget* parent)
    : QWidget(parent), model_(inputs, std::move(actions)) {
  using namespace editorText;
  setFixedWidth(320);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);

  auto* header = new QHBoxLayout;
  auto* title = label(editorText::qtText(Model::title), headline, primary, this);
  setAccessibleRole(title, AccessibleRole::heading);
  header->addWidget(title);
  header->addStretch(1);
  auto* done = new DezuzaButton(QStringLiteral("Done"),
                                {DezuzaButtonStyle::Kind::strong, DezuzaButtonStyle::Size::regular}, this);
  dezuzaIdentify(done, QStringLiteral("dezuza.timing.done"), QStringLiteral("Done"));
  done->setFocusPolicy(Qt::StrongFocus);
  connect(done, &QPushButton::clicked, this, [this] { model_.done(); });
  done_ = done;
  header->addWidget(done);
  column->addLayout(header);

  column->addWidget(label(editorText::qtText(Model::note), caption, secondary, this, true));

  auto* stepRow = new QHBoxLayout;
  stepRow->setSpacing(6);
  stepRow->addWidget(label(editorText::qtText(Model::stepMenuTitle), caption, primary, this));
  stepMenu_ = new QComboBox(this);
  editorText::style(stepMenu_, caption, primary);
  stepMenu_->setAccessibleName(editorText::qtText(Model::stepMenuTitle));
  // Each entry carries its length in seconds as item data, so the handler below reads a number
  // back and does not parse the title.
  for (const auto& choice : Model::stepChoices())
    stepMenu_->addItem(QString::fromStdString(choice.title), choice.seconds);
  // activated is emitted for a user's choice but not for setCurrentIndex(), so refresh() can
  // select an entry without calling setStep() again.
  connect(stepMenu_, &QComboBox::activated, this, [this](int index) {
    model_.setStep(stepMenu_->itemData(index).toDouble());
    refresh();
  });
  stepRow->addWidget(stepMenu_);
  stepRow->addStretch(1);
  column->addLayout(stepRow);

  column->addWidget(makeEdgeBox(Edge::start, commitExecutor));
  column->addWidget(makeEdgeBox(Edge::end, commitExecutor));

  auto* lengthRow = new QHBoxLayout;
  // Starts empty, as the export note does; the refresh() that ends the constructor fills in both.
  length_ = label({}, caption, secondary, this);
  lengthRow->addWidget(length_);
  lengthRow->addStretch(1);
  auto* restore = smallButton(editorText::qtText(Model::restoreTitle), this);
  dezuzaIdentify(restore, QStringLiteral("dezuza.inspector.resetTrim"), editorText::qtText(Model::restoreTitle));
  restore->setToolTip(editorText::qtText(Model::restoreHelp));
  connect(restore, &QToolButton::clicked, this, [this] { model_.restoreOriginal(); });
  restore_ = restore;
  lengthRow->addWidget(restore);
  column->addLayout(lengthRow);

  exportNote_ = label({}, caption, red, this, true);
  column->addWidget(exportNote_);

  column->addWidget(editorText::divider(this));

  shortcutsToggle_ = new QToolButton(this);
  shortcutsToggle_->setText(editorText::qtText(Model::shortcutsTitle));
  shortcutsToggle_->setAccessibleName(editorText::qtText(Model::shortcutsTitle));
  editorText::style(shortcutsToggle_, caption, primary);
  shortcutsToggle_->setCheckable(true);
  shortcutsToggle_->setAutoRaise(true);
  shortcutsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  shortcutsToggle_->setArrowType(Qt::RightArrow);
  column->addWidget(shortcutsToggle_);
  // A container of its own, so that one setVisible() hides the note and the rows together,
  // including rows rebuilt while the list is collapsed.
  shortcuts_ = new QWidget(this);
  auto* shortcutColumn = new QVBoxLayout(shortcuts_);
  shortcutColumn->setContentsMargins(0, 6, 0, 0);
  shortcutColumn->setSpacing(5);
  shortcutColumn->addWidget(label(editorText::qtText(Model::shortcutsNote), caption2, secondary, shortcuts_, true));
  shortcutRows_ = new QVBoxLayout;
  shortcutRows_->setSpacing(5);
  shortcutColumn->addLayout(shortcutRows_);
  shortcuts_->setVisible(false);
  column->addWidget(shortcuts_);
  // Listens to toggled rather than clicked, because showEvent() collapses the list with
  // setChecked(false), which emits no click. The arrow and the visibility therefore follow the
  // checked state whoever changes it.
  connect(shortcutsToggle_, &QToolButton::toggled, this, [this](bool open) {
    shortcutsToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    shortcuts_->setVisible(open);
  });
  column->addStretch(1);
  // Has to come last: refresh() goes through the raw pointers assigned above, and those have no
  // initial value.
  refresh();
}

// Defaulted here, where EdgeWidgets is a complete type; unique_ptr needs that to delete it, and
// the header only declares the struct.
DezuzaMomentInspectorTrimContent::~DezuzaMomentInspectorTrimContent() = default;

// Builds one edge's box from a snapshot of the model and stores its controls in edges_. The
// heading and the cue button's title are taken from the snapshot once; refresh() does not rewrite
// them, while enabled states, tooltips and most accessible names are left for it to fill in. The
// handlers capture edge by value because the parameter is gone by the time a button is pressed.
QWidget* DezuzaMomentInspectorTrimContent::makeEdgeBox(Edge edge, Executor& commitExecutor) {
  using namespace editorText;
  const Model::EdgeBox shown = model_.edge(edge);
  auto widgets = std::make_unique<EdgeWidgets>();
  auto* box = new DezuzaFilledBox({ThemeColor::secondaryLabel, 0.06}, 8, this);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(8);

  auto* top = new QHBoxLayout;
  top->addWidget(label(QString::fromStdString(shown.label), editorText::font(TextStyle::caption, FontWeight::semibold),
                       primary, box));
  top->addStretch(1);
  widgets->cue = smallButton(QString::fromStdString(shown.cueTitle), box);
  connect(widgets->cue, &QToolButton::clicked, this, [this, edge] { model_.cue(edge); });
  top->addWidget(widgets->cue);
  column->addLayout(top);

  widgets->field = new DezuzaPreciseTimeField(
      shown.label, shown.value, shown.validRange, [this, edge](double seconds) { model_.set(edge, seconds); },
      commitExecutor, box);
  column->addWidget(widgets->field);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  widgets->earlier = smallButton(QStringLiteral("Earlier"), box);
  connect(widgets->earlier, &QToolButton::clicked, this, [this, edge] { model_.moveEarlier(edge); });
  widgets->later = smallButton(QStringLiteral("Later"), box);
  connect(widgets->later, &QToolButton::clicked, this, [this, edge] { model_.moveLater(edge); });
  widgets->useCurrent = smallButton(QStringLiteral("Use current position"), box);
  connect(widgets->useCurrent, &QToolButton::clicked, this, [this, edge] { model_.useCurrentPosition(edge); });
  buttons->addWidget(widgets->earlier);
  buttons->addWidget(widgets->later);
  buttons->addWidget(widgets->useCurrent);
  buttons->addStretch(1);
  column->addLayout(buttons);

  // Start goes to index 0 and end to index 1; refresh() uses the same mapping and must change with
  // it.
  edges_[edge == Edge::start ? 0 : 1] = std::move(widgets);
  return box;
}

void DezuzaMomentInspectorTrimContent::setInputs(Inputs inputs) {
  // The model comes first, since refresh() takes what it shows from there.
  model_.setInputs(inputs);
  refresh();
}

// Can be called at any time after construction, and repeatedly: it sets each control to the
// model's present state and calls none of the model's setters.
void DezuzaMomentInspectorTrimContent::refresh() {
  for (Edge edge : {Edge::start, Edge::end}) {
    const Model::EdgeBox shown = model_.edge(edge);
    EdgeWidgets& widgets = *edges_[edge == Edge::start ? 0 : 1];
    widgets.cue->setEnabled(shown.canCue);
    widgets.cue->setToolTip(QString::fromStdString(shown.cueHelp));
    widgets.field->setInputs(shown.value, shown.validRange);
    widgets.earlier->setEnabled(shown.canMoveEarlier);
    widgets.earlier->setToolTip(QString::fromStdString(shown.earlierHelp));
    widgets.earlier->setAccessibleName(QString::fromStdString(shown.earlierAccessibleName));
    widgets.later->setEnabled(shown.canMoveLater);
    widgets.later->setToolTip(QString::fromStdString(shown.laterHelp));
    widgets.later->setAccessibleName(QString::fromStdString(shown.laterAccessibleName));
    widgets.useCurrent->setEnabled(shown.canUseCurrentPosition);
    widgets.useCurrent->setToolTip(QString::fromStdString(shown.useCurrentPositionHelp));
    widgets.useCurrent->setAccessibleName(QString::fromStdString(shown.useCurrentPositionAccessibleName));
  }
  // Relies on the order of stepChoices(): a step of 1.0 selects the second entry and any other
  // value, such as 0.1, the first. Adding or reordering choices means changing this line too.
  stepMenu_->setCurrentIndex(model_.step() == 1.0 ? 1 : 0);
  length_->setText(QString::fromStdString(model_.lengthText()));
  restore_->setEnabled(model_.canRestoreOriginal());
  const auto note = model_.exportNote();
  exportNote_->setText(note ? QString::fromStdString(*note) : QString());
  // A hidden label takes no room in the column, so the gap closes when there is no note.
  exportNote_->setVisible(note.has_value());

  const std::vector<Model::ShortcutRow> rows = model_.shortcutRows();
  // Skips rebuilding the labels when the rows are unchanged, which matters because refresh() runs
  // on every setInputs(). Anything added below this return runs only when the rows differ, so
  // other updates belong above it.
  if (rows == shownShortcuts_) return;
  shownShortcuts_ = rows;
  // takeAt() hands over the item without deleting anything, and returns null once the layout is
  // empty, which ends the loop. Each row's labels belong to shortcuts_ and not to the layout, so
  // they are deleted explicitly, before their layout items; deleting the row's item then deletes
  // the nested layout itself.
  while (QLayoutItem* item = shortcutRows_->takeAt(0)) {
    if (QLayout* row = item->layout()) {
      while (QLayoutItem* cell = row->takeAt(0)) {
        delete cell->widget();
        delete cell;
      }
    }
    delete item;
  }
  for (const Model::ShortcutRow& shortcut : rows) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* keys =
        editorText::label(QString::fromStdString(shortcut.keys),
                          editorText::font(TextStyle::caption2, FontWeight::semibold), editorText::primary, shortcuts_);
    // Starting from the label's own font keeps its size and weight while the family changes. The
    // style hint steers Qt to another fixed-pitch font if neither family is installed.
    QFont monospaced = keys->font();
    monospaced.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    monospaced.setStyleHint(QFont::Monospace);
    keys->setFont(monospaced);
    // One width for all key labels makes the action texts start at the same x; top alignment keeps
    // the keys level with the first line of a taller action.
    keys->setFixedWidth(58);
    row->addWidget(keys, 0, Qt::AlignTop);
    row->addWidget(editorText::label(QString::fromStdString(shortcut.action), editorText::caption2,
                                     editorText::secondary, shortcuts_, true),
                   1);
    shortcutRows_->addLayout(row);
  }
}

void DezuzaMomentInspectorTrimContent::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Each opening starts from a step of 0.1 s, the shortcuts collapsed and
  // the time fields showing the edges with no refusal; the window coming
  // back from being minimised is no opening.
  if (!event->spontaneous()) {
    model_.setStep(0.1);
    // Emits toggled only if the list was open, and that handler then hides it and turns the arrow.
    shortcutsToggle_->setChecked(false);
    for (const auto& edge : edges_) edge->field->appear();
    refresh();
  }
  // Outside the condition, so Done also takes the focus when the window returns from being
  // minimised.
  done_->setFocus(Qt::OtherFocusReason);
}

}  // namespace dedava::dezuza
