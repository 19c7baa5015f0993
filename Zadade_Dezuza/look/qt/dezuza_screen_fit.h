// Keeps a popover or a sheet (a top-level window of the program's) on the
// screen it opens on, by PopoverPlacements::place against its anchor: when
// it shows, and again whenever what it holds asks for another size (a
// refusal shown under a field, a list unfolded) or it is resized. A popover
// fitted to its content is made as high as its layout needs at its width
// (wrapped lines included: a top-level window does not grow for those by
// itself); a sheet that sizes itself is only placed.
//
//   DezuzaScreenFit::keep(popover, {[button] { return DezuzaScreenFit::onScreen(button); }});
//   DezuzaScreenFit::keepSheet(dialog);
//   DezuzaScreenFit::keepSheet(dialog, DezuzaScreenFit::Sizing::content);  // as high as its layout
#pragma once

#include "look/popover_placement.h"

#include <QObject>
#include <QRect>

#include <functional>

class QWidget;

namespace dedava::dezuza {

class DezuzaScreenFit : public QObject {
  Q_OBJECT
 public:
  enum class Sizing {
    content,  // the fit gives it the size its layout asks for
    itself,   // it sizes itself; the fit only places it
  };
  struct Anchoring {
    std::function<QRect()> anchor;  // in global coordinates; read at each fit
    PopoverSide side = PopoverSide::below;
    PopoverAlignment alignment = PopoverAlignment::leading;
    int gap = 0;
    Sizing sizing = Sizing::content;
  };

  // Installs the fit on the window (which owns it) and returns it.
  static DezuzaScreenFit* keep(QWidget* window, Anchoring anchoring);
  // A sheet: centred over its parent's window, as the window system first
  // places it, and kept on the screen as it grows; it sizes itself unless
  // `sizing` says the fit does.
  static DezuzaScreenFit* keepSheet(QWidget* sheet, Sizing sizing = Sizing::itself);
  // The widget's rectangle in global coordinates.
  static QRect onScreen(const QWidget* widget);

  // Sizes (for Sizing::content) and places the window now.
  void fit();
  // The last placement made.
  const PopoverPlacement& placement() const { return placement_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DezuzaScreenFit(QWidget* window, Anchoring anchoring);
  QSize wantedSize() const;
  void scheduleFit();

  QWidget* window_;
  Anchoring anchoring_;
  PopoverPlacement placement_;
  bool fitting_ = false;
  bool fitPending_ = false;
};

}  // namespace dedava::dezuza
