// The Export All sheet as state: before a run, the confirmation (what will
// happen, the folder, the warning line and the start button); while a run
// goes, which clip is being exported over an overall bar; after it, the
// summary, the folders the clips went to and what can be retried; one row
// per clip of the run; and the buttons of each state with their keys. It
// holds no export logic: the Export All run (clip export) starts, cancels,
// retries and forgets the run, and the session model's `batchExport`
// record supplies every count and text once a run exists.
//
// Main thread only; the sheet's widget draws it and forwards input to it.
#pragma once

#include "clipexport/dezuza_export_all.h"
#include "exportscreens/dezuza_export_folder_chooser.h"
#include "look/control_look.h"
#include "session/model.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dedava::dezuza {

class DezuzaExportAllSheetModel {
 public:
  using ChooseFolder = std::function<std::optional<std::filesystem::path>(
      const std::optional<std::filesystem::path>& startingAt, const std::string& prompt,
      const std::optional<std::string>& message)>;

  // What the sheet uses of the export screens and the window around it.
  struct Hooks {
    // The shared export folder chooser (modal); none back when the user
    // cancels. None: no folder can be chosen.
    ChooseFolder chooseFolder;
    // The folder the sheet starts with, from the configured folder and the
    // remembered path. None: the configured folder, else the remembered one
    // when it is an existing folder this user may write to.
    std::function<std::optional<std::filesystem::path>(const std::optional<std::filesystem::path>& configured,
                                                       const std::string& lastPath)>
        seededDestination;
    // Selects the files in the file manager (saying so when none exists).
    // None: the session model's revealFiles neighbour.
    std::function<void(const std::vector<std::filesystem::path>&, const std::optional<std::string>&)> reveal;
    // Closes the sheet.
    std::function<void()> dismiss;
  };

  enum class Phase { confirmation, running, finished };

  enum class RowIcon { exported, failed, unrecorded, waiting, exporting, cancelled };
  struct Row {
    std::string identifier;  // "dezuza.exportAll.item.1"
    std::string title;       // "No title" when the clip has none
    bool titleMissing = false;
    std::optional<std::string> detail;
    RowIcon icon = RowIcon::waiting;
    std::optional<std::string> iconLabel;  // none: hidden from assistive tools
    bool operator==(const Row&) const = default;
  };

  enum class Action { closeSheet, start, cancelRun, done, retry };
  struct Button {
    Action action = Action::closeSheet;
    std::string title;
    std::string identifier;  // empty: none
    DezuzaButtonStyle style;
    bool isDefault = false;  // Return
    bool isCancel = false;   // Escape
    bool enabled = true;
    bool operator==(const Button&) const = default;
  };

  static constexpr std::string_view lastExportFolderKey = DezuzaExportFolderChooser::lastFolderKey;
  static constexpr std::string_view title = "Export all clips";
  static constexpr std::string_view chooseFolderPrompt = DezuzaExportFolderChooser::prompt;
  static constexpr std::string_view noFolderText = "No folder chosen yet";
  static constexpr std::string_view chooseFolderFirstText = "Choose where to save them first.";
  static constexpr std::string_view missingTitleText = "No title";
  static constexpr std::string_view stoppingText = "Stopping\u2026";
  static constexpr std::string_view retryElsewhereTitle = "Retry in Another Folder\u2026";
  static constexpr std::string_view revealTitle = "Show in File Manager";

  DezuzaExportAllSheetModel(std::shared_ptr<DezuzaModel> model, std::shared_ptr<DezuzaExportAll> exportAll,
                            Hooks hooks);
  ~DezuzaExportAllSheetModel();
  DezuzaExportAllSheetModel(const DezuzaExportAllSheetModel&) = delete;
  DezuzaExportAllSheetModel& operator=(const DezuzaExportAllSheetModel&) = delete;

  // Called after anything the sheet shows may have changed.
  std::function<void()> onChange;

  // Shown: seeds the folder unless one is set. Gone: forgets a finished run.
  void appeared();
  void disappeared();
  // Escape: cancels a running run (the sheet stays), else closes the sheet.
  void escape();
  // The user may close the sheet: no run is going.
  bool allowsClosing() const;

  Phase phase() const;
  std::int64_t clipCount() const;
  const std::optional<std::filesystem::path>& destination() const { return destination_; }
  const std::optional<std::string>& startError() const { return startError_; }
  // The remembered export folder's path ("" when none).
  std::string lastExportFolderPath() const;

  // Before a run.
  std::string confirmationSentence() const;
  std::string folderText() const;         // the folder's name, or "No folder chosen yet"
  std::string chooseButtonTitle() const;  // "Choose…" or "Change…"
  std::string outputPromise() const;
  std::optional<std::string> warningLine() const;
  void chooseDestination();
  void start();

  // While a run goes.
  std::int64_t runPosition() const;
  std::int64_t runTotal() const;
  std::string progressLine() const;     // "Exporting 2 of 4"
  std::string currentClipLine() const;  // the clip's title, "No title" or "Stopping…"
  double barValue() const;
  double barTotal() const;
  std::optional<std::string> stageLine() const;

  // After a run.
  std::string summary() const;
  std::string folderLine() const;
  std::string destinationPath() const;  // the run's folder, as hover help
  bool offersAnotherFolder() const;
  std::optional<std::string> retryNote() const;
  void retryInAnotherFolder();

  // With a run.
  std::vector<Row> rows() const;
  bool showsReveal() const;
  void reveal();

  // The trailing buttons of the state, left to right.
  std::vector<Button> buttons() const;
  void trigger(Action action);

  static std::string stageText(DezuzaExportProgress::Stage stage);

 private:
  void changed();
  void observeRecord();
  void setLastExportFolderPath(const std::filesystem::path& folder);
  void dismiss();

  std::shared_ptr<DezuzaModel> model_;
  std::shared_ptr<DezuzaExportAll> exportAll_;
  Hooks hooks_;
  std::optional<std::filesystem::path> destination_;
  std::optional<std::string> startError_;
  std::vector<ObservationToken> modelTokens_;
  std::vector<ObservationToken> flowTokens_;
  ObservationToken recordToken_;
};

}  // namespace dedava::dezuza
