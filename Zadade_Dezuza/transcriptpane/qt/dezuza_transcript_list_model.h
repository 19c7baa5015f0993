// The transcript list as a flat item model: one item per entry (region
// header, open-clip marker, line piece, evidence row) of the pane's state.
// Each item's accessible name is its identifier ("dezuza.transcript.line.12.3.0",
// "dezuza.transcript.evidence", "dezuza.transcript.regionHeader.3") and its
// accessible description the words a screen reader says.
#pragma once

#include "transcriptpane/dezuza_transcript_pane_state.h"

#include <QAbstractListModel>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dedava::dezuza {

class DezuzaTranscriptListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit DezuzaTranscriptListModel(DezuzaTranscriptPaneState& state, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const DezuzaTranscriptListEntry& entry(int row) const { return entries_.at(static_cast<std::size_t>(row)); }
  // The first and last item of a display row ("s12"), if it has any.
  std::optional<std::pair<int, int>> rowsOf(const std::string& rowId) const;

  // Takes the state's entries when its rows, clip range or derived maps
  // changed: the unchanged ones at either end stay, the ones between are
  // replaced, so the list keeps its place.
  void refresh();

 private:
  DezuzaTranscriptPaneState& state_;
  std::vector<DezuzaTranscriptListEntry> entries_;
  // What the entries were made from.
  std::optional<std::pair<std::size_t, std::size_t>> madeFrom_;  // rows, map computations
};

}  // namespace dedava::dezuza
