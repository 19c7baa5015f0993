// The caption word editor panel of the clip inspector: help text, the
// unmatched corrections to review, the words of the trim as chips per
// segment, and the footer with "Reset All". Clicking a chip opens a popover
// (a popup frame) with the word's field. The panel only shows the model's
// state and forwards; every change goes out whole through the publish
// callback, and the host hands the stored list back with setStoredEdits.
#pragma once

#include "framing/dezuza_caption_word_editor_model.h"

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace dezuza {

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
  DezuzaCaptionWordEditor(dedava::Transcript transcript, double rangeStart, double rangeEnd, bool burnsCaptions,
                          DezuzaCaptionWordEditorModel::Publish publish, QWidget* parent = nullptr);
  ~DezuzaCaptionWordEditor() override;

  // The clip's stored corrections (on screen, and after every stored change).
  void setStoredEdits(const std::vector<dedava::DezuzaCaptionWordEdit>& stored);
  void setRange(double rangeStart, double rangeEnd);
  // Whether the clip's export burns its captions (the help and refusal texts).
  void setBurnsCaptions(bool burnsCaptions);

  DezuzaCaptionWordEditorModel& model() { return model_; }
  // The open popover, or null.
  DezuzaCaptionWordPopover* popover() const;

 private:
  void rebuild();
  // Rebuilds once the current event is done (a click may come from a chip or
  // button the rebuild replaces).
  void scheduleRebuild();
  void openChip(std::size_t row, std::size_t wordIndex, QWidget* chip);

  DezuzaCaptionWordEditorModel model_;
  std::vector<dedava::DezuzaCaptionWordEdit> stored_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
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

}  // namespace dezuza
