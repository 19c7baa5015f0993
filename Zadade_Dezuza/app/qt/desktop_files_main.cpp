// zareve-desktop-files [--data-folder] FOLDER: writes what the installation
// gives the desktop: the desktop entry "<application id>.desktop", the
// session package's type "<application id>.xml" and the studio mark as a
// 256-pixel icon "<application id>.png". Into FOLDER itself (at build time),
// or with --data-folder where the desktop looks for them in a data folder
// (~/.local/share and the like): applications/, mime/packages/ and
// icons/hicolor/256x256/apps/, made as needed. Run without a display.
//
// Each file is written whole under a temporary name and all three are put in
// place together, never through a link, a FIFO or a device at one of their
// names (that is refused, in words naming it): a failure, a full disk among
// them, leaves none of the three changed or half written, and removes only
// the folders this run made.
// The core's headers first: Qt's keyword macros (slots) would change them.
#include "app/dezuza_desktop_entry.h"
#include "foundation/command_line.h"
#include "look/dezuza_branding.h"

#include "look/qt/dezuza_studio_mark.h"
#include "look/qt/dezuza_theme.h"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

const dedava::CommandLine commandLine =
    dedava::CommandLine("zareve-desktop-files",
                        "Writes the desktop entry, the session package's MIME type and the icon of the installed "
                        "program into a folder.")
        .flag("--data-folder",
              "the folder is a data folder: the three files go into its applications, mime/packages and "
              "icons/hicolor/256x256/apps folders")
        .positional("<folder>", dedava::ArgumentValue::outputFolder("the folder to write the three files into"));

// The studio mark as a PNG.
std::string iconBytes() {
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
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !icon.save(&buffer, "PNG")) {
    throw std::runtime_error("the icon could not be made as a PNG");
  }
  return bytes.toStdString();
}

int writeFiles(int argc, char** argv, const dedava::CommandLineArguments& arguments) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const std::string id(dedava::dezuza::DezuzaBranding::applicationIdentifier);
  const bool dataFolder = arguments.flag("--data-folder");
  auto placed = [dataFolder](std::string_view under, const std::string& name) {
    return dataFolder ? std::filesystem::path(under) / name : std::filesystem::path(name);
  };
  const std::string icon = iconBytes();
  dedava::OutputFolder folder(*arguments.path("<folder>"));
  folder.write(placed("applications", id + ".desktop"), dedava::dezuza::DezuzaDesktopEntry::desktopFile());
  folder.write(placed("mime/packages", id + ".xml"), dedava::dezuza::DezuzaDesktopEntry::mimePackage());
  folder.write(placed("icons/hicolor/256x256/apps", id + ".png"), icon);
  folder.finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return dedava::runCommandLineProgram(commandLine, argc, argv, [&](const dedava::CommandLineArguments& arguments) {
    return writeFiles(argc, argv, arguments);
  });
}
