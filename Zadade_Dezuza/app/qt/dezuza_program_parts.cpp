/*
 * Fills the window's parts and the session model's neighbours with closures over the intake,
 * library and export widgets. The window's closures make a widget each time they are called and
 * hold the session model weakly, so the window's slots don't keep it alive. Recordings from a drop
 * and from the library's button pass the same guard before a session starts. The executors and the
 * root view model are held by plain reference and must outlive what uses them.
 */
#include "app/qt/dezuza_program_parts.h"

#include "exportscreens/qt/dezuza_export_folder_panel.h"
#include "exportscreens/qt/dezuza_finder_reveal.h"
#include "exportscreens/qt/dezuza_handoff_buttons.h"
#include "intake/qt/dezuza_choose_recording_button.h"
#include "intake/qt/dezuza_drop_zone.h"
#include "intake/qt/dezuza_open_panel.h"
#include "libraryscreen/qt/dezuza_library_poster.h"
#include "libraryscreen/qt/dezuza_library_screen.h"

#include <QVBoxLayout>

namespace dedava::dezuza {

namespace {

// The library screen with its model, kept up with the session model's list,
// problem and notes. The screen goes before its model, which it observes.
class LibraryHost : public QWidget {
 public:
  LibraryHost(DezuzaModel& session, DezuzaLibraryScreenModel::Actions actions, DezuzaLibraryScreen::Services services,
              MainExecutor& ui, QWidget* parent)
      : QWidget(parent),
        model_(session.libraryEntries.get(), session.shownLibraryProblem(), browsing_, std::move(actions), ui) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    screen_ = new DezuzaLibraryScreen(model_, std::move(services), this);
    layout->addWidget(screen_);
    // The observers hold the session by plain reference, so the session model must outlive this
    // widget. Only didChange is acted on; other kinds of change are passed over.
    watch_.push_back(session.libraryEntries.observe([this, &session](ObservedChange change) {
      if (change == ObservedChange::didChange) model_.setEntries(session.libraryEntries.get());
    }));
    watch_.push_back(session.libraryProblem.observe([this, &session](ObservedChange change) {
      if (change == ObservedChange::didChange) model_.setProblem(session.shownLibraryProblem());
    }));
    // The notes have no setter of their own here: a change in them asks shownLibraryProblem()
    // afresh, as a change of the problem does.
    watch_.push_back(session.libraryNotes.observe([this, &session](ObservedChange change) {
      if (change == ObservedChange::didChange) model_.setProblem(session.shownLibraryProblem());
    }));
  }
  // The tokens go first, so no change reaches the model during teardown. The screen is deleted by
  // hand because QWidget would delete its children only after this class's members, model_ among
  // them, are gone.
  ~LibraryHost() override {
    watch_.clear();
    delete screen_;
  }

 private:
  // Stays above model_: members are made in the order declared, and model_ is constructed with it.
  Observable<DezuzaLibraryBrowsing::State> browsing_;
  DezuzaLibraryScreenModel model_;
  std::vector<ObservationToken> watch_;
  DezuzaLibraryScreen* screen_ = nullptr;
};

}  // namespace

DezuzaProgramParts::Start DezuzaProgramParts::guardedStart(std::weak_ptr<DezuzaModel> model, Start start) {
  return [model = std::move(model), start = std::move(start)](std::vector<std::filesystem::path> urls) {
    const auto session = model.lock();
    // The order matters: the save is tried last, so an empty list or a session already being left
    // returns without saving anything. Recordings refused here are dropped silently. The locked
    // pointer keeps the model alive until `start` returns.
    if (!session || urls.empty() || session->isLeavingSession.get() || !session->savePendingEditsBeforeLeaving()) {
      return;
    }
    start(std::move(urls));
  };
}

