// The theme of the window: the look's colours resolved against the
// appearance in force, the interface fonts, and the palette that Qt's own
// widgets draw with. apply() switches the appearance and restyles every open
// window at once; widgets that draw themselves read their colours here each
// time they paint, so they need nothing rebuilt.
#pragma once

#include "look/control_look.h"
#include "look/theme_colors.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

class QWidget;

namespace dedava::dezuza {

class DezuzaThemeNotifier : public QObject {
  Q_OBJECT
 signals:
  void appearanceChanged(Appearance appearance);
};

class DezuzaTheme {
 public:
  DezuzaTheme() = delete;

  // The appearance the window draws in (light until one is applied).
  static Appearance appearance();
  // Switches the appearance: the application's palette, then a repaint of
  // every widget, and appearanceChanged. Nothing happens when it is already
  // in force. Main thread only.
  static void apply(Appearance appearance);

  static QColor color(ThemeColor color);
  static QColor color(ColorRef color);
  static QColor color(ColorRef color, Appearance appearance);

  static QColor accent() { return color(ThemeColor::accent); }
  static QColor canvas() { return color(ThemeColor::canvas); }
  static QColor surface() { return color(ThemeColor::surface); }
  static QColor sidebar() { return color(ThemeColor::sidebar); }
  static QColor cardFill() { return color(ThemeColor::cardFill); }
  static QColor controlFill() { return color(ThemeColor::controlFill); }
  static QColor controlFillHover() { return color(ThemeColor::controlFillHover); }
  static QColor warning() { return color(ThemeColor::warning); }
  static QColor cardStroke() { return color(ThemeColor::cardStroke); }
  static QColor hairline() { return color(ThemeColor::hairline); }
  // The rails and marks of a recording's other clips (transcript pane, trim
  // timeline): the secondary ink at 0.75.
  static QColor otherRailColor() { return color(ColorRef{ThemeColor::secondaryLabel, 0.75}); }

  // The interface font at a pixel size and weight ("system font at 12.5
  // points, medium" is font({12.5, FontWeight::medium})).
  static QFont font(FontSpec spec);
  // Keeps a widget's text (its WindowText and Text roles) in a theme colour,
  // in every appearance: a label in the secondary ink, a warning line.
  static void bindTextColor(QWidget* widget, ColorRef color);
  // Keeps a widget's filled background in a theme colour, in every appearance.
  static void bindBackground(QWidget* widget, ColorRef color);

  // The palette of Qt's widgets in that appearance: window canvas, surface
  // bases, label inks, accent highlights.
  static QPalette palette(Appearance appearance);

  // Tells widgets that keep anything derived from the theme colours.
  static DezuzaThemeNotifier& notifier();
};

}  // namespace dedava::dezuza
