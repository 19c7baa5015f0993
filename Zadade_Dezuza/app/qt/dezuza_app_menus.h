// The menu bar of the program's window, drawn from DezuzaAppCommands: every
// item the commands may hold is made once; refresh() sets titles, enabling,
// check marks and which items show from the current inputs (each menu also
// refreshes as it opens). A chosen item, by click or shortcut, is checked
// against the current inputs once more before `perform` runs it.
#pragma once

// The models' headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_app_commands.h"

#include <QObject>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace dedava::dezuza {

class DezuzaAppMenus : public QObject {
  Q_OBJECT
 public:
  using Inputs = std::function<DezuzaAppCommands::Inputs()>;
  using Perform = std::function<void(const DezuzaAppCommands::Item& item)>;

  DezuzaAppMenus(QMenuBar* bar, Inputs inputs, Perform perform);

  void refresh();
  // Refreshes at every change of the focused values `window` publishes.
  void followFocusedValues(QWidget* window);
  // The focused values of the active window (whether its clip editor takes
  // editor commands, whether a clip can be removed) into `inputs`; left as
  // they are when the active window publishes none.
  static void readFocusedValues(DezuzaAppCommands::Inputs& inputs);
  // The action of the item (for tests); null when there is none.
  QAction* action(DezuzaAppCommands::Command command, std::optional<DezuzaEditorKeyAction> editorAction = std::nullopt,
                  const std::string& value = {}) const;

 private:
  struct Entry {
    QAction* action;
    DezuzaAppCommands::Item item;
  };
  void build(QMenu* menu, const std::vector<DezuzaAppCommands::Item>& items);
  void choose(const DezuzaAppCommands::Item& made);

  Inputs inputs_;
  Perform perform_;
  std::vector<Entry> entries_;
};

}  // namespace dedava::dezuza
