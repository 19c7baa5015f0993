// The session sidebar's clip list: the strips (retry, outdated, problems),
// the counting header, a single-selection list of clip rows drawn by a
// delegate (context menu with Show Export in File Manager and Remove Clip,
// arrow keys, scrolling to a selection made elsewhere) and the empty state.
// Draws DezuzaMomentList's values for the root's current session and
// forwards input; the selection goes through the root's guarded selection.
#pragma once

#include "async/lifetime.h"
#include "mainwindow/dezuza_moment_list.h"
#include "mainwindow/dezuza_root_view_model.h"

#include <QWidget>

#include <memory>

class QLabel;
class QListView;
class QStandardItemModel;
class QVBoxLayout;

namespace dedava::dezuza {

class DezuzaMomentListView : public QWidget {
  Q_OBJECT
 public:
  using Reveal = std::function<void(const std::vector<std::filesystem::path>&)>;
  DezuzaMomentListView(DezuzaRootViewModel& root, Reveal reveal, QWidget* parent = nullptr);
  ~DezuzaMomentListView() override;

  // Follows the root's session, its clips and selection.
  Q_INVOKABLE void refresh();

  QListView* listView() const { return list_; }
  // The list's values for the shown session; none without one.
  const DezuzaMomentList* moments() const { return moments_.get(); }
  // Where the row of rank `rank` is drawn, in the list's viewport.
  QRect rowRect(int rank) const;
  // Where the row of that accessibility identifier ("dezuza.momentRow.N") is
  // drawn, or the part of a row that carries it (its export chip,
  // "dezuza.momentRow.N.exported", or the first "No title",
  // "dezuza.moment.noTitle"); empty when none has it. Each item carries its
  // row's identifier in `identifierRole`.
  static constexpr int identifierRole = Qt::UserRole + 2;
  QRect rowRect(const QString& identifier) const;

 protected:
  // A tenth of a second after it shows, the list is back at its first row.
  void showEvent(QShowEvent* event) override;
  // The rows follow the width of the list's viewport (a scroll bar that
  // comes or goes narrows or widens it).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void bind(const std::shared_ptr<DezuzaFlow>& flow);
  void rebuildStrips();
  // The header and the rows from the list's values now.
  void showRows();
  void showMenu(const QPoint& position);
  void scheduleRefresh();
  // The rows laid out again at the viewport's width, once the loop turns.
  void scheduleRowLayout();

  DezuzaRootViewModel& root_;
  Reveal reveal_;
  std::shared_ptr<DezuzaFlow> flow_;
  std::unique_ptr<DezuzaMomentList> moments_;
  std::vector<ObservationToken> watches_;
  std::vector<DezuzaMomentRow> rows_;
  std::vector<int> rowHeights_;  // as last laid out
  // What the strips were last built from. A refresh that changes none of it
  // keeps them as they are, and so keeps a selection in their lines.
  struct StripsShown {
    std::optional<DezuzaMomentList::Strip> retry;
    std::optional<DezuzaMomentList::Strip> outdated;
    std::optional<std::string> problems;
    std::vector<std::string> problemLines;
    bool locate = false;
    friend bool operator==(const StripsShown&, const StripsShown&) = default;
  };
  std::optional<std::optional<StripsShown>> stripsShown_;  // none: not built for this list yet
  QWidget* strips_ = nullptr;
  QVBoxLayout* stripsLayout_ = nullptr;
  QWidget* headerRow_ = nullptr;
  QLabel* header_ = nullptr;
  QLabel* headerCount_ = nullptr;
  QListView* list_ = nullptr;
  QStandardItemModel* items_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* emptySymbol_ = nullptr;
  QWidget* emptyProgress_ = nullptr;  // the busy indicator of a running session
  QLabel* emptyHeadline_ = nullptr;
  QLabel* emptyText_ = nullptr;
  bool refreshQueued_ = false;
  bool rowLayoutQueued_ = false;
  int laidOutWidth_ = -1;  // the viewport's width the rows were last laid out at
  bool applyingSelection_ = false;
  bool problemsUnfolded_ = false;
  std::optional<Uuid> shownSelection_;
  Lifetime lifetime_;  // for the loop's calls back into the view
};

}  // namespace dedava::dezuza
