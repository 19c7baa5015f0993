/*
 * Feeds the menu bar with the program's live state and carries out the commands chosen from it.
 * inputs() gathers the session's flags, the active window's focused values, the updater hooks and
 * the stored appearance. The observations made in attach() and Qt's signals call refresh(), which
 * has the menus read all that again. A choice comes back through perform(), which works on the
 * attached session, a Program hook or a shared service and then refreshes once more. While no
 * session is attached, commands that need one leave it at bringing the window forward or do
 * nothing.
 */
#include "app/qt/dezuza_program_menus.h"

// The core's and the models' headers first: Qt's keyword macros (slots) would change them.
#include "foundation/core_log.h"
#include "look/appearance_choice.h"
#include "look/dezuza_setting_writes.h"
#include "shell/dezuza_editor_command_bus.h"

#include "app/qt/dezuza_app_menus.h"
#include "app/qt/dezuza_app_window.h"
#include "app/qt/dezuza_program_session.h"
#include "look/qt/dezuza_appearance_service.h"
#include "shell/qt/dezuza_about_dialog.h"
#include "shell/qt/dezuza_focused_values.h"

#include <QApplication>

#include <functional>
#include <utility>

namespace dedava::dezuza {

DezuzaProgramMenus::DezuzaProgramMenus(DezuzaAppWindow& window, SettingsStore& settings,
                                       DezuzaAppearanceService& appearance, Program program)
    : window_(window), settings_(settings), appearance_(appearance), program_(std::move(program)) {
  // The menus' constructor already calls inputs(), before menus_ is assigned: inputs() must not
  // use menus_, and the references and hooks it reads have to be set in the initializer list
  // above.
  menus_ = new DezuzaAppMenus(
      window_.menuBar(), [this] { return inputs(); }, [this](const DezuzaAppCommands::Item& item) { perform(item); });
  // A focus change can mean another active window, and so other focused values to read. With
  // menus_ as the context, both connections end when the destructor deletes it, although the
  // application and the appearance service live on.
  QObject::connect(qApp, &QApplication::focusChanged, menus_, [this] { refresh(); });
  QObject::connect(&appearance_, &DezuzaAppearanceService::appearanceChanged, menus_, [this] { refresh(); });
}

DezuzaProgramMenus::~DezuzaProgramMenus() {
  detach();
  // The menu bar's items outlive this object while the window lives: their
  // connections end with the menus' object.
  delete menus_;
}

void DezuzaProgramMenus::attach(DezuzaProgramSession& session) {
  detach();
  session_ = &session;
  const auto& model = session.model();
  auto refreshing = [this](ObservedChange change) {
    if (change == ObservedChange::didChange) refresh();
  };
  watches_.push_back(model->flow.observe(refreshing));
  watches_.push_back(model->isLeavingSession.observe(refreshing));
  watches_.push_back(model->inspectorShown.observe(refreshing));
  watches_.push_back(model->locateProgress.observe(refreshing));
  watches_.push_back(session.undoManager()->canUndo.observe(refreshing));
  watches_.push_back(session.undoManager()->canRedo.observe(refreshing));
  watches_.push_back(session.undoManager()->undoMenuItemTitle.observe(refreshing));
  watches_.push_back(session.undoManager()->redoMenuItemTitle.observe(refreshing));
  // The selected clip's remove action and whether its editor takes editor
  // commands, published for the menus.
  menus_->followFocusedValues(&window_);
  auto& root = *session.root();
  drawnBefore_ = root.onChange;
  // The root's earlier handler still runs first, then the editor state and the remove action are
  // published. The lambda has its own copy of that handler, and drawnBefore_ keeps another for
  // detach() to put back.
  root.onChange = [this, drawn = drawnBefore_] {
    if (drawn) drawn();
    publishFocusedValues();
  };
  publishFocusedValues();
  refresh();
}

// The session must still be alive here, as its root gets its old handler back; the program's
// destructor therefore calls this before it ends the session. With nothing attached it has no
// effect, so attach() and the destructor can call it without asking.
void DezuzaProgramMenus::detach() {
  watches_.clear();
  if (session_) session_->root()->onChange = std::exchange(drawnBefore_, nullptr);
  session_ = nullptr;
}

void DezuzaProgramMenus::refresh() { menus_->refresh(); }

void DezuzaProgramMenus::publishFocusedValues() {
  if (!session_) return;
  auto* values = DezuzaFocusedValues::of(&window_);
  values->setEditorAvailable(session_->root()->editorAvailable.get());
  values->setRemoveClip(session_->root()->removeClipAction());
}

DezuzaAppCommands::Inputs DezuzaProgramMenus::inputs() const {
  DezuzaAppCommands::Inputs in;
  if (session_) {
    const auto& model = *session_->model();
    in.hasSessionModel = true;
    in.isLeavingSession = model.isLeavingSession.get();
    in.hasFlow = model.flow.get() != nullptr;
    in.inspectorShown = model.inspectorShown.get();
    in.canLocateRecordings = model.canLocateRecordings();
    in.canUndo = session_->undoManager()->canUndo.get();
    in.canRedo = session_->undoManager()->canRedo.get();
    in.undoTitle = session_->undoManager()->undoMenuItemTitle.get();
    in.redoTitle = session_->undoManager()->redoMenuItemTitle.get();
    // attach() sets no watch on the sidebar itself; its state is read again when a menu opens or a
    // command has run.
    in.sidebarVisible = session_->root()->sidebarVisible();
  }
  DezuzaAppMenus::readFocusedValues(in);
  // An empty hook counts as false; calling an empty std::function would throw.
  in.updaterAvailable = program_.updaterAvailable && program_.updaterAvailable();
  in.canCheckForUpdates = program_.canCheckForUpdates && program_.canCheckForUpdates();
  in.noticesAvailable = program_.noticesAvailable;
  try {
    in.appearance = settings_.string(std::string(AppearanceSetting::defaultsKey));
  } catch (const std::exception&) {
    // refresh() runs from Qt signals, which an exception must not cross, so a setting that cannot
    // be read counts as no stored choice.
    in.appearance.reset();
  }
  return in;
}

void DezuzaProgramMenus::perform(const DezuzaAppCommands::Item& item) {
  using Command = DezuzaAppCommands::Command;
  switch (item.command) {
    case Command::openRecording:
      window_.bringForward();
      if (session_) session_->model()->openRecordingPicker();
      break;
    case Command::backToLibrary:
      window_.bringForward();
      if (session_) session_->model()->requestNavigation(DezuzaModel::NavigationDestination::library());
      break;
    case Command::locateMissingRecordings:
      window_.bringForward();
      if (session_) session_->model()->locateMissingRecordings();
      break;
    case Command::quit:
      if (program_.quit) program_.quit();
      break;
    case Command::undo:
      if (session_) session_->undoManager()->undo();
      break;
    case Command::redo:
      if (session_) session_->undoManager()->redo();
      break;
    case Command::removeClip:
      if (auto* focused = DezuzaFocusedValues::forActiveWindow(); focused && focused->removeClip()) {
        // Run from a copy: the removal moves the selection, and the window
        // publishes the next clip's action in place of this one meanwhile.
        const std::function<void()> removeClip = focused->removeClip();
        removeClip();
      }
      break;
    case Command::settings:
      if (program_.showSettings) program_.showSettings();
      break;
    case Command::toggleSidebar:
      if (session_) session_->root()->setSidebarVisible(!session_->root()->sidebarVisible());
      break;
    case Command::toggleClipSettings:
      if (session_) session_->model()->inspectorShown.set(!session_->model()->inspectorShown.get());
      break;
    case Command::appearance: {
      try {
        // A store error is logged and also told through DezuzaSettingWrites, while the general
        // handler only logs; the more specific one has to stand first to be reached.
        appearance_.choose(AppearanceSetting::fromStored(item.value));
      } catch (const SettingsStoreError& error) {
        CoreLog::error(std::string("The appearance could not be stored: ") + error.what());
        DezuzaSettingWrites::tell(error);
      } catch (const std::exception& error) {
        CoreLog::error(std::string("The appearance could not be stored: ") + error.what());
      }
      break;
    }
    case Command::editor:
      if (item.editorAction) DezuzaEditorCommandBus::shared().post(*item.editorAction);
      break;
    case Command::about: DezuzaAboutDialog::present(&window_); break;
    case Command::checkForUpdates:
      if (program_.checkForUpdates) program_.checkForUpdates();
      break;
    case Command::acknowledgments: DezuzaAboutDialog::openNotices(); break;
    case Command::none: break;
  }
  // choose() refreshed before the command ran, so this one shows its outcome: a sidebar that was
  // visible is now read as hidden, and after a failed appearance change the menu follows what the
  // settings hold.
  refresh();
}

}  // namespace dedava::dezuza
