// A session card of the library screen. The cell holds the card itself
// ("dezuza.library.card": poster, name, fact line and notes, one accessible
// button whose value is the spoken summary, with the named action "Open")
// and its "…" actions button laid over the top-trailing corner. A double
// click opens an openable session; the context menu and the "…" button show
// the same actions menu. Under the pointer the card lifts, takes the accent
// border and a deeper shadow (a drop shadow of the cell), and shows the
// play mark, easing there over 0.14 s.
#pragma once

// moc reads only the class declarations; the core's headers use C++20 it cannot parse.
#ifndef Q_MOC_RUN
#include "libraryscreen/dezuza_library_card_model.h"
#include "libraryscreen/dezuza_library_poster_model.h"
#include "libraryscreen/qt/dezuza_library_card_menu.h"
#endif

#include <QColor>
#include <QToolButton>
#include <QWidget>

class QGraphicsDropShadowEffect;
class QLabel;
class QMenu;
class QVariantAnimation;

namespace dedava::dezuza {
class DezuzaClampedLabel;
}  // namespace dedava::dezuza

namespace dedava::dezuza {

class DezuzaLibraryCardCell;
class DezuzaLibraryPoster;
class DezuzaLibraryScreenModel;

struct DezuzaLibraryCardServices {
  DezuzaLibraryScreenModel* screen = nullptr;
  DezuzaLibraryPosterModel::Services poster;
  DezuzaLibraryMenuServices menu;
};

// The card's own surface: what assistive tools see as one button.
class DezuzaLibraryCardFace : public QWidget {
  Q_OBJECT
 public:
  explicit DezuzaLibraryCardFace(DezuzaLibraryCardCell& cell);
  DezuzaLibraryCardCell& cell() const { return cell_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class DezuzaLibraryCardCell;
  DezuzaLibraryCardCell& cell_;
  QWidget* border_ = nullptr;
};

// The round "…" button.
class DezuzaCardActionsButton : public QToolButton {
  Q_OBJECT
 public:
  static constexpr int side = 26;
  static constexpr int inset = 9;
  explicit DezuzaCardActionsButton(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {side, side}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class DezuzaLibraryCardCell : public QWidget {
  Q_OBJECT
 public:
  // Room above the card for its lift.
  static constexpr int liftReserve = 2;

  DezuzaLibraryCardCell(const DezuzaLibraryEntry& entry, TimePoint now, DezuzaLibraryCardServices services,
                        QWidget* parent = nullptr);
  ~DezuzaLibraryCardCell() override;

  // The entry at the card's time, and whether it is under the pointer.
  void present(const DezuzaLibraryEntry& entry, TimePoint now, bool hovered);

  const DezuzaLibraryEntry& entry() const { return entry_; }
  const DezuzaLibraryCard& card() const { return card_; }
  DezuzaLibraryCardFace* face() const { return face_; }
  DezuzaLibraryPoster* poster() const { return poster_; }
  DezuzaCardActionsButton* actionsButton() const { return actions_; }
  DezuzaClampedLabel* nameLabel() const { return name_; }
  DezuzaClampedLabel* factLabel() const { return fact_; }

  // 0 at rest, 1 hovered; eases between them.
  double hoverProgress() const { return progress_; }
  bool isHovered() const { return hovered_; }
  // The frame between its resting and hovered ends.
  QColor borderColor() const;
  double borderWidth() const;
  DezuzaLibraryCardLook look() const;
  // Where the card's surface is, in the cell.
  QRect faceGeometry() const;

  // A new menu of the card's actions (the "…" button and the context menu show one).
  QMenu* makeActionsMenu(QWidget* parent);
  void open();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 signals:
  void hoverProgressChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showCard();
  void setProgress(double progress);
  void placeChildren();
  void pointerMoved(QObject* watched, bool inside);

  DezuzaLibraryEntry entry_;
  TimePoint now_;
  DezuzaLibraryCardServices services_;
  DezuzaLibraryCard card_;
  DezuzaLibraryCardFace* face_;
  DezuzaLibraryPoster* poster_;
  QWidget* texts_;
  DezuzaClampedLabel* name_;
  DezuzaClampedLabel* fact_;
  QLabel* loadFailure_;
  QWidget* exportsFailure_;
  QLabel* exportsFailureText_;
  QWidget* momentFailure_;
  QLabel* momentFailureText_;
  DezuzaCardActionsButton* actions_;
  QVariantAnimation* animation_;
  QGraphicsDropShadowEffect* shadow_;
  bool hovered_ = false;
  double progress_ = 0;
  bool pointerInFace_ = false;
  bool pointerInButton_ = false;
};

}  // namespace dedava::dezuza
