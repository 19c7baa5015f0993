// The search field: a magnifying glass, a plain text field showing the prompt
// while empty, and, from the first typed character on, a clear button that
// empties it; all on controlFill in a rounded rectangle 28 high. The field
// carries the given identifier; the clear button carries its own, or the
// field's followed by ".clear", and reads "Clear search".
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QToolButton;

namespace dedava::dezuza {

class DezuzaSearchField : public QWidget {
  Q_OBJECT
 public:
  DezuzaSearchField(const QString& prompt, const QString& identifier,
                    const std::optional<QString>& clearIdentifier = std::nullopt, QWidget* parent = nullptr);

  QString text() const;
  void setText(const QString& text);
  QLineEdit* field() const { return field_; }
  QToolButton* clearButton() const { return clear_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void textChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLineEdit* field_;
  QToolButton* clear_;
};

}  // namespace dedava::dezuza
