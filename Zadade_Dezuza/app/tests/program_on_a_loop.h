// The program's parts as its window builds them, without the window, on a
// plain run loop: the process's services, the application and session models
// from this process's launch settings and the user's settings file (the
// program's wiring), the preview copies, the window's undo manager and its
// seams of navigation, library and removal, the session's single-clip export
// and Export All, the library's posters, and the one quit path. What a person
// does at the window is done here through the same objects.
#pragma once

// The models' headers first, as the window's own.
#include "app/dezuza_process_services.h"
#include "app/dezuza_program_wiring.h"
#include "app/dezuza_quit_controller.h"
#include "async/background_pool.h"
#include "async/loop_executors.h"
#include "clipeditor/dezuza_moment_editor.h"
#include "clipexport/dezuza_clip_export.h"
#include "clipexport/dezuza_export_all.h"
#include "exportscreens/dezuza_export_preview_cache.h"
#include "libraryscreen/dezuza_library_poster_model.h"
#include "mainwindow/dezuza_root_view_model.h"
#include "preview/dezuza_preview_media_store.h"
#include "session/model.h"
#include "shell/dezuza_undo_manager.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dedava::dezuza::testing {

class ProgramOnALoop {
 public:
  ProgramOnALoop();
  // Ends what the quit left (as the program's end does) before the parts go.
  ~ProgramOnALoop();
  ProgramOnALoop(const ProgramOnALoop&) = delete;
  ProgramOnALoop& operator=(const ProgramOnALoop&) = delete;

  DezuzaModel& model() const { return *model_; }
  // Serves the loop until `done`, at most `limit`; whether it was done.
  bool serve(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Runs the task on the loop to its end, at most `limit`; its error's text,
  // "" when it ended well, "unfinished" when it did not end.
  template <typename Result>
  std::string finish(Task<Result> task, std::chrono::milliseconds limit) {
    const Job<Result> job = spawn(main_, std::move(task));
    if (!serve([&] { return job.isDone(); }, limit)) return "unfinished";
    try {
      job.result();
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  // The session of the recordings, dropped as on the window; its flow once
  // it has ended, none when it did not within `limit`.
  std::shared_ptr<DezuzaFlow> runSession(const std::vector<std::filesystem::path>& recordings,
                                         std::chrono::milliseconds limit);
  // The library scanned as the window shows it (quick, then full), each
  // session's poster loaded; the entries.
  std::vector<DezuzaLibraryEntry> showLibrary(std::chrono::milliseconds limit);
  // The library's session opened from its card; its flow once it has
  // settled, none when it did not within `limit`.
  std::shared_ptr<DezuzaFlow> openSession(const DezuzaLibraryEntry& entry, std::chrono::milliseconds limit);
  // Back to the library from the open session.
  bool leaveSession(std::chrono::milliseconds limit);
  // The clip view of the clip: its recording's preview copy prepared (and
  // waited for, at most `limit`), and its editor loaded as the view loads it.
  std::shared_ptr<DezuzaMomentEditor> editorOf(const DezuzaMoment& moment, std::chrono::milliseconds limit);
  // Edit > Remove Clip.
  void removeClip(const Uuid& momentID);
  // The clip exported with its editor's edit into the folder.
  std::string exportClip(const DezuzaMoment& moment, const DezuzaMomentEditor& editor,
                         const std::filesystem::path& folder, std::chrono::milliseconds limit);
  // The export preview sheet of the clip with its editor's edit, rendered
  // into the session folder's previews; its failure's text, "" when it
  // rendered, "unfinished" when it did not end.
  std::string previewExport(const DezuzaMoment& moment, const DezuzaMomentEditor& editor,
                            std::chrono::milliseconds limit);
  // Export All into the folder; how each clip ended.
  std::vector<std::string> exportAll(const std::filesystem::path& folder, std::chrono::milliseconds limit);
  // Send to Editor: the timeline files into the folder.
  std::string sendToEditor(const std::filesystem::path& folder, std::chrono::milliseconds limit);
  // The export folder chosen in a sheet, remembered in the user's settings.
  void chooseExportFolder(const std::filesystem::path& folder);
  // The quit path as the Quit command takes it: "" once the loop was told to
  // end, the message of a quit cancelled by a failed save, or "unfinished"
  // when neither came within `limit`.
  std::string quit(std::chrono::milliseconds limit);

 private:
  DezuzaProcessServices services_;
  RunLoopMainExecutor main_;
  BackgroundPool background_{2};
  std::shared_ptr<AppModel> appModel_;
  std::unique_ptr<DezuzaPreviewMediaStore> previewMedia_;
  std::shared_ptr<DezuzaModel> model_;
  std::shared_ptr<DezuzaUndoManager> undoManager_ = std::make_shared<DezuzaUndoManager>();
  DezuzaRootViewModel::Seams seams_;
  std::shared_ptr<DezuzaClipExport> clipExport_;
  std::shared_ptr<DezuzaExportAll> exportAll_;
  std::shared_ptr<DezuzaExportPreviewCache> exportPreviews_ = std::make_shared<DezuzaExportPreviewCache>();
  std::vector<std::unique_ptr<DezuzaLibraryPosterModel>> posters_;
  std::shared_ptr<DezuzaQuitController> quit_;
  bool ended_ = false;
  std::optional<std::string> quitCancelled_;
};

}  // namespace dedava::dezuza::testing
