// The main window's content: the notice banner over the library, the drop
// zone or the open session's split view (sidebar and detail pane), and the
// overlays for leaving a session and locating recordings. It draws its
// view-model and forwards input; the parts other folders build come in as
// factories, and alerts go through the window's presenter.
#pragma once

// moc reads only the class declarations; the core's headers use C++20 it cannot parse.
#ifndef Q_MOC_RUN
#include "mainwindow/dezuza_root_view_model.h"
#include "remotellm/llm_backend.h"
#endif

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;

namespace dedava::dezuza {

class DezuzaWindowRoom;

// One alert or confirmation of the window; shown without blocking.
struct DezuzaWindowAlert {
  struct Button {
    std::string title;
    bool cancel = false;  // the cancel role: Escape and closing the alert choose it
    std::function<void()> action;
  };
  std::string identifier;  // "dezuza.timelineExportAlert", …
  std::string title;
  std::string message;
  std::vector<Button> buttons;
};

// Shows an alert over the window (replacing the one it shows), or closes it.
struct DezuzaWindowPresenter {
  std::function<void(QWidget* window, const DezuzaWindowAlert& alert)> present;
  std::function<void(QWidget* window)> dismiss;
  // Window-modal message boxes, opened without a nested loop.
  static DezuzaWindowPresenter messageBoxes();
};

// What the window shows that other folders build. Each is optional; without
// one the window shows a plain stand-in, said per part below.
struct DezuzaRootViewParts {
  // The notice banner above the content. None: no banner.
  std::function<QWidget*(QWidget* parent)> banner;
  // The drop zone of an empty library, handing dropped or chosen recordings
  // on. None: DezuzaDropZoneStandIn.
  std::function<QWidget*(QWidget* parent, std::function<void(std::vector<std::filesystem::path>)> onDrop,
                         LLMBackend backend)>
      dropZone;
  // The library screen, given the window's view-model (its actions open and
  // start sessions through it). None: the drop zone.
  std::function<QWidget*(QWidget* parent, DezuzaRootViewModel& root)> library;
  // The clip list of the sidebar (selection through the guarded selection,
  // remove actions from removeAction). None: an empty list area.
  std::function<QWidget*(QWidget* parent, DezuzaRootViewModel& root)> clipList;
  // The progress strip of a running session, and the note under it in the
  // detail pane while no clip has been found. None: the session's status line.
  std::function<QWidget*(QWidget* parent, DezuzaRootViewModel& root)> progressStrip;
  std::function<std::string(const DezuzaFlow& flow)> waitingNote;
  // The detail view of one clip: made for a recording, shown a clip of it.
  struct DetailView {
    QWidget* widget = nullptr;
    std::function<void(const DezuzaMoment&)> show;
  };
  std::function<DetailView(QWidget* parent, const DezuzaMoment& moment)> detailView;
  // The sheets over the window, each made when its state is set and closed
  // (deleted) when it clears; a sheet calls `closed` when the user closes it.
  // None: nothing is shown (the state stays until the session changes).
  // The recovery sheet of exported files missing from the export history.
  std::function<QWidget*(QWidget* window, const DezuzaExportLedgerRecordError& failure, std::function<void()> closed)>
      recoverySheet;
  // The Export All sheet, while the session model's exportAllShown is true.
  std::function<QWidget*(QWidget* window, std::function<void()> closed)> exportAllSheet;
  // The session Details popover below the toolbar's Details item.
  std::function<QWidget*(QWidget* window, std::function<void()> closed)> sessionDetails;
};

class DezuzaRootView : public QWidget {
  Q_OBJECT
 public:
  DezuzaRootView(DezuzaRootViewModel& root, DezuzaRootViewParts parts, DezuzaWindowPresenter presenter,
                 QWidget* parent = nullptr);
  ~DezuzaRootView() override;

  // Draws the view-model now (the window calls it after every change).
  void refresh();
  // How many detail views were made (one per recording shown).
  int detailViewsMade() const { return detailViewsMade_; }
  // The session details open under this widget (the toolbar's Details button).
  void setDetailsAnchor(QWidget* anchor) { detailsAnchor_ = anchor; }
  QWidget* sessionDetails() const { return sessionDetails_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildSessionPage();
  void refreshSession();
  void refreshDetail();
  void dropDetailView();
  void refreshOverlay();
  void refreshAlerts();
  void refreshFailureBanner();
  void refreshSheets();

  DezuzaRootViewModel& root_;
  DezuzaRootViewParts parts_;
  DezuzaWindowPresenter presenter_;
  DezuzaWindowRoom* room_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QStackedWidget* content_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  QWidget* dropZonePage_ = nullptr;
  QWidget* libraryPage_ = nullptr;
  QSplitter* sessionPage_ = nullptr;
  QWidget* sidebar_ = nullptr;
  QWidget* progressStrip_ = nullptr;
  QWidget* failureBanner_ = nullptr;
  QWidget* clipList_ = nullptr;
  QStackedWidget* detail_ = nullptr;
  QWidget* detailHost_ = nullptr;
  QWidget* waitingPage_ = nullptr;
  QLabel* waitingNote_ = nullptr;
  QWidget* messagePage_ = nullptr;
  QWidget* messageGlyph_ = nullptr;
  QLabel* messageText_ = nullptr;
  QWidget* overlay_ = nullptr;
  DezuzaRootViewParts::DetailView detailView_;
  std::optional<Uuid> detailRecording_;
  std::weak_ptr<DezuzaFlow> detailFlow_;  // the session the detail view shows
  int detailViewsMade_ = 0;
  std::string presentedAlert_;
  QWidget* recoverySheet_ = nullptr;
  QWidget* exportAllSheet_ = nullptr;
  QWidget* sessionDetails_ = nullptr;
  QWidget* detailsAnchor_ = nullptr;
  std::string failureShown_;
  bool idleWasShown_ = false;
};

// The drop zone's place holder until the real one is handed in: the name, the
// promise, the card with "Drop a recording here" and "Open Recording…" (which
// asks for recordings with `choose`) and the footer. It takes no drops.
class DezuzaDropZoneStandIn : public QWidget {
  Q_OBJECT
 public:
  DezuzaDropZoneStandIn(std::function<void()> choose, LLMBackend backend, QWidget* parent = nullptr);
};

}  // namespace dedava::dezuza
