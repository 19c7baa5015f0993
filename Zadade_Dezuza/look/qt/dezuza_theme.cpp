/*
 * Holds the appearance in force for the whole process and turns theme colours into Qt colours,
 * fonts and palettes. A switch runs in a fixed order: the stored appearance changes first, then
 * the application palette, then every widget is asked to repaint, and last the notifier signals.
 * Code that runs at any of the later steps therefore already reads the new colours. The bind
 * functions hang on that signal to rewrite single roles of a widget's palette.
 */
#include "look/qt/dezuza_theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <functional>

namespace dedava::dezuza {
namespace {

// Process-wide state, read by the colour functions that take no appearance.
Appearance currentAppearance = Appearance::light;

// The colour channels run from 0 to 255 and are scaled to 0 to 1; alpha is already in that range.
QColor toQColor(const Rgba& value) {
  return QColor::fromRgbF(value.red / 255.0, value.green / 255.0, value.blue / 255.0, value.alpha);
}

}  // namespace

Appearance DezuzaTheme::appearance() { return currentAppearance; }

void DezuzaTheme::apply(Appearance appearance) {
  // The palette is compared too, because the appearance starts as light before any palette was
  // set: the first apply(light) must still go through.
  if (appearance == currentAppearance && qApp && QApplication::palette() == palette(appearance)) return;
  currentAppearance = appearance;
  if (qApp) {
    QApplication::setPalette(palette(appearance));
    // Widgets that draw themselves read the theme when they paint; a palette
    // change repaints those that use the application's palette, this the rest.
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
  }
  emit notifier().appearanceChanged(appearance);
}

// The parameter hides the function of the same name, so the call is qualified.
QColor DezuzaTheme::color(ThemeColor color) { return DezuzaTheme::color(ColorRef{color}, currentAppearance); }

QColor DezuzaTheme::color(ColorRef color) { return DezuzaTheme::color(color, currentAppearance); }

QColor DezuzaTheme::color(ColorRef color, Appearance appearance) { return toQColor(resolve(color, appearance)); }

QFont DezuzaTheme::font(FontSpec spec) {
  QFont font = QGuiApplication::font();
  // Sizes are device-independent pixels; Qt's point sizes count 72 to the
  // logical inch.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double logicalDotsPerInch = screen ? screen->logicalDotsPerInchY() : 96.0;
  // 12.5 pixels at 96 dots per inch give 12.5 * 72 / 96 = 9.375 points.
  font.setPointSizeF(spec.pixelSize * 72.0 / logicalDotsPerInch);
  // The cast needs the weights of FontSpec to be numbered as QFont::Weight is.
  font.setWeight(static_cast<QFont::Weight>(static_cast<int>(spec.weight)));
  return font;
}

namespace {

// Runs the step now and after every change of appearance, for as long as the widget lives.
void onEveryAppearance(QWidget* widget, const std::function<void()>& step) {
  step();
  // The widget is the connection's context: its destruction disconnects the step, which holds a
  // bare pointer to it.
  QObject::connect(&DezuzaTheme::notifier(), &DezuzaThemeNotifier::appearanceChanged, widget, [step] { step(); });
}

}  // namespace

void DezuzaTheme::bindTextColor(QWidget* widget, ColorRef color) {
  onEveryAppearance(widget, [widget, color] {
    // Starts from the widget's own palette and sets just these roles, so the others go on
    // following the application's palette.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, DezuzaTheme::color(color));
    palette.setColor(QPalette::Text, DezuzaTheme::color(color));
    widget->setPalette(palette);
  });
}

void DezuzaTheme::bindBackground(QWidget* widget, ColorRef color) {
  // Without this a plain widget would not paint its Window role.
  widget->setAutoFillBackground(true);
  onEveryAppearance(widget, [widget, color] {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, DezuzaTheme::color(color));
    widget->setPalette(palette);
  });
}

QPalette DezuzaTheme::palette(Appearance appearance) {
  // Resolves against the appearance asked for, not the one in force, so apply() can build a
  // palette before it switches.
  const auto value = [appearance](ThemeColor color, double opacity = 1.0) {
    return DezuzaTheme::color(ColorRef{color, opacity}, appearance);
  };
  QPalette palette;
  const QColor canvas = value(ThemeColor::canvas);
  const QColor surface = value(ThemeColor::surface);
  const QColor label = value(ThemeColor::primaryLabel);
  palette.setColor(QPalette::Window, canvas);
  palette.setColor(QPalette::WindowText, label);
  palette.setColor(QPalette::Base, surface);
  palette.setColor(QPalette::AlternateBase, value(ThemeColor::controlFill));
  palette.setColor(QPalette::Text, label);
  palette.setColor(QPalette::PlaceholderText, value(ThemeColor::tertiaryLabel));
  palette.setColor(QPalette::Button, value(ThemeColor::controlFill));
  palette.setColor(QPalette::ButtonText, label);
  palette.setColor(QPalette::BrightText, value(ThemeColor::white));
  palette.setColor(QPalette::Highlight, value(ThemeColor::accent));
  palette.setColor(QPalette::HighlightedText, value(ThemeColor::white));
  palette.setColor(QPalette::Link, value(ThemeColor::accent));
  palette.setColor(QPalette::LinkVisited, value(ThemeColor::accent));
  palette.setColor(QPalette::ToolTipBase, surface);
  palette.setColor(QPalette::ToolTipText, label);
  // The bevel shades Qt's own styles draw frames with.
  const bool dark = appearance == Appearance::dark;
  // The bevel needs its own choice per appearance: Light is the hover fill in dark and the surface
  // in light, while Dark is the canvas or a hover fill darkened by a factor of 1.15.
  palette.setColor(QPalette::Light, dark ? value(ThemeColor::controlFillHover) : surface);
  palette.setColor(QPalette::Midlight, value(ThemeColor::controlFill));
  palette.setColor(QPalette::Mid, value(ThemeColor::controlFillHover));
  palette.setColor(QPalette::Dark, dark ? canvas : value(ThemeColor::controlFillHover).darker(115));
  palette.setColor(QPalette::Shadow, value(ThemeColor::black, dark ? 0.6 : 0.25));
  // These must follow the calls above: setColor without a group writes all groups, the disabled
  // one included, and would overwrite them.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, value(ThemeColor::tertiaryLabel));
  }
  palette.setColor(QPalette::Disabled, QPalette::Highlight, value(ThemeColor::grey));
  return palette;
}

DezuzaThemeNotifier& DezuzaTheme::notifier() {
  // Never deleted, so widgets destroyed late at exit can still disconnect from it.
  static auto* instance = new DezuzaThemeNotifier;
  return *instance;
}

}  // namespace dedava::dezuza
