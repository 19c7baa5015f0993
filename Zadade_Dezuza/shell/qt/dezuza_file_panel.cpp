#include "shell/qt/dezuza_file_panel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>

namespace dedava::dezuza {

namespace {

QLineEdit* nameField(const QFileDialog* panel) { return panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

// The panel's list and its detail view share one selection.
QList<QAbstractItemView*> entryViews(const QFileDialog* panel) {
  QList<QAbstractItemView*> views;
  for (const char* name : {"listView", "treeView"}) {
    if (auto* view = panel->findChild<QAbstractItemView*>(QString::fromLatin1(name))) views << view;
  }
  return views;
}

std::vector<std::filesystem::path> paths(const QStringList& files) {
  std::vector<std::filesystem::path> places;
  for (const QString& file : files) places.emplace_back(file.toStdString());
  return places;
}

// A key that moves or searches in the list picks there; Return confirms,
// Tab and Escape leave it.
bool picksInTheList(const QKeyEvent& key) {
  switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta: return false;
    default: return true;
  }
}

}  // namespace

DezuzaFilePanel::DezuzaFilePanel(DezuzaPanelChoice::Kind kind, QWidget* parent) : QFileDialog(parent), kind_(kind) {}

void DezuzaFilePanel::showEvent(QShowEvent* event) {
  // The panel's own widgets exist once it shows (none in a native dialog).
  watchInput();
  QFileDialog::showEvent(event);
}

void DezuzaFilePanel::watchInput() {
  if (watching_) return;
  QLineEdit* field = nameField(this);
  if (!field) return;
  watching_ = true;
  // Edited: typed or pasted by the person, not written by the panel.
  connect(field, &QLineEdit::textEdited, this, [this] { last_ = DezuzaPanelChoice::LastInput::nameField; });
  field->installEventFilter(this);
  for (QAbstractItemView* view : entryViews(this)) {
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
  }
}

bool DezuzaFilePanel::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == nameField(this)) {
    // A key that reaches the field before the word that the panel is the
    // active window has been taken in (typed as the panel appears): the
    // panel is where the keyboard is. Without the field counted as focused,
    // Qt's panel would leave every folder the typed path passes through
    // selected and write their names over what is being typed.
    if (type == QEvent::KeyPress && isVisible() && !isActiveWindow()) QApplication::setActiveWindow(this);
    return QFileDialog::eventFilter(watched, event);
  }
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
      (type == QEvent::KeyPress && picksInTheList(*static_cast<QKeyEvent*>(event)))) {
    last_ = DezuzaPanelChoice::LastInput::list;
  }
  return QFileDialog::eventFilter(watched, event);
}

void DezuzaFilePanel::accept() {
  QLineEdit* field = nameField(this);
  if (!field) {
    // A native dialog resolves its own choice.
    QFileDialog::accept();
    if (result() == QDialog::Accepted) chosen_ = paths(selectedFiles());
    return;
  }
  DezuzaPanelChoice::Confirmed confirmed{
      field->text().toStdString(), directory().absolutePath().toStdString(), {}, last_};
  const QList<QAbstractItemView*> views = entryViews(this);
  QItemSelectionModel* selection = views.isEmpty() ? nullptr : views.front()->selectionModel();
  if (selection) {
    for (const QModelIndex& row : selection->selectedRows()) {
      const QString path = row.data(QFileSystemModel::FilePathRole).toString();
      if (!path.isEmpty()) confirmed.selected.emplace_back(path.toStdString());
    }
  }
  if (auto taken = DezuzaPanelChoice::taken(kind_, confirmed); !taken.empty()) {
    chosen_ = std::move(taken);
    QDialog::accept();
    return;
  }
  if (selection && DezuzaPanelChoice::decidingInput(kind_, confirmed) == DezuzaPanelChoice::LastInput::nameField) {
    selection->clearSelection();
  }
  QFileDialog::accept();
  if (result() == QDialog::Accepted) chosen_ = paths(selectedFiles());
}

}  // namespace dedava::dezuza