void DezuzaProgramParts::fillDropZone(DezuzaRootViewParts& parts, std::weak_ptr<DezuzaModel> model) {
  parts.dropZone = [model = std::move(model)](QWidget* parent, Start onDrop, LLMBackend backend) -> QWidget* {
    return new DezuzaDropZone(guardedStart(model, std::move(onDrop)), backend, {}, parent);
  };
}

void DezuzaProgramParts::fillLibrary(DezuzaRootViewParts& parts, std::weak_ptr<DezuzaModel> model, MainExecutor& ui,
                                     Executor& background) {
  parts.library = [model = std::move(model), &ui, &background](QWidget* parent, DezuzaRootViewModel& root) -> QWidget* {
    // Locked only while the widget is being made; with the session gone there is no library, and
    // the caller gets null.
    const auto session = model.lock();
    if (!session) return nullptr;
    const Start start =
        guardedStart(model, [&root](std::vector<std::filesystem::path> urls) { root.startSession(std::move(urls)); });
    DezuzaLibraryScreenModel::Actions actions;
    actions.onChoose = [start](const std::vector<std::filesystem::path>& recordings) { start(recordings); };
    actions.onOpen = [&root](const DezuzaLibraryEntry& entry) {
      root.openLibrarySession(entry.packageURL, entry.name);
    };
    // Locks again at each deletion: holding the shared pointer here would let the widget keep the
    // session model alive.
    actions.onDelete = [model](const DezuzaLibraryEntry& entry) {
      if (const auto held = model.lock()) held->deleteLibrarySession(entry);
    };
    DezuzaLibraryScreen::Services services;
    services.cards.poster.ui = &ui;
    services.cards.poster.background = &background;
    services.cards.poster.decode = &DezuzaLibraryPoster::decode;
    services.cards.menu.reveal = [](const std::vector<std::filesystem::path>& files) { DezuzaFinder::reveal(files); };
    services.cards.menu.share = &DezuzaShareButton::popUp;
    services.cards.menu.postMenu = [](const std::filesystem::path& movie, const QString& title, QWidget* parent) {
      // Trimming only decides whether there is a title: "  " gives none, while " Goal " is passed
      // on with its spaces.
      const QString trimmed = title.trimmed();
      return DezuzaPostMenu::makeMenu(
          movie, trimmed.isEmpty() ? std::nullopt : std::optional<std::string>(title.toStdString()), parent);
    };
    services.chooseButton = [](QWidget* buttonParent,
                               std::function<void(const std::vector<std::filesystem::path>&)> choose) -> QWidget* {
      return new DezuzaChooseRecordingButton(
          [choose = std::move(choose)](std::vector<std::filesystem::path> recordings) { choose(recordings); }, {},
          buttonParent);
    };
    return new LibraryHost(*session, std::move(actions), std::move(services), ui, parent);
  };
}

void DezuzaProgramParts::fillNeighbours(DezuzaModel::Neighbours& neighbours,
                                        std::function<std::weak_ptr<DezuzaModel>()> model,
                                        std::function<QWidget*()> window) {
  // The window is asked for at each call, not at filling; without one the panel gets a null
  // parent.
  neighbours.chooseRecordings = [window] { return DezuzaOpenPanel::run(window ? window() : nullptr); };
  neighbours.chooseLocatePlaces = [window](const std::string& prompt, const std::string& message) {
    return DezuzaOpenPanel::run(window ? window() : nullptr, prompt, message);
  };
  // Two steps, since the model may not exist yet at filling: model() fetches the current weak
  // pointer at the click, and an empty one does nothing.
  neighbours.openRecordingPicker = [model = std::move(model)] {
    if (const auto held = model().lock()) held->openRecordingPicker();
  };
  neighbours.revealFiles = DezuzaFinder::revealNeighbour();
  neighbours.chooseExportFolder =
      DezuzaExportFolderChooser(std::make_shared<DezuzaExportFolderPanel>(), SettingsStore::standard()).neighbour();
}

}  // namespace dedava::dezuza
