// Paints the transcript list's entries and measures their heights for the
// list's width: line pieces with their time, speaker label, highlighted text,
// rail, background and selection outline; evidence rows; region headers; the
// open clip's start and end markers. What to show comes from the pane's
// state and DezuzaTranscriptRowTexts; this only lays it out.
#pragma once

#include <QStyledItemDelegate>

class QListView;

namespace dedava::dezuza {

class DezuzaTranscriptListModel;
class DezuzaTranscriptPaneState;

class DezuzaTranscriptRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // Margins and columns, in device-independent pixels.
  static constexpr int marginWidth = 24;  // the rail lives here; backgrounds start after it
  static constexpr int railInset = 17;
  static constexpr int railWidth = 4;
  static constexpr int trailingPadding = 8;
  static constexpr int timeColumnWidth = 52;
  static constexpr int columnSpacing = 8;
  static constexpr int trailingSpace = 6;
  static constexpr int textPixelSize = 13;
  static constexpr int textLineSpacing = 3;

  DezuzaTranscriptRowDelegate(DezuzaTranscriptPaneState& state, DezuzaTranscriptListModel& model, QListView& view);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int rowWidth() const;

  DezuzaTranscriptPaneState& state_;
  DezuzaTranscriptListModel& model_;
  QListView& view_;
};

}  // namespace dedava::dezuza
