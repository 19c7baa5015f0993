// A window with every shared control in every state, for the offscreen and
// the on-screen tests: each button kind and size normal, hovered, pressed and
// disabled under the pointer; cards with and without tint; chips; a section
// label; the studio mark; a search field; a selectable message.
#pragma once

#include "look/qt/dezuza_button.h"
#include "look/qt/dezuza_card.h"
#include "look/qt/dezuza_chip.h"
#include "look/qt/dezuza_search_field.h"
#include "look/qt/dezuza_section_label.h"
#include "look/qt/dezuza_selectable.h"
#include "look/qt/dezuza_studio_mark.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace dedava::dezuza::testing {

// Gives the kind's part of an object name. Tests also spell such names out, as in
// "gallery.primary.regular.normal", so a changed word must change there too.
inline const char* kindName(DezuzaButtonStyle::Kind kind) {
  switch (kind) {
    case DezuzaButtonStyle::Kind::primary: return "primary";
    case DezuzaButtonStyle::Kind::strong: return "strong";
    case DezuzaButtonStyle::Kind::quiet: return "quiet";
  }
  // Reached by a kind not listed above; its button name would then have an empty part, as in
  // "gallery..large.normal".
  return "";
}

// The index is the button's column in the grid, and setStates finds the buttons by these words as
// name endings. A new state needs the constructor's loop bound and a branch in setStates as well.
inline const char* stateNames[] = {"normal", "hovered", "pressed", "disabled"};

// "gallery.<kind>.<regular|large>.<state>".
inline QString buttonName(DezuzaButtonStyle::Kind kind, DezuzaButtonStyle::Size size, const char* state) {
  // All three parts go in with one call to arg, so a percent sign within a part is not taken for a
  // placeholder.
  return QStringLiteral("gallery.%1.%2.%3")
      .arg(QString::fromUtf8(kindName(kind)),
           size == DezuzaButtonStyle::Size::large ? QStringLiteral("large") : QStringLiteral("regular"),
           QString::fromUtf8(state));
}

// The pointer over a button, as the window system says it.
inline void hover(QWidget* widget) {
  const QPointF inside(4, 4);
  QEnterEvent enter(inside, inside, widget->mapToGlobal(inside));
  // sendEvent delivers before it returns, which lets the event live on the stack and lets callers
  // go on to press or disable the widget at once.
  QCoreApplication::sendEvent(widget, &enter);
}

