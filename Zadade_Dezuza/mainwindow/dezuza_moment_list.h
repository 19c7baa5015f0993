// The session sidebar's clip list as values: the retry, outdated and
// problems strips, the counting header, the rows (one DezuzaMomentRow per
// clip), their context menus, the empty state with the reason for no clips,
// and the scan that keeps the set of clip-export files still on disk, every
// 2 seconds on the main executor's clock. Reads the flow, owns no session
// data; its actions are the host's. Main thread only.
#pragma once

#include "async/executor.h"
#include "async/lifetime.h"
#include "mainwindow/dezuza_moment_row.h"
#include "session/flow.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace dedava::dezuza {

class DezuzaMomentList {
 public:
  static constexpr std::string_view topAnchorID = "dezuza.list.top";
  static constexpr std::chrono::seconds scanInterval{2};
  static constexpr std::string_view retryHelp =
      "Runs just the recordings that failed again, from the step that failed. Finished recordings are never re-run.";
  static constexpr std::string_view rereadHelp =
      "Runs the AI again for these. On OpenRouter it is charged to your key. Until then the clips stay exactly as "
      "they are.";
  // The strips' buttons' symbol and the most lines one strip line shows.
  static constexpr std::string_view stripButtonSymbol = "arrow.clockwise";
  static constexpr int stripLineLimit = 4;
  static constexpr std::string_view rereadNeedsSetting =
      "Reading again needs the AI setting this session was made with (Settings \u203A Run the AI on).";
  static constexpr std::string_view revealTitle = "Show Export in File Manager";
  static constexpr std::string_view removeTitle = "Remove Clip";
  static constexpr std::string_view locateTitle = "Locate Missing Recordings\u2026";

  struct Actions {
    std::function<void()> retryFailedSources;
    std::function<void()> rereadOutdated;
    std::function<void()> locateRecordings;  // empty: no locate button
    // Whether the locate button shows now; empty: whenever there is a locate action.
    std::function<bool()> canLocateRecordings;
    // The action removing the clip now; none when it can't be removed now.
    std::function<std::optional<std::function<void()>>(const Uuid&)> removeAction;
    // Shows the files in the file manager.
    std::function<void(const std::vector<std::filesystem::path>&)> reveal;
  };

  struct Strip {
    std::vector<std::string> lines;          // each at most four lines, its whole text as its help
    std::optional<std::string> buttonTitle;  // none: no button
    std::optional<std::string> note;         // below the button (or in its place)
    std::string buttonHelp;                  // the button's help tag
    friend bool operator==(const Strip&, const Strip&) = default;
  };
  struct Header {
    std::string title;                 // "1 clip", "2 clips", "Clips so far"
    std::optional<std::string> count;  // while running
  };
  struct EmptyState {
    std::optional<std::string> symbol;    // none: a busy indicator
    std::optional<std::string> headline;  // "No clips could be made."
    std::string text;
  };
  struct MenuItem {
    std::string title;
    bool enabled = false;
  };

  // Starts nothing; startScan() does.
  DezuzaMomentList(std::shared_ptr<DezuzaFlow> flow, MainExecutor& executor, Actions actions);
  ~DezuzaMomentList();
  DezuzaMomentList(const DezuzaMomentList&) = delete;
  DezuzaMomentList& operator=(const DezuzaMomentList&) = delete;

  const DezuzaFlow& flow() const { return *flow_; }

  // Settled: complete or failed, with no failure or a clipping one. In a
  // session that may not run the AI (reopened under another AI setup) both
  // strips show the note about the setting in place of their button.
  std::optional<Strip> retryStrip() const;
  std::optional<Strip> outdatedStrip() const;
  // "1 problem reported for this session" / "3 problems …"; none without problems.
  std::optional<std::string> problemsLabel() const;
  std::vector<std::string> problemLines() const { return flow_->shownProblemMessages(); }
  bool offersLocate() const {
    return actions_.locateRecordings && (!actions_.canLocateRecordings || actions_.canLocateRecordings());
  }

  Header header() const;
  // None while the session has clips.
  std::optional<EmptyState> emptyState() const;
  static std::string noClipsReason(const std::vector<DezuzaSourceReport>& reports);

  std::vector<DezuzaMomentRow> rows(const std::optional<Uuid>& selection) const;
  // The row's context menu: reveal, then remove.
  std::vector<MenuItem> menu(const DezuzaMomentRow& row) const;
  void revealExport(const DezuzaMomentRow& row) const;
  void remove(const Uuid& momentID) const;

  void retryFailedSources() const;
  void rereadOutdated() const;
  void locateRecordings() const;

  // The export path test: the scanned set once there is one, else the disk.
  bool exportFileExists(const std::string& path) const;
  const std::optional<std::set<std::string>>& presentExportPaths() const { return presentExportPaths_; }
  // Passes that stored a changed set.
  int scanWrites() const { return scanWrites_; }
  // Called after a pass stored a changed set (the rows' marks may differ).
  std::function<void()> scanChanged;

  // Starts the scan (once the list is shown); the ledger's media paths
  // changing restarts it; stopScan() ends it (the list goes away).
  void startScan();
  void stopScan();

 private:
  void pass(int generation);
  void restartScanIfLedgerChanged();

  std::shared_ptr<DezuzaFlow> flow_;
  MainExecutor& executor_;
  Actions actions_;
  std::optional<std::set<std::string>> presentExportPaths_;
  std::vector<std::string> ledgerPaths_;
  std::set<std::string> scanned_;
  int generation_ = 0;
  bool scanning_ = false;
  int scanWrites_ = 0;
  std::optional<ObservationToken> ledgerWatch_;
  Lifetime lifetime_;  // the scan's passes run only while the list lives
};

}  // namespace dedava::dezuza
