// The menu bar of the program's window over what the program holds: the
// items' inputs read from the session once the gate has made one (its flow,
// undo steps, inspector and sidebar), from the stored appearance and from
// the program's updater; a chosen item performed on them. The session's
// changes and the focus refresh the menus; the selected clip's remove action
// and whether its editor takes editor commands are published for them.
#pragma once

// The models' headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_app_commands.h"
#include "appmodel/observable.h"
#include "runtime/settings_store.h"

#include <functional>
#include <vector>

namespace dedava::dezuza {

class DezuzaAppMenus;
class DezuzaAppWindow;
class DezuzaAppearanceService;
class DezuzaProgramSession;

class DezuzaProgramMenus {
 public:
  // What the menus ask of the program itself.
  struct Program {
    std::function<void()> quit;
    std::function<void()> showSettings;
    std::function<bool()> updaterAvailable;
    std::function<bool()> canCheckForUpdates;
    std::function<void()> checkForUpdates;
    bool noticesAvailable = false;
  };

  // The menus go with the window's menu bar; this object must go before the
  // window and the appearance service.
  DezuzaProgramMenus(DezuzaAppWindow& window, SettingsStore& settings, DezuzaAppearanceService& appearance,
                     Program program);
  ~DezuzaProgramMenus();
  DezuzaProgramMenus(const DezuzaProgramMenus&) = delete;
  DezuzaProgramMenus& operator=(const DezuzaProgramMenus&) = delete;

  // The session the gate made: its models enter the inputs and their
  // changes refresh the menus. detach() before the session goes.
  void attach(DezuzaProgramSession& session);
  void detach();

  void refresh();
  DezuzaAppMenus& menus() const { return *menus_; }

 private:
  DezuzaAppCommands::Inputs inputs() const;
  void perform(const DezuzaAppCommands::Item& item);
  void publishFocusedValues();

  DezuzaAppWindow& window_;
  SettingsStore& settings_;
  DezuzaAppearanceService& appearance_;
  Program program_;
  DezuzaAppMenus* menus_;  // a child of the menu bar
  DezuzaProgramSession* session_ = nullptr;
  std::function<void()> drawnBefore_;  // the root view's own onChange, put back at detach()
  std::vector<ObservationToken> watches_;
};

}  // namespace dedava::dezuza
