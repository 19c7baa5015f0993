/*
 * Builds the menu bar's actions from the command model once and afterwards only adjusts them. The
 * constructor asks for the menus with the optional items switched on, and build() records each
 * action with its item in entries_. refresh() asks again with the live inputs and looks each entry
 * up by command, editor action and value. A triggered action goes through choose(), which does the
 * same lookup before it hands the current item to perform_.
 */
#include "app/qt/dezuza_app_menus.h"

#include "shell/qt/dezuza_focused_values.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace dedava::dezuza {

namespace {

using Command = DezuzaAppCommands::Command;

QString menuText(const std::string& value) { return QString::fromStdString(value); }

// An item's title as Qt shows it: an ampersand of a clip's title, which an
// Undo item names, is shown as itself rather than as a mnemonic.
QString itemText(const std::string& title) { return menuText(title).replace(u'&', QStringLiteral("&&")); }

// Titles, enabling and check marks are left out, as they may change while the item stays the same:
// an Undo item keeps its identity when its title names another edit.
bool sameItem(const DezuzaAppCommands::Item& first, const DezuzaAppCommands::Item& second) {
  return first.command == second.command && first.editorAction == second.editorAction && first.value == second.value;
}

}  // namespace

DezuzaAppMenus::DezuzaAppMenus(QMenuBar* bar, Inputs inputs, Perform perform)
    : QObject(bar), inputs_(std::move(inputs)), perform_(std::move(perform)) {
  // Every item that can show: the optional ones are hidden by refresh().
  DezuzaAppCommands::Inputs everything;
  everything.updaterAvailable = true;
  everything.noticesAvailable = true;
  for (const auto& menu : DezuzaAppCommands::menus(everything)) {
    // Alt and the title's first letter open the menu from the keyboard (the
    // titles start with letters of their own).
    QMenu* made = bar->addMenu(QStringLiteral("&") + menuText(menu.title));
    made->setObjectName(menuText("dezuza.menu." + menu.title));
    build(made, menu.items);
  }
  refresh();
}

void DezuzaAppMenus::followFocusedValues(QWidget* window) {
  connect(DezuzaFocusedValues::of(window), &DezuzaFocusedValues::changed, this, [this] { refresh(); });
}

void DezuzaAppMenus::readFocusedValues(DezuzaAppCommands::Inputs& inputs) {
  if (auto* focused = DezuzaFocusedValues::forActiveWindow()) {
    inputs.editorAvailable = focused->editorAvailable();
    inputs.canRemoveClip = static_cast<bool>(focused->removeClip());
  }
}

void DezuzaAppMenus::build(QMenu* menu, const std::vector<DezuzaAppCommands::Item>& items) {
  connect(menu, &QMenu::aboutToShow, this, [this] { refresh(); });
  for (const auto& item : items) {
    if (item.isDivider()) {
      menu->addSeparator();
      continue;
    }
    if (!item.submenu.empty()) {
      build(menu->addMenu(menuText(item.title)), item.submenu);
      continue;
    }
    QAction* action = menu->addAction(itemText(item.title));
    if (!item.shortcut.empty()) {
      action->setShortcut(QKeySequence(menuText(item.shortcut), QKeySequence::PortableText));
      action->setShortcutContext(Qt::ApplicationShortcut);
    }
    // Tests that a check value exists, not that it is true: an item that starts unticked must be
    // checkable too, or refresh() could not tick it later.
    if (item.checked) action->setCheckable(true);
    if (item.command == Command::quit) action->setMenuRole(QAction::QuitRole);
    // The lambda keeps its own copy of the item as it was made; `item` itself refers into the
    // caller's list, which is gone once the constructor ends.
    connect(action, &QAction::triggered, this, [this, item] { choose(item); });
    entries_.push_back({action, item});
  }
}

void DezuzaAppMenus::refresh() {
  const auto menus = DezuzaAppCommands::menus(inputs_());
  for (auto& entry : entries_) {
    const auto current = DezuzaAppCommands::find(menus, entry.item.command, entry.item.editorAction, entry.item.value);
    entry.action->setVisible(current.has_value());
    if (!current) continue;
    entry.action->setText(itemText(current->title));
    entry.action->setEnabled(current->enabled);
    if (current->checked) entry.action->setChecked(*current->checked);
  }
}

void DezuzaAppMenus::choose(const DezuzaAppCommands::Item& made) {
  const auto current =
      DezuzaAppCommands::find(DezuzaAppCommands::menus(inputs_()), made.command, made.editorAction, made.value);
  // Qt has already toggled a checkable action by the time it reports the click, so the marks are
  // set back from the inputs even when the command is then refused.
  refresh();
  if (!current || !current->enabled || !sameItem(*current, made)) return;
  if (perform_) perform_(*current);
}

QAction* DezuzaAppMenus::action(Command command, std::optional<DezuzaEditorKeyAction> editorAction,
                                const std::string& value) const {
  for (const auto& entry : entries_) {
    // Omitted arguments match anything: action(Command::appearance) gives the first appearance
    // item made, while a value narrows it to one choice.
    if (entry.item.command == command && (!editorAction || entry.item.editorAction == editorAction) &&
        (value.empty() || entry.item.value == value)) {
      return entry.action;
    }
  }
  return nullptr;
}

}  // namespace dedava::dezuza
