// The poster at the head of a session card: the session's picture filling a
// 16:9 box (cut to fit, never letterboxed) under a dark gradient at its top
// and bottom, or the placeholder symbol on the card fill; the card's badges
// over it and, while the card is hovered, the play mark in its middle. Its
// top corners are rounded like the card's. The picture is loaded by its
// model while the poster is shown.
#pragma once

// moc reads only the class declarations; the core's headers use C++20 it cannot parse.
#ifndef Q_MOC_RUN
#include "libraryscreen/dezuza_library_card_model.h"
#include "libraryscreen/dezuza_library_poster_model.h"
#endif

#include <QImage>
#include <QWidget>

#include <optional>

namespace dedava::dezuza {

// A decoded poster picture for drawing.
struct DezuzaQtPosterPicture : DezuzaPosterPicture {
  QImage image;
};

// A badge: its symbol and label in white on a capsule of its fill, never cut.
class DezuzaPosterBadgeView : public QWidget {
  Q_OBJECT
 public:
  explicit DezuzaPosterBadgeView(DezuzaPosterBadge badge, QWidget* parent = nullptr);
  const DezuzaPosterBadge& badge() const { return badge_; }
  void setBadge(DezuzaPosterBadge badge);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DezuzaPosterBadge badge_;
};

// The round play mark; drawn at `progress` (0 hidden, 1 shown) scaled from
// 90 % and faded in. It takes no clicks.
class DezuzaPlayMark : public QWidget {
  Q_OBJECT
 public:
  static constexpr int side = 52;
  explicit DezuzaPlayMark(QWidget* parent = nullptr);
  double progress() const { return progress_; }
  void setProgress(double progress);
  QSize sizeHint() const override { return {side, side}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double progress_ = 0;
};

class DezuzaLibraryPoster : public QWidget {
  Q_OBJECT
 public:
  static constexpr int badgeInset = 10;
  static constexpr int badgeSpacing = 6;

  DezuzaLibraryPoster(DezuzaLibraryEntry entry, DezuzaLibraryPosterModel::Services services, QWidget* parent = nullptr);
  ~DezuzaLibraryPoster() override;

  // Decodes picture bytes for the model (any thread).
  static DezuzaLibraryPosterModel::Picture decode(const std::string& bytes);

  DezuzaLibraryPosterModel& model() { return model_; }
  void setEntry(DezuzaLibraryEntry entry) { model_.setEntry(std::move(entry)); }
  void setBadges(const DezuzaLibraryCard& card);
  void setPlayMarkProgress(double progress);

  // The picture drawn, if any; else the placeholder's symbol.
  const QImage* shownImage() const;
  std::optional<SymbolName> shownSymbol() const;
  DezuzaPosterBadgeView* unfinishedBadge() const { return unfinished_; }
  DezuzaPosterBadgeView* clipsBadge() const { return clips_; }
  DezuzaPosterBadgeView* exportsBadge() const { return exports_; }
  DezuzaPlayMark* playMark() const { return playMark_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void placeOverlays();
  void pictureChanged();
  static void setBadge(DezuzaPosterBadgeView*& view, const std::optional<DezuzaPosterBadge>& badge, QWidget* parent);

  DezuzaLibraryPosterModel model_;
  DezuzaPosterBadgeView* unfinished_ = nullptr;
  DezuzaPosterBadgeView* clips_ = nullptr;
  DezuzaPosterBadgeView* exports_ = nullptr;
  DezuzaPlayMark* playMark_;
};

}  // namespace dedava::dezuza
