// A text of at most a few lines, wrapped at word boundaries and cut at the
// end of its last line with an ellipsis; its height follows its width, at
// least a given minimum. Read to assistive tools as the whole text.
#pragma once

#include <QLabel>
#include <QWidget>

namespace dedava::dezuza {

class DezuzaClampedLabel : public QWidget {
  Q_OBJECT
 public:
  DezuzaClampedLabel(int maximumLines, int minimumHeight = 0, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  // The lines shown at that width, the last one cut with "…" when the text runs on.
  QStringList shownLines(int width) const;
  // The same for any text and font, for views that draw texts themselves.
  static QStringList clampedLines(const QString& text, const QFont& font, int width, int maximumLines);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString text_;
  int maximumLines_;
  int minimumHeight_;
};

// The same text as a person can select and copy, by mouse and by keyboard:
// it shows the clamped lines; copying the whole of a cut text copies all of
// it, not the shown part. Same font, colour and line breaks as the painted
// one.
class DezuzaSelectableClampedLabel : public QLabel {
  Q_OBJECT
 public:
  DezuzaSelectableClampedLabel(int maximumLines, QWidget* parent = nullptr);

  QString fullText() const { return full_; }
  void setFullText(const QString& text);
  // What a copy of the current selection puts on the clipboard.
  QString copiedText() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void clamp();

  QString full_;
  int maximumLines_;
};

}  // namespace dedava::dezuza