// The constructor leaves all buttons in their normal look; setStates is a separate step, which the
// tests call once the window is shown. The object names are what tests find the controls by. The
// controls belong to the window through its layouts and are deleted with it.
class LookGallery : public QWidget {
 public:
  LookGallery() {
    setObjectName(QStringLiteral("gallery"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    // The margin also keeps the corner free of controls: tests read the canvas colour at (3, 3).
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* mark = new QHBoxLayout;
    auto* studioMark = new DezuzaStudioMark(48);
    studioMark->setObjectName(QStringLiteral("gallery.mark"));
    mark->addWidget(studioMark);
    auto* section = new DezuzaSectionLabel(QStringLiteral("Captions"));
    section->setObjectName(QStringLiteral("gallery.section"));
    mark->addWidget(section);
    mark->addStretch();
    // Until this call the row and its controls have no parent. Joining the column makes them
    // children of the window; the rows below work the same way.
    column->addLayout(mark);

    auto* buttons = new QGridLayout;
    buttons->setHorizontalSpacing(12);
    buttons->setVerticalSpacing(10);
    // Counts one row for each pair of kind and size: primary regular is 0, primary large 1, strong
    // regular 2, up to quiet large at 5.
    int row = 0;
    for (auto kind :
         {DezuzaButtonStyle::Kind::primary, DezuzaButtonStyle::Kind::strong, DezuzaButtonStyle::Kind::quiet}) {
      for (auto size : {DezuzaButtonStyle::Size::regular, DezuzaButtonStyle::Size::large}) {
        for (int state = 0; state < 4; ++state) {
          auto* button = new DezuzaButton(QStringLiteral("Export Clip"), {kind, size});
          button->setObjectName(buttonName(kind, size, stateNames[state]));
          // Only the two normal primary buttons get a symbol, so the gallery shows buttons with
          // and without one.
          if (state == 0 && kind == DezuzaButtonStyle::Kind::primary) button->setSymbol(SymbolName("plus"));
          // The alignment keeps a button at its own size; without it the button would be stretched
          // over its grid cell.
          buttons->addWidget(button, row, state, Qt::AlignLeft | Qt::AlignVCenter);
        }
        ++row;
      }
    }
    column->addLayout(buttons);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    auto* plainCard = new DezuzaCard(14);
    plainCard->setObjectName(QStringLiteral("gallery.card"));
    plainCard->contentLayout()->addWidget(new QLabel(QStringLiteral("A card on the surface colour")));
    // The tests expect this tint at 0.10 for the fill and at 0.25 for the border.
    auto* tintedCard = new DezuzaCard(14, ColorRef{ThemeColor::warning});
    tintedCard->setObjectName(QStringLiteral("gallery.card.tinted"));
    auto* message = new QLabel;
    message->setObjectName(QStringLiteral("gallery.message"));
    message->setWordWrap(true);
    dezuzaSelectable(message, QStringLiteral("The recording moved. Locate it, then try again."));
    tintedCard->contentLayout()->addWidget(message);
    cards->addWidget(plainCard);
    cards->addWidget(tintedCard);
    column->addLayout(cards);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    auto* plainChip = new DezuzaChip(QStringLiteral("12 clips"));
    plainChip->setObjectName(QStringLiteral("gallery.chip"));
    auto* tintedChip = new DezuzaChip(QStringLiteral("Exported"), SymbolName("checkmark"), ColorRef{ThemeColor::green});
    tintedChip->setObjectName(QStringLiteral("gallery.chip.tinted"));
    auto* accentChip = new DezuzaChip(QStringLiteral("Vertical"), SymbolName("crop"), ColorRef{ThemeColor::accent});
    accentChip->setObjectName(QStringLiteral("gallery.chip.accent"));
    chips->addWidget(plainChip);
    chips->addWidget(tintedChip);
    chips->addWidget(accentChip);
    chips->addStretch();
    column->addLayout(chips);

    // The name passed here ends up on the inner field, not on the row around it, so tests reach
    // the row through the field's parent.
    auto* search =
        new DezuzaSearchField(QStringLiteral("Search transcript"), QStringLiteral("dezuza.transcript.search"));
    search->setText(QStringLiteral("moment"));
    column->addWidget(search);
    // Left without text, so that the filled and the empty look both appear.
    auto* emptySearch =
        new DezuzaSearchField(QStringLiteral("Search sessions"), QStringLiteral("dezuza.library.search"));
    column->addWidget(emptySearch);
    // Takes the height left over in a tall window, so the rows above are not pulled apart.
    column->addStretch();
  }

  // Puts the buttons into their named states.
  void setStates() {
    // Searches at every depth and goes by the end of the name, so "gallery.strong.large.hovered"
    // matches and the normal buttons stay untouched.
    for (QWidget* widget : findChildren<QWidget*>()) {
      const QString name = widget->objectName();
      if (name.endsWith(QStringLiteral(".hovered"))) hover(widget);
      if (name.endsWith(QStringLiteral(".pressed"))) {
        hover(widget);
        // The name is all that vouches for the cast: only a DezuzaButton may have a name ending in
        // ".pressed".
        static_cast<DezuzaButton*>(widget)->setDown(true);
      }
      if (name.endsWith(QStringLiteral(".disabled"))) {
        // The pointer comes first, so that the button is disabled while already hovered. The tests
        // check that both then hold.
        hover(widget);
        widget->setEnabled(false);
      }
    }
  }
};

}  // namespace dedava::dezuza::testing
