// The caption word editor panel of the clip inspector: help text, the
// unmatched corrections to review, the words of the trim as chips per
// segment, and the footer with "Reset All". Clicking a chip opens a popover
// (a popup frame) with the word's field. The panel only shows the model's
// state and forwards; every change goes out whole through the publish
// callback, and the host hands the stored list back with setStoredEdits.
// A change updates the panel's widgets in place: a chip shows its word's new
// look, a text its new words; the chips of a segment are made anew only when
// the trim's words change, and the word list keeps its scroll position and
// the review list its disclosure.
#pragma once

#include "framing/dezuza_caption_word_editor_model.h"

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace dedava::dezuza {

class DezuzaCaptionWordPopover;

// One word: the shown text on a rounded fill, struck through when dropped.
// It is measured with the font and metrics it is drawn with, so a word that
// fits its row is never shortened.
class DezuzaCaptionWordChip final : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int horizontalPadding = 5;
  static constexpr int verticalPadding = 2;

  DezuzaCaptionWordChip(DezuzaCaptionWordEditorModel::Chip chip, QWidget* parent = nullptr);

  const DezuzaCaptionWordEditorModel::Chip& chip() const { return chip_; }
  void setChip(DezuzaCaptionWordEditorModel::Chip chip);
  QSize sizeHint() const override;
  // The text as drawn at the chip's present width.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont drawnFont() const;

  DezuzaCaptionWordEditorModel::Chip chip_;
};

class DezuzaCaptionWordEditor final : public QWidget {
  Q_OBJECT

 public:
  DezuzaCaptionWordEditor(Transcript transcript, double rangeStart, double rangeEnd, bool burnsCaptions,
                          DezuzaCaptionWordEditorModel::Publish publish, QWidget* parent = nullptr);
  ~DezuzaCaptionWordEditor() override;

  // The clip's stored corrections (on screen, and after every stored change).
  void setStoredEdits(const std::vector<DezuzaCaptionWordEdit>& stored);
  void setRange(double rangeStart, double rangeEnd);
  // Whether the clip's export burns its captions (the help and refusal texts).
  void setBurnsCaptions(bool burnsCaptions);

  DezuzaCaptionWordEditorModel& model() { return model_; }
  // The open popover, or null.
  DezuzaCaptionWordPopover* popover() const;

 private:
  struct Segment {
    QWidget* shown = nullptr;
    QLabel* span = nullptr;
    std::vector<DezuzaCaptionWordChip*> chips;
  };

  void buildPanel();
  void buildUnmatched();
  // Brings the panel up to the model.
  void refresh();
  void refreshUnmatched();
  void refreshWords();
  // Refreshes once the current event is done (a click may come from a chip
  // or button a change of structure replaces).
  void scheduleRefresh();
  void openChip(std::size_t row, std::size_t wordIndex, QWidget* chip);

  DezuzaCaptionWordEditorModel model_;
  std::vector<DezuzaCaptionWordEdit> stored_;
  QLabel* help_ = nullptr;
  QWidget* unmatched_ = nullptr;
  QLabel* unmatchedWarning_ = nullptr;
  QWidget* review_ = nullptr;
  QVBoxLayout* reviewLines_ = nullptr;
  std::vector<QLabel*> reviewLabels_;
  QLabel* none_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* rowsColumn_ = nullptr;
  std::vector<Segment> segments_;
  // The segments' ids and word indices the chips were made for.
  std::vector<std::pair<std::int64_t, std::vector<std::size_t>>> wordsShape_;
  QWidget* footer_ = nullptr;
  QLabel* footerCount_ = nullptr;
  std::unique_ptr<DezuzaCaptionWordPopover> popover_;
};

// The popover of one chip: the original word, the field, the refusal, and
// "Drop Word", "Reset" and "Apply".
class DezuzaCaptionWordPopover final : public QFrame {
  Q_OBJECT

 public:
  DezuzaCaptionWordPopover(DezuzaCaptionWordEditorModel& model, std::function<void()> changed);

  QLineEdit* field() const { return field_; }
  QLabel* refusal() const { return refusal_; }
  QPushButton* dropButton() const { return drop_; }
  QPushButton* resetButton() const { return reset_; }
  QPushButton* applyButton() const { return apply_; }
  // The refusal of the draft as it reads now.
  void showRefusal();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  DezuzaCaptionWordEditorModel& model_;
  std::function<void()> changed_;
  QLineEdit* field_;
  QLabel* refusal_;
  QPushButton* drop_;
  QPushButton* reset_;
  QPushButton* apply_;
  bool acting_ = false;
};

}  // namespace dedava::dezuza
