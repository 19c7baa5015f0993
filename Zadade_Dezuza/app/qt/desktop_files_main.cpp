// zareve-desktop-files FOLDER: writes what the installation gives the desktop
// into FOLDER: the desktop entry "<application id>.desktop", the session
// package's type "<application id>.xml" and the studio mark as a 256-pixel
// icon "<application id>.png". Run at build time, without a display.
// The core's headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_desktop_entry.h"
#include "look/dezuza_branding.h"

#include "look/qt/dezuza_studio_mark.h"
#include "look/qt/dezuza_theme.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

namespace {

bool write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: zareve-desktop-files FOLDER\n", stderr);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const std::filesystem::path folder(argv[1]);
  const std::string id(dedava::dezuza::DezuzaBranding::applicationIdentifier);
  try {
    std::filesystem::create_directories(folder);
    if (!write(folder / (id + ".desktop"), dedava::dezuza::DezuzaDesktopEntry::desktopFile()) ||
        !write(folder / (id + ".xml"), dedava::dezuza::DezuzaDesktopEntry::mimePackage())) {
      std::fprintf(stderr, "zareve-desktop-files: could not write into %s\n", folder.c_str());
      return 1;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zareve-desktop-files: %s\n", error.what());
    return 1;
  }
  constexpr int side = 256;
  QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  dedava::dezuza::DezuzaStudioMark::paint(
      painter, side,
      dedava::dezuza::DezuzaTheme::color(dedava::dezuza::ColorRef{dedava::dezuza::ThemeColor::accent},
                                         dedava::dezuza::Appearance::light));
  painter.end();
  if (!icon.save(QString::fromStdString((folder / (id + ".png")).string()), "PNG")) {
    std::fprintf(stderr, "zareve-desktop-files: could not write the icon into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
