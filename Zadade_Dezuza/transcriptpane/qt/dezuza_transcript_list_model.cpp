/*
 * Serves the transcript's entries to a Qt view as a flat list and keeps that list in step with the
 * pane state. data() answers from the stored entries through the row text functions, while
 * refresh() compares a newly made list with the stored one and replaces only the stretch that
 * differs. The state is held by reference and must outlive the model. A change in the state
 * reaches the rows only when refresh() is called.
 */
#include "transcriptpane/qt/dezuza_transcript_list_model.h"

#include <algorithm>

namespace dedava::dezuza {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

DezuzaTranscriptListModel::DezuzaTranscriptListModel(DezuzaTranscriptPaneState& state, QObject* parent)
    : QAbstractListModel(parent), state_(state) {}

int DezuzaTranscriptListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a row of this list, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

// The accessible text role carries the stable identifier and the description role the spoken
// label. Roles a kind doesn't handle fall through to the empty value at the end.
QVariant DezuzaTranscriptListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  using Kind = DezuzaTranscriptListEntry::Kind;
  using Texts = DezuzaTranscriptRowTexts;
  const DezuzaTranscriptListEntry& item = entry(index.row());
  const bool isStart = item.kind == Kind::openClipStart;
  switch (item.kind) {
    case Kind::linePiece: {
      // entries() sets `part` on every line piece and `mark` on every region header, which is what
      // allows the unchecked dereferences here and below.
      const TranscriptLine& line = item.part->sentence;
      if (role == Qt::DisplayRole) return text(line.text);
      if (role == Qt::AccessibleTextRole) return text(Texts::lineIdentifier(line));
      if (role == Qt::AccessibleDescriptionRole) return text(Texts::lineAccessibleLabel(item.speakerLabel, line));
      break;
    }
    case Kind::evidence:
      if (role == Qt::DisplayRole) return text(item.evidenceSummary);
      if (role == Qt::AccessibleTextRole) return text(std::string(Texts::evidenceIdentifier));
      if (role == Qt::AccessibleDescriptionRole) {
        return text(Texts::evidenceAccessibleLabel(item.evidenceStart, item.evidenceSummary));
      }
      if (role == Qt::ToolTipRole) return text(std::string(Texts::evidenceHint));
      break;
    case Kind::regionHeader:
      if (role == Qt::DisplayRole) return text(item.mark->label);
      if (role == Qt::AccessibleTextRole) return text(Texts::regionHeaderIdentifier(*item.mark));
      if (role == Qt::AccessibleDescriptionRole) {
        return text(Texts::regionBadge(*item.mark) + ", " + item.mark->label + ", " + Texts::regionTimes(*item.mark));
      }
      if (role == Qt::ToolTipRole) return text(Texts::regionHelp(*item.mark));
      break;
    case Kind::openClipStart:
    case Kind::openClipEnd: {
      // Name and time are read from the state at the time of the call; the entry itself stores
      // neither.
      const std::string label = Texts::openClipEdgeLabel(state_.openClipName(), isStart);
      if (role == Qt::DisplayRole) return text(label);
      if (role == Qt::AccessibleTextRole) return text(Texts::openClipEdgeIdentifier(isStart));
      if (role == Qt::AccessibleDescriptionRole) {
        return text(label + " " + Texts::openClipEdgeTime(state_.inputs().inclusion, isStart));
      }
      break;
    }
  }
  return {};
}

// Returns the first and last row, both inclusive, and relies on entries of one rowId being
// adjacent. For s1, s2, s2, s3 the id "s2" gives (1, 2).
std::optional<std::pair<int, int>> DezuzaTranscriptListModel::rowsOf(const std::string& rowId) const {
  const auto first = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.rowId == rowId; });
  if (first == entries_.end()) return std::nullopt;
  auto last = first;
  while (last + 1 != entries_.end() && (last + 1)->rowId == rowId) ++last;
  return std::pair(static_cast<int>(first - entries_.begin()), static_cast<int>(last - entries_.begin()));
}

void DezuzaTranscriptListModel::refresh() {
  // The maps are made again exactly when the lines, the marks, the clip range
  // or the speaker names changed: then the entries may have too.
  state_.maps();
  // The count of computations is meaningful only after maps() has brought the cache up to date.
  // The row count is compared as well, so rows that were added or removed also lead to a new list.
  const std::pair source(state_.displayRows().size(), state_.mapsCache().computations());
  if (madeFrom_ == source) return;
  madeFrom_ = source;
  std::vector<DezuzaTranscriptListEntry> next = state_.listEntries();
  std::size_t head = 0;
  while (head < entries_.size() && head < next.size() && entries_[head] == next[head]) ++head;
  // The tail may not reach into the head, or a repeated entry would be counted twice. From A B C
  // to A X Y C, head and tail are both 1, so row 1 is removed and rows 1 to 2 are inserted.
  std::size_t tail = 0;
  while (tail < entries_.size() - head && tail < next.size() - head &&
         entries_[entries_.size() - 1 - tail] == next[next.size() - 1 - tail]) {
    ++tail;
  }
  const int oldMiddle = static_cast<int>(entries_.size() - head - tail);
  const int newMiddle = static_cast<int>(next.size() - head - tail);
  const int from = static_cast<int>(head);
  // Qt takes an inclusive last row, so an empty stretch must be skipped. Each change to entries_
  // has to sit between its begin and end call for views to keep valid indexes.
  if (oldMiddle > 0) {
    beginRemoveRows({}, from, from + oldMiddle - 1);
    entries_.erase(entries_.begin() + from, entries_.begin() + from + oldMiddle);
    endRemoveRows();
  }
  if (newMiddle > 0) {
    beginInsertRows({}, from, from + newMiddle - 1);
    // Removal came first, so the new stretch goes in at the same position; its entries can be
    // moved because `next` is not read again.
    entries_.insert(entries_.begin() + from, std::make_move_iterator(next.begin() + from),
                    std::make_move_iterator(next.begin() + from + newMiddle));
    endInsertRows();
  }
}

}  // namespace dedava::dezuza
